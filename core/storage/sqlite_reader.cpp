// Opening, snapshot copies, change detection and closing of the database access layer.
#include "core/storage/sqlite_reader.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/detail/storage_detail.h"
#include "core/storage/temporary_storage.h"

namespace vellumark {

using StorageDetail::lastPathComponent;

namespace {

// Opens a database from a private copy or in place, runs statements on it and cleans up on close.
// The copying path repeats until the files' stamps match before and after a pass, or the attempts
// run out. Both paths then go through openAndValidate, which refuses a truncated file, opens the
// rest, hardens the connection and makes it query-only. Afterwards the handle and the files'
// identities are recorded together, and isUnchanged compares against those identities. Statements
// run under the same guard that watched the opening, and its stop reason decides which error an
// interrupted one returns.
constexpr std::size_t snapshotBufferSize = std::size_t{1} << 20;

// Size, modification time (seconds, nanoseconds) and inode of a file, links followed.
using StatSnapshot = std::optional<std::array<std::int64_t, 4>>;

// A file that cannot be examined gives an empty snapshot. Two empty snapshots compare equal, so a
// companion that is missing before and after a copy counts as unchanged, while one that appears or
// vanishes does not.
StatSnapshot statSnapshot(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::array<std::int64_t, 4>{static_cast<std::int64_t>(status.st_size),
                                       static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                       static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                                       static_cast<std::int64_t>(status.st_ino)};
}

// The suffix joins the file name itself: "a/chat.db" with "-wal" gives "a/chat.db-wal". The path
// operator / would make a child of the file instead.
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
    return std::filesystem::path(path.native() + std::string(suffix));
}

// When the path cannot be resolved it comes back as given, so the later open or copy reports the
// problem. The buffer that realpath allocates must be released with free.
std::filesystem::path resolvingLinks(const std::filesystem::path& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

// Uses lstat, so a dangling link still counts as present.
bool isAbsent(const std::filesystem::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) != 0;
}

// Must be called before anything else runs on the connection, since a later call can replace the
// message.
std::string errorMessage(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr ? message : "unknown error";
}

// Whole seconds of a timeout for the time-out message, limited to 0 ... 1e9.
long long wholeSeconds(double timeout) {
    // The negated comparison also sends NaN to 0.
    if (!(timeout > 0.0))
        return 0;
    if (timeout > 1e9)
        timeout = 1e9;
    // Drops the fraction, so 2.9 gives 2. The limit above keeps the conversion in range, as
    // converting a larger double than the type holds is undefined.
    return static_cast<long long>(timeout);
}

// The bytes 0x10 0x00 give 4096. More than four bytes would push the first ones out of the result.
std::uint32_t bigEndian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The first 100 bytes of a database file (a link is not followed) and the file's size.
struct DatabaseHeader {
    std::array<unsigned char, 100> bytes{};
    std::uint64_t fileSize = 0;

    // The text has 15 characters; the sixteenth byte compared is the terminating zero, which is
    // part of the file format's signature.
    bool isSQLite() const { return std::memcmp(bytes.data(), "SQLite format 3", 16) == 0; }
};

// Succeeds only when all 100 bytes could be read; an empty or shorter file gives no header.
std::optional<DatabaseHeader> readDatabaseHeader(const std::filesystem::path& url) {
    auto handle = SafeFile::openForReadingNoFollow(url);
    if (!handle)
        return std::nullopt;
    DatabaseHeader header;
    std::size_t filled = 0;
    while (filled < header.bytes.size()) {
        ssize_t count =
            read(handle->fd(), header.bytes.data() + filled, header.bytes.size() - filled);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
            continue;
        }
        // A read interrupted by a signal is repeated. End of file and other errors fall through to
        // the empty result.
        if (count < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
    struct stat status {};
    // Asks the open descriptor rather than the path, so the size belongs to the file whose header
    // was read even if the path has been replaced since.
    if (fstat(handle->fd(), &status) != 0)
        return std::nullopt;
    header.fileSize = static_cast<std::uint64_t>(status.st_size);
    return header;
}

// True when the file is shorter than the page count its header gives. SQLite counts a file cut
// inside its last page as whole and reads the missing bytes as zeros, so such a copy would open
// without complaint and give inconsistent answers. The count is trusted only as SQLite trusts it:
// when the "version valid for" number equals the change counter.
bool isShorterThanItsHeader(const std::filesystem::path& url) {
    auto header = readDatabaseHeader(url);
    // A file without a readable SQLite header is not judged here; opening it goes on and SQLite
    // gives its own verdict.
    if (!header || !header->isSQLite())
        return false;
    const unsigned char* bytes = header->bytes.data();
    std::uint64_t pageSize = bigEndian(bytes + 16, 2);
    // The header field has two bytes, too few for 65536, so the format stores that page size as 1.
    if (pageSize == 1)
        pageSize = 65536;
    // With 4096-byte pages and a count of 10 the file must hold 40960 bytes; one of 40000 is
    // reported as short. The 64-bit types keep the product from overflowing.
    std::uint64_t pageCount = bigEndian(bytes + 28, 4);
    if (pageCount == 0 || bigEndian(bytes + 24, 4) != bigEndian(bytes + 92, 4))
        return false;
    return header->fileSize < pageCount * pageSize;
}

// The folder must be a real directory, not a link, owned by the effective user, with exactly mode
// 0700; a set-user-ID, set-group-ID or sticky bit also disqualifies it.
bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat status {};
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & 07777) == 0700;
}

