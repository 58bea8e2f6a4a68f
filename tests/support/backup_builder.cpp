// Built only from libplist, SQLite and OpenSSL calls, never from the backup reader itself, so a
// test that reads the result back checks the reader against an independent writer.
#include "tests/support/backup_builder.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <plist/plist.h>
#include <sqlite3.h>

namespace vellumark::Fixtures {

namespace {

namespace fs = std::filesystem;

// Turns the settings and file list of a BackupBuilder into a backup folder on disk. write()
// derives the keys first when encryption is set, because the index step wraps each file's key with
// classKeys and fills manifestKey; the property lists come last, since Manifest.plist carries
// keyBag and manifestKey. The helpers between produce property lists, keyed archives and encrypted
// bytes as byte vectors, so each stage can be tested or replaced on its own. A library call that
// fails under check() ends the build with a runtime_error naming the step.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("backup builder: ") + what);
    }
}

// Makes the parent folders first, since a data file's two-character folder may not exist yet. An
// existing file is replaced.
void writeFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write a file");
}

Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Used for the class number ahead of a wrapped key, where 3 becomes 03 00 00 00. Keybag numbers go
// through bigEndian32 instead.
Bytes littleEndian32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes concat(Bytes a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The library allocates the output, so it is copied and then released with the free function that
// matches the format. The node stays with the caller.
Bytes serialize(plist_t node, bool binary) {
    char* out = nullptr;
    std::uint32_t length = 0;
    if (binary) {
        plist_to_bin(node, &out, &length);
    } else {
        plist_to_xml(node, &out, &length);
    }
    check(out != nullptr, "cannot serialize a property list");
    Bytes bytes(out, out + length);
    if (binary) {
        plist_to_bin_free(out);
    } else {
        plist_to_xml_free(out);
    }
    return bytes;
}

// Describes a class the way a keyed archive does: its name, then the chain from the class itself
// up to its root. The caller owns the result until it is appended to a tree.
plist_t classObject(const char* name, std::initializer_list<const char*> classes) {
    plist_t object = plist_new_dict();
    plist_dict_set_item(object, "$classname", plist_new_string(name));
    plist_t list = plist_new_array();
    for (const char* c : classes) {
        plist_array_append_item(list, plist_new_string(c));
    }
    plist_dict_set_item(object, "$classes", list);
    return object;
}

} // namespace

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// MARK: PlistDict

PlistDict::PlistDict() : node_(plist_new_dict()) {}
// The node is null after a move or after being handed to dict(), and then there is nothing to
// free.
PlistDict::~PlistDict() {
    if (node_) {
        plist_free(static_cast<plist_t>(node_));
    }
}
PlistDict::PlistDict(PlistDict&& other) noexcept : node_(other.node_) {
    other.node_ = nullptr;
}
// After the swap the old node belongs to the other object, whose destructor frees it.
PlistDict& PlistDict::operator=(PlistDict&& other) noexcept {
    std::swap(node_, other.node_);
    return *this;
}

// The dictionary takes over the new node, so no setter frees the value it creates. Returning the
// object lets calls be chained.
PlistDict& PlistDict::string(const std::string& key, const std::string& value) {
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_string(value.c_str()));
    return *this;
}
PlistDict& PlistDict::integer(const std::string& key, std::int64_t value) {
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(),
                        plist_new_uint(static_cast<std::uint64_t>(value)));
    return *this;
}
PlistDict& PlistDict::real(const std::string& key, double value) {
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_real(value));
    return *this;
}
PlistDict& PlistDict::boolean(const std::string& key, bool value) {
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(), plist_new_bool(value ? 1 : 0));
    return *this;
}
PlistDict& PlistDict::date(const std::string& key, double seconds) {
    // The library's date constructor is 32-bit; the real value is set through its XML form, which
    // keeps whole seconds over the full range.
    plist_t parsed = nullptr;
    // The fraction is dropped toward zero, as the date text holds whole seconds.
    const auto whole = static_cast<long long>(seconds);
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01 UTC. The default backup
    // date 756000000 becomes 1734307200, which is day 20073 with no seconds left over.
    const long long unix = whole + 978307200LL;
    long long days = unix / 86400;
    long long rest = unix % 86400;
    // Division rounds toward zero, so times before 1970 need a step back: -1 gives day 0 and rest
    // -1, corrected to day -1 and rest 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Days now count from 0000-03-01, and an era is 400 years or 146097 days. Taking 146096 off a
    // negative count makes the division round down, so day -1 falls in era -1. Day 20073 has
    // become 739541, giving era 5 and day 9056 within it.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Removes the leap days already passed so that dividing by 365 gives a year from 0 to 399. For
    // day 9056 that is (9056 - 6) / 365 = 24.
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Years start in March here, which puts a leap day at the very end of its year. Day 9056 in
    // year 24 leaves 290.
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Counts months from March as 0; the five months from March to July have 153 days, and the
    // pattern repeats from August. Day 290 gives mp 9, then day 16 and month 12.
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one added.
    // The example ends as 2024-12-16.
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char xml[256];
    std::snprintf(
        xml, sizeof xml,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>d</key>"
        "<date>%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ</date></dict></plist>",
        year, month, day, rest / 3600, rest % 3600 / 60, rest % 60);
    plist_from_xml(xml, static_cast<std::uint32_t>(std::strlen(xml)), &parsed);
    check(parsed != nullptr, "cannot build a date");
    // The value is copied out because the parsed tree, which owns the original, is freed next.
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(),
                        plist_copy(plist_dict_get_item(parsed, "d")));
    plist_free(parsed);
    return *this;
}
PlistDict& PlistDict::data(const std::string& key, std::span<const std::uint8_t> value) {
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(),
                        plist_new_data(reinterpret_cast<const char*>(value.data()), value.size()));
    return *this;
}
PlistDict& PlistDict::dict(const std::string& key, PlistDict value) {
    plist_dict_set_item(static_cast<plist_t>(node_), key.c_str(),
                        static_cast<plist_t>(value.node_));
    // The node now belongs to this dictionary; clearing it keeps the destructor of value from
    // freeing it a second time.
    value.node_ = nullptr;
    return *this;
}

