// Leases, retirement and closing of open sources, and their reads. The close decision is taken
// under the same lock as the lease count, so a read can never lease a source that is about to be
// closed under it.
#include "core/library/open_source.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/file_sha256.h"
#include "core/base/utf8.h"
#include "core/library/library_error_mapping.h"
#include "core/storage/safe_file.h"

namespace vellumark {
namespace {

LibraryError callHistoryError(const CallHistoryReaderError& error, bool isBackup) {
    // A failed query carries an underlying error, which goes through the general mapping; the
    // other kinds have only their description to give as the reason.
    if (error.kind == CallHistoryReaderError::Kind::queryFailed)
        return libraryErrorFromError(error.queryError, isBackup);
    return sourceUnreadable(description(error), isBackup);
}

// False for a missing file as well as an empty one. The caller uses it for the write-ahead log,
// where an empty file adds nothing to what was read.
bool fileHasBytes(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_size >= 1;
}

// lstat looks at the entry itself, so a symbolic link is refused even when it points to a regular
// file.
bool isRegularNoLink(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Notes may begin with any letter ("été …"), so the first scalar takes its title-case form.
std::string upperFirst(std::string text) {
    if (text.empty())
        return text;
    Utf8::DecodedScalar first = Utf8::decode(text, 0);
    // Bytes that are not valid UTF-8 are left alone, since replacing them would change the text.
    if (!first.valid)
        return text;
    icu::UnicodeString scalar(static_cast<UChar32>(first.scalar));
    icu::UnicodeString title = scalar;
    // The root locale keeps the result the same under any system language. The flags leave other
    // letters in their case and stop ICU from skipping ahead to a later letter when the text
    // starts with something else.
    title.toTitle(nullptr, icu::Locale::getRoot(),
                  U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    if (title == scalar)
        return text;
    std::string out;
    title.toUTF8String(out);
    // Continues after the bytes of the original first scalar, not after the length of the new one:
    // for "été" the first scalar takes two bytes, so "É" is followed by the text from byte 2.
    out.append(text, first.byteLength);
    return out;
}

} // namespace

LibraryError libraryErrorFromBackupFailure(const BackupFailure& failure) {
    // The branch is chosen at compile time for each type the failure can hold. The last branch
    // takes every type not named, so a new one compiles and is reported by its description alone.
    return std::visit(
        [&](const auto& error) -> LibraryError {
            using E = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<E, IPhoneBackupError> ||
                          std::is_same_v<E, BackupLocatorError> ||
                          std::is_same_v<E, std::error_code>) {
                return libraryErrorFromError(error, true);
            } else if constexpr (std::is_same_v<E, SafeFileError>) {
                // A refused permission gets its own kind instead of "unreadable". It is recognised
                // either by the error itself or, for a file that could not be opened, by its
                // system error number.
                if (error.isAccessDenied() ||
                    (error.kind == SafeFileError::Kind::cannotOpen &&
                     BackupLocator::classifyAccessError(error.errorNumber) ==
                         AccessErrorKind::permissionDenied))
                    return LibraryError::of(LibraryError::Kind::noAccess);
                return LibraryError::backupUnreadable(description(failure));
            } else {
                return LibraryError::backupUnreadable(description(failure));
            }
        },
        failure);
}

OpenSource::OpenSource(Parts parts)
    : entryID(std::move(parts.entryID)), fingerprint(std::move(parts.fingerprint)),
      source(std::move(parts.source)), backup(std::move(parts.backup)),
      contactLookup(std::move(parts.contactLookup)), contactNames(std::move(parts.contactNames)),
      callHistoryURL(std::move(parts.callHistoryURL)),
      callHistoryIsPrivate(parts.callHistoryIsPrivate),
      attachmentResolver(std::move(parts.attachmentResolver)),
      attachmentRoots(std::move(parts.attachmentRoots)), warnings(std::move(parts.warnings)),
      messagesProblem(std::move(parts.messagesProblem)), info_(std::move(parts.info)) {}

OpenSource::~OpenSource() {
    close();
}

// Fails once the source is retired or closed, and the caller must then not read it. Each success
// has to be paired with one releaseLease, or a retired source stays open until it is closed
// outright.
bool OpenSource::lease() {
    std::lock_guard guard(lock_);
    if (closed_ || retired_)
        return false;
    ++leases_;
    return true;
}

void OpenSource::releaseLease() {
    {
        std::lock_guard guard(lock_);
        // Clamped, so a surplus release cannot push the count below zero and make a later lease
        // look like none.
        leases_ = std::max<std::int64_t>(0, leases_ - 1);
        // Only the last release on a retired source closes it. With two leases at the time of
        // retire, the first release leaves 1 and returns; the second reaches 0 and goes on to
        // close the readers.
        if (!retired_ || leases_ > 0 || closed_)
            return;
        closed_ = true;
    }
    closeReaders();
}

void OpenSource::retire() {
    {
        // The inner scope ends before closeReaders is called, because that takes `lock_` itself.
        std::lock_guard guard(lock_);
        retired_ = true;
        // From here on no new lease is given. If some are still out, closing is left to the
        // releaseLease that brings the count to zero.
        if (leases_ > 0 || closed_)
            return;
        closed_ = true;
    }
    closeReaders();
}

// Unlike retire, this does not wait for leases: a read still under way may fail, and readFailure
// then reports the source as not found.
void OpenSource::close() {
    {
        std::lock_guard guard(lock_);
        // Both flags are needed. `closed_` alone may mean that another thread has decided to close
        // but has not reached the readers yet; closeReaders then settles which of the two does it.
        if (closed_ && readersClosed_)
            return;
        closed_ = true;
    }
    closeReaders();
}

void OpenSource::closeReaders() {
    {
        std::lock_guard guard(lock_);
        if (readersClosed_)
            return;
        // Set under the lock before any reader is touched, so exactly one thread does the closing.
        // A second caller returns at once, possibly before the first has finished.
        readersClosed_ = true;
    }
    // `lock_` is already released here, and must be: readCallHistory holds `callLock_` while
    // isClosed takes `lock_`, so waiting for `callLock_` with `lock_` held could deadlock.
    std::shared_ptr<CallHistoryReader> callReader;
    {
        // Waits for a running call query to end before its reader goes.
        std::lock_guard guard(callLock_);
        callReader = std::move(callReader_);
    }
    if (callReader)
        callReader->close();
    if (whatsApp)
        whatsApp->close();
    if (source)
        source->close();
    if (backup)
        backup->close();
}

bool OpenSource::isClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

bool OpenSource::isRetired() const {
    std::lock_guard guard(lock_);
    return retired_;
}

std::int64_t OpenSource::leaseCount() const {
    std::lock_guard guard(lock_);
    return leases_;
}

// Tells whether an already opened source can go on being used. It only reports; a false result
// neither closes nor retires the source.
bool OpenSource::isUsable() const {
    if (isClosed() || (!source && !backup))
        return false;
    if (source) {
        // The reader must be open and must still find its data unchanged, otherwise the source
        // counts as out of date.
        const auto& reader = source->reader();
        if (!reader || reader->isClosed() || !reader->isUnchanged())
            return false;
    }
    // The temporary directory may be emptied while the source is open, so the manifest in it is
    // looked for each time. A link in its place counts as missing.
    if (backup && !isRegularNoLink(backup->temporaryDirectory() / "Manifest.db"))
        return false;
    return true;
}

LibraryError OpenSource::readFailure(LibraryError error) const {
    // Closing a source in the middle of a read can surface as almost any low-level error, so a
    // closed source is reported as not found instead. A cancellation stays a cancellation.
    if (isClosed() && !error.isCancellation())
        return LibraryError::of(LibraryError::Kind::sourceNotFound);
    return error;
}

std::string OpenSource::rewrittenID(const std::string& id) const {
    // Replaces what stands before the first colon with this entry's ID, or puts the ID in front if
    // there is no colon. With entry "E", both "x:42" and "42" become "E:42", so equal row numbers
    // from two sources stay distinct and the number remains at the end.
    auto colon = id.find(':');
    if (colon == std::string::npos)
        return entryID + ":" + id;
    return entryID + id.substr(colon);
}

Expected<MessagesDBSource::ChatContents, LibraryError>
OpenSource::readChat(const std::string& chatID, const std::optional<DayRange>& range,
                     std::stop_token stop) {
    // A source may be open without readable messages, for instance a backup whose database failed;
    // the stored problem then becomes the reason.
    if (!source)
        return Unexpected(readFailure(sourceUnreadable(messagesProblem.value_or(""), isBackup())));
    std::optional<Date> start = range ? std::optional(range->lowerBound) : std::nullopt;
    std::optional<Date> end = range ? std::optional(range->upperBound) : std::nullopt;
    auto contents = source->chatContents(chatID, start, end, stop);
    if (!contents) {
        // Tested before the general mapping, so any failure after a requested stop is reported as
        // a cancellation and not as a damaged source.
        if (contents.error().isCancellation() || stop.stop_requested())
            return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
        return Unexpected(readFailure(libraryErrorFromError(contents.error(), isBackup())));
    }
    for (Message& message : contents->messages) {
        message.id = rewrittenID(message.id);
        message.followIdentifierRules();
        // Once merged, a message may hold attachments from several sources; this records which
        // entry each came from.
        for (Attachment& attachment : message.attachments)
            attachment.sourceEntryID = entryID;
    }
    for (ConversationEvent& event : contents->events)
        event.id = rewrittenID(event.id);
    return std::move(*contents);
}

Expected<CallHistoryRead, LibraryError>
OpenSource::readCallHistory(const std::optional<DayRange>& range, std::stop_token stop) {
    // Having no call history is an empty result, not an error.
    if (!callHistoryURL)
        return CallHistoryRead{};
    // Held until the query has ended, since all callers share one reader. Testing isClosed after
    // taking it matters: either the close is seen here, or closeReaders waits for this lock and
    // then finds the reader to close, so none is opened after closing and left behind.
    std::lock_guard callGuard(callLock_);
    if (isClosed())
        return Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound));
    // Opened on first use and kept for later queries. A failed open leaves it empty, so the next
    // call tries again. A private file is read in place; any other is copied first.
    if (!callReader_) {
        auto opened = callHistoryIsPrivate ? CallHistoryReader::initInPlace(*callHistoryURL, stop)
                                           : CallHistoryReader::initCopying(*callHistoryURL, stop);
        if (!opened)
            return Unexpected(libraryErrorFromError(opened.error(), isBackup()));
        callReader_ = std::move(*opened);
    }
    CallHistoryReader::ContactLookup lookup;
    if (contactLookup) {
        lookup = [this](std::string_view handle) {
            return contactLookup(std::string(handle));
        };
    }
    std::optional<Date> start = range ? std::optional(range->lowerBound) : std::nullopt;
    std::optional<Date> end = range ? std::optional(range->upperBound) : std::nullopt;
    auto calls = callReader_->readCalls(start, end, lookup, stop);
    if (!calls)
        return Unexpected(callHistoryError(calls.error(), isBackup()));
    // The counts are taken while `callLock_` is still held, so no other query can run on the
    // shared reader between the calls and their counts.
    return CallHistoryRead{std::move(*calls), callReader_->skippedRecords(),
                           callReader_->invalidDurations()};
}

