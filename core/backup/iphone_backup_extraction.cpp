// Extraction: the long copies run outside the lock; the lock is taken again afterwards and the
// state re-checked, so a close that happened meanwhile always wins.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/backup/detail/working_folder.h"
#include "core/backup/iphone_backup.h"
#include "core/base/uuid.h"

namespace vellumark {

namespace {

namespace fs = std::filesystem;

using BackupDetail::makePrivateDirectories;
using BackupDetail::passOn;
using BackupDetail::removeQuietly;

// Moves without ever replacing what is already at the destination.
std::error_code moveNoReplace(const fs::path& from, const fs::path& to) {
    // The kernel checks and moves in one step, so nothing can appear at the destination in
    // between. An existing destination gives EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

// O_EXCL makes an existing file or link at the path an error instead of something to reuse. The
// umask can take bits away from the mode given to open, so fchmod sets exactly 0600 afterwards.
Expected<void, FileDecryptionError> createEmptyFile(const fs::path& path) {
    FileHandle handle(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!handle.isOpen() || ::fchmod(handle.fd(), 0600) != 0) {
        return Unexpected(
            FileDecryptionError(SafeFileError::cannotCreate(path.filename().string())));
    }
    return {};
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string lowercasedASCII(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

// A NUL inside a name would end it early once the path reaches a system call as a C string.
// Dropping it turns "a\0b" into "ab".
std::string removingNUL(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\0') {
            result.push_back(c);
        }
    }
    return result;
}

} // namespace

// Three outcomes: an error for a malformed ID, nothing when the ID is well formed but no file is
// stored, and otherwise the path. It reads only members that stay constant after opening.
Expected<std::optional<fs::path>, IPhoneBackupError>
IPhoneBackup::dataFileURL(std::string_view fileID) const {
    // The ID becomes part of a path below, so it must be exactly 40 hex digits. That leaves no
    // room for a slash or a ".." that would lead out of the backup folder.
    if (fileID.size() != 40) {
        return Unexpected(IPhoneBackupError::invalidFileID(std::string(fileID)));
    }
    for (char c : fileID) {
        if (!isHexDigit(c)) {
            return Unexpected(IPhoneBackupError::invalidFileID(std::string(fileID)));
        }
    }
    const std::string id = lowercasedASCII(fileID);
    // An ID beginning "AB12" is looked for as "ab/ab12…" first and then as "ab12…" directly in the
    // backup folder. The first regular file found inside the folder wins.
    for (const fs::path& candidate : {url_ / id.substr(0, 2) / id, url_ / id}) {
        if (SafeFile::isRegularFileInside(candidate, url_)) {
            return std::optional<fs::path>(candidate);
        }
    }
    return std::optional<fs::path>();
}

// Unwraps the entry's own key with the class key that protects it. It reads classKeys_, so the
// caller must hold the lock.
Expected<SecureBytes, IPhoneBackupError> IPhoneBackup::fileKey(const BackupFileEntry& entry) const {
    // The first four bytes hold the protection class and the rest is the wrapped key, so four
    // bytes or fewer contain no key. This check must stay ahead of classOfWrappedKey, which reads
    // those four bytes.
    if (!entry.encryptionKey || entry.encryptionKey->size() <= 4) {
        return Unexpected(
            IPhoneBackupError::fileKeyUnavailable(entry.fileID, "no EncryptionKey in metadata"));
    }
    // The class recorded in the entry takes precedence, and the prefix of the key is the fallback:
    // bytes 03 00 00 00 mean class 3. value_or evaluates its argument even when the entry has a
    // class.
    const std::uint32_t keyClass =
        entry.protectionClass.value_or(classOfWrappedKey(*entry.encryptionKey));
    auto classKey = classKeys_.find(keyClass);
    if (classKey == classKeys_.end()) {
        return Unexpected(IPhoneBackupError::fileKeyUnavailable(
            entry.fileID, "no key for protection class " + std::to_string(keyClass)));
    }
    auto key = BackupCrypto::aesKeyUnwrap(std::span(*entry.encryptionKey).subspan(4),
                                          classKey->second.bytes());
    if (!key) {
        return Unexpected(IPhoneBackupError::fileKeyUnavailable(entry.fileID, "unwrap failed"));
    }
    return std::move(*key);
}

// Picks a readable path under "files" when it is free, and otherwise one under "by-id". Domain and
// path come from the backup, so they are reduced to plain components that cannot climb out of the
// working folder. The caller holds the lock, which keeps other extractions from taking the chosen
// name before the move.
fs::path IPhoneBackup::extractionDestination(const BackupFileEntry& entry) const {
    std::string domainName;
    for (char c : entry.domain) {
        // The domain has to remain a single folder name, so a slash becomes an underscore: "A/B"
        // gives "A_B".
        if (c == '/') {
            domainName.push_back('_');
        } else if (c != '\0') {
            domainName.push_back(c);
        }
    }
    if (domainName.empty() || domainName == "." || domainName == "..") {
        domainName.assign(1, '_');
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    const std::string_view path = entry.relativePath;
    // Splits at slashes and drops empty, "." and ".." pieces without resolving them:
    // "Library/../SMS/x.db" becomes Library, SMS, x.db. For the last piece find returns npos,
    // which min turns into the path's size, and start then passes the end and stops the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string piece = removingNUL(path.substr(start, end - start));
        if (!piece.empty() && piece != "." && piece != "..") {
            components.push_back(std::move(piece));
        }
        start = end + 1;
    }
    if (!components.empty()) {
        fs::path candidate = temporaryDirectory_ / "files" / domainName;
        for (const auto& component : components) {
            candidate /= component;
        }
        std::error_code error;
        // Different entries can reduce to the same path, for instance domains "A/B" and "A_B". The
        // later one then goes to "by-id", as does an entry whose candidate cannot be examined.
        if (!fs::exists(candidate, error) && !error) {
            return candidate;
        }
    }
    // The ID serves as a folder name here, so anything that is not one plain component is replaced
    // by an underscore.
    const std::string idName = removingNUL(entry.fileID);
    const std::string folderName =
        idName.empty() || idName == "." || idName == ".." || idName.find('/') != std::string::npos
            ? "_"
            : idName;
    // Keeps the file's own last name inside the ID's folder. When the path left no usable
    // component, the folder name is used for the file too.
    return temporaryDirectory_ / "by-id" / folderName /
           (components.empty() ? folderName : components.back());
}

bool IPhoneBackup::hasStoredData(const BackupFileEntry& entry) const {
    std::lock_guard guard(lock_);
    return hasStoredDataLocked(entry);
}

// For callers that already hold the lock; std::mutex is not recursive, so calling hasStoredData
// from there would lock it twice. A malformed ID or a closed backup counts as no data.
bool IPhoneBackup::hasStoredDataLocked(const BackupFileEntry& entry) const {
    if (isClosed_) {
        return false;
    }
    auto dataFile = dataFileURL(entry.fileID);
    if (!dataFile) {
        return false;
    }
    if (*dataFile) {
        return true;
    }
    return entry.size && *entry.size == 0;
}

// Gathers under the lock all that writeCopy needs, so the copy itself can run without it.
Expected<std::optional<IPhoneBackup::Plan>, IPhoneBackupError>
IPhoneBackup::planCopy(const BackupFileEntry& entry) const {
    if (!entry.isRegularFile()) {
        return Unexpected(IPhoneBackupError::notARegularFile(entry.domain, entry.relativePath));
    }
    auto dataFile = dataFileURL(entry.fileID);
    if (!dataFile) {
        return Unexpected(dataFile.error());
    }
    Plan plan;
    plan.dataFile = *dataFile;
    if (!plan.dataFile) {
        // A missing data file is acceptable only when the recorded size is 0. An unknown size is
        // treated as missing data, because the content might not have been empty.
        if (!entry.size || *entry.size != 0) {
            return std::optional<Plan>();
        }
        // A plan without a data file tells writeCopy to create an empty file. No key is looked up,
        // so an empty entry works even when its key is unavailable.
        return std::optional<Plan>(std::move(plan));
    }
    if (summary_.isEncrypted) {
        auto key = fileKey(entry);
        if (!key) {
            return Unexpected(key.error());
        }
        plan.key = std::move(*key);
    }
    return std::optional<Plan>(std::move(plan));
}

// Runs without the lock, so it must use only the entry, the plan and constants, and no guarded
// member. A failure can leave a partial target, which the callers remove.
Expected<void, FileDecryptionError>
IPhoneBackup::writeCopy(const BackupFileEntry& entry, Plan& plan, const fs::path& target) const {
    if (!plan.dataFile) {
        return createEmptyFile(target);
    }
    if (plan.key) {
        auto decrypted = BackupCrypto::decryptFileAESCBC(*plan.dataFile, target, plan.key->bytes(),
                                                         entry.size, copyChunkSize);
        // The key is wiped as soon as decryption returns, whether it succeeded or not. A plan
        // therefore serves for one copy only.
        wipeOptionalData(plan.key);
        return decrypted;
    }
    if (auto copied = SafeFile::copyFile(*plan.dataFile, target, copyChunkSize); !copied) {
        return Unexpected(FileDecryptionError(copied.error()));
    }
    return {};
}

// Works in three stages: plan under the lock, copy to a staging file without it, then lock again
// to publish the result. Later calls for the same domain and path return the path kept in
// extracted_.
Expected<fs::path, BackupFailure> IPhoneBackup::extractEntry(const BackupFileEntry& entry) {
    std::unique_lock guard(lock_);
    if (isClosed_) {
        return passOn<fs::path>(IPhoneBackupError::closed());
    }
    // With no index open the backup is still locked, so the caller is asked for the password.
    if (!manifest_) {
        return passOn<fs::path>(IPhoneBackupError::passwordRequired());
    }
    const BackupPath path = entry.path();
    if (auto cached = extracted_.find(path); cached != extracted_.end()) {
        return cached->second;
    }
    auto plan = planCopy(entry);
    if (!plan) {
        return passOn<fs::path>(plan.error());
    }
    if (!*plan) {
        return passOn<fs::path>(IPhoneBackupError::missingFileData(entry.fileID));
    }
    const fs::path staging = temporaryDirectory_ / "staging";
    if (auto error = makePrivateDirectories(staging)) {
        return Unexpected(BackupFailure(error));
    }
    // A random name gives each call its own staging file, so two threads extracting the same entry
    // never write to the same one. It is built before unlocking because temporaryDirectory_ is
    // guarded state.
    const fs::path stagingFile = staging / Uuid::randomString();
    guard.unlock();

    auto written = writeCopy(entry, **plan, stagingFile);
    wipeOptionalData((*plan)->key);
    if (!written) {
        removeQuietly(stagingFile);
        return passOn<fs::path>(
            IPhoneBackupError::extractionFailed(entry.fileID, description(written.error())));
    }

    guard.lock();
    // Everything learned before the unlock may be out of date, so the closed flag and the cache
    // are both checked again.
    if (isClosed_) {
        removeQuietly(stagingFile);
        return passOn<fs::path>(IPhoneBackupError::closed());
    }
    // Another thread finished the same entry during the copy. Its file is kept, since its path may
    // already be in use, and this copy is discarded.
    if (auto cached = extracted_.find(path); cached != extracted_.end()) {
        removeQuietly(stagingFile);
        return cached->second;
    }
    const fs::path destination = extractionDestination(entry);
    std::error_code error = makePrivateDirectories(destination.parent_path());
    if (!error) {
        // Staging and destination both lie in the working folder, so a complete file appears under
        // its final name in one step.
        error = moveNoReplace(stagingFile, destination);
    }
    if (error) {
        removeQuietly(stagingFile);
        return passOn<fs::path>(IPhoneBackupError::extractionFailed(entry.fileID, error.message()));
    }
    // Recorded only after the move succeeded, so a cached path always stands for a fully written
    // file.
    extracted_.emplace(path, destination);
    return destination;
}

Expected<bool, BackupFailure> IPhoneBackup::writeEntry(const BackupFileEntry& entry,
                                                       const fs::path& destination) {
    std::unique_lock guard(lock_);
    if (isClosed_) {
        return passOn<bool>(IPhoneBackupError::closed());
    }
    if (!manifest_) {
        return passOn<bool>(IPhoneBackupError::passwordRequired());
    }
    auto plan = planCopy(entry);
    if (!plan) {
        return passOn<bool>(plan.error());
    }
    guard.unlock();
    // The destination is left untouched when there is no data. An entry with a recorded size of 0
    // does have a plan and is written as an empty file.
    if (!*plan) {
        return false;
    }
    // The content goes to a new file beside the destination first: a failure then leaves
    // whatever the destination held before untouched.
    // Its name does not grow with the destination's, which may already be as long as a name
    // can be.
    std::string partialName = Uuid::randomString();
    partialName.insert(partialName.begin(), '.');
    partialName += ".partial";
    // The partial file must be in the destination's own folder, because rename cannot cross file
    // systems.
    const fs::path partial = destination.parent_path() / partialName;
    auto written = writeCopy(entry, **plan, partial);
    wipeOptionalData((*plan)->key);
    if (!written) {
        removeQuietly(partial);
        return passOn<bool>(
            IPhoneBackupError::extractionFailed(entry.fileID, description(written.error())));
    }
    // Unlike the move in extractEntry, this one replaces an existing file at the destination.
    if (::rename(partial.c_str(), destination.c_str()) != 0) {
        // Saved first because removing the partial file may change errno.
        const int errorNumber = errno;
        removeQuietly(partial);
        return passOn<bool>(
            IPhoneBackupError::extractionFailed(entry.fileID, std::strerror(errorNumber)));
    }
    return true;
}

Expected<fs::path, BackupFailure> IPhoneBackup::extractSingleFile(std::string_view domain,
                                                                  std::string_view relativePath) {
    auto found = entry(domain, relativePath);
    if (!found) {
        return passOn<fs::path>(found.error());
    }
    if (!*found) {
        return passOn<fs::path>(
            IPhoneBackupError::fileNotFound(std::string(domain), std::string(relativePath)));
    }
    return extractEntry(**found);
}

// Extracts a file together with its SQLite companions. Recent changes may exist only in the "-wal"
// file, so a database opened without it could lack them.
Expected<fs::path, BackupFailure> IPhoneBackup::extractFile(std::string_view domain,
                                                            std::string_view relativePath) {
    auto main = extractSingleFile(domain, relativePath);
    if (!main) {
        return main;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        auto companion = entry(domain, std::string(relativePath) + suffix);
        if (!companion) {
            return passOn<fs::path>(companion.error());
        }
        // A companion the index does not list is skipped, but one that is listed and cannot be
        // extracted fails the whole call.
        if (!*companion) {
            continue;
        }
        if (auto extracted = extractEntry(**companion); !extracted) {
            return extracted;
        }
    }
    return main;
}

// A regular file found in the index, extracted; nothing when the index has no such file or the
// backup holds no data for it.
Expected<std::optional<fs::path>, BackupFailure> IPhoneBackup::extractIfStored(
    const Expected<std::optional<BackupFileEntry>, IPhoneBackupError>& found) {
    if (!found) {
        return Unexpected(BackupFailure(found.error()));
    }
    // Folders and other entries that are not regular files count as absent here, whereas
    // extractEntry would report notARegularFile.
    if (!*found || !(*found)->isRegularFile()) {
        return std::optional<fs::path>();
    }
    auto extracted = extractEntry(**found);
    if (!extracted) {
        const auto* error = backupError(extracted.error());
        // Only missing data is turned into an empty result. Every other error, such as a closed
        // backup or a failed decryption, still reaches the caller.
        if (error && error->kind == IPhoneBackupError::Kind::missingFileData) {
            return std::optional<fs::path>();
        }
        return Unexpected(extracted.error());
    }
    return std::optional<fs::path>(std::move(*extracted));
}

Expected<std::optional<fs::path>, BackupFailure>
IPhoneBackup::extractFileIfPresent(std::string_view domain, std::string_view relativePath) {
    return extractIfStored(entry(domain, relativePath));
}

// The path points into the backup folder, not the working folder, and nothing is decrypted. For an
// encrypted backup the file there still holds encrypted content.
Expected<std::optional<fs::path>, IPhoneBackupError>
IPhoneBackup::storedFileURL(std::string_view domain, std::string_view relativePath) {
    auto found = entry(domain, relativePath);
    if (!found) {
        return Unexpected(found.error());
    }
    if (!*found || !(*found)->isRegularFile()) {
        return std::optional<fs::path>();
    }
    std::lock_guard guard(lock_);
    // The backup may have been closed between the index lookup and this lock.
    if (isClosed_) {
        return Unexpected(IPhoneBackupError::closed());
    }
    return dataFileURL((*found)->fileID);
}

// Any lookup error, including a closed or locked backup, is reported as false, so the answer
// cannot tell absence from failure.
bool IPhoneBackup::fileIsAvailable(std::string_view domain, std::string_view relativePath) {
    auto found = entry(domain, relativePath);
    if (!found || !*found || !(*found)->isRegularFile()) {
        return false;
    }
    return hasStoredData(**found);
}

Expected<std::optional<fs::path>, BackupFailure>
IPhoneBackup::extractAttachment(std::string_view attachmentPath) {
    return extractIfStored(attachmentEntry(attachmentPath));
}

// Follows the same steps as fileIsAvailable, but the entry comes from the attachment lookup.
bool IPhoneBackup::attachmentIsAvailable(std::string_view attachmentPath) {
    auto found = attachmentEntry(attachmentPath);
    if (!found || !*found || !(*found)->isRegularFile()) {
        return false;
    }
    return hasStoredData(**found);
}

Expected<fs::path, BackupFailure> IPhoneBackup::extractMessagesDatabase() {
    const auto path = BackupPath::messagesDatabase();
    return extractFile(path.domain, path.relativePath);
}

Expected<fs::path, BackupFailure> IPhoneBackup::extractCallHistory() {
    const auto path = BackupPath::callHistory();
    return extractFile(path.domain, path.relativePath);
}

Expected<fs::path, BackupFailure> IPhoneBackup::extractAddressBook() {
    const auto path = BackupPath::addressBook();
    return extractFile(path.domain, path.relativePath);
}

// Looks the file up first so that its absence from the index gives an empty result, then uses
// extractFile to bring the companions along. Unlike extractFileIfPresent, a listed file without
// data is an error here.
Expected<std::optional<fs::path>, BackupFailure> IPhoneBackup::extractAddressBookImagesIfPresent() {
    const auto path = BackupPath::addressBookImages();
    auto found = entry(path.domain, path.relativePath);
    if (!found) {
        return Unexpected(BackupFailure(found.error()));
    }
    if (!*found) {
        return std::optional<fs::path>();
    }
    auto extracted = extractFile(path.domain, path.relativePath);
    if (!extracted) {
        return Unexpected(extracted.error());
    }
    return std::optional<fs::path>(std::move(*extracted));
}

} // namespace vellumark