// SQLite writes its sort and spill files, which hold row contents (message text and handles,
// decrypted backup text included), to $TMPDIR or /var/tmp unless told otherwise. They belong in
// the private session folder like every other copy: a hidden folder of its own there, which no
// work folder's removal touches. The setting is process-wide and read when such a file is made,
// so it is set before a connection opens and set again only when the folder has gone (the
// session ended or was swept). False when no private folder can be made:
// opening then fails rather than spilling into a shared folder.
bool keepTemporaryFilesPrivate() {
    static std::mutex lock;
    static std::filesystem::path current;
    // Texts SQLite was pointed at before; a statement on another thread may still be reading
    // one, so none is ever freed.
    static auto* retired = new std::vector<char*>();
    // Guards the folder, the retired list and the write to SQLite's global pointer against two
    // openings at once.
    std::lock_guard guard(lock);
    if (!current.empty() && isPrivateFolder(current))
        return true;
    auto session = TemporaryStorage::sessionDirectory();
    if (!session)
        return false;
    std::filesystem::path folder = *session / ".sqlite-temporary";
    // The chmod makes the mode exact whatever the umask took away. When mkdir fails because the
    // folder exists already, the check below decides whether it may be used.
    if (mkdir(folder.c_str(), 0700) == 0)
        chmod(folder.c_str(), 0700);
    if (!isPrivateFolder(folder))
        return false;
    // SQLite expects this global to hold memory from its own allocator, hence sqlite3_mprintf and
    // not a pointer into the path.
    char* text = sqlite3_mprintf("%s", folder.c_str());
    if (text == nullptr)
        return false;
    if (sqlite3_temp_directory != nullptr)
        retired->push_back(sqlite3_temp_directory);
    sqlite3_temp_directory = text;
    current = std::move(folder);
    return true;
}

// Relaxed hardening, a schema read under the guard, strict hardening, then query-only. A
// connection that cannot be made safe is refused.
Expected<void, SQLiteReaderError> validateConnection(sqlite3* db, SQLiteQueryGuard& guard,
                                                     std::stop_token stop) {
    // Set first, so that the schema read below waits up to two seconds for a lock instead of
    // failing at once.
    sqlite3_busy_timeout(db, 2000);
    if (auto relaxed = hardenConnection(db, false); !relaxed)
        return relaxed;
    guard.install(db);
    guard.arm(std::move(stop));
    // Counting the schema's rows makes SQLite read the file and parse its schema, so a file that
    // is no database or has a broken schema fails here and not in the first real query.
    int read = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    SQLiteQueryGuard::Stop reason = guard.stop;
    guard.disarm();
    // Only a cancellation gets its own error. A schema read stopped by the deadline goes on to the
    // next test and is reported as a failed opening.
    if (read == SQLITE_INTERRUPT && reason == SQLiteQueryGuard::Stop::cancelled)
        return Unexpected(SQLiteReaderError::cancelled());
    if (read != SQLITE_OK)
        return Unexpected(SQLiteReaderError::openFailed(errorMessage(db)));
    if (auto strict = hardenConnection(db, true); !strict)
        return strict;
    // The handle may have been opened read-write so that the log can be applied; from here on
    // SQLite refuses statements that would change the database.
    if (sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Unexpected(SQLiteReaderError::openFailed(errorMessage(db)));
    return {};
}

} // namespace

