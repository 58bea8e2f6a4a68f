// One opened backup: its file index, its key chain once the password has unlocked it, and the
// private working folder into which its files are copied or decrypted before anything reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/backup/backup_crypto.h"
#include "core/backup/backup_key_bag.h"
#include "core/backup/backup_locator.h"
#include "core/backup/backup_path.h"
#include "core/backup/iphone_backup_error.h"
#include "core/base/expected.h"
#include "core/base/secure_bytes.h"
#include "core/model/source_info.h"
#include "core/storage/safe_file.h"
#include "core/storage/temporary_storage.h"

namespace vellumark {

namespace BackupDetail {
class BackupSQLite;
} // namespace BackupDetail

// Opening, unlocking and extracting fail with the backup's own error, or pass on the error of the
// step beneath unchanged: the summary's, the key derivation's, a copy's or the working folder's.
using BackupFailure = std::variant<IPhoneBackupError, BackupLocatorError, BackupCryptoError,
                                   SafeFileError, TemporaryStorageError, std::error_code>;
std::string description(const BackupFailure& failure);
// The backup's own error inside a failure, when it is one.
const IPhoneBackupError* backupError(const BackupFailure& failure);

class IPhoneBackup : public std::enable_shared_from_this<IPhoneBackup> {
public:
    static constexpr std::size_t copyChunkSize = 1024 * 1024;

    // Opens the folder: an unencrypted backup is readable at once, an encrypted one stays
    // locked. The working folder is made in the session folder, or in `workingBase` when given.
    static Expected<std::shared_ptr<IPhoneBackup>, BackupFailure>
    init(const std::filesystem::path& folder,
         const std::optional<std::filesystem::path>& workingBase = std::nullopt);

    // init, then unlock with the password for an encrypted backup; without a password an
    // encrypted backup fails with passwordRequired. A failed unlock closes the backup.
    static Expected<std::shared_ptr<IPhoneBackup>, BackupFailure>
    open(const std::filesystem::path& folder, const SecureBytes* password,
         const std::optional<std::filesystem::path>& workingBase = std::nullopt);

    ~IPhoneBackup();
    IPhoneBackup(const IPhoneBackup&) = delete;
    IPhoneBackup& operator=(const IPhoneBackup&) = delete;

    // Derives the class keys and decrypts the file index into the working folder. Holds the lock
    // throughout; does nothing for an unencrypted or already unlocked backup.
    Expected<void, BackupFailure> unlock(const SecureBytes& password);

    // Wipes the keys, drops the index and caches and removes the working folder; idempotent.
    void close();

    // Answered without the lock, so it never waits for a running key derivation.
    bool isUnlocked() const { return unlocked_.load(std::memory_order_acquire); }
    bool isEncrypted() const { return summary_.isEncrypted; }
    bool isClosed() const;
    SourceInfo sourceInfo() const { return summary_.sourceInfo(); }
    const std::filesystem::path& url() const { return url_; }
    const BackupSummary& summary() const { return summary_; }
    const std::filesystem::path& temporaryDirectory() const { return temporaryDirectory_; }

    // File index queries.
    Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
    entry(std::string_view domain, std::string_view relativePath, std::stop_token stop = {});
    Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
    entryInAnyDomain(std::string_view relativePath,
                     const std::optional<std::string>& domain = std::nullopt,
                     std::stop_token stop = {});
    // Regular files whose relative path begins with the prefix, taken literally.
    Expected<std::vector<BackupFileEntry>, IPhoneBackupError>
    files(std::string_view prefix, const std::optional<std::string>& domain = std::nullopt,
          std::stop_token stop = {});

    // Extraction into the working folder.
    Expected<std::filesystem::path, BackupFailure> extractEntry(const BackupFileEntry& entry);
    // Writes the entry's content to a file of the caller's choosing, replacing it only once the
    // whole content is written; false when the backup holds no data for the entry.
    Expected<bool, BackupFailure> writeEntry(const BackupFileEntry& entry,
                                             const std::filesystem::path& destination);
    Expected<std::filesystem::path, BackupFailure> extractFile(std::string_view domain,
                                                               std::string_view relativePath);
    Expected<std::filesystem::path, BackupFailure> extractSingleFile(std::string_view domain,
                                                                     std::string_view relativePath);
    Expected<std::optional<std::filesystem::path>, BackupFailure>
    extractFileIfPresent(std::string_view domain, std::string_view relativePath);
    Expected<std::optional<std::filesystem::path>, IPhoneBackupError>
    storedFileURL(std::string_view domain, std::string_view relativePath);
    bool fileIsAvailable(std::string_view domain, std::string_view relativePath);