Bytes PlistDict::xml() const {
    return serialize(static_cast<plist_t>(node_), false);
}
Bytes PlistDict::binary() const {
    return serialize(static_cast<plist_t>(node_), true);
}
void PlistDict::write(const fs::path& file, bool binary) const {
    // The parameter hides the method of the same name, hence the explicit this.
    writeFile(file, binary ? this->binary() : xml());
}

// MARK: Cryptography

Bytes bigEndian32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Each record is its tag, a big-endian length and the value, with nothing between records. VERS
// with the value 3 becomes the four letters, 00 00 00 04 and 00 00 00 03, twelve bytes in all. The
// order given is the order written.
Bytes keyBagBytes(const std::vector<KeyBagRecord>& records) {
    Bytes out;
    for (const auto& record : records) {
        // The tag is written without a length of its own, so any other size would shift everything
        // after it.
        check(record.tag.size() == 4, "a keybag tag has four characters");
        out.insert(out.end(), record.tag.begin(), record.tag.end());
        const Bytes length = bigEndian32(static_cast<std::uint32_t>(record.value.size()));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), record.value.begin(), record.value.end());
    }
    return out;
}

// The result is 8 bytes longer than the key, so a 32-byte key gives 40 bytes. The size of kek
// picks the cipher: 16 and 24 bytes have their own, and anything else is taken as 32. The key's
// length must be a multiple of 8.
Bytes wrapKey(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> key) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // OpenSSL refuses to set up a wrap cipher through this interface unless the flag is set first.
    EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    const EVP_CIPHER* cipher = kek.size() == 16   ? EVP_aes_128_wrap()
                               : kek.size() == 24 ? EVP_aes_192_wrap()
                                                  : EVP_aes_256_wrap();
    // A null initial vector selects the standard's default one, which unwrapping checks against.
    check(EVP_EncryptInit_ex(context, cipher, nullptr, kek.data(), nullptr) == 1, "wrap init");
    Bytes out(key.size() + 16);
    int produced = 0;
    check(EVP_EncryptUpdate(context, out.data(), &produced, key.data(),
                            static_cast<int>(key.size())) == 1,
          "wrap");
    int finished = 0;
    EVP_EncryptFinal_ex(context, out.data() + produced, &finished);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(produced + finished));
    return out;
}

// The key must be 32 bytes, as the cipher is AES-256. With padding, 5 bytes become 16 and 16
// become 32. Without it, the length must be a multiple of 16, or the final step fails and check()
// throws.
Bytes encryptCBC(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain, bool pad) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    check(EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv) == 1, "cbc init");
    // Padding is a setting of the initialized context, so it comes after the init call.
    EVP_CIPHER_CTX_set_padding(context, pad ? 1 : 0);
    Bytes out(plain.size() + 32);
    int produced = 0;
    check(EVP_EncryptUpdate(context, out.data(), &produced, plain.data(),
                            static_cast<int>(plain.size())) == 1,
          "cbc");
    int finished = 0;
    check(EVP_EncryptFinal_ex(context, out.data() + produced, &finished) == 1, "cbc final");
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(produced + finished));
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    RAND_bytes(out.data(), static_cast<int>(count));
    return out;
}