// The guard lives on the heap because SQLite keeps its address as the progress handler's context,
// so it must not move.
SQLiteReader::SQLiteReader() : queryGuard_(std::make_shared<SQLiteQueryGuard>()) {}

SQLiteReader::~SQLiteReader() {
    close();
}

// Once the work folder exists, the failures below remove it, either through the fail helper or
// inside openAndValidate. Running out of attempts is no failure: the last copy is opened and the
// doubt is kept in snapshotIssue_.
Expected<std::shared_ptr<SQLiteReader>, SQLiteReaderError>
SQLiteReader::initCopying(const std::filesystem::path& url, int attempts, AttemptObserver observer,
                          std::stop_token stop) {
    std::shared_ptr<SQLiteReader> reader(new SQLiteReader());
    std::filesystem::path resolved = resolvingLinks(url);
    std::string name = lastPathComponent(url);

    switch (SafeFile::classify(url)) {
    case SafeFile::PathKind::missing:
        return Unexpected(SQLiteReaderError::fileNotFound(url));
    case SafeFile::PathKind::permissionDenied:
        return Unexpected(
            SQLiteReaderError::copyFailed(description(SafeFileError::accessDenied(name))));
    case SafeFile::PathKind::directory:
    case SafeFile::PathKind::other:
        return Unexpected(SQLiteReaderError::copyFailed(name + " is not a regular file"));
    case SafeFile::PathKind::regularFile:
        break;
    }

    reader->originalURL_ = url;
    auto workFolder = TemporaryStorage::makeDirectory("sqlite");
    if (!workFolder)
        return Unexpected(SQLiteReaderError::copyFailed(description(workFolder.error())));
    reader->tempDirectory_ = *workFolder;

    // A path without a usable last component still needs a file name inside the work folder.
    std::string copyName = name.empty() || name == "/" ? "database.sqlite" : name;
    reader->copyURL_ = *workFolder / copyName;
    const std::filesystem::path& copy = reader->copyURL_;
    // The companions are looked for beside the given path, not beside a link's target.
    const std::array<std::filesystem::path, 3> monitored{resolved, withSuffix(url, "-wal"),
                                                         withSuffix(url, "-shm")};

    auto fail =
        [&](std::string message) -> Expected<std::shared_ptr<SQLiteReader>, SQLiteReaderError> {
        // The reader's own record of the folder is cleared as well, so its destructor does not
        // remove the folder a second time.
        StorageDetail::removeTree(*workFolder);
        reader->tempDirectory_.reset();
        return Unexpected(SQLiteReaderError::copyFailed(std::move(message)));
    };

    // Zero or a negative number of attempts still means one.
    int lastAttempt = attempts < 1 ? 1 : attempts;
    int attempt = 1;
    std::optional<std::string> pendingLogIssue;
    for (;; ++attempt) {
        // Clears the previous attempt's files. Otherwise a log copied earlier, whose original has
        // vanished since, would be applied to a newer main file. The empty suffix stands for the
        // main copy.
        for (std::string_view suffix : {"", "-wal", "-shm"})
            unlink(withSuffix(copy, suffix).c_str());

        // Taken before the first byte is copied, so a change during any of the three copies shows
        // up as a difference from the second set.
        std::array<StatSnapshot, 3> before;
        for (std::size_t i = 0; i < monitored.size(); ++i)
            before[i] = statSnapshot(monitored[i]);

        auto copied = StorageDetail::copyRegularFile(resolved, copy, snapshotBufferSize, false);
        if (!copied)
            return fail(description(copied.error()));
        if (!SafeFile::isRegularFile(copy))
            return fail(copyName + " is not a regular file");

        // An issue belongs to one attempt; a repeat judges the log afresh.
        pendingLogIssue.reset();
        for (std::string_view suffix : {"-wal", "-shm"}) {
            std::filesystem::path companion = withSuffix(url, suffix);
            std::filesystem::path companionCopy = withSuffix(copy, suffix);
            struct stat status {};
            bool usable = false;
            if (stat(companion.c_str(), &status) != 0) {
                // Saved at once, because the lstat inside isAbsent may overwrite errno.
                int error = errno;
                // Skips only a companion that is really missing. A dangling link also gives ENOENT
                // but is still present, so it stays unusable and, for the log, is recorded as an
                // issue.
                if ((error == ENOENT || error == ENOTDIR) && isAbsent(companion))
                    continue;
            } else if (S_ISREG(status.st_mode)) {
                auto companionCopied = StorageDetail::copyRegularFile(
                    resolvingLinks(companion), companionCopy, snapshotBufferSize, false);
                if (!companionCopied) {
                    if (!isAbsent(companion))
                        return fail(description(companionCopied.error()));
                    // Vanished meanwhile: the changed snapshot makes the attempt repeat.
                    continue;
                }
                usable = SafeFile::isRegularFile(companionCopy);
                if (!usable)
                    unlink(companionCopy.c_str());
            }
            // Only the log is worth reporting, since it can hold committed data. The -shm file is
            // an index that SQLite can rebuild from the log.
            if (!usable && suffix == "-wal")
                pendingLogIssue = copyName + "-wal is not a regular file";
        }

        // Runs between the copying and the second set of stamps, so a change made to the originals
        // during the call is still noticed.
        if (observer)
            observer(attempt);

        std::array<StatSnapshot, 3> after;
        for (std::size_t i = 0; i < monitored.size(); ++i)
            after[i] = statSnapshot(monitored[i]);
        if (before == after)
            break;
        // With three attempts, a difference after the third pass keeps that copy and records the
        // issue; after the first or second pass the loop starts over.
        if (attempt >= lastAttempt) {
            reader->snapshotIssue_ = copyName + " changed while it was being copied (" +
                                     std::to_string(attempt) +
                                     " attempts); the newest messages may be missing";
            break;
        }
    }

    reader->copyAttempts_ = attempt;
    // An issue met while copying takes precedence over what walIssue finds in the copied log.
    reader->walIssue_ = pendingLogIssue ? pendingLogIssue : walIssue(withSuffix(copy, "-wal"));

    auto db = openAndValidate(copy, reader->tempDirectory_, *reader->queryGuard_, std::move(stop));
    if (!db) {
        // openAndValidate has removed the folder already; only the record of it is cleared here.
        reader->tempDirectory_.reset();
        return Unexpected(std::move(db).error());
    }
    reader->recordOpenedConnection(*db);
    return reader;
}

