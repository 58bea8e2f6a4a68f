// Opening, unlocking and closing a backup, and the queries of its file index. Everything read
// from a backup is first copied or decrypted into the backup's private working folder.
#include "core/backup/iphone_backup.h"

#include <cerrno>
#include <utility>

#include <sqlite3.h>
#include <sys/stat.h>

#include "core/backup/detail/backup_sqlite.h"
#include "core/backup/detail/working_folder.h"
#include "core/base/uuid.h"

namespace vellumark {

namespace {

namespace fs = std::filesystem;

using BackupDetail::BackupSQLite;
using BackupDetail::makePrivateDirectories;
using BackupDetail::passOn;
using BackupDetail::removeQuietly;

// A cancelled statement stays a cancellation, so that callers never take it for damage.
IPhoneBackupError asManifestUnreadable(const BackupSQLite::Failure& failure) {
    if (failure.kind == BackupSQLite::Failure::Kind::cancelled) {
        return IPhoneBackupError::cancelled();
    }
    return IPhoneBackupError::manifestUnreadable(description(failure));
}

} // namespace

std::string description(const BackupFailure& failure) {
    return std::visit(
        [](const auto& error) -> std::string {
            // An error_code brings its own message; each other alternative is passed to its
            // description overload.
            if constexpr (std::is_same_v<std::decay_t<decltype(error)>, std::error_code>) {
                return error.message();
            } else {
                return description(error);
            }
        },
        failure);
}

// The pointer leads into the failure passed in and is valid only as long as that lives; it is null
// when the failure holds another kind of error.
const IPhoneBackupError* backupError(const BackupFailure& failure) {
    return std::get_if<IPhoneBackupError>(&failure);
}

IPhoneBackup::IPhoneBackup(fs::path url, BackupSummary summary)
    : url_(std::move(url)), summary_(std::move(summary)) {}

// Dropping the last reference wipes the keys and removes the working folder even if nobody called
// close(); after an explicit close this does nothing.
IPhoneBackup::~IPhoneBackup() {
    close();
}

// Gives a usable backup when it is not encrypted, and a locked one, with no index opened yet, when
// it is. Nothing is created on disk until both manifest files have been checked.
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
    // A list that could not be read was reported above; this is the other case, a file that does
    // not exist.
    if (!*manifestList) {
        return passOn<std::shared_ptr<IPhoneBackup>>(
            IPhoneBackupError::missingManifest("Manifest.plist"));
    }
    const fs::path manifestDB = folder / "Manifest.db";
    // Looked at through any link: a link to nothing means the index is missing, while a link to
    // a file is refused below as no regular file.
    struct stat manifestStatus {};
    // Only "no such file" and "not a directory" count as missing. Any other failure of stat goes
    // on to the check below and is reported as an unreadable index.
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
    // An absent key bag is no error yet: an unencrypted backup does not need it, and unlocking
    // reports it when it does.
    backup->keyBagData_ = manifestRoot["BackupKeyBag"].data();
    backup->manifestKey_ = manifestRoot["ManifestKey"].data();

