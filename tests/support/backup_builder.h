// Writes Finder-style iPhone backups for tests, plain or encrypted, with every piece built by
// independent means: property lists through libplist, the file index through the SQLite API,
// keys wrapped with OpenSSL's own AES key wrap and files encrypted with its CBC mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::Fixtures {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);

// A property-list dictionary under construction.
class PlistDict {
public:
    PlistDict();
    ~PlistDict();
    PlistDict(PlistDict&& other) noexcept;
    PlistDict& operator=(PlistDict&& other) noexcept;
    PlistDict(const PlistDict&) = delete;
    PlistDict& operator=(const PlistDict&) = delete;

    PlistDict& string(const std::string& key, const std::string& value);
    PlistDict& integer(const std::string& key, std::int64_t value);
    PlistDict& real(const std::string& key, double value);
    PlistDict& boolean(const std::string& key, bool value);
    // Seconds since 2001-01-01 UTC.
    PlistDict& date(const std::string& key, double seconds);
    PlistDict& data(const std::string& key, std::span<const std::uint8_t> value);
    PlistDict& dict(const std::string& key, PlistDict value);

    Bytes xml() const;
    Bytes binary() const;
    void write(const std::filesystem::path& file, bool binary = false) const;

private:
    void* node_;
};

// Keybag records: four-character tag and value.
struct KeyBagRecord {
    std::string tag;
    Bytes value;
};
Bytes keyBagBytes(const std::vector<KeyBagRecord>& records);
Bytes bigEndian32(std::uint32_t value);

// RFC 3394 key wrap with OpenSSL's own implementation.
Bytes wrapKey(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> key);
// AES-CBC with a zero initial vector; PKCS#7 padding unless `pad` is false.
Bytes encryptCBC(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain,
                 bool pad = true);
Bytes randomBytes(std::size_t count);
Bytes pbkdf2(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds,
             bool sha256, std::size_t length = 32);
std::string sha1Hex(std::string_view text);

// The keyed archive of a file record.
struct MBFileArchive {
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> protectionClass;
    std::optional<Bytes> encryptionKey;
    // Archive the key as NSMutableData (a "NS.data" object) rather than plain data.
    bool keyAsMutableData = true;
    std::string className = "MBFile";
};
Bytes archiveMBFile(const MBFileArchive& archive);

struct BackupFileSpec {
    std::string domain;
    std::string relativePath;
    std::string content;
    // 1 a regular file, 2 a folder, 4 a link.
    std::int64_t flags = 1;
    // Write the stored data file at all.
    bool storeData = true;
    // Store the data file directly in the backup folder rather than under its two-digit folder.
    bool flatLayout = false;
    // The record's size; the content's length when not set.
    std::optional<std::int64_t> recordSize;
    bool omitRecordSize = false;
    // The file column's bytes as given instead of an archived record; an empty value stores NULL.
    std::optional<std::optional<Bytes>> rawFileColumn;
    std::uint32_t protectionClass = 3;
    // Recorded protection class, when it should differ from the one the key was wrapped with.
    std::optional<std::int64_t> recordedProtectionClass;
    // Leave "ProtectionClass" out of the record, as some records do.
    bool omitRecordedProtectionClass = false;
    bool omitEncryptionKey = false;
    // The file ID written to the index in place of the SHA-1 of the path.
    std::optional<std::string> fileID;
};

struct BackupEncryption {
    std::string password = "secret";
    std::uint32_t iterations = 3;
    std::optional<std::uint32_t> dpIterations = 5;
    // Protection classes with their wrap flags; class 3 wraps the file index.
    std::map<std::uint32_t, std::uint32_t> classWrapFlags = {{1, 2}, {2, 2}, {3, 2}, {4, 2}};
    bool includeManifestKey = true;
    std::uint32_t manifestKeyClass = 3;
    bool includeKeyBag = true;
};

class BackupBuilder {
public:
    explicit BackupBuilder(std::filesystem::path folder);

    std::filesystem::path folder;
    std::optional<BackupEncryption> encryption;
    std::vector<BackupFileSpec> files;

    bool writeInfo = true;
    bool writeManifestPlist = true;
    bool writeStatus = true;
    bool writeManifestDB = true;
    bool withFilesTable = true;
    // A hostile index may list one file ID twice; a real one keys its rows by file ID.
    bool uniqueFileIDs = true;
    bool binaryPlists = false;

    std::string deviceName = "Test iPhone";
    std::string productVersion = "17.4";
    std::optional<double> lastBackupDate = 756'000'000.0;
    std::optional<std::string> phoneNumber = "+1 555 0100";

    BackupFileSpec& addFile(std::string domain, std::string relativePath, std::string content);

    // Writes the whole backup. Fills the derived keys below.
    void write();

    // After write(): the passcode key, the unwrapped class keys and the raw keybag.
    Bytes passcodeKey;
    std::map<std::uint32_t, Bytes> classKeys;
    Bytes keyBag;
    Bytes manifestKey;

    std::string fileIDOf(const BackupFileSpec& fileSpec) const;
    std::filesystem::path dataPathOf(const BackupFileSpec& fileSpec) const;

private:
    void writeEncryptionKeys();
    void writeIndexAndData();
};

} // namespace vellumark::Fixtures
