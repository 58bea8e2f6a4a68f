// The file index: file IDs, attachment paths, the archived file records and the index queries.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/backup/detail/backup_sqlite.h"
#include "core/backup/detail/keyed_archive.h"
#include "core/backup/iphone_backup.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using BackupDetail::BackupMBFileRecord;
using BackupDetail::BackupSQLite;
using BackupDetail::decodeMBFile;
using Fixtures::Bytes;

// The hash input joins domain and path with a hyphen, while description() joins them with a slash.
// Mixing the two up would give IDs that match no stored file.
TEST(BackupPath, FileIDIsTheSHA1OfDomainAndPath) {
    EXPECT_EQ(BackupPath::messagesDatabase().fileID(), "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ((BackupPath{"MediaDomain", "Library/x"}).fileID(),
              Fixtures::sha1Hex("MediaDomain-Library/x"));
    EXPECT_EQ(BackupPath::addressBook().description(),
              "HomeDomain/Library/AddressBook/AddressBook.sqlitedb");
}

// Surrounding white space is trimmed, then one known prefix is removed. What remains is kept as
// text, because the file ID is a hash of it and tidying "./" or "//" would change the ID. An empty
// remainder or a ".." component gives no path.
TEST(BackupPath, MapsAttachmentPaths) {
    const std::string file = "Library/SMS/Attachments/ab/11/X/IMG_0001.jpeg";
    // The row "~//var/mobile/Library/x" shows that prefixes are removed once: "~/" goes, then the
    // leading slash, and the "var/mobile/" behind it stays.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"~/" + file, file},
        {"/var/mobile/" + file, file},
        {"/private/var/mobile/" + file, file},
        {"  ~/" + file + "\n", file},
        {"~//var/mobile/Library/x", "var/mobile/Library/x"},
        {"Library/./x", "Library/./x"},
        {"Library//x", "Library//x"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"~/", std::nullopt},
        {"/var/mobile/", std::nullopt},
        {"Library/SMS/../x", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [input, relativePath] : cases) {
        SCOPED_TRACE(input);
        auto mapped = BackupPath::forAttachmentPath(input);
        if (!relativePath) {
            EXPECT_EQ(mapped, std::nullopt);
            // There is no mapped path to look into for a rejected input.
            continue;
        }
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(*mapped, (BackupPath{"MediaDomain", *relativePath}));
    }
}

// Undecodable bytes give no record, whereas a file record with missing numbers still gives one:
// the first number falls back to 0 and the key is kept.
TEST(KeyedArchive, DecodesFileRecords) {
    const Bytes key(44, 0x33);
    Fixtures::MBFileArchive plainData{10, 3, key, false};
    // 4294967299 does not fit in 32 bits. The decoder keeps it whole; the narrowing shows only in
    // the entries that the index returns.
    Fixtures::MBFileArchive huge{7, (std::int64_t{1} << 32) + 3, std::nullopt};
    Fixtures::MBFileArchive noNumbers{std::nullopt, std::nullopt, key};
    // A well-formed archive whose class name alone rules it out.
    Fixtures::MBFileArchive otherClass{1, 1, std::nullopt, true, "MBDirectory"};
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<BackupMBFileRecord> expected;
    };
    const std::vector<Case> cases{
        {"mutable data key", Fixtures::archiveMBFile({10, 3, key}), BackupMBFileRecord{10, 3, key}},
        {"plain data key", Fixtures::archiveMBFile(plainData), BackupMBFileRecord{10, 3, key}},
        {"class above 32 bits", Fixtures::archiveMBFile(huge),
         BackupMBFileRecord{7, (std::int64_t{1} << 32) + 3, std::nullopt}},
        // No class of its own: the class in front of the key stands.
        {"missing numbers", Fixtures::archiveMBFile(noNumbers),
         BackupMBFileRecord{0, std::nullopt, key}},
        {"another class", Fixtures::archiveMBFile(otherClass), std::nullopt},
        {"empty", {}, std::nullopt},
        {"not an archive", Fixtures::bytesOf("hello"), std::nullopt},
        {"a plain property list", Fixtures::PlistDict().string("a", "b").binary(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeMBFile(c.bytes), c.expected);
    }
}

