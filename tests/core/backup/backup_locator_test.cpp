// Finding backups under a root, their summaries, and the reasons given for damaged folders.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/backup/backup_locator.h"
#include "core/backup/detail/keyed_archive.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/plist_bytes.h"
#include "tests/support/saved_variable.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using BackupDetail::decodeMBFile;
using Fixtures::PlistDict;

// 2102-01-02 and 1970-01-01, both 00:00:00 UTC.
constexpr double latestDate = 3'187'296'000.0;
// Both constants count seconds from the start of 2001 UTC, so an earlier date is negative:
// 978,307,200 is the 11,323 days from 1970 to 2001 times 86,400.
constexpr double unixEpoch = -978'307'200.0;

// GoogleTest builds a new fixture object for each test, so each test starts with its own scratch
// folder and can reuse names such as "case0" without meeting another test's files.
class BackupLocatorTest : public ::testing::Test {
protected:
    Fixtures::ScratchDir scratch;

    // Makes the folder on disk and returns its path, so a test can write into it or use it as an
    // empty backup candidate. Calling it again with the same name is harmless, because
    // create_directories accepts a folder that exists.
    fs::path folder(const std::string& name) {
        fs::create_directories(scratch / name);
        return scratch / name;
    }
};

// A root that does not exist counts as "no backups", not as an error: the scan succeeds with a
// value equal to a default BackupScan. Nothing may create "absent" before the scan, or the test
// would cover an empty folder instead.
TEST_F(BackupLocatorTest, MissingRootIsAnEmptyScan) {
    auto scan = BackupLocator{scratch / "absent"}.scan();
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(*scan, BackupScan{});
}