// Derives length bytes, with SHA-256 or SHA-1 as the hash. The default of 32 gives a key that
// wrapKey uses with AES-256.
Bytes pbkdf2(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds,
             bool sha256, std::size_t length) {
    Bytes out(length);
    check(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                            static_cast<int>(salt.size()), static_cast<int>(rounds),
                            sha256 ? EVP_sha256() : EVP_sha1(), static_cast<int>(length),
                            out.data()) == 1,
          "pbkdf2");
    return out;
}

// SHA-1 gives 20 bytes, hence 40 lowercase hex characters.
std::string sha1Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

// Objects refer to each other by their position in the $objects array, so the order of the appends
// below is part of the format. Position 0 is "$null" and 1 the file record; with a key, 2 is the
// key and 3 its class or a filler. The record's class comes last. Fields left unset are absent
// from the record.
Bytes archiveMBFile(const MBFileArchive& archive) {
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t file = plist_new_dict();
    // The array owns the record from here on, but the pointer stays valid and the record is filled
    // in afterwards.
    plist_array_append_item(objects, file);
    if (archive.size) {
        plist_dict_set_item(file, "Size",
                            plist_new_uint(static_cast<std::uint64_t>(*archive.size)));
    }
    if (archive.protectionClass) {
        plist_dict_set_item(file, "ProtectionClass",
                            plist_new_uint(static_cast<std::uint64_t>(*archive.protectionClass)));
    }
    // Position 0 is "$null", so the archive carries no path; the path is in the index row.
    plist_dict_set_item(file, "RelativePath", plist_new_uid(0));
    if (archive.encryptionKey) {
        const auto* keyBytes = reinterpret_cast<const char*>(archive.encryptionKey->data());
        if (archive.keyAsMutableData) {
            plist_t key = plist_new_dict();
            plist_dict_set_item(key, "NS.data",
                                plist_new_data(keyBytes, archive.encryptionKey->size()));
            // Points at the class object appended right after this one, at position 3.
            plist_dict_set_item(key, "$class", plist_new_uid(3));
            plist_array_append_item(objects, key);
            plist_array_append_item(
                objects, classObject("NSMutableData", {"NSMutableData", "NSData", "NSObject"}));
        } else {
            plist_array_append_item(objects,
                                    plist_new_data(keyBytes, archive.encryptionKey->size()));
            // Fills position 3, so the record's class lands at 4 whichever way the key is
            // archived.
            plist_array_append_item(objects, plist_new_string("unused"));
        }
        plist_dict_set_item(file, "EncryptionKey", plist_new_uid(2));
    }
    // Read before the append, the size is the position the class is about to take: 4 with a key, 2
    // without.
    const auto classIndex = plist_array_get_size(objects);
    plist_array_append_item(
        objects, classObject(archive.className.c_str(), {archive.className.c_str(), "NSObject"}));
    plist_dict_set_item(file, "$class", plist_new_uid(classIndex));

    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    Bytes bytes = serialize(root, true);
    // Everything built above hangs from root by now, so this one call frees it all.
    plist_free(root);
    return bytes;
}

// MARK: BackupBuilder

BackupBuilder::BackupBuilder(fs::path folder) : folder(std::move(folder)) {}

// The reference points into files and holds only until that vector grows again, so adjust the
// entry before adding the next one.
BackupFileSpec& BackupBuilder::addFile(std::string domain, std::string relativePath,
                                       std::string content) {
    BackupFileSpec fileSpec;
    fileSpec.domain = std::move(domain);
    fileSpec.relativePath = std::move(relativePath);
    fileSpec.content = std::move(content);
    files.push_back(std::move(fileSpec));
    return files.back();
}

// Without an ID of its own, a file gets the hash of domain and path joined by a hyphen: HomeDomain
// and Library/SMS/sms.db are hashed as HomeDomain-Library/SMS/sms.db.
std::string BackupBuilder::fileIDOf(const BackupFileSpec& fileSpec) const {
    return fileSpec.fileID ? *fileSpec.fileID
                           : sha1Hex(fileSpec.domain + "-" + fileSpec.relativePath);
}

// Only the path on disk is lowercased; the index row keeps the ID as given. An ID of AB12 is
// stored at ab/ab12, or at ab12 in the flat layout.
fs::path BackupBuilder::dataPathOf(const BackupFileSpec& fileSpec) const {
    std::string id = fileIDOf(fileSpec);
    for (char& c : id) {
        // tolower is undefined for negative values, which a plain char may hold, hence the
        // unsigned cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (fileSpec.flatLayout) {
        return folder / id;
    }
    return folder / id.substr(0, 2) / id;
}