class FileIndexTest : public ::testing::Test {
protected:
    Fixtures::ScratchDir scratch;
    // Must stay below scratch: members are initialised in the order of declaration, and the
    // builder's folder is taken from scratch.
    Fixtures::BackupBuilder builder{scratch / "backup"};

    // Writes the backup to disk before opening it, so files and encryption have to be set on the
    // builder beforehand. On failure it records the error and returns null, since a fatal
    // assertion needs a void function; callers therefore assert on the pointer.
    std::shared_ptr<IPhoneBackup> open() {
        builder.write();
        auto backup = IPhoneBackup::init(builder.folder, scratch / "work");
        EXPECT_TRUE(backup.has_value()) << description(backup.error());
        return backup ? *backup : nullptr;
    }
};

// The prefix holds the characters that SQL LIKE treats specially. If % and _ acted as wildcards,
// "aXbYc\d/file.txt" would match as well. ASCII case is still ignored, so the upper-case path
// belongs in the result.
TEST_F(FileIndexTest, FilesMatchesThePrefixLiterallyAndOnlyRegularFiles) {
    builder.addFile("AppDomain", "a%b_c\\d/file.txt", "1");
    builder.addFile("AppDomain", "aXbYc\\d/file.txt", "2");
    // This path also starts with the prefix, so only its flags keep it out of the list. The value
    // 2 marks a directory, as isDirectory() confirms below.
    builder.addFile("AppDomain", "a%b_c\\dir", "3").flags = 2;
    builder.addFile("AppDomain", "A%B_C\\D/upper.txt", "4");
    builder.addFile("OtherDomain", "a%b_c\\d/other.txt", "5");
    auto backup = open();
    ASSERT_TRUE(backup);

    auto all = backup->files("a%b_c\\d");
    ASSERT_TRUE(all.has_value());
    std::vector<std::string> paths;
    for (const auto& entry : *all) {
        paths.push_back(entry.domain + ":" + entry.relativePath);
    }
    // The order is part of the contract: the upper-case path was added fourth but is expected
    // first, as 'A' sorts before 'a'.
    EXPECT_EQ(paths, (std::vector<std::string>{"AppDomain:A%B_C\\D/upper.txt",
                                               "AppDomain:a%b_c\\d/file.txt",
                                               "OtherDomain:a%b_c\\d/other.txt"}));
    auto inDomain = backup->files("a%b_c\\d", "OtherDomain");
    ASSERT_TRUE(inDomain.has_value());
    ASSERT_EQ(inDomain->size(), 1u);

    auto directory = backup->entry("AppDomain", "a%b_c\\dir");
    ASSERT_TRUE(directory.has_value());
    // Two layers to check: the outer one says that the query ran, the inner one that a row was
    // found.
    ASSERT_TRUE(directory->has_value());
    EXPECT_TRUE((*directory)->isDirectory());
}

