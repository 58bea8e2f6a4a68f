// Discovery: which entries a home folder gives, their ids, subtitles and change fingerprints.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "core/library/source_discovery.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/backup_builder.h"
#include "tests/support/home_folder_builder.h"
#include "tests/support/ordinary_user.h"

namespace vellumark {
namespace {

using namespace SourceDiscovery;
using Fixtures::HomeFolder;

// Sets up folders under a scratch directory, points LibraryLocations at them and checks what
// discoverSources returns. LibraryLocations::underHome supplies the default paths, a test then
// overrides single fields, and discovery turns them into a list of sources, a refusal flag and a
// list of problems. When the Mac's own entry is listed it comes first, which is why several tests
// read it with front(); the order of the backups is left open, so they are sorted or looked up by
// title. The scratch folder comes from the storage base class.
class SourceDiscoveryTest : public Fixtures::PrivateStorageTest {};

TEST_F(SourceDiscoveryTest, LocationsDefaultToTheMacLayoutUnderHome) {
    LibraryLocations locations = LibraryLocations::underHome("/home/u");
    EXPECT_EQ(locations.backupRoot, "/home/u/Library/Application Support/MobileSync/Backup");
    EXPECT_TRUE(locations.extraBackupFolders.empty());
    EXPECT_EQ(locations.messagesDatabaseURL(), "/home/u/Library/Messages/chat.db");
    // Only the folder is replaced; the file name chat.db is still appended to it.
    locations.messagesFolder = "/elsewhere";
    EXPECT_EQ(locations.messagesDatabaseURL(), "/elsewhere/chat.db");
    // The "." and the doubled slash drop out, "c/.." cancels itself and the trailing slash goes,
    // which leaves /a/b/d. Backup ids are made from this spelling, so two ways of writing a path
    // must end up the same here.
    EXPECT_EQ(LibraryLocations::standardized("/a/./b//c/../d/"), "/a/b/d");
}

TEST_F(SourceDiscoveryTest, TheAddressBookFolderIsTheChosenOneOrTheMacs) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> chosen;
        std::optional<std::filesystem::path> messagesFolder;
        std::filesystem::path resolved;
    };
    const std::vector<Case> cases = {
        {"default", std::nullopt, std::nullopt, "/home/u/Library/Application Support/AddressBook"},
        {"chosen", "/elsewhere/Contacts", std::nullopt, "/elsewhere/Contacts"},
        // Another Messages folder does not move the contacts.
        {"other Messages folder", std::nullopt, "/elsewhere/Messages",
         "/home/u/Library/Application Support/AddressBook"},
    };
    for (const Case& c : cases) {
        LibraryLocations locations = LibraryLocations::underHome("/home/u");
        // Assigning nullopt leaves the field unset, so the default under the home folder applies.
        locations.addressBookFolder = c.chosen;
        locations.messagesFolder = c.messagesFolder;
        EXPECT_EQ(locations.resolvedAddressBookFolder(), c.resolved) << c.name;
    }
}

TEST_F(SourceDiscoveryTest, EntriesOfAHomeFolder) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> prepare;
        std::vector<std::string> titles;
        bool macUnreadable;
    };
    // The HomeFolder in the last case is a temporary, destroyed before discovery runs, so the case
    // relies on its files outliving it. A chat.db that is a folder still gives an entry, one
    // marked unreadable, while an empty home gives none.
    const std::vector<Case> cases = {
        {"nothing", [](const auto& home) { std::filesystem::create_directories(home); }, {}, false},
        {"chat.db is a folder",
         [](const auto& home) {
             std::filesystem::create_directories(home / "Library/Messages/chat.db");
         },
         {"Messages on this Mac"},
         true},
        {"whole home folder",
         [](const auto& home) { HomeFolder{home}; },
         {"Messages on this Mac", "Locked iPhone", "Plain iPhone"},
         false},
    };
    for (const Case& c : cases) {
        // A folder for each case keeps the files of one case out of the next one's results.
        std::filesystem::path home = scratch / ("home-" + c.name);
        c.prepare(home);
        DiscoveryResult result = discoverSources(LibraryLocations::underHome(home));
        std::vector<std::string> titles;
        for (const auto& found : result.sources)
            titles.push_back(found.entry.title);
        // The first title stays where it is, because the Mac entry has to lead; a full sort would
        // put "Locked iPhone" before "Messages on this Mac" and hide a wrong order. With no titles
        // the offset is 0, since begin() + 1 would lie past the end.
        std::sort(titles.begin() + (titles.empty() ? 0 : 1), titles.end());
        EXPECT_EQ(titles, c.titles) << c.name;
        EXPECT_FALSE(result.accessDenied) << c.name;
        EXPECT_TRUE(result.problems.empty()) << c.name;
        if (c.macUnreadable) {
            const DiscoveredSource& mac = result.sources.front();
            // The whole fingerprint is this one word, unlike that of an unreadable backup, which
            // goes on after a bar.
            EXPECT_EQ(mac.fingerprint, "unreadable");
            EXPECT_EQ(mac.entry.unreadableReason, "chat.db is not a regular file");
            EXPECT_EQ(mac.unreadable,
                      LibraryError::messagesUnreadable("chat.db is not a regular file"));
        }
    }
}