TEST_F(BackupLocatorTest, ScanSortsBackupsAndListsDamagedFolders) {
    // Writes one backup whose folder name doubles as its expected ID. Passing no date produces the
    // undated backup needed for the end of the sort order.
    auto build = [&](const std::string& id, std::optional<double> date) {
        Fixtures::BackupBuilder builder(scratch / id);
        builder.lastBackupDate = date;
        builder.write();
    };
    // The build order differs from the expected order, so the result must come from sorting:
    // newest first, equal dates by ID (a-new before c-new, both 5000), and the undated backup
    // last.
    build("b-old", 100.0);
    build("c-new", 5000.0);
    build("a-new", 5000.0);
    build("d-undated", std::nullopt);
    // A Status.plist alone is enough for a folder to be reported as an incomplete backup. The next
    // three entries must appear in neither list: a folder without any backup file, a folder whose
    // name starts with a dot although it holds an Info.plist, and a plain file directly under the
    // root.
    Fixtures::writeBytes(scratch / "only-status" / "Status.plist", Fixtures::bytesOf("x"));
    Fixtures::writeBytes(scratch / "unrelated" / "notes.txt", Fixtures::bytesOf("x"));
    Fixtures::writeBytes(scratch / ".hidden" / "Info.plist", Fixtures::bytesOf("x"));
    Fixtures::writeBytes(scratch / "plain-file", Fixtures::bytesOf("x"));
    // A folder takes the place of Info.plist, so the name exists but cannot be read as a file. The
    // reason must say so instead of calling the file missing.
    fs::create_directories(scratch / "info-is-folder" / "Info.plist");
    Fixtures::writeBytes(scratch / "damaged-manifest" / "Manifest.plist",
                         Fixtures::bytesOf("not a plist"));
    // The link points at a backup that is already listed. Following it would add a fifth entry,
    // "link-to-backup", to the expected four.
    fs::create_directory_symlink(scratch / "b-old", scratch / "link-to-backup");

    auto scan = BackupLocator{scratch.path()}.scan();
    ASSERT_TRUE(scan.has_value()) << description(scan.error());
    std::vector<std::string> ids;
    for (const auto& backup : scan->backups) {
        ids.push_back(backup.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a-new", "c-new", "b-old", "d-undated"}));
    // Damaged folders are compared as a whole list, so their order matters too: by folder name,
    // not in the order they were written above.
    const std::vector<DamagedBackup> damaged{
        {"damaged-manifest", scratch / "damaged-manifest", "Manifest.plist is damaged"},
        {"info-is-folder", scratch / "info-is-folder", "Info.plist is not a regular file"},
        {"only-status", scratch / "only-status",
         "Info.plist and Manifest.plist are missing; the backup may be incomplete"},
    };
    EXPECT_EQ(scan->damaged, damaged);
}

// One refused property list fails the whole scan, unlike damage, which is recorded per folder
// while the scan goes on. The error names the refused file, not the backup folder.
TEST_F(BackupLocatorTest, UnreadablePropertyListStopsTheScan) {
    Fixtures::BackupBuilder builder(scratch / "locked");
    builder.write();
    fs::path info = scratch / "locked" / "Info.plist";
    Fixtures::refuseToOrdinaryUsers(info, scratch.path());
    // The superuser bypasses permission bits, so the scan has to run as an ordinary user for the
    // refusal to show. The callback reduces both outcomes to text, and an unexpected success
    // appears as "scanned" in the failure message.
    std::string seen = Fixtures::lookAsOrdinaryUser([&] {
        auto scan = BackupLocator{scratch.path()}.scan();
        return scan ? std::string("scanned") : description(scan.error());
    });
    EXPECT_EQ(seen, description(BackupLocatorError::permissionDenied(info.string())));
}

TEST_F(BackupLocatorTest, SummaryReadsBothPropertyLists) {
    // The same values are written in both encodings and checked by the same expectations, so the
    // two formats cannot drift apart.
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        Fixtures::BackupBuilder builder(scratch / (binary ? "binary" : "xml"));
        builder.binaryPlists = binary;
        // The system name in front of the version has to be gone in sourceInfo(), which gives
        // "17.4".
        builder.productVersion = "iOS 17.4";
        // The outer spaces are deliberate: a number with some content is kept exactly as stored,
        // in the summary and in ownerHandle. A number made of blanks alone is dropped, as
        // SummaryFallsBackFieldByField checks.
        builder.phoneNumber = " +1 555 0100 ";
        // Default encryption settings are enough here: they must turn isEncrypted on and add
        // "(encrypted)" to the label. The summary is read without a password.
        builder.encryption = Fixtures::BackupEncryption{};
        builder.write();
        auto summary = BackupLocator::summary(builder.folder);
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->id, binary ? "binary" : "xml");
        EXPECT_EQ(summary->deviceName, "Test iPhone");
        EXPECT_EQ(summary->productType, "iPhone15,2");
        EXPECT_EQ(summary->buildVersion, "21E219");
        // This test sets no date, so the expected value is the builder's default. Changing that
        // default means changing this number.
        EXPECT_EQ(summary->lastBackupDate, Date(756'000'000.0));
        EXPECT_TRUE(summary->isEncrypted);
        EXPECT_EQ(summary->phoneNumber, " +1 555 0100 ");
        const SourceInfo info = summary->sourceInfo();
        EXPECT_EQ(info.label, "iPhone backup (encrypted)");
        EXPECT_EQ(info.systemVersion, "17.4");
        EXPECT_EQ(info.ownerHandle, " +1 555 0100 ");
        EXPECT_EQ(info.path, builder.folder.string());
    }
}