// Nothing is copied and tempDirectory_ stays empty, so closing the reader leaves the file where it
// is.
Expected<std::shared_ptr<SQLiteReader>, SQLiteReaderError>
SQLiteReader::initInPlace(const std::filesystem::path& url, std::stop_token stop) {
    std::shared_ptr<SQLiteReader> reader(new SQLiteReader());
    std::string name = lastPathComponent(url);
    // A refused path, a directory and any other kind of file share the default answer.
    switch (SafeFile::classify(url)) {
    case SafeFile::PathKind::missing:
        return Unexpected(SQLiteReaderError::fileNotFound(url));
    case SafeFile::PathKind::regularFile:
        break;
    default:
        return Unexpected(SQLiteReaderError::openFailed(name + " is not a regular file"));
    }
    // Opened read-write so that SQLite can apply the log: only our own working copies qualify.
    if (!SafeFile::isRegularFileInside(url, TemporaryStorage::rootDirectory()))
        return Unexpected(SQLiteReaderError::openFailed(name + " is not a private working copy"));

    reader->originalURL_ = url;
    reader->copyURL_ = url;
    reader->walIssue_ = walIssue(withSuffix(url, "-wal"));
    // No work folder is passed, so a failed opening does not delete the caller's files.
    auto db = openAndValidate(url, std::nullopt, *reader->queryGuard_, std::move(stop));
    if (!db)
        return Unexpected(std::move(db).error());
    reader->recordOpenedConnection(*db);
    return reader;
}

// The identities are taken after validation, so a log that SQLite created or removed while opening
// is already part of the baseline.
void SQLiteReader::recordOpenedConnection(sqlite3* db) {
    std::lock_guard guard(lock_);
    db_ = db;
    openedIdentity_ = {fileIdentity(copyURL_), fileIdentity(withSuffix(copyURL_, "-wal"))};
}

// Compares device and inode only. A replaced or removed file is noticed, but one rewritten in
// place is not; a log missing both then and now counts as unchanged.
bool SQLiteReader::isUnchanged() const {
    if (fileIdentity(copyURL_) != openedIdentity_.main)
        return false;
    return fileIdentity(withSuffix(copyURL_, "-wal")) == openedIdentity_.wal;
}