Expected<std::optional<std::filesystem::path>, LibraryError>
OpenSource::attachmentFile(const Attachment& attachment) {
    // Without roots there is nothing to confine to and the path passes as it is. With roots it
    // must open beneath one of them, or it is treated as having no file.
    auto confined = [&](const std::filesystem::path& url) -> std::optional<std::filesystem::path> {
        if (attachmentRoots.empty())
            return url;
        // A path that came from the database is checked on the open descriptor itself.
        if (!MessagesDBSource::openAttachmentFile(url, attachmentRoots))
            return std::nullopt;
        return url;
    };
    // The known local file comes first. If it is missing or lies outside the roots, the search
    // goes on with the stored path instead of giving up.
    if (attachment.localURL && SafeFile::isRegularFile(*attachment.localURL)) {
        if (auto url = confined(*attachment.localURL))
            return url;
    }
    // An empty optional means there is no file to show; an error is kept for a backup that failed
    // while extracting one.
    if (!attachment.storedPath)
        return std::optional<std::filesystem::path>{};
    // These IDs mark WhatsApp media, whose stored paths belong to the WhatsApp domain of the
    // backup, so they must be caught before the general attachment extraction below.
    if (attachment.id.starts_with("wa-media-")) {
        if (!backup || !whatsAppDomain)
            return std::optional<std::filesystem::path>{};
        auto extracted = backup->extractFileIfPresent(*whatsAppDomain, *attachment.storedPath);
        if (!extracted)
            return Unexpected(readFailure(libraryErrorFromBackupFailure(extracted.error())));
        return *extracted;
    }
    if (backup) {
        auto extracted = backup->extractAttachment(*attachment.storedPath);
        if (!extracted)
            return Unexpected(readFailure(libraryErrorFromBackupFailure(extracted.error())));
        return *extracted;
    }
    if (!attachmentResolver)
        return std::optional<std::filesystem::path>{};
    // Reached only without a backup. The resolver's answer is confined like a local path, because
    // it is derived from a path in the database.
    auto resolved = attachmentResolver(*attachment.storedPath);
    if (!resolved)
        return std::optional<std::filesystem::path>{};
    return confined(*resolved);
}