// Each field falls back on its own: a bad value in Info.plist gives way to the manifest's value
// for that field without discarding the rest of Info.plist. A case lists only what differs from a
// default BackupSummary, so a field that should stay unset is checked as well.
TEST_F(BackupLocatorTest, SummaryFallsBackFieldByField) {
    struct Case {
        const char* name;
        PlistDict info;
        PlistDict manifest;
        BackupSummary expected;
    };
    auto lockdown = [] {
        PlistDict d;
        d.string("DeviceName", "Lockdown Name").string("ProductVersion", "16.0");
        return d;
    };
    std::vector<Case> cases;
    {
        Case c{"early date falls back to the manifest's", {}, {}, {}};
        // One day (86,400 seconds) before the earliest accepted date, so the manifest's 42.0 is
        // used. There is no "Device Name", and "Display Name" is preferred to the name under
        // Lockdown.
        c.info.date("Last Backup Date", unixEpoch - 86400).string("Display Name", "Shown");
        c.manifest.date("Date", 42.0).dict("Lockdown", lockdown());
        c.expected.deviceName = "Shown";
        c.expected.productVersion = "16.0";
        c.expected.lastBackupDate = Date(42.0);
        cases.push_back(std::move(c));
    }
    {
        Case c{"latest date accepted, beyond 2069", {}, {}, {}};
        // The date sits exactly on the upper limit and is accepted. A "Device Name" of the wrong
        // type counts as absent, so the Lockdown name is taken.
        c.info.date("Last Backup Date", latestDate).integer("Device Name", 5);
        // The string "yes" is not read as a flag, so isEncrypted keeps its default.
        c.manifest.dict("Lockdown", lockdown()).string("IsEncrypted", "yes");
        c.expected.deviceName = "Lockdown Name";
        c.expected.productVersion = "16.0";
        c.expected.lastBackupDate = Date(latestDate);
        cases.push_back(std::move(c));
    }
    {
        Case c{"date after the range and blank phone", {}, {}, {}};
        // One second past the limit is refused, and as the manifest has no "Date" either, the
        // summary has no date. The phone number holds just blanks and a tab, so it is left unset.
        c.info.date("Last Backup Date", latestDate + 1).string("Phone Number", " \t ");
        // An integer 1 counts as true, unlike the string in the case before.
        c.manifest.integer("IsEncrypted", 1);
        c.expected.isEncrypted = true;
        cases.push_back(std::move(c));
    }
    {
        Case c{"manifest only, earliest date", {}, {}, {}};
        // The lower limit is inclusive: the exact value is accepted, while the first case shows a
        // smaller one refused.
        c.manifest.date("Date", unixEpoch).boolean("IsEncrypted", false);
        c.expected.lastBackupDate = Date(unixEpoch);
        cases.push_back(std::move(c));
    }
    // Counts over cases and encodings together, so the four cases use case0 to case7 and no run
    // sees the files of an earlier one.
    int index = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool binary : {false, true}) {
            const fs::path dir = folder("case" + std::to_string(index++));
            // This case is recognised by its name and gets no Info.plist. Renaming it above
            // without changing this line would write an empty Info.plist and stop testing a backup
            // with a manifest alone.
            if (std::string(c.name) != "manifest only, earliest date") {
                c.info.write(dir / "Info.plist", binary);
            }
            c.manifest.write(dir / "Manifest.plist", binary);
            auto summary = BackupLocator::summary(dir);
            ASSERT_TRUE(summary.has_value());
            BackupSummary expected = c.expected;
            // The ID and the location depend on the folder chosen in this loop, so they are filled
            // in here on a copy, leaving the case intact for the second encoding.
            expected.id = dir.filename().string();
            expected.url = dir;
            EXPECT_EQ(*summary, expected);
        }
    }
}

TEST_F(BackupLocatorTest, SummaryErrors) {
    const fs::path empty = folder("empty");
    // With neither property list present, the error carries the folder's path. The later errors
    // carry the path of the file at fault.
    auto none = BackupLocator::summary(empty);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), BackupLocatorError::notABackup(empty.string()));

    const fs::path linked = folder("linked");
    PlistDict info;
    // The link's target is a good property list, so the refusal below can come only from
    // Info.plist being a link. The same dictionary serves as the good Info.plist further down.
    info.string("Device Name", "x").write(scratch / "elsewhere.plist");
    fs::create_symlink(scratch / "elsewhere.plist", linked / "Info.plist");
    auto link = BackupLocator::summary(linked);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error(), BackupLocatorError::unreadable((linked / "Info.plist").string(),
                                                           "not a regular file"));
    EXPECT_EQ(BackupLocator::damageReason(link.error()), "Info.plist is not a regular file");

    // A good Info.plist does not soften a damaged Manifest.plist.
    const fs::path half = folder("half");
    info.write(half / "Info.plist");
    // This parses as a property list, but its root is an array where a dictionary is needed, so it
    // is reported as "not a property list" just like unparsable bytes.
    Fixtures::writeBytes(half / "Manifest.plist", Fixtures::bytesOf("<plist><array/></plist>"));
    auto damaged = BackupLocator::summary(half);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(BackupLocator::damageReason(damaged.error()), "Manifest.plist is damaged");
    EXPECT_EQ(description(damaged.error()), "The backup folder " +
                                                (half / "Manifest.plist").string() +
                                                " could not be read: not a property list");
}