TEST_F(SourceDiscoveryTest, BackupIdsAndFoldersListedOnce) {
    HomeFolder folder(scratch / "home");
    LibraryLocations locations = LibraryLocations::underHome(folder.home);
    // The same backup added again, written with a trailing slash and a "." component.
    locations.extraBackupFolders = {folder.plainBackup.string() + "/",
                                    folder.backupRoot / "." / folder.plainBackup.filename()};
    DiscoveryResult result = discoverSources(locations);
    // The Mac, the locked backup and the plain one: both extra spellings name a backup already
    // found under the backup root, so they add nothing.
    ASSERT_EQ(result.sources.size(), 3u);
    const std::string id =
        backupEntryID(LibraryLocations::standardized(folder.plainBackup).string());
    // The prefix is followed by exactly 12 characters, however long the path is.
    EXPECT_EQ(id.size(), std::string("backup-").size() + 12);
    EXPECT_EQ(
        backupEntryID(LibraryLocations::standardized(folder.plainBackup.string() + "/").string()),
        id);
    // Counted instead of stopping at the first match, so that a second entry with the same id
    // would show.
    int plainCount = 0;
    for (const auto& found : result.sources) {
        if (found.entry.id == id) {
            ++plainCount;
            EXPECT_FALSE(found.entry.isLocked);
            EXPECT_TRUE(found.backup);
        }
        if (found.entry.title == "Locked iPhone") {
            EXPECT_TRUE(found.entry.isLocked);
            EXPECT_NE(found.entry.subtitle.find("encrypted"), std::string::npos);
            EXPECT_NE(found.fingerprint.find("|true|"), std::string::npos);
        }
    }
    EXPECT_EQ(plainCount, 1);
}

std::string probeName(MessagesProbe probe) {
    // There is no default label, so a compiler that warns about switches can point out an
    // enumerator added later. The "?" is reached only by a value outside those listed.
    switch (probe) {
    case MessagesProbe::readable:
        return "readable";
    case MessagesProbe::missing:
        return "missing";
    case MessagesProbe::denied:
        return "denied";
    case MessagesProbe::notARegularFile:
        return "not a regular file";
    }
    return "?";
}

// The probe, the titles listed and the refusal flag, as one line a child process can hand back.
std::string whatDiscoverySees(const LibraryLocations& locations) {
    DiscoveryResult result = discoverSources(locations);
    std::vector<std::string> titles;
    for (const auto& found : result.sources)
        titles.push_back(found.entry.title);
    // Here the whole list is sorted, so the Mac entry lands between "Locked iPhone" and "Plain
    // iPhone" and its place in the result is not tested.
    std::sort(titles.begin(), titles.end());
    // The database is probed by a separate call, so the line shows whether the probe and the
    // discovery agree.
    std::string seen = probeName(probeMessagesDatabase(locations.messagesDatabaseURL())) + " |";
    for (const auto& title : titles)
        seen += " " + title + ";";
    seen += result.accessDenied ? " access denied" : " no refusal";
    return seen + " | " + std::to_string(result.problems.size()) + " problems";
}

// The Mac without Full Disk Access: chat.db is there but refused, whether the file itself or its
// folder. No Mac entry is listed, the refusal is reported and the backups are still found.
TEST_F(SourceDiscoveryTest, ARefusedMessagesDatabaseIsReportedNotListed) {
    HomeFolder folder(scratch / "home");
    LibraryLocations locations = LibraryLocations::underHome(folder.home);
    // Read once before anything is refused, so that the later differences can come only from the
    // permissions.
    EXPECT_EQ(
        whatDiscoverySees(locations),
        "readable | Locked iPhone; Messages on this Mac; Plain iPhone; no refusal | 0 problems");
    for (const auto& refused : {folder.chatDB, folder.messagesFolder}) {
        SCOPED_TRACE(refused.string());
        // Kept so that each round ends with the permissions it started with; otherwise the second
        // round would run with chat.db refused as well as its folder.
        auto kept = std::filesystem::status(refused).permissions();
        Fixtures::refuseToOrdinaryUsers(refused, scratch.path());
        // Permission bits do not hold back the superuser, so the look is taken as an ordinary
        // user. Its result is a single string, which is compared out here.
        std::string seen =
            Fixtures::lookAsOrdinaryUser([&] { return whatDiscoverySees(locations); });
        // The refusal shows in the flag alone: the list of problems stays empty.
        EXPECT_EQ(seen, "denied | Locked iPhone; Plain iPhone; access denied | 0 problems");
        std::filesystem::permissions(refused, kept);
    }
}