Expected<std::vector<SourceFingerprint>, LibraryError>
OpenSource::fingerprintsOf(const std::vector<FilePair>& pairs,
                           const std::string& sourcePath) const {
    std::vector<SourceFingerprint> list;
    // Without encryption the files that were read are hashed directly. In an encrypted backup they
    // are decrypted copies, so each fingerprint below also carries the hash of the stored, still
    // encrypted file where that can be had.
    if (!(backup && backup->isEncrypted())) {
        std::vector<std::filesystem::path> files;
        for (const FilePair& pair : pairs)
            files.push_back(pair.asRead);
        auto hashed = SourceFingerprint::forFiles(sourcePath, files);
        if (!hashed)
            return Unexpected(
                readFailure(sourceUnreadable(description(hashed.error()), isBackup())));
        return std::move(*hashed);
    }
    const std::string folder = backup->url().lexically_normal().string();
    for (const FilePair& pair : pairs) {
        // The file as read must be hashable, or the whole list fails. The stored file is optional:
        // if hashing it fails, the two stored fields simply stay unset.
        auto digest = fileSha256Hex(pair.asRead);
        if (!digest)
            return Unexpected(readFailure(sourceUnreadable(description(digest.error()), true)));
        SourceFingerprint fingerprint;
        fingerprint.sourcePath = sourcePath;
        fingerprint.fileName = pair.asRead.filename().string();
        fingerprint.sha256 = std::move(*digest);
        fingerprint.isDecryptedCopy = true;
        if (pair.stored) {
            if (auto stored = fileSha256Hex(*pair.stored)) {
                std::string path = pair.stored->lexically_normal().string();
                // Shortens the path to one relative to the backup folder: "/b/x/ab/abcd" under
                // "/b/x" becomes "ab/abcd". The slash in the test keeps a neighbour such as
                // "/b/xy" from matching, and the 1 skips that slash.
                if (path.starts_with(folder + "/"))
                    path = path.substr(folder.size() + 1);
                fingerprint.storedSHA256 = std::move(*stored);
                fingerprint.storedPath = std::move(path);
            }
        }
        list.push_back(std::move(fingerprint));
    }
    return list;
}

