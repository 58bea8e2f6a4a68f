// Everything read from a backup is first copied or decrypted into the backup's private working
// folder. The long copies run outside the lock; the lock is taken again afterwards and the state
// re-checked, so a close that happened meanwhile always wins.
#include "core/backup/iphone_backup.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/uuid.h"

namespace vellumark {

namespace {

namespace fs = std::filesystem;

// Makes every missing folder of the path with permissions 0700.
std::error_code makePrivateDirectories(const fs::path& folder) {
    std::error_code error;
    fs::path current;
    for (const auto& component : folder) {
        current /= component;
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return {errno, std::generic_category()};
        }
        struct stat status {};
        if (::stat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return std::make_error_code(std::errc::not_a_directory);
        }
    }
    return error;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Moves without ever replacing what is already at the destination.
std::error_code moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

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

std::string lowercasedASCII(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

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

IPhoneBackupError asManifestUnreadable(const BackupSQLite::Failure& failure) {
    return IPhoneBackupError::manifestUnreadable(description(failure));
}

template <class T> Expected<T, BackupFailure> passOn(IPhoneBackupError error) {
    return Unexpected(BackupFailure(std::move(error)));
}

} // namespace

std::string description(const BackupFailure& failure) {
    return std::visit(
        [](const auto& error) -> std::string {
            using Error = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<Error, IPhoneBackupError> ||
                          std::is_same_v<Error, BackupLocatorError>) {
                return errorDescription(error);
            } else if constexpr (std::is_same_v<Error, std::error_code>) {
                return error.message();
            } else {
                return description(error);
            }
        },
        failure);
}

const IPhoneBackupError* backupError(const BackupFailure& failure) {
    return std::get_if<IPhoneBackupError>(&failure);
}

IPhoneBackup::IPhoneBackup(fs::path url, BackupSummary summary)
    : url_(std::move(url)), summary_(std::move(summary)) {}

IPhoneBackup::~IPhoneBackup() {
    close();
}

Expected<std::shared_ptr<IPhoneBackup>, BackupFailure>
IPhoneBackup::init(const fs::path& folder, const std::optional<fs::path>& workingBase) {
    auto summary = BackupLocator::summary(folder);
    if (!summary) {
        return Unexpected(BackupFailure(summary.error()));
    }
    auto manifestList = BackupLocator::readPropertyList(folder / "Manifest.plist");
    if (!manifestList) {
        return Unexpected(BackupFailure(manifestList.error()));
    }
    if (!*manifestList) {
        return passOn<std::shared_ptr<IPhoneBackup>>(
            IPhoneBackupError::missingManifest("Manifest.plist"));
    }
    const fs::path manifestDB = folder / "Manifest.db";
    // Looked at through any link: a link to nothing means the index is missing, while a link to
    // a file is refused below as no regular file.
    struct stat manifestStatus {};
    if (::stat(manifestDB.c_str(), &manifestStatus) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return passOn<std::shared_ptr<IPhoneBackup>>(
            IPhoneBackupError::missingManifest("Manifest.db"));
    }
    if (!SafeFile::isRegularFileInside(manifestDB, folder)) {
        return passOn<std::shared_ptr<IPhoneBackup>>(
            IPhoneBackupError::manifestUnreadable("Manifest.db is not a regular file"));
    }

    std::shared_ptr<IPhoneBackup> backup(new IPhoneBackup(folder, std::move(*summary)));
    const PropertyListValue manifestRoot = (*manifestList)->root();
    backup->keyBagData_ = manifestRoot["BackupKeyBag"].data();
    backup->manifestKey_ = manifestRoot["ManifestKey"].data();

    if (workingBase) {
        const fs::path directory = *workingBase / ("backup-" + uuid::randomString());
        if (auto error = makePrivateDirectories(directory)) {
            backup->isClosed_ = true;
            return Unexpected(BackupFailure(error));
        }
        backup->temporaryDirectory_ = directory;
    } else {
        auto directory = TemporaryStorage::makeDirectory("backup");
        if (!directory) {
            backup->isClosed_ = true;
            return Unexpected(BackupFailure(directory.error()));
        }
        backup->temporaryDirectory_ = *directory;
    }

    if (backup->summary_.isEncrypted) {
        return backup;
    }
    const fs::path workingCopy = backup->temporaryDirectory_ / "Manifest.db";
    if (auto copied = SafeFile::copyFile(manifestDB, workingCopy, copyChunkSize); !copied) {
        backup->close();
        return Unexpected(BackupFailure(copied.error()));
    }
    auto manifest = openManifest(workingCopy);
    if (!manifest) {
        backup->close();
        return Unexpected(BackupFailure(manifest.error()));
    }
    backup->manifest_ = std::move(*manifest);
    backup->unlocked_.store(true, std::memory_order_release);
    return backup;
}

Expected<std::shared_ptr<IPhoneBackup>, BackupFailure>
IPhoneBackup::open(const fs::path& folder, const SecureBytes* password,
                   const std::optional<fs::path>& workingBase) {
    auto backup = init(folder, workingBase);
    if (!backup || !(*backup)->isEncrypted()) {
        return backup;
    }
    if (!password) {
        (*backup)->close();
        return passOn<std::shared_ptr<IPhoneBackup>>(IPhoneBackupError::passwordRequired());
    }
    if (auto unlocked = (*backup)->unlock(*password); !unlocked) {
        (*backup)->close();
        return Unexpected(unlocked.error());
    }
    return backup;
}

bool IPhoneBackup::isClosed() const {
    std::lock_guard guard(lock);
    return isClosed_;
}

Expected<void, BackupFailure> IPhoneBackup::unlock(const SecureBytes& password) {
    std::lock_guard guard(lock);
    return unlockLocked(password);
}

Expected<void, BackupFailure> IPhoneBackup::unlockLocked(const SecureBytes& password) {
    if (isClosed_) {
        return passOn<void>(IPhoneBackupError::closed());
    }
    if (!summary_.isEncrypted || manifest_) {
        return {};
    }
    if (!keyBagData_) {
        return passOn<void>(
            IPhoneBackupError::invalidKeyBag("BackupKeyBag missing from Manifest.plist"));
    }
    auto keyBag = BackupKeyBag::parse(*keyBagData_);
    if (!keyBag) {
        return passOn<void>(keyBag.error());
    }
    auto unlocked = keyBag->unlock(password.bytes());
    if (!unlocked) {
        if (const auto* error = std::get_if<IPhoneBackupError>(&unlocked.error())) {
            return passOn<void>(*error);
        }
        return Unexpected(BackupFailure(std::get<BackupCryptoError>(unlocked.error())));
    }
    ClassKeyMap classKeys = std::move(*unlocked);
    auto fail = [&classKeys](IPhoneBackupError error) -> Expected<void, BackupFailure> {
        wipeClassKeys(classKeys);
        return Unexpected(BackupFailure(std::move(error)));
    };

    const fs::path target = temporaryDirectory_ / "Manifest.db";
    removeQuietly(target);
    const fs::path source = url_ / "Manifest.db";
    if (manifestKey_) {
        if (manifestKey_->size() < 5) {
            return fail(IPhoneBackupError::invalidKeyBag("ManifestKey too short"));
        }
        const std::uint32_t keyClass = classOfWrappedKey(*manifestKey_);
        auto classKey = classKeys.find(keyClass);
        if (classKey == classKeys.end()) {
            return fail(IPhoneBackupError::invalidKeyBag("no key for ManifestKey class " +
                                                         std::to_string(keyClass)));
        }
        auto key = backupcrypto::aesKeyUnwrap(std::span(*manifestKey_).subspan(4),
                                              classKey->second.bytes());
        if (!key) {
            return fail(IPhoneBackupError::invalidKeyBag("ManifestKey could not be unwrapped"));
        }
        auto decrypted = backupcrypto::decryptFileAESCBC(source, target, key->bytes(), std::nullopt,
                                                         copyChunkSize);
        wipeData(*key);
        if (!decrypted) {
            return fail(IPhoneBackupError::manifestUnreadable("decryption failed: " +
                                                              description(decrypted.error())));
        }
    } else if (auto copied = SafeFile::copyFile(source, target, copyChunkSize); !copied) {
        return fail(IPhoneBackupError::manifestUnreadable(description(copied.error())));
    }
    auto manifest = openManifest(target);
    if (!manifest) {
        return fail(manifest.error());
    }
    classKeys_ = std::move(classKeys);
    manifest_ = std::move(*manifest);
    unlocked_.store(true, std::memory_order_release);
    return {};
}

void IPhoneBackup::close() {
    std::lock_guard guard(lock);
    closeLocked();
}

void IPhoneBackup::closeLocked() {
    if (isClosed_) {
        return;
    }
    isClosed_ = true;
    unlocked_.store(false, std::memory_order_release);
    manifest_.reset();
    wipeClassKeys(classKeys_);
    extracted_.clear();
    attachmentIndex_.reset();
    if (!temporaryDirectory_.empty()) {
        std::error_code ignored;
        fs::remove_all(temporaryDirectory_, ignored);
    }
}

Expected<std::shared_ptr<BackupSQLite>, IPhoneBackupError>
IPhoneBackup::openManifest(const fs::path& url) {
    auto connection = BackupSQLite::open(url);
    if (!connection) {
        return Unexpected(asManifestUnreadable(connection.error()));
    }
    bool found = false;
    if (auto ran = (*connection)
                       ->hasRows("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {"Files"}, found);
        !ran) {
        return Unexpected(asManifestUnreadable(ran.error()));
    }
    if (!found) {
        return Unexpected(IPhoneBackupError::manifestUnreadable("no Files table"));
    }
    return std::move(*connection);
}

std::uint32_t IPhoneBackup::classOfWrappedKey(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

void IPhoneBackup::wipeClassKeys(ClassKeyMap& keys) {
    for (auto& [protectionClass, key] : keys) {
        wipeData(key);
    }
    keys.clear();
}

// MARK: File index

Expected<std::vector<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::queryFiles(std::string_view clause, std::optional<int> limit,
                         const std::vector<std::string>& arguments, std::stop_token stop) {
    if (isClosed_) {
        return Unexpected(IPhoneBackupError::closed());
    }
    if (!manifest_) {
        return Unexpected(IPhoneBackupError::passwordRequired());
    }
    std::string sql = "SELECT fileID, domain, relativePath, flags, file FROM Files WHERE ";
    sql += clause;
    sql += " ORDER BY domain, relativePath";
    if (limit) {
        sql += " LIMIT " + std::to_string(*limit);
    }
    std::vector<BackupFileEntry> entries;
    auto ran = manifest_->query(
        sql, arguments,
        [&entries](sqlite3_stmt* statement) -> Expected<void, BackupSQLite::Failure> {
            decodeFileRow(statement, entries);
            return {};
        },
        std::move(stop));
    if (!ran) {
        return Unexpected(asManifestUnreadable(ran.error()));
    }
    return entries;
}

Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::entry(std::string_view domain, std::string_view relativePath, std::stop_token stop) {
    std::lock_guard guard(lock);
    auto rows = queryFiles("domain = ? AND relativePath = ?", 1,
                           {std::string(domain), std::string(relativePath)}, std::move(stop));
    if (!rows) {
        return Unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<BackupFileEntry>();
    }
    return std::optional<BackupFileEntry>(std::move(rows->front()));
}

Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::entryInAnyDomain(std::string_view relativePath,
                               const std::optional<std::string>& domain, std::stop_token stop) {
    if (domain) {
        return entry(*domain, relativePath, std::move(stop));
    }
    std::lock_guard guard(lock);
    auto rows = queryFiles("relativePath = ?", 1, {std::string(relativePath)}, std::move(stop));
    if (!rows) {
        return Unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<BackupFileEntry>();
    }
    return std::optional<BackupFileEntry>(std::move(rows->front()));
}

Expected<std::vector<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::files(std::string_view prefix, const std::optional<std::string>& domain,
                    std::stop_token stop) {
    std::string pattern;
    pattern.reserve(prefix.size() + 8);
    for (char c : prefix) {
        if (c == '\\' || c == '%' || c == '_') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    pattern.push_back('%');
    std::string clause = "relativePath LIKE ? ESCAPE '\\' AND flags = 1";
    std::vector<std::string> arguments{pattern};
    if (domain) {
        clause += " AND domain = ?";
        arguments.push_back(*domain);
    }
    std::lock_guard guard(lock);
    return queryFiles(clause, std::nullopt, arguments, std::move(stop));
}

// MARK: Extraction

Expected<std::optional<fs::path>, IPhoneBackupError>
IPhoneBackup::dataFileURL(std::string_view fileID) const {
    if (fileID.size() != 40) {
        return Unexpected(IPhoneBackupError::invalidFileID(std::string(fileID)));
    }
    for (char c : fileID) {
        if (!isHexDigit(c)) {
            return Unexpected(IPhoneBackupError::invalidFileID(std::string(fileID)));
        }
    }
    const std::string id = lowercasedASCII(fileID);
    for (const fs::path& candidate : {url_ / id.substr(0, 2) / id, url_ / id}) {
        if (SafeFile::isRegularFileInside(candidate, url_)) {
            return std::optional<fs::path>(candidate);
        }
    }
    return std::optional<fs::path>();
}

Expected<SecureBytes, IPhoneBackupError> IPhoneBackup::fileKey(const BackupFileEntry& entry) const {
    if (!entry.encryptionKey || entry.encryptionKey->size() <= 4) {
        return Unexpected(
            IPhoneBackupError::fileKeyUnavailable(entry.fileID, "no EncryptionKey in metadata"));
    }
    const std::uint32_t keyClass =
        entry.protectionClass.value_or(classOfWrappedKey(*entry.encryptionKey));
    auto classKey = classKeys_.find(keyClass);
    if (classKey == classKeys_.end()) {
        return Unexpected(IPhoneBackupError::fileKeyUnavailable(
            entry.fileID, "no key for protection class " + std::to_string(keyClass)));
    }
    auto key = backupcrypto::aesKeyUnwrap(std::span(*entry.encryptionKey).subspan(4),
                                          classKey->second.bytes());
    if (!key) {
        return Unexpected(IPhoneBackupError::fileKeyUnavailable(entry.fileID, "unwrap failed"));
    }
    return std::move(*key);
}

fs::path IPhoneBackup::extractionDestination(const BackupFileEntry& entry) const {
    std::string domainName;
    for (char c : entry.domain) {
        if (c == '/') {
            domainName.push_back('_');
        } else if (c != '\0') {
            domainName.push_back(c);
        }
    }
    if (domainName.empty() || domainName == "." || domainName == "..") {
        domainName = "_";
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    const std::string_view path = entry.relativePath;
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
        if (!fs::exists(candidate, error) && !error) {
            return candidate;
        }
    }
    const std::string idName = removingNUL(entry.fileID);
    const std::string folderName =
        idName.empty() || idName == "." || idName == ".." || idName.find('/') != std::string::npos
            ? "_"
            : idName;
    return temporaryDirectory_ / "by-id" / folderName /
           (components.empty() ? folderName : components.back());
}

bool IPhoneBackup::hasStoredData(const BackupFileEntry& entry) const {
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
        if (!entry.size || *entry.size != 0) {
            return std::optional<Plan>();
        }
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

Expected<void, FileDecryptionError>
IPhoneBackup::writeCopy(const BackupFileEntry& entry, Plan& plan, const fs::path& target) const {
    if (!plan.dataFile) {
        return createEmptyFile(target);
    }
    if (plan.key) {
        auto decrypted = backupcrypto::decryptFileAESCBC(*plan.dataFile, target, plan.key->bytes(),
                                                         entry.size, copyChunkSize);
        wipeOptionalData(plan.key);
        return decrypted;
    }
    if (auto copied = SafeFile::copyFile(*plan.dataFile, target, copyChunkSize); !copied) {
        return Unexpected(FileDecryptionError(copied.error()));
    }
    return {};
}

Expected<fs::path, BackupFailure> IPhoneBackup::extractEntry(const BackupFileEntry& entry) {
    std::unique_lock guard(lock);
    if (isClosed_) {
        return passOn<fs::path>(IPhoneBackupError::closed());
    }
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
    const fs::path stagingFile = staging / uuid::randomString();
    guard.unlock();

    auto written = writeCopy(entry, **plan, stagingFile);
    wipeOptionalData((*plan)->key);
    if (!written) {
        removeQuietly(stagingFile);
        return passOn<fs::path>(
            IPhoneBackupError::extractionFailed(entry.fileID, description(written.error())));
    }

    guard.lock();
    if (isClosed_) {
        removeQuietly(stagingFile);
        return passOn<fs::path>(IPhoneBackupError::closed());
    }
    if (auto cached = extracted_.find(path); cached != extracted_.end()) {
        removeQuietly(stagingFile);
        return cached->second;
    }
    const fs::path destination = extractionDestination(entry);
    std::error_code error = makePrivateDirectories(destination.parent_path());
    if (!error) {
        error = moveNoReplace(stagingFile, destination);
    }
    if (error) {
        removeQuietly(stagingFile);
        return passOn<fs::path>(IPhoneBackupError::extractionFailed(entry.fileID, error.message()));
    }
    extracted_.emplace(path, destination);
    return destination;
}

Expected<bool, BackupFailure> IPhoneBackup::writeEntry(const BackupFileEntry& entry,
                                                       const fs::path& destination) {
    std::unique_lock guard(lock);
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
    if (!*plan) {
        return false;
    }
    // The content goes to a new file beside the destination first: a failure then leaves
    // whatever the destination held before untouched.
    // Its name does not grow with the destination's, which may already be as long as a name
    // can be.
    const fs::path partial = destination.parent_path() / ("." + uuid::randomString() + ".partial");
    auto written = writeCopy(entry, **plan, partial);
    wipeOptionalData((*plan)->key);
    if (!written) {
        removeQuietly(partial);
        return passOn<bool>(
            IPhoneBackupError::extractionFailed(entry.fileID, description(written.error())));
    }
    if (::rename(partial.c_str(), destination.c_str()) != 0) {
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
    if (!*found || !(*found)->isRegularFile()) {
        return std::optional<fs::path>();
    }
    auto extracted = extractEntry(**found);
    if (!extracted) {
        const auto* error = backupError(extracted.error());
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

Expected<std::optional<fs::path>, IPhoneBackupError>
IPhoneBackup::storedFileURL(std::string_view domain, std::string_view relativePath) {
    auto found = entry(domain, relativePath);
    if (!found) {
        return Unexpected(found.error());
    }
    if (!*found || !(*found)->isRegularFile()) {
        return std::optional<fs::path>();
    }
    std::lock_guard guard(lock);
    if (isClosed_) {
        return Unexpected(IPhoneBackupError::closed());
    }
    return dataFileURL((*found)->fileID);
}

bool IPhoneBackup::fileIsAvailable(std::string_view domain, std::string_view relativePath) {
    auto found = entry(domain, relativePath);
    if (!found || !*found || !(*found)->isRegularFile()) {
        return false;
    }
    std::lock_guard guard(lock);
    return hasStoredData(**found);
}

Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::attachmentEntry(std::string_view attachmentPath) {
    auto mapped = BackupPath::forAttachmentPath(attachmentPath);
    if (!mapped) {
        return std::optional<BackupFileEntry>();
    }
    static constexpr std::string_view attachmentsPrefix = "Library/SMS/Attachments/";
    if (mapped->relativePath.starts_with(attachmentsPrefix)) {
        // Looked up in place: a timeline asks once per attachment, so copying the index for each
        // question would cost the whole index every time.
        bool indexed = false;
        {
            std::lock_guard guard(lock);
            if (attachmentIndex_) {
                indexed = true;
                if (auto hit = attachmentIndex_->find(mapped->relativePath);
                    hit != attachmentIndex_->end()) {
                    return std::optional<BackupFileEntry>(hit->second);
                }
            }
        }
        if (!indexed) {
            auto rows = files(attachmentsPrefix, std::string(BackupPath::mediaDomain));
            if (!rows) {
                return Unexpected(rows.error());
            }
            std::map<std::string, BackupFileEntry> index;
            for (auto& row : *rows) {
                index.try_emplace(row.relativePath, std::move(row));
            }
            std::optional<BackupFileEntry> hit;
            if (auto found = index.find(mapped->relativePath); found != index.end()) {
                hit = found->second;
            }
            {
                // A close while the index was being built has emptied the caches for good.
                std::lock_guard guard(lock);
                if (!isClosed_) {
                    attachmentIndex_ = std::move(index);
                }
            }
            if (hit) {
                return hit;
            }
        }
    }
    return entry(BackupPath::mediaDomain, mapped->relativePath);
}

Expected<std::optional<fs::path>, BackupFailure>
IPhoneBackup::extractAttachment(std::string_view attachmentPath) {
    return extractIfStored(attachmentEntry(attachmentPath));
}

bool IPhoneBackup::attachmentIsAvailable(std::string_view attachmentPath) {
    auto found = attachmentEntry(attachmentPath);
    if (!found || !*found || !(*found)->isRegularFile()) {
        return false;
    }
    std::lock_guard guard(lock);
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