    if (workingBase) {
        // The random name keeps several opened backups apart under the same base folder.
        const fs::path directory = *workingBase / ("backup-" + Uuid::randomString());
        if (auto error = makePrivateDirectories(directory)) {
            // No working folder has been recorded yet, so the object is only marked closed and the
            // destructor's close() returns at once.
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

    // An encrypted backup stops here without an index. Queries answer passwordRequired until
    // unlock() has succeeded.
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
    // The connection is stored before the flag is raised. The release order lets a thread that
    // reads the flag as true with acquire order also see what was written before it.
    backup->manifest_ = std::move(*manifest);
    backup->unlocked_.store(true, std::memory_order_release);
    return backup;
}

Expected<std::shared_ptr<IPhoneBackup>, BackupFailure>
IPhoneBackup::open(const fs::path& folder, const SecureBytes* password,
                   const std::optional<fs::path>& workingBase) {
    auto backup = init(folder, workingBase);
    // A failed init is passed on as it is, and an unencrypted backup is returned without looking
    // at the password.
    if (!backup || !(*backup)->isEncrypted()) {
        return backup;
    }
    // Null means that no password was given; an empty password is not null and is tried like any
    // other.
    if (!password) {
        (*backup)->close();
        return passOn<std::shared_ptr<IPhoneBackup>>(IPhoneBackupError::passwordRequired());
    }
    // A wrong password closes the backup here. A caller that wants to ask again should use init()
    // and then unlock(), which leaves the backup locked but open after a failure.
    if (auto unlocked = (*backup)->unlock(*password); !unlocked) {
        (*backup)->close();
        return Unexpected(unlocked.error());
    }
    return backup;
}

bool IPhoneBackup::isClosed() const {
    std::lock_guard guard(lock_);
    return isClosed_;
}

// The lock is held for the whole unlocking, including the decryption of the index, so queries and
// close() on other threads wait until it ends.
Expected<void, BackupFailure> IPhoneBackup::unlock(const SecureBytes& password) {
    std::lock_guard guard(lock_);
    return unlockLocked(password);
}

Expected<void, BackupFailure> IPhoneBackup::unlockLocked(const SecureBytes& password) {
    if (isClosed_) {
        return passOn<void>(IPhoneBackupError::closed());
    }
    // With an index already open there is nothing to do, and the password is not checked. Success
    // here therefore does not prove that it is right.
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
        // The key bag fails with one of two error types; each is taken out and wrapped again in
        // the wider BackupFailure.
        if (const auto* error = std::get_if<IPhoneBackupError>(&unlocked.error())) {
            return passOn<void>(*error);
        }
        return Unexpected(BackupFailure(std::get<BackupCryptoError>(unlocked.error())));
    }
    ClassKeyMap classKeys = std::move(*unlocked);
    // Once the class keys exist, failures leave through this helper so that the keys are wiped.
    // The members are set only at the very end, so a failed attempt leaves the backup locked and
    // ready for another.
    auto fail = [&classKeys](IPhoneBackupError error) -> Expected<void, BackupFailure> {
        wipeClassKeys(classKeys);
        return Unexpected(BackupFailure(std::move(error)));
    };

    const fs::path target = temporaryDirectory_ / "Manifest.db";
    // A failed earlier attempt may have left its output under this name.
    removeQuietly(target);
    const fs::path source = url_ / "Manifest.db";
    // With a ManifestKey the index is decrypted; without one it is taken as plain and copied, even
    // though the backup is encrypted.
    if (manifestKey_) {
        // Four bytes of class and at least one byte of wrapped key; this also keeps subspan(4)
        // below within range.
        if (manifestKey_->size() < 5) {
            return fail(IPhoneBackupError::invalidKeyBag("ManifestKey too short"));
        }
        const std::uint32_t keyClass = classOfWrappedKey(*manifestKey_);
        auto classKey = classKeys.find(keyClass);
        if (classKey == classKeys.end()) {
            return fail(IPhoneBackupError::invalidKeyBag("no key for ManifestKey class " +
                                                         std::to_string(keyClass)));
        }
        auto key = BackupCrypto::aesKeyUnwrap(std::span(*manifestKey_).subspan(4),
                                              classKey->second.bytes());
        if (!key) {
            return fail(IPhoneBackupError::invalidKeyBag("ManifestKey could not be unwrapped"));
        }
        auto decrypted = BackupCrypto::decryptFileAESCBC(source, target, key->bytes(), std::nullopt,
                                                         copyChunkSize);
        // Wiped before the result is looked at, so that the key goes on success and on failure
        // alike.
        wipeData(*key);
        if (!decrypted) {
            return fail(IPhoneBackupError::manifestUnreadable("decryption failed: " +
                                                              description(decrypted.error())));
        }
    } else if (auto copied = SafeFile::copyFile(source, target, copyChunkSize); !copied) {
        return fail(IPhoneBackupError::manifestUnreadable(description(copied.error())));
    }
    // A file that was decrypted or copied but is no database with a Files table is caught here,
    // before any member changes.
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
    std::lock_guard guard(lock_);
    closeLocked();
}

// The caller must hold lock_. The closed flag is never taken back, so a second call returns at
// once and a closed backup cannot be unlocked again.
void IPhoneBackup::closeLocked() {
    if (isClosed_) {
        return;
    }
    isClosed_ = true;
    unlocked_.store(false, std::memory_order_release);
    // The connection is let go before its file is removed with the working folder below.
    manifest_.reset();
    // The keys are overwritten in memory and not merely freed.
    wipeClassKeys(classKeys_);
    extracted_.clear();
    attachmentIndex_.reset();
    if (!temporaryDirectory_.empty()) {
        // What cannot be removed now is left to the next start's sweep of abandoned sessions.
        SafeFile::removeTree(temporaryDirectory_);
    }
}

Expected<std::shared_ptr<BackupSQLite>, IPhoneBackupError>
IPhoneBackup::openManifest(const fs::path& url) {
    auto connection = BackupSQLite::open(url);
    if (!connection) {
        return Unexpected(asManifestUnreadable(connection.error()));
    }
    bool found = false;
    // This is the first statement whose result is checked after opening, so a damaged file shows
    // up here as a failed query. A view named Files does not count, because the type must be
    // 'table'.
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

// Reads the first four bytes as a little-endian number: 04 00 00 00 gives 4, and 01 02 00 00 gives
// 1 + 2 * 256 = 513. Missing bytes count as zero, so callers check the length first.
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
    // The caller must hold lock_. Closed is tested before the missing index because closing drops
    // the index too, and a closed backup would otherwise ask for a password.
    if (isClosed_) {
        return Unexpected(IPhoneBackupError::closed());
    }
    if (!manifest_) {
        return Unexpected(IPhoneBackupError::passwordRequired());
    }
    std::string sql = "SELECT fileID, domain, relativePath, flags, file FROM Files WHERE ";
    // The clause goes into the SQL as it stands, so it must be fixed text with a "?" for each
    // value; the values come in the same order in arguments.
    sql += clause;
    // The fixed order also decides which row a limit of 1 keeps.
    sql += " ORDER BY domain, relativePath";
    if (limit) {
        sql += " LIMIT " + std::to_string(*limit);
    }
    std::vector<BackupFileEntry> entries;
    auto ran = manifest_->query(
        sql, arguments,
        [&entries](sqlite3_stmt* statement) -> Expected<void, BackupSQLite::Failure> {
            BackupDetail::decodeFileRow(statement, entries);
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
    std::lock_guard guard(lock_);
    auto rows = queryFiles("domain = ? AND relativePath = ?", 1,
                           {std::string(domain), std::string(relativePath)}, std::move(stop));
    if (!rows) {
        return Unexpected(rows.error());
    }
    // A file that is not in the index is an empty optional, not an error; errors are kept for a
    // closed, locked or unreadable index.
    if (rows->empty()) {
        return std::optional<BackupFileEntry>();
    }
    return std::optional<BackupFileEntry>(std::move(rows->front()));
}

Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::entryInAnyDomain(std::string_view relativePath,
                               const std::optional<std::string>& domain, std::stop_token stop) {
    // entry() takes the lock itself, so it is called before this method takes it.
    if (domain) {
        return entry(*domain, relativePath, std::move(stop));
    }
    std::lock_guard guard(lock_);
    // The same relative path may exist in several domains. The first domain in sort order wins, so
    // a row in HomeDomain comes before one in MediaDomain.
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
    // "%" and "_" are wildcards in LIKE, so they and the backslash are escaped. The prefix "IMG_1"
    // becomes "IMG\_1%"; unescaped, it would also match "IMGx1".
    for (char c : prefix) {
        if (c == '\\' || c == '%' || c == '_') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    pattern.push_back('%');
    // The doubled backslash is a single one in the SQL. The flags test leaves regular files only,
    // so folders are never listed.
    std::string clause = "relativePath LIKE ? ESCAPE '\\' AND flags = 1";
    std::vector<std::string> arguments{pattern};
    if (domain) {
        clause += " AND domain = ?";
        // Added second, to match the second "?" of the clause.
        arguments.push_back(*domain);
    }
    std::lock_guard guard(lock_);
    return queryFiles(clause, std::nullopt, arguments, std::move(stop));
}

Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
IPhoneBackup::attachmentEntry(std::string_view attachmentPath) {
    auto mapped = BackupPath::forAttachmentPath(attachmentPath);
    // A path that cannot be mapped, such as one with a ".." component, is answered like an
    // attachment that the backup does not hold.
    if (!mapped) {
        return std::optional<BackupFileEntry>();
    }
    static constexpr std::string_view attachmentsPrefix = "Library/SMS/Attachments/";
    if (mapped->relativePath.starts_with(attachmentsPrefix)) {
        // Looked up in place: a timeline asks once per attachment, so copying the index for each
        // question would cost the whole index every time.
        bool indexed = false;
        {
            std::lock_guard guard(lock_);
            if (attachmentIndex_) {
                indexed = true;
                // The entry is returned as a copy, because close() may drop the index as soon as
                // the lock is released.
                if (auto hit = attachmentIndex_->find(mapped->relativePath);
                    hit != attachmentIndex_->end()) {
                    return std::optional<BackupFileEntry>(hit->second);
                }
            }
        }
        if (!indexed) {
            // files() takes the lock itself, so it runs outside any guard. Two threads may both
            // find no index and build one; the later simply replaces the earlier.
            auto rows = files(attachmentsPrefix, std::string(BackupPath::mediaDomain));
            if (!rows) {
                return Unexpected(rows.error());
            }
            std::map<std::string, BackupFileEntry> index;
            for (auto& row : *rows) {
                // The key is copied before the row's contents are moved into the value. If a path
                // is repeated, the first row stays.
                index.try_emplace(row.relativePath, std::move(row));
            }
            std::optional<BackupFileEntry> hit;
            // Copied out before the index is moved into the member, so the answer stands even if a
            // close prevents the index from being kept.
            if (auto found = index.find(mapped->relativePath); found != index.end()) {
                hit = found->second;
            }
            {
                // A close while the index was being built has emptied the caches for good.
                std::lock_guard guard(lock_);
                if (!isClosed_) {
                    attachmentIndex_ = std::move(index);
                }
            }
            if (hit) {
                return hit;
            }
        }
    }
    // Reached for paths outside the attachments folder and for those the index lacks. The index
    // holds regular files only, so this query can still find a row of another kind; after a close
    // it reports the closed state.
    return entry(BackupPath::mediaDomain, mapped->relativePath);
}

} // namespace vellumark