TEST_F(BackupLocatorTest, PropertyListsBeyondTheSizeCapAreRefusedUnread) {
    // Sparse files: only the size the descriptor reports matters, not what is on disk.
    struct Case {
        const char* name;
        std::uint64_t size;
        BackupLocatorError error;
        std::string reason;
    };
    const std::uint64_t cap = BackupLocator::maximumPropertyListSize;
    const fs::path over = scratch / "over" / "Info.plist";
    const fs::path at = scratch / "at" / "Info.plist";
    // The two cases sit on either side of the limit. One byte over is refused by size and reported
    // as unreadable; exactly the limit passes the size check, is parsed and is then reported as
    // damaged.
    const std::vector<Case> cases{
        {"one byte over the cap", cap + 1,
         BackupLocatorError::unreadable(over.string(), "larger than 64 MB"),
         "Info.plist could not be read"},
        {"exactly the cap is read and then found damaged", cap,
         BackupLocatorError::unreadable(at.string(), "not a property list"),
         "Info.plist is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is created at the path inside the expected error, so the expectation and the
        // file on disk cannot disagree.
        const fs::path file = c.error.path;
        Fixtures::writeBytes(file, {});
        // Growing an empty file fills it with zero bytes, which are not a property list. That is
        // why the case at the limit ends as damaged.
        fs::resize_file(file, c.size);
        auto summary = BackupLocator::summary(file.parent_path());
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error(), c.error);
        EXPECT_EQ(BackupLocator::damageReason(summary.error()), c.reason);
    }
}

TEST_F(BackupLocatorTest, TheDefaultRootIsTheFinderBackupFolderOfTheHomeFolder) {
    // HOME belongs to the whole process, so its value is saved before the first change below;
    // otherwise the fake folder would leak into later tests.
    const Fixtures::SavedVariable savedHome("HOME");
    const fs::path fakeHome = folder("home");
    Fixtures::BackupBuilder builder(fakeHome / "Library/Application Support/MobileSync/Backup/b1");
    builder.write();

    setenv("HOME", fakeHome.c_str(), 1);
    const fs::path root = BackupLocator::defaultRoot();
    // The trailing slash matters: std::filesystem::path compares element by element, and a final
    // slash adds an empty last element, so the same path without it would not be equal.
    EXPECT_EQ(root, fakeHome / "Library/Application Support/MobileSync/Backup/");
    auto scan = BackupLocator{root}.scan();
    ASSERT_TRUE(scan.has_value()) << description(scan.error());
    ASSERT_EQ(scan->backups.size(), 1u);
    EXPECT_EQ(scan->backups.front().id, "b1");

    // Without a home folder the search starts at the file system's root.
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        // setenv needs a string, so the null entry stands for a variable that is absent, not
        // empty. Both must give the same root.
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(BackupLocator::defaultRoot(),
                  fs::path("/Library/Application Support/MobileSync/Backup/"))
            << (value ? "empty" : "unset");
    }
}

TEST(BackupLocator, ClassifiesAccessErrors) {
    struct Case {
        int errorNumber;
        AccessErrorKind kind;
    };
    // ENOTDIR means that a part of the path above the file is not a folder, so the file cannot
    // exist and the case counts as not found. An error outside the two groups, such as EIO,
    // becomes "other".
    for (const auto& c : std::vector<Case>{{EPERM, AccessErrorKind::permissionDenied},
                                           {EACCES, AccessErrorKind::permissionDenied},
                                           {ENOENT, AccessErrorKind::notFound},
                                           {ENOTDIR, AccessErrorKind::notFound},
                                           {EIO, AccessErrorKind::other}}) {
        EXPECT_EQ(BackupLocator::classifyAccessError(
                      std::error_code(c.errorNumber, std::generic_category())),
                  c.kind);
    }
}