Expected<std::vector<SourceFingerprint>, LibraryError> OpenSource::fingerprints() const {
    std::vector<FilePair> pairs;
    auto storedFile = [&](const std::string& relativePath) -> std::optional<std::filesystem::path> {
        if (!backup)
            return std::nullopt;
        auto found = backup->storedFileURL("HomeDomain", relativePath);
        // A failed lookup and a file the backup does not list both give no stored path, so they
        // leave out the stored hash without failing the fingerprints.
        return found ? *found : std::nullopt;
    };
    if (backup) {
        std::filesystem::path manifest = backup->temporaryDirectory() / "Manifest.db";
        if (isRegularNoLink(manifest))
            pairs.push_back({manifest, backup->url() / "Manifest.db"});
    }
    if (source) {
        const std::filesystem::path copy = source->copyURL();
        pairs.push_back({copy, storedFile("Library/SMS/sms.db")});
        // SQLite names the log by adding "-wal" to the full database name, so it is appended as
        // text. Changes not yet written back to the database live only there, which makes the log
        // part of what was read.
        std::filesystem::path wal = copy.string() + "-wal";
        if (fileHasBytes(wal))
            pairs.push_back({wal, storedFile("Library/SMS/sms.db-wal")});
    }
    return fingerprintsOf(pairs, info().path);
}