// Needs encryption to be set. The general records come first, then one group per class, each
// opened by its own UUID, in ascending class order because the map is sorted.
void BackupBuilder::writeEncryptionKeys() {
    const BackupEncryption& options = *encryption;
    const Bytes salt = randomBytes(20);
    const Bytes dpSalt = randomBytes(20);
    std::vector<KeyBagRecord> records{
        {"VERS", bigEndian32(3)},
        {"TYPE", bigEndian32(1)},
        {"UUID", randomBytes(16)},
        {"HMCK", randomBytes(40)},
        {"WRAP", bigEndian32(0)},
        {"SALT", salt},
        {"ITER", bigEndian32(options.iterations)},
    };
    if (options.dpIterations) {
        records.push_back({"DPWT", bigEndian32(1)});
        records.push_back({"DPIC", bigEndian32(*options.dpIterations)});
        records.push_back({"DPSL", dpSalt});
        // With DP rounds the password is stretched twice: SHA-256 with the DPSL salt, then its 32
        // raw bytes go in as the password for SHA-1 with the SALT salt. Both salts and both round
        // counts are in the keybag, so a reader can repeat this.
        const Bytes intermediate = pbkdf2(options.password, dpSalt, *options.dpIterations, true);
        passcodeKey = pbkdf2(std::string_view(reinterpret_cast<const char*>(intermediate.data()),
                                              intermediate.size()),
                             salt, options.iterations, false);
    } else {
        passcodeKey = pbkdf2(options.password, salt, options.iterations, false);
    }
    // A second write() makes new keys, and classes since dropped from the options must not linger.
    classKeys.clear();
    for (const auto& [protectionClass, wrapFlags] : options.classWrapFlags) {
        const Bytes classKey = randomBytes(32);
        classKeys[protectionClass] = classKey;
        records.push_back({"UUID", randomBytes(16)});
        records.push_back({"CLAS", bigEndian32(protectionClass)});
        // The flags are only recorded. Whatever they say, the class key is wrapped with
        // passcodeKey alone, giving a WPKY of 40 bytes.
        records.push_back({"WRAP", bigEndian32(wrapFlags)});
        records.push_back({"KTYP", bigEndian32(0)});
        records.push_back({"WPKY", wrapKey(passcodeKey, classKey)});
    }
    keyBag = keyBagBytes(records);
}