    Expected<std::optional<BackupFileEntry>, IPhoneBackupError>
    attachmentEntry(std::string_view attachmentPath);
    Expected<std::optional<std::filesystem::path>, BackupFailure>
    extractAttachment(std::string_view attachmentPath);
    bool attachmentIsAvailable(std::string_view attachmentPath);

    Expected<std::filesystem::path, BackupFailure> extractMessagesDatabase();
    Expected<std::filesystem::path, BackupFailure> extractCallHistory();
    Expected<std::filesystem::path, BackupFailure> extractAddressBook();
    Expected<std::optional<std::filesystem::path>, BackupFailure>
    extractAddressBookImagesIfPresent();

    // Whether extraction would find the entry's content: a stored data file, or a size of 0.
    bool hasStoredData(const BackupFileEntry& entry) const;

    // Opens a working copy of the index and checks that it has the Files table.
    static Expected<std::shared_ptr<BackupDetail::BackupSQLite>, IPhoneBackupError>
    openManifest(const std::filesystem::path& url);
    // The first four bytes as a little-endian number.
    static std::uint32_t classOfWrappedKey(std::span<const std::uint8_t> bytes);
    static void wipeClassKeys(ClassKeyMap& keys);

private:
    // Lets the tests hold the lock as a long key derivation would.
    friend struct IPhoneBackupTestAccess;

    bool hasStoredDataLocked(const BackupFileEntry& entry) const;
    Expected<std::optional<std::filesystem::path>, BackupFailure>
    extractIfStored(const Expected<std::optional<BackupFileEntry>, IPhoneBackupError>& found);
    IPhoneBackup(std::filesystem::path url, BackupSummary summary);

    void closeLocked();
    Expected<void, BackupFailure> unlockLocked(const SecureBytes& password);
    Expected<std::vector<BackupFileEntry>, IPhoneBackupError>
    queryFiles(std::string_view clause, std::optional<int> limit,
               const std::vector<std::string>& arguments, std::stop_token stop);
    Expected<std::optional<std::filesystem::path>, IPhoneBackupError>
    dataFileURL(std::string_view fileID) const;
    Expected<SecureBytes, IPhoneBackupError> fileKey(const BackupFileEntry& entry) const;
    std::filesystem::path extractionDestination(const BackupFileEntry& entry) const;

    struct Plan {
        std::optional<std::filesystem::path> dataFile;
        std::optional<SecureBytes> key;
    };
    // The checks and key unwrapping shared by both extraction operations; the caller holds the
    // lock. Nothing in the result means the entry has no data and is not empty.
    Expected<std::optional<Plan>, IPhoneBackupError> planCopy(const BackupFileEntry& entry) const;
    Expected<void, FileDecryptionError> writeCopy(const BackupFileEntry& entry, Plan& plan,
                                                  const std::filesystem::path& target) const;

    // Guards the state below, except what is constant after opening and `unlocked_`.
    mutable std::mutex lock_;

    const std::filesystem::path url_;
    const BackupSummary summary_;
    std::filesystem::path temporaryDirectory_;

    // Manifest.plist's "BackupKeyBag" and "ManifestKey" (the index's key, wrapped behind four
    // bytes of protection class), kept for unlocking.
    std::optional<std::vector<std::uint8_t>> keyBagData_;
    std::optional<std::vector<std::uint8_t>> manifestKey_;
    ClassKeyMap classKeys_;
    // The working copy of the file index; none while locked.
    std::shared_ptr<BackupDetail::BackupSQLite> manifest_;
    // Where each file was extracted, so that it is extracted once.
    std::map<BackupPath, std::filesystem::path> extracted_;
    // The Messages attachments by relative path, built on the first attachment lookup.
    std::optional<std::map<std::string, BackupFileEntry>> attachmentIndex_;
    bool isClosed_ = false;
    std::atomic<bool> unlocked_ = false;
};

} // namespace vellumark