TEST(BackupLocator, StripsOperatingSystemNames) {
    // Outer spaces are trimmed first, then one known name with one space after it is removed,
    // matching case. "iOS  17" therefore keeps its second space and gives " 17", while "ios 17"
    // stays unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {" iOS 17.4 ", "17.4"},
        {"iPadOS 16.1", "16.1"},
        {"macOS 14.0", "14.0"},
        {"17.4", "17.4"},
        {"ios 17", "ios 17"},
        {"", ""},
        {"   ", ""},
        {"iOS  17", " 17"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(stripOSNamePrefix(input), output) << '"' << input << '"';
    }
}

TEST(BackupLocator, ErrorSentences) {
    EXPECT_EQ(description(BackupLocatorError::notABackup("/b")),
              "/b is not an iPhone backup folder.");
    EXPECT_EQ(description(BackupLocatorError::permissionDenied("/b/Info.plist")),
              "Vellumark is not allowed to read /b/Info.plist. Make it readable for your user (for "
              "example with chmod u+r), or choose a copy of the backup folder.");
    // "unreadable" covers both I/O failures and bad content; the detail text decides the reason.
    // "not a property list" gives "is damaged" elsewhere in these tests, and a system message
    // gives "could not be read".
    EXPECT_EQ(BackupLocator::damageReason(
                  BackupLocatorError::unreadable("/b/Info.plist", "Input/output error")),
              "Info.plist could not be read");
}

TEST(BackupSummary, StoredFormRoundTrips) {
    // The half second checks that the date survives as a fraction; storing whole seconds would
    // lose it.
    BackupSummary full{"id1",    "/backups/id1",        "Phone", "iPhone15,2", "17.4",
                       "21E219", Date(3'000'000'000.5), true,    "+1555"};
    // Fields left out here must come back as unset, not as empty text.
    BackupSummary minimal{"id2", "/backups/id2"};
    for (const auto& summary : {full, minimal}) {
        EXPECT_EQ(BackupSummary::decode(summary.encode()), summary);
    }
    // ID and location alone are refused, although the minimal summary above decodes. Its encoded
    // form therefore has to carry more than these two fields.
    EXPECT_EQ(BackupSummary::decode(R"({"id":"x","url":"/x"})"), std::nullopt);
}

TEST_F(BackupLocatorTest, CraftedListsInABackupAreDamageNotACrash) {
    // A nesting that overflows the parser's stack, and a file record that never stops expanding.
    Fixtures::writeBytes(scratch / "deep" / "Info.plist", Fixtures::PlistBytes::nestedXML(300'000));
    // The nesting has to end in an ordinary error. A stack overflow would end the whole test
    // program, so reaching the next line is part of the check.
    auto summary = BackupLocator::summary(scratch / "deep");
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(BackupLocator::damageReason(summary.error()), "Info.plist is damaged");
    EXPECT_EQ(decodeMBFile(Fixtures::PlistBytes::chain(40, 2)), std::nullopt);
}

TEST_F(BackupLocatorTest, FolderNamesThatAreNotUTF8AreStoredRepaired) {
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the name cannot be stored as text
    // unchanged.
    const std::string name = "backup-\xFF\xFE";
    Fixtures::BackupBuilder builder(scratch / name);
    builder.write();
    auto summary = BackupLocator::summary(scratch / name);
    ASSERT_TRUE(summary.has_value());
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. There is one for each bad
    // byte, so two here.
    EXPECT_EQ(summary->id, "backup-\xEF\xBF\xBD\xEF\xBF\xBD");
    // In memory the location keeps the raw bytes, since the repaired name would not open the
    // folder.
    EXPECT_EQ(summary->url, scratch / name);
    const std::string stored = summary->encode();
    auto decoded = BackupSummary::decode(stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->id, summary->id);
    // The stored text has the repaired location, so after decoding it differs from the folder on
    // disk. Code that reads a stored summary cannot rely on this path for such names.
    EXPECT_EQ(decoded->url, (scratch / "backup-\xEF\xBF\xBD\xEF\xBF\xBD").string());
    EXPECT_EQ(decoded->deviceName, summary->deviceName);
}

} // namespace
} // namespace vellumark