// A missing or unreadable record must not hide its file. The entry is still found, with size,
// protection class and key left unset.
TEST_F(FileIndexTest, RowsWithoutRecordsOrTextsStillGiveEntries) {
    // An empty optional stands for a NULL column, unlike the next row, whose column is present but
    // has no bytes.
    builder.addFile("D", "null-record", "x").rawFileColumn = std::optional<Bytes>();
    builder.addFile("D", "empty-record", "x").rawFileColumn = std::optional<Bytes>(Bytes{});
    builder.addFile("D", "garbage-record", "x").rawFileColumn =
        std::optional<Bytes>(Fixtures::bytesOf("bplist00garbage"));
    builder.addFile("D", "huge-class", "x").recordedProtectionClass = (std::int64_t{1} << 32) + 3;
    auto backup = open();
    ASSERT_TRUE(backup);
    for (const char* name : {"null-record", "empty-record", "garbage-record"}) {
        SCOPED_TRACE(name);
        auto found = backup->entry("D", name);
        ASSERT_TRUE(found.has_value() && found->has_value());
        EXPECT_EQ((*found)->size, std::nullopt);
        EXPECT_EQ((*found)->protectionClass, std::nullopt);
        EXPECT_EQ((*found)->encryptionKey, std::nullopt);
    }
    auto huge = backup->entry("D", "huge-class");
    ASSERT_TRUE(huge.has_value() && huge->has_value());
    // Only the low 32 bits of the recorded class survive: 4294967296 + 3 becomes 3.
    EXPECT_EQ((*huge)->protectionClass, 3u);
    EXPECT_EQ((*huge)->size, 1);

    auto any = backup->entryInAnyDomain("huge-class");
    ASSERT_TRUE(any.has_value() && any->has_value());
    EXPECT_EQ((*any)->domain, "D");
    // A path without a row is a success with an empty result, not an error.
    auto missing = backup->entry("D", "nothing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

// A locked backup asks for the password. Once closed it reports closed instead, although it was
// never unlocked, so the closed state is checked first.
TEST_F(FileIndexTest, QueriesFailOnLockedAndClosedBackups) {
    builder.encryption = Fixtures::BackupEncryption{};
    auto backup = open();
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->isUnlocked());
    auto locked = backup->entry("HomeDomain", "x");
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), IPhoneBackupError::passwordRequired());
    backup->close();
    for (auto result : {backup->entry("HomeDomain", "x"), backup->entryInAnyDomain("x")}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), IPhoneBackupError::closed());
    }
    // Checked apart from the loop because files() returns a list and so has another result type.
    auto files = backup->files("x");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error(), IPhoneBackupError::closed());
}

TEST_F(FileIndexTest, ACancelledQueryIsReportedAsCancelledNotAsDamage) {
    // Enough rows that the statement runs long enough for its progress handler to be asked.
    for (int i = 0; i < 500; ++i) {
        // The queries read only the index, so the files need no stored data.
        builder.addFile("D", "file-" + std::to_string(i), "").storeData = false;
    }
    auto backup = open();
    ASSERT_TRUE(backup);
    std::stop_source cancelled;
    // Stopping before the query starts makes the outcome independent of timing.
    cancelled.request_stop();
    // An empty prefix matches all paths, so the statement has to walk the whole table.
    auto files = backup->files("", std::nullopt, cancelled.get_token());
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error(), IPhoneBackupError::cancelled());
    auto found = backup->entryInAnyDomain("file-499", std::nullopt, cancelled.get_token());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), IPhoneBackupError::cancelled());
    EXPECT_EQ(description(BackupFailure(found.error())), "Reading the backup was cancelled.");

    // The same backup then answers in full, which shows that a cancelled statement leaves the
    // connection usable. The token's source is already gone, so no stop can be requested through
    // it.
    auto uncancelled = backup->files("", std::nullopt, std::stop_source().get_token());
    ASSERT_TRUE(uncancelled.has_value());
    EXPECT_EQ(uncancelled->size(), 500u);
}

// SQLite does not read the file when opening it, so opening junk succeeds and the error appears
// with the first statement that needs the content. The file must not be empty, because SQLite
// accepts an empty file as a new database.
TEST_F(FileIndexTest, WorkingCopyThatIsNoDatabaseFailsAtTheTableCheck) {
    const fs::path file = scratch / "not-a-db";
    Fixtures::writeBytes(file, Bytes(4096, 0x42));
    auto connection = BackupSQLite::open(file);
    ASSERT_TRUE(connection.has_value());
    auto opened = IPhoneBackup::openManifest(file);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), IPhoneBackupError::manifestUnreadable("file is not a database"));
}

} // namespace
} // namespace vellumark