Expected<std::vector<SourceFingerprint>, LibraryError>
OpenSource::whatsAppFingerprintFiles() const {
    // Without WhatsApp data the list is empty and no error is raised.
    if (!whatsApp || !backup || !whatsAppDomain)
        return std::vector<SourceFingerprint>{};
    std::vector<FilePair> pairs;
    std::filesystem::path manifest = backup->temporaryDirectory() / "Manifest.db";
    if (isRegularNoLink(manifest))
        pairs.push_back({manifest, backup->url() / "Manifest.db"});
    std::optional<std::filesystem::path> stored;
    // The lookup can succeed and still hold no path, in which case `stored` stays empty and the
    // database is fingerprinted only as read.
    if (auto found = backup->storedFileURL(*whatsAppDomain, "ChatStorage.sqlite"))
        stored = *found;
    pairs.push_back({whatsApp->databaseURL(), stored});
    return fingerprintsOf(pairs, whatsApp->info().path);
}

// Each entry is a complete sentence without the source's label, which readConversation puts in
// front.
std::vector<std::string> sourceReadIssues(const OpenSource& source) {
    std::vector<std::string> issues;
    const std::string fileWord = source.isBackup() ? "sms.db" : "chat.db";
    const std::string ownerWord = source.isBackup() ? "backup's" : "Mac's";
    const std::string recent(LibraryText::recentMessagesUnreadable);
    if (source.source && source.source->walIssue())
        issues.push_back(recent + ": the newest changes of this " + ownerWord +
                         " Messages database (" + fileWord +
                         "-wal) are damaged and could not be applied.");
    if (source.source && source.source->snapshotIssue())
        issues.push_back(recent + ": Messages kept changing " + fileWord +
                         " while Vellumark copied it, so the newest messages may be missing. "
                         "Refresh to read it again.");
    if (source.messagesProblem)
        issues.push_back("Messages in this backup could not be read: " + *source.messagesProblem +
                         ".");
    // These are stored as fragments without a capital or a full stop, so both are added here.
    for (const std::string& note : source.cachedReadIssues)
        issues.push_back(upperFirst(note) + ".");
    if (source.whatsAppProblem)
        issues.push_back("WhatsApp in this backup could not be read: " + *source.whatsAppProblem +
                         ".");
    return issues;
}

std::shared_ptr<OpenSource> OpenSourceStore::source(const std::string& entryID) const {
    std::lock_guard guard(lock_);
    auto found = items_.find(entryID);
    return found == items_.end() ? nullptr : found->second;
}

// Callers must go on with the returned source, not the one they passed in: when two threads open
// the same entry, the first one added stays and the other is closed.
std::shared_ptr<OpenSource> OpenSourceStore::add(std::shared_ptr<OpenSource> source) {
    std::shared_ptr<OpenSource> existing;
    {
        std::lock_guard guard(lock_);
        auto found = items_.find(source->entryID);
        if (found == items_.end()) {
            items_.emplace(source->entryID, source);
            order_.push_back(source->entryID);
            return source;
        }
        existing = found->second;
    }
    // Done outside the lock, as closing may wait for a running call query and would hold up every
    // other use of the store.
    source->close();
    return existing;
}

void OpenSourceStore::remove(const std::string& entryID) {
    std::shared_ptr<OpenSource> removed;
    {
        std::lock_guard guard(lock_);
        auto found = items_.find(entryID);
        if (found != items_.end()) {
            removed = std::move(found->second);
            items_.erase(found);
        }
        std::erase(order_, entryID);
    }
    // Retired rather than closed, so reads that hold a lease can finish; new lookups no longer
    // find it. An unknown ID does nothing.
    if (removed)
        removed->retire();
}

std::vector<std::shared_ptr<OpenSource>> OpenSourceStore::openSources() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<OpenSource>> list;
    list.reserve(order_.size());
    // The map has no order of its own, so `order_` supplies the order of adding. The shared
    // pointers keep the objects alive but not open; a caller still needs a lease before reading.
    for (const std::string& id : order_) {
        if (auto found = items_.find(id); found != items_.end())
            list.push_back(found->second);
    }
    return list;
}

std::vector<std::string> OpenSourceStore::order() const {
    std::lock_guard guard(lock_);
    return order_;
}

void OpenSourceStore::closeAllSources() {
    std::unordered_map<std::string, std::shared_ptr<OpenSource>> taken;
    {
        std::lock_guard guard(lock_);
        // Swapping empties the store at once under the lock, and the slow closing follows outside
        // it. Unlike remove, this closes sources even while they are leased.
        taken.swap(items_);
        order_.clear();
    }
    for (auto& [id, source] : taken)
        source->close();
}

} // namespace vellumark