// SQLite needs a plain file to work on, so the index is built under a temporary name, read back
// whole and deleted, then written as Manifest.db either as it is or encrypted.
void BackupBuilder::writeIndexAndData() {
    const bool encrypted = encryption.has_value();
    const fs::path plainIndex = folder / "Manifest.db.plain";
    // Tables left by an interrupted run would make CREATE TABLE fail.
    fs::remove(plainIndex);
    sqlite3* db = nullptr;
    check(sqlite3_open(plainIndex.c_str(), &db) == SQLITE_OK, "open index");
    if (withFilesTable) {
        // The INSERT below names no columns, so its five values must keep this order. With the
        // primary key in place, a repeated file ID fails at the row insert.
        const std::string schema = std::string("CREATE TABLE Files (fileID TEXT") +
                                   (uniqueFileIDs ? " PRIMARY KEY" : "") +
                                   ", domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
                                   "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);";
        check(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
              "create tables");
    } else {
        check(sqlite3_exec(db, "CREATE TABLE Other (x);", nullptr, nullptr, nullptr) == SQLITE_OK,
              "create table");
    }
    // One transaction: large indexes (as the benchmarks build) would otherwise sync every row.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    // Stays null when there is no Files table. The loop still writes the data files then, and
    // finalizing null does nothing.
    sqlite3_stmt* insert = nullptr;
    if (withFilesTable) {
        check(sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (?, ?, ?, ?, ?)", -1, &insert,
                                 nullptr) == SQLITE_OK,
              "prepare insert");
    }
    for (const auto& fileSpec : files) {
        const std::string id = fileIDOf(fileSpec);
        Bytes stored = bytesOf(fileSpec.content);
        MBFileArchive record;
        // This is the length before encryption: 5 bytes of content are recorded as 5, though 16
        // are stored. Omitting the size wins over setting one.
        record.size = fileSpec.recordSize ? *fileSpec.recordSize
                                          : static_cast<std::int64_t>(fileSpec.content.size());
        if (fileSpec.omitRecordSize) {
            record.size.reset();
        }
        record.protectionClass = fileSpec.recordedProtectionClass
                                     ? *fileSpec.recordedProtectionClass
                                     : static_cast<std::int64_t>(fileSpec.protectionClass);
        if (fileSpec.omitRecordedProtectionClass) {
            record.protectionClass.reset();
        }
        if (encrypted && fileSpec.flags == 1) {
            const Bytes fileKey = randomBytes(32);
            stored = encryptCBC(fileKey, stored);
            auto classKey = classKeys.find(fileSpec.protectionClass);
            // A class that has no entry in classKeys gets a throwaway key, so the file key wrapped
            // with it cannot be recovered from the keybag.
            const Bytes kek = classKey != classKeys.end() ? classKey->second : randomBytes(32);
            if (!fileSpec.omitEncryptionKey) {
                // Four bytes of class number and 40 of wrapped key make 44. The number is the
                // class used for wrapping, even when the record states another one.
                record.encryptionKey =
                    concat(littleEndian32(fileSpec.protectionClass), wrapKey(kek, fileKey));
            }
        }
        if (fileSpec.storeData && fileSpec.flags == 1) {
            writeFile(dataPathOf(fileSpec), stored);
        }
        if (!insert) {
            continue;
        }
        std::optional<Bytes> column = archiveMBFile(record);
        if (fileSpec.rawFileColumn) {
            // An override without bytes empties the column, which is then bound as NULL below.
            column = *fileSpec.rawFileColumn;
        }
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as id and column end with this pass while
        // the statement lives on.
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, fileSpec.domain.c_str(),
                          static_cast<int>(fileSpec.domain.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, fileSpec.relativePath.c_str(),
                          static_cast<int>(fileSpec.relativePath.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, fileSpec.flags);
        if (column) {
            sqlite3_bind_blob(insert, 5, column->data(), static_cast<int>(column->size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert, 5);
        }
        check(sqlite3_step(insert) == SQLITE_DONE, "insert row");
        // The statement must be reset before it can be bound again. Old bindings survive that, but
        // all five are set on each pass.
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses to close a connection that still has an open statement.
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_close(db);

    const Bytes plain = readFile(plainIndex);
    fs::remove(plainIndex);
    if (!writeManifestDB) {
        return;
    }
    if (encrypted && encryption->includeManifestKey) {
        const Bytes key = randomBytes(32);
        // at() throws when the manifest's class is not among those in classWrapFlags. The result
        // has the same 44-byte form as a file's key.
        manifestKey = concat(littleEndian32(encryption->manifestKeyClass),
                             wrapKey(classKeys.at(encryption->manifestKeyClass), key));
        // A SQLite file is a whole number of pages, hence a multiple of 16 bytes, so the padding
        // adds one full block.
        writeFile(folder / "Manifest.db", encryptCBC(key, plain));
        return;
    }
    writeFile(folder / "Manifest.db", plain);
}

void BackupBuilder::write() {
    fs::create_directories(folder);
    if (encryption) {
        writeEncryptionKeys();
    }
    writeIndexAndData();

    if (writeInfo) {
        PlistDict info;
        info.string("Device Name", deviceName)
            .string("Display Name", deviceName)
            .string("Product Type", "iPhone15,2")
            .string("Product Version", productVersion)
            .string("Build Version", "21E219")
            .string("Unique Identifier", folder.filename().string());
        if (lastBackupDate) {
            info.date("Last Backup Date", *lastBackupDate);
        }
        if (phoneNumber) {
            info.string("Phone Number", *phoneNumber);
        }
        info.write(folder / "Info.plist", binaryPlists);
    }
    if (writeManifestPlist) {
        PlistDict lockdown;
        lockdown.string("DeviceName", deviceName)
            .string("ProductVersion", productVersion)
            .string("ProductType", "iPhone15,2")
            .string("BuildVersion", "21E219");
        PlistDict manifest;
        // Follows the encryption setting alone: leaving out the keybag or the manifest key below
        // still gives a manifest that says it is encrypted.
        manifest.boolean("IsEncrypted", encryption.has_value())
            .string("Version", "10.0")
            .dict("Lockdown", std::move(lockdown));
        if (lastBackupDate) {
            manifest.date("Date", *lastBackupDate);
        }
        if (encryption && encryption->includeKeyBag) {
            manifest.data("BackupKeyBag", keyBag);
        }
        if (encryption && encryption->includeManifestKey) {
            manifest.data("ManifestKey", manifestKey);
        }
        manifest.write(folder / "Manifest.plist", binaryPlists);
    }
    if (writeStatus) {
        PlistDict status;
        status.boolean("IsFullBackup", false).string("Version", "3.3").string("BackupState", "new");
        status.write(folder / "Status.plist", binaryPlists);
    }
}

} // namespace vellumark::Fixtures