TEST_F(SourceDiscoveryTest, SubtitlesOfBackups) {
    BackupSummary bare;
    // With no version, date or encryption to report, a general name stands in; once there is one
    // part to show, as with "encrypted" below, that name is gone.
    EXPECT_EQ(backupSubtitle(bare), "iPhone backup");
    bare.isEncrypted = true;
    EXPECT_EQ(backupSubtitle(bare), "encrypted");
    BackupSummary full;
    full.productVersion = "17.4";
    // This is 14 November 2023, 22:13:20 UTC. East of Greenwich it can already be the 15th, so
    // only the month and year are checked below.
    full.lastBackupDate = Date::fromUnixSeconds(1'700'000'000);
    std::string subtitle = backupSubtitle(full);
    EXPECT_TRUE(subtitle.starts_with("iOS 17.4 \u00B7 backed up ")) << subtitle;
    EXPECT_NE(subtitle.find("Nov 2023"), std::string::npos) << subtitle;
}

TEST_F(SourceDiscoveryTest, AnUnreadableFolderThatLooksLikeABackup) {
    std::filesystem::path folder = scratch / "Broken";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Info.plist") << "not a property list";
    // This home folder is never created, so neither a Mac entry nor a backup root adds to the
    // result and the one source must be the extra folder.
    LibraryLocations locations = LibraryLocations::underHome(scratch / "nobody");
    locations.extraBackupFolders = {folder};
    DiscoveryResult result = discoverSources(locations);
    ASSERT_EQ(result.sources.size(), 1u);
    const DiscoveredSource& broken = result.sources.front();
    EXPECT_EQ(broken.entry.title, "iPhone backup");
    EXPECT_FALSE(broken.backup);
    // Stops the test here if there is no error, because the next lines dereference it.
    ASSERT_TRUE(broken.unreadable);
    EXPECT_EQ(broken.unreadable->kind, LibraryError::Kind::backupUnreadable);
    // The detail starts with the folder's own name, which tells the reader which backup failed
    // when the title is only the general one.
    EXPECT_TRUE(broken.unreadable->detail.starts_with("Broken: ")) << broken.unreadable->detail;
    EXPECT_TRUE(broken.fingerprint.starts_with("unreadable|"));
}

TEST_F(SourceDiscoveryTest, FingerprintsFollowFileChanges) {
    HomeFolder folder(scratch / "home");
    LibraryLocations locations = LibraryLocations::underHome(folder.home);
    // Runs a full discovery on each call and holds the locations by reference, so the address book
    // folder set further down is seen too.
    auto macFingerprint = [&] {
        return discoverSources(locations).sources.front().fingerprint;
    };
    const std::string before = macFingerprint();
    EXPECT_EQ(before, macFingerprint());
    // A missing file gets a fixed stamp instead of an error, so a file that appears later changes
    // the stamp.
    EXPECT_EQ(fileChangeStamp(scratch / "missing"), "0.0:-1");

    // SQLite can keep new rows in the -wal file while chat.db itself stays unchanged, so the log
    // has to count towards the fingerprint.
    std::ofstream(folder.chatDB.string() + "-wal") << "x";
    const std::string withLog = macFingerprint();
    EXPECT_NE(withLog, before);
    locations.addressBookFolder = folder.addressBookFolder;
    // Compared with the value taken after the log was written, so the address book alone must
    // account for the difference.
    EXPECT_NE(macFingerprint(), withLog);

    // A backup keeps its fingerprint when only Status.plist changes.
    auto backupFingerprint = [&] {
        for (const auto& found : discoverSources(locations).sources) {
            if (found.entry.title == "Plain iPhone")
                return found.fingerprint;
        }
        // If the backup were lost from both runs, the two empty strings would be equal and the
        // last check of this test would fail.
        return std::string();
    };
    const std::string backupBefore = backupFingerprint();
    std::ofstream(folder.plainBackup / "Status.plist", std::ios::app) << " ";
    EXPECT_EQ(backupFingerprint(), backupBefore);
    // Appending one blank changes the size of Manifest.db, and this file does count, unlike the
    // one before it.
    std::ofstream(folder.plainBackup / "Manifest.db", std::ios::app) << " ";
    EXPECT_NE(backupFingerprint(), backupBefore);
}

} // namespace
} // namespace vellumark