bool SQLiteReader::isClosed() const {
    std::lock_guard guard(lock_);
    return db_ == nullptr;
}

// May be called repeatedly, as the handle and the folder are each cleared after use; the
// destructor relies on this. The connection is closed before its files are removed. With
// statements still open, sqlite3_close_v2 puts off the real closing until the last one is
// finalized.
void SQLiteReader::close() {
    std::lock_guard guard(lock_);
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    if (tempDirectory_) {
        StorageDetail::removeTree(*tempDirectory_);
        tempDirectory_.reset();
    }
}

std::string SQLiteReader::fileURI(const std::filesystem::path& url) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string path = std::filesystem::absolute(url).native();
    std::string uri = "file://";
    uri.reserve(uri.size() + path.size() * 3);
    for (char c : path) {
        // Without the unsigned type, bytes above 127 could be negative and index outside the
        // digits. The byte 0xC3 gives %C3.
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~' || byte == '/';
        if (unreserved) {
            uri.push_back(c);
            continue;
        }
        uri.push_back('%');
        uri.push_back(digits[byte >> 4]);
        uri.push_back(digits[byte & 0x0F]);
    }
    return uri;
}

// The handle can be non-null even when the code reports a failure; the caller must close it in
// either case.
std::pair<int, sqlite3*> SQLiteReader::openDatabase(const std::filesystem::path& url,
                                                    bool writable) {
    sqlite3* db = nullptr;
    int code = 0;
    // Comes before any open, because SQLite would otherwise be free to put its temporary files in
    // a shared folder.
    if (!keepTemporaryFilesPrivate())
        return {SQLITE_CANTOPEN, nullptr};
    // An immutable open takes no locks and needs no -wal or -shm file beside the database. It is
    // read-only whatever `writable` says.
    if (canOpenImmutable(url)) {
        std::string uri = fileURI(url) + "?immutable=1";
        code =
            sqlite3_open_v2(uri.c_str(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        return {code, db};
    }
    // An absolute path: SQLite may be built to read names beginning with "file:" as URIs.
    std::string path = std::filesystem::absolute(url).native();
    // NOMUTEX turns off SQLite's own lock for the connection, so two threads must not use it at
    // the same time.
    int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    return {code, db};
}

// Gives the open handle to the caller on success. On failure it closes the handle and removes the
// work folder, if one was given, so callers must not remove it again.
Expected<sqlite3*, SQLiteReaderError>
SQLiteReader::openAndValidate(const std::filesystem::path& url,
                              const std::optional<std::filesystem::path>& workFolder,
                              SQLiteQueryGuard& guard, std::stop_token stop) {
    if (isShorterThanItsHeader(url)) {
        // Reported as SQLite reports a file cut anywhere before its last page.
        if (workFolder)
            StorageDetail::removeTree(*workFolder);
        return Unexpected(SQLiteReaderError::openFailed(sqlite3_errstr(SQLITE_CORRUPT)));
    }
    auto [code, db] = openDatabase(url, true);
    // A failed open often still yields a handle, whose message says more than the general text for
    // the code.
    Expected<void, SQLiteReaderError> validated =
        code == SQLITE_OK && db != nullptr
            ? validateConnection(db, guard, std::move(stop))
            : Unexpected(SQLiteReaderError::openFailed(
                  db != nullptr ? errorMessage(db) : std::string(sqlite3_errstr(code))));
    if (validated)
        return db;
    if (db != nullptr)
        sqlite3_close_v2(db);
    if (workFolder)
        StorageDetail::removeTree(*workFolder);
    return Unexpected(std::move(validated).error());
}

// A link or anything else that is not a regular file has no identity, so a file replaced by a link
// counts as changed.
std::optional<SQLiteReader::FileIdentity>
SQLiteReader::fileIdentity(const std::filesystem::path& url) {
    struct stat status {};
    if (lstat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

// Immutable mode ignores the log, so a log with any content rules it out: its committed pages
// would be missing from the answers. A missing or empty log loses nothing.
bool SQLiteReader::canOpenImmutable(const std::filesystem::path& url) {
    struct stat status {};
    if (lstat(withSuffix(url, "-wal").c_str(), &status) == 0 && status.st_size > 0)
        return false;
    return isWALModeFile(url);
}

// Bytes 18 and 19 of the header are the write and read format versions; 2 in both marks
// write-ahead logging, 1 the rollback journal.
bool SQLiteReader::isWALModeFile(const std::filesystem::path& url) {
    if (!SafeFile::isRegularFile(url))
        return false;
    auto header = readDatabaseHeader(url);
    return header && header->isSQLite() && header->bytes[18] == 2 && header->bytes[19] == 2;
}

// Prepares, binds, then hands each row to the visitor as it is stepped. A visitor that returns
// false ends the run early, and that counts as success.
Expected<void, SQLiteReaderError> SQLiteReader::runStatement(std::string_view sql,
                                                             const std::vector<SQLiteValue>& values,
                                                             RowVisitor visitor,
                                                             std::stop_token stop) {
    if (db_ == nullptr)
        return Unexpected(SQLiteReaderError::openFailed("closed"));
    sqlite3_stmt* statement = nullptr;
    // The prepare call takes the length as an int, so a longer text is refused before the cast
    // could turn it negative.
    int prepared = sql.size() > static_cast<std::size_t>(INT32_MAX)
                       ? SQLITE_TOOBIG
                       : sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()),
                                            &statement, nullptr);
    // Blank or comment-only SQL prepares without an error but yields no statement, so the null
    // test is needed as well. The message is copied before finalize; finalizing null does nothing.
    if (prepared != SQLITE_OK || statement == nullptr) {
        std::string message = errorMessage(db_);
        sqlite3_finalize(statement);
        return Unexpected(SQLiteReaderError::prepareFailed(std::string(sql), std::move(message)));
    }

    // SQLite numbers parameters from 1, so the first value goes to parameter 1. A parameter left
    // without a value reads as null.
    int parameter = 1;
    for (const SQLiteValue& value : values) {
        switch (value.kind()) {
        case SQLiteValue::Kind::integer:
            sqlite3_bind_int64(statement, parameter, value.integerValue());
            break;
        case SQLiteValue::Kind::real:
            sqlite3_bind_double(statement, parameter, value.realValue());
            break;
        case SQLiteValue::Kind::text:
            // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the value need not
            // outlive it.
            sqlite3_bind_text64(statement, parameter, value.textValue().data(),
                                value.textValue().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case SQLiteValue::Kind::null:
            sqlite3_bind_null(statement, parameter);
            break;
        }
        ++parameter;
    }

    // Built once and handed to every row, which saves looking up the column names again for each
    // one.
    SQLiteRow::IndexByName indexByName = SQLiteRow::makeIndexByName(statement);
    SQLiteQueryGuard& guard = *queryGuard_;
    // Armed after preparing and binding, so the time limit covers the stepping and the time spent
    // in the visitor. The token is copied, not moved, because the loop still asks it.
    guard.arm(stop);

    Expected<void, SQLiteReaderError> outcome;
    std::uint64_t rows = 0;
    while (true) {
        int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_ROW) {
            if (!visitor(SQLiteRow(statement, indexByName)))
                break;
            // Looks at the token itself after rows 2000, 4000 and so on, besides the checks of the
            // progress handler. The deadline and the stop condition are left to the handler.
            if (++rows % 2000 == 0 && stop.stop_requested()) {
                outcome = Unexpected(SQLiteReaderError::cancelled());
                break;
            }
            continue;
        }
        if (stepped == SQLITE_DONE)
            break;
        // SQLite reports every interruption with the same code; the guard's reason tells a
        // time-out from a cancellation. An interruption without a recorded reason ends in the
        // general error below.
        if (stepped == SQLITE_INTERRUPT && guard.stop == SQLiteQueryGuard::Stop::timedOut) {
            outcome = Unexpected(SQLiteReaderError::stepFailed(
                "the query took longer than " + std::to_string(wholeSeconds(guard.timeout)) +
                " seconds and was stopped"));
            break;
        }
        if (stepped == SQLITE_INTERRUPT && guard.stop == SQLiteQueryGuard::Stop::cancelled) {
            outcome = Unexpected(SQLiteReaderError::cancelled());
            break;
        }
        outcome = Unexpected(SQLiteReaderError::stepFailed(errorMessage(db_)));
        break;
    }
    // Every break in the loop leads here, so the deadline is lifted and the statement released
    // whatever the outcome. Error texts were copied before this, while they still described the
    // failed step.
    guard.disarm();
    sqlite3_finalize(statement);
    return outcome;
}

} // namespace vellumark
