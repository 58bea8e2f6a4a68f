// Opening, unlocking and closing generated backups, plain and encrypted, and extracting their
// files into the private working folder.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/backup/iphone_backup.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {

// Lends the tests the backup's own mutex so that they can hold it. It stands in vellumark and not
// in the unnamed namespace below, where it would be a different type that the class's header could
// not name.
struct IPhoneBackupTestAccess {
    static std::mutex& lock(IPhoneBackup& backup) { return backup.lock_; }
};
namespace {

namespace fs = std::filesystem;
using Kind = IPhoneBackupError::Kind;

SecureBytes password(std::string_view text) {
    return SecureBytes::fromText(text);
}

// Copies the backup's own error out of a failure, or gives nothing when the failure is of another
// sort. A comparison then fails with a readable message instead of dereferencing a null pointer.
std::optional<IPhoneBackupError> ownError(const BackupFailure& failure) {
    if (const auto* error = backupError(failure)) {
        return *error;
    }
    return std::nullopt;
}

// Counts files and folders at every depth. With an error code supplied, a folder that does not
// exist gives the end iterator and so a count of 0, which lets tests check a working folder that
// may not have been created.
std::size_t entriesIn(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// The members depend on their order: scratch comes first because builder and work take paths
// inside it, and it is destroyed last. Tests describe the backup through builder; init() or
// opened() then writes it to disk, so later changes to builder do not reach an opened backup.
class IPhoneBackupTest : public ::testing::Test {
protected:
    Fixtures::ScratchDir scratch;
    Fixtures::BackupBuilder builder{scratch / "backup"};
    fs::path work = scratch / "work";

    // Has to be called before init() or opened(), which write the backup with the settings of that
    // moment.
    void encrypt() { builder.encryption = Fixtures::BackupEncryption{}; }

    // Writes the backup and opens it without a password, so an encrypted one is still locked.
    // Tests about unlocking start here.
    Expected<std::shared_ptr<IPhoneBackup>, BackupFailure> init() {
        builder.write();
        return IPhoneBackup::init(builder.folder, work);
    }

    // Writes the backup and opens it ready for extraction, using the builder's own password, or an
    // empty one for a plain backup. On failure it records the error and returns null, so callers
    // assert the pointer before using it.
    std::shared_ptr<IPhoneBackup> opened() {
        builder.write();
        const SecureBytes secret = password(builder.encryption ? builder.encryption->password : "");
        auto backup = IPhoneBackup::open(builder.folder, &secret, work);
        EXPECT_TRUE(backup.has_value()) << description(backup.error());
        return backup ? *backup : nullptr;
    }
};

TEST_F(IPhoneBackupTest, OpeningChecksTheFolder) {
    struct Case {
        const char* name;
        // Runs before write(), because these cases change what gets written or put something else
        // in its place.
        std::function<void(Fixtures::BackupBuilder&)> damage;
        IPhoneBackupError error;
    };
    const std::vector<Case> cases{
        {"no Manifest.plist", [](auto& b) { b.writeManifestPlist = false; },
         IPhoneBackupError::missingManifest("Manifest.plist")},
        {"no Manifest.db", [](auto& b) { b.writeManifestDB = false; },
         IPhoneBackupError::missingManifest("Manifest.db")},
        {"Manifest.db is a folder",
         [](auto& b) {
             b.writeManifestDB = false;
             // With the database switched off, write() leaves this name alone and the folder stays
             // in its place.
             fs::create_directories(b.folder / "Manifest.db");
         },
         IPhoneBackupError::manifestUnreadable("Manifest.db is not a regular file")},
        {"Manifest.db is a link",
         [](auto& b) {
             b.writeManifestDB = false;
             // The target lies beside the backup and exists, so the refusal is about the link
             // itself and not about a missing file.
             Fixtures::writeBytes(b.folder.parent_path() / "real.db", Fixtures::bytesOf("x"));
             fs::create_directories(b.folder);
             fs::create_symlink(b.folder.parent_path() / "real.db", b.folder / "Manifest.db");
         },
         IPhoneBackupError::manifestUnreadable("Manifest.db is not a regular file")},
        {"Manifest.db is a link to nothing",
         [](auto& b) {
             b.writeManifestDB = false;
             fs::create_directories(b.folder);
             // A link to nothing is reported as missing, while a link to an existing file is "not
             // a regular file".
             fs::create_symlink(b.folder.parent_path() / "absent.db", b.folder / "Manifest.db");
         },
         IPhoneBackupError::missingManifest("Manifest.db")},
        {"no Files table", [](auto& b) { b.withFilesTable = false; },
         IPhoneBackupError::manifestUnreadable("no Files table")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own parent folder, since the link cases also use names beside the
        // backup, such as real.db.
        Fixtures::BackupBuilder damaged(scratch / ("case" + std::to_string(index++)) / "backup");
        c.damage(damaged);
        damaged.write();
        auto backup = IPhoneBackup::init(damaged.folder, work);
        ASSERT_FALSE(backup.has_value());
        EXPECT_EQ(ownError(backup.error()), c.error);
        // All cases share one working folder, so anything left by a failed case would also show up
        // in the cases after it.
        EXPECT_EQ(entriesIn(work), 0u) << "a failed opening leaves nothing behind";
    }
}

TEST_F(IPhoneBackupTest, PlainBackupIsReadableAtOnce) {
    builder.addFile("HomeDomain", "Library/SMS/sms.db", "messages");
    auto backup = init();
    ASSERT_TRUE(backup.has_value());
    EXPECT_FALSE((*backup)->isEncrypted());
    EXPECT_TRUE((*backup)->isUnlocked());
    // The copies can hold private messages, so the folder is open to its owner alone, and so is
    // the index copied into it.
    EXPECT_EQ(Fixtures::permissionsOf((*backup)->temporaryDirectory()), 0700u);
    EXPECT_EQ(Fixtures::permissionsOf((*backup)->temporaryDirectory() / "Manifest.db"), 0600u);
    // Unlocking a plain backup does nothing, whatever the password.
    EXPECT_TRUE((*backup)->unlock(password("anything")).has_value());
    auto extracted = (*backup)->extractMessagesDatabase();
    ASSERT_TRUE(extracted.has_value());
    EXPECT_EQ(Fixtures::readText(*extracted), "messages");
}

TEST_F(IPhoneBackupTest, EncryptedBackupUnlocksAfterAWrongPassword) {
    encrypt();
    builder.addFile("HomeDomain", "Library/SMS/sms.db", "secret messages");
    auto backup = init();
    ASSERT_TRUE(backup.has_value());
    EXPECT_TRUE((*backup)->isEncrypted());
    EXPECT_FALSE((*backup)->isUnlocked());
    // Opening an encrypted backup succeeds without a password, but extraction must ask for one
    // until unlock() has worked.
    auto locked = (*backup)->extractMessagesDatabase();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(ownError(locked.error()), IPhoneBackupError::passwordRequired());

    // A wrong password is not final: the backup stays locked but usable, and the next call with
    // the right one succeeds on the same object.
    auto wrong = (*backup)->unlock(password("wrong"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(ownError(wrong.error()), IPhoneBackupError::wrongPassword());
    EXPECT_FALSE((*backup)->isUnlocked());

    ASSERT_TRUE((*backup)->unlock(password("secret")).has_value());
    EXPECT_TRUE((*backup)->isUnlocked());
    auto extracted = (*backup)->extractMessagesDatabase();
    ASSERT_TRUE(extracted.has_value()) << description(extracted.error());
    EXPECT_EQ(Fixtures::readText(*extracted), "secret messages");
    // The decrypted copy is readable and writable by its owner alone.
    EXPECT_EQ(Fixtures::permissionsOf(*extracted), 0600u);
}

TEST_F(IPhoneBackupTest, OpenWithoutOrWithAWrongPasswordLeavesNothingOpen) {
    encrypt();
    builder.write();
    // A null pointer means that no password was given, which is a different error from a wrong
    // one.
    auto none = IPhoneBackup::open(builder.folder, nullptr, work);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(ownError(none.error()), IPhoneBackupError::passwordRequired());
    const SecureBytes wrong = password("nope");
    auto bad = IPhoneBackup::open(builder.folder, &wrong, work);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(ownError(bad.error()), IPhoneBackupError::wrongPassword());
    // open() fails here after the backup has been found valid, so this checks that the working
    // folder made along the way is removed again in both cases.
    EXPECT_EQ(entriesIn(work), 0u);
}

// Opening works in all these cases, and the damage is reported by unlock(). None of it may be
// mistaken for a wrong password, since the password used is right.
TEST_F(IPhoneBackupTest, DamagedEncryptionDataKeepsTheBackupLocked) {
    struct Case {
        const char* name;
        // Changes the encryption settings before the backup is written. The damage function below
        // runs afterwards, on the finished files.
        std::function<void(Fixtures::BackupEncryption&)> configure;
        std::function<void(Fixtures::BackupBuilder&)> damage;
        IPhoneBackupError error;
    };
    // Replaces Manifest.plist with one holding just the encrypted flag and the values given.
    // Passing no value leaves that entry out.
    auto rewriteManifest = [](Fixtures::BackupBuilder& b, std::optional<Fixtures::Bytes> keyBag,
                              std::optional<Fixtures::Bytes> manifestKey) {
        Fixtures::PlistDict manifest;
        manifest.boolean("IsEncrypted", true);
        if (keyBag) {
            manifest.data("BackupKeyBag", *keyBag);
        }
        if (manifestKey) {
            manifest.data("ManifestKey", *manifestKey);
        }
        manifest.write(b.folder / "Manifest.plist");
    };
    const std::vector<Case> cases{
        {"no keybag",
         [](auto& e) { e.includeKeyBag = false; },
         {},
         IPhoneBackupError::invalidKeyBag("BackupKeyBag missing from Manifest.plist")},
        {"truncated keybag",
         {},
         [&](auto& b) {
             // Cutting three bytes leaves the last record, WPKY, claiming more bytes than remain.
             rewriteManifest(b, Fixtures::Bytes(b.keyBag.begin(), b.keyBag.end() - 3),
                             b.manifestKey);
         },
         IPhoneBackupError::invalidKeyBag("record WPKY overruns the keybag")},
        {"short ManifestKey",
         {},
         [&](auto& b) {
             // Four bytes leave no room for a wrapped key, so the length check has to stop before
             // unwrapping is tried.
             rewriteManifest(b, b.keyBag, Fixtures::Bytes{3, 0, 0, 0});
         },
         IPhoneBackupError::invalidKeyBag("ManifestKey too short")},
        {"ManifestKey of an unknown class",
         [](auto& e) {
             // Both settings concern class 7: its entry in the keybag is changed and the
             // ManifestKey is assigned to it, so the lookup for that class is the step that fails.
             e.classWrapFlags[7] = 3;
             e.manifestKeyClass = 7;
         },
         {},
         IPhoneBackupError::invalidKeyBag("no key for ManifestKey class 7")},
        {"ManifestKey that does not unwrap",
         {},
         [&](auto& b) {
             auto key = b.manifestKey;
             // A single changed bit is enough, because unwrapping checks the key's integrity. The
             // length stays right, so the earlier checks still pass.
             key[10] ^= 1;
             rewriteManifest(b, b.keyBag, key);
         },
         IPhoneBackupError::invalidKeyBag("ManifestKey could not be unwrapped")},
        {"Manifest.db of an impossible length",
         {},
         [](auto& b) { Fixtures::writeBytes(b.folder / "Manifest.db", Fixtures::Bytes(100, 1)); },
         IPhoneBackupError::manifestUnreadable("decryption failed: invalidInputLength(100)")},
        {"Manifest.db that decrypts to no database",
         {},
         [](auto& b) {
             // 4096 is 256 blocks of 16 bytes, so this passes the length check that stops the
             // 100-byte file in the case above (6 blocks and 4 bytes over). Decrypting random
             // bytes yields noise, and the failure comes later, when the result is opened as a
             // database.
             Fixtures::writeBytes(b.folder / "Manifest.db", Fixtures::randomBytes(4096));
         },
         IPhoneBackupError::manifestUnreadable("file is not a database")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::BackupBuilder damaged(scratch / ("case" + std::to_string(index++)) / "backup");
        damaged.encryption = Fixtures::BackupEncryption{};
        // A case leaves out the step it does not need, and calling an empty std::function would
        // throw, so both are tested first.
        if (c.configure) {
            c.configure(*damaged.encryption);
        }
        damaged.write();
        if (c.damage) {
            c.damage(damaged);
        }
        auto backup = IPhoneBackup::init(damaged.folder, work);
        // The index of an encrypted backup cannot be checked before its key is known, so even a
        // ruined Manifest.db does not stop the opening.
        ASSERT_TRUE(backup.has_value()) << description(backup.error());
        auto unlocked = (*backup)->unlock(password("secret"));
        ASSERT_FALSE(unlocked.has_value());
        EXPECT_EQ(ownError(unlocked.error()), c.error) << description(unlocked.error());
        EXPECT_FALSE((*backup)->isUnlocked());
        // The right password still fails the same way: nothing was left half-unlocked.
        auto again = (*backup)->unlock(password("secret"));
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(ownError(again.error()), c.error);
    }
}

TEST_F(IPhoneBackupTest, AskingWhetherUnlockedNeverWaitsForTheLock) {
    encrypt();
    auto backup = init();
    ASSERT_TRUE(backup.has_value());
    // While the lock is held, as during a key derivation, the answer still comes.
    std::unique_lock held(IPhoneBackupTestAccess::lock(**backup));
    // The launch policy is needed: a deferred task would start only when asked for its result, and
    // wait_for would then never report it ready. The question also has to come from another thread
    // than the one holding the lock.
    auto answer = std::async(std::launch::async, [&] { return (*backup)->isUnlocked(); });
    // The limit is generous so that a busy machine does not fail the test; the call itself needs
    // no waiting.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
}

TEST_F(IPhoneBackupTest, ClosingIsFinalAndRemovesTheWorkingFolder) {
    builder.addFile("HomeDomain", "Library/SMS/sms.db", "m");
    auto backup = opened();
    ASSERT_TRUE(backup);
    // Taken before closing, so the check below looks at the folder that was really in use.
    const fs::path folder = backup->temporaryDirectory();
    ASSERT_TRUE(backup->extractMessagesDatabase().has_value());
    backup->close();
    // The second call checks that closing twice is harmless.
    backup->close();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(backup->isUnlocked());
    // An open plain backup accepts any password, so this error shows that the closed state is
    // checked before anything else.
    auto unlocked = backup->unlock(password("x"));
    ASSERT_FALSE(unlocked.has_value());
    EXPECT_EQ(description(unlocked.error()), "The backup has been closed.");
    // The availability question has no way to report an error, so a closed backup answers no.
    EXPECT_FALSE(backup->attachmentIsAvailable("~/Library/SMS/Attachments/x"));

    // Dropping the last reference closes too.
    auto dropped = opened();
    const fs::path droppedFolder = dropped->temporaryDirectory();
    // This is the only shared pointer to the backup, so resetting it runs the destructor, which
    // must remove the folder without a call to close().
    dropped.reset();
    EXPECT_FALSE(fs::exists(droppedFolder));
}

// Follows the path from an index entry to its stored data, for plain and encrypted backups alike.
// For each entry, fileIsAvailable() has to agree with whether extraction works.
TEST_F(IPhoneBackupTest, LocatesStoredData) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        Fixtures::BackupBuilder b(scratch / (encrypted ? "enc" : "plain"));
        if (encrypted) {
            b.encryption = Fixtures::BackupEncryption{};
        }
        b.addFile("D", "upper", "U").fileID = Fixtures::sha1Hex("x-upper");
        // Replaces the ID with one that begins with capital letters: "AB" and 38 further digits
        // make 40, still a valid ID, so capitals have to be accepted.
        b.files.back().fileID = std::string("AB") + Fixtures::sha1Hex("x-upper").substr(2);
        // Stores the data directly in the backup folder instead of in a subfolder named after the
        // ID's first two digits. Both layouts must be found.
        b.addFile("D", "flat", "F").flatLayout = true;
        // One digit short of the 40 of a SHA-1 in hex.
        b.addFile("D", "short-id", "S").fileID = std::string(39, 'a');
        // 38 letters and a two-byte character make exactly 40 bytes, so a length check alone would
        // let it through. The character is a digit in Unicode but not a hex digit.
        b.addFile("D", "arabic-digit", "A").fileID = std::string(38, 'a') + "\xd9\xa1";
        // A record that gives the size as zero needs no stored data: extraction makes an empty
        // file.
        b.addFile("D", "empty", "").storeData = false;
        // Without a file record the size is unknown, unlike a record that lacks "Size".
        b.addFile("D", "sizeless", "").storeData = false;
        b.files.back().rawFileColumn = std::optional<Fixtures::Bytes>();
        b.addFile("D", "missing", "M").storeData = false;
        // Flag value 2 marks a folder, which has no content to extract and is refused as not a
        // regular file.
        b.addFile("D", "folder", "").flags = 2;
        b.addFile("D", "linked", "L").storeData = false;
        b.write();
        // Index 8 is "linked", the ninth file added above. Adding a file before it means changing
        // this number, and the same holds for files[1] at the end of the test.
        const auto linkedID = b.fileIDOf(b.files[8]);
        fs::create_directories(b.folder / linkedID.substr(0, 2));
        Fixtures::writeBytes(scratch / "outside", Fixtures::bytesOf("outside"));
        // The link sits exactly where the data should be and leads out of the backup. It must
        // count as missing data, and the content of "outside" must not be extracted.
        fs::create_symlink(scratch / "outside", b.folder / linkedID.substr(0, 2) / linkedID);

        // The plain backup is given the same password and ignores it, so one call serves both.
        const SecureBytes secret = password("secret");
        auto opened = IPhoneBackup::open(b.folder, &secret, work);
        ASSERT_TRUE(opened.has_value());
        auto& backup = **opened;

        struct Case {
            const char* path;
            // Each case sets one of these two fields. Empty text is still a value, so "empty"
            // expects a file with no bytes, not an error.
            std::optional<std::string> content;
            std::optional<IPhoneBackupError::Kind> error;
        };
        const std::vector<Case> cases{
            {"upper", "U", std::nullopt},
            {"flat", "F", std::nullopt},
            {"short-id", std::nullopt, Kind::invalidFileID},
            {"arabic-digit", std::nullopt, Kind::invalidFileID},
            {"empty", "", std::nullopt},
            {"sizeless", std::nullopt, Kind::missingFileData},
            {"missing", std::nullopt, Kind::missingFileData},
            {"folder", std::nullopt, Kind::notARegularFile},
            {"linked", std::nullopt, Kind::missingFileData},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            auto extracted = backup.extractSingleFile("D", c.path);
            if (c.content) {
                ASSERT_TRUE(extracted.has_value()) << description(extracted.error());
                EXPECT_EQ(Fixtures::readText(*extracted), *c.content);
                EXPECT_TRUE(backup.fileIsAvailable("D", c.path));
                continue;
            }
            ASSERT_FALSE(extracted.has_value());
            auto error = ownError(extracted.error());
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind, *c.error);
            EXPECT_FALSE(backup.fileIsAvailable("D", c.path));
        }
        auto invalid = backup.extractSingleFile("D", "short-id");
        EXPECT_EQ(description(invalid.error()),
                  "The backup contains an invalid file ID: " + std::string(39, 'a'));
        // The lenient call turns missing data into success without a path, where
        // extractSingleFile() reports an error for the same entry.
        auto present = backup.extractFileIfPresent("D", "missing");
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(*present, std::nullopt);
        auto stored = backup.storedFileURL("D", "flat");
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        EXPECT_EQ(**stored, b.dataPathOf(b.files[1]));
    }
}

// Each file has a fault in its own key while the backup unlocks normally, so the error must name
// the file and the reason, and the faults stay separate from each other.
TEST_F(IPhoneBackupTest, KeysThatCannotBeUsed) {
    encrypt();
    // Without a key in its record, the file's data cannot be decrypted even though it is present.
    builder.addFile("D", "no-key", "x").omitEncryptionKey = true;
    builder.addFile("D", "unknown-class", "x").protectionClass = 9;
    // The record claims class 1 although the key was wrapped for another class. The failed unwrap
    // shows that the recorded class is the one used, not the class in front of the key.
    builder.addFile("D", "recorded-class-wins", "x").recordedProtectionClass = 1;
    auto backup = opened();
    ASSERT_TRUE(backup);
    const std::vector<std::pair<const char*, std::string>> cases{
        {"no-key", "no EncryptionKey in metadata"},
        {"unknown-class", "no key for protection class 9"},
        {"recorded-class-wins", "unwrap failed"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        auto extracted = backup->extractSingleFile("D", path);
        ASSERT_FALSE(extracted.has_value());
        // The default file ID is the SHA-1 of domain, hyphen and path, for instance of "D-no-key".
        const auto id = Fixtures::sha1Hex(std::string("D-") + path);
        EXPECT_EQ(ownError(extracted.error()), IPhoneBackupError::fileKeyUnavailable(id, reason));
    }
    EXPECT_EQ(description(backup->extractSingleFile("D", "no-key").error()),
              "The key for file " + Fixtures::sha1Hex("D-no-key") +
                  " is not available: no EncryptionKey in metadata");
}

TEST_F(IPhoneBackupTest, ARecordWithoutAProtectionClassUsesTheClassInFrontOfItsKey) {
    encrypt();
    // Two different classes are tried, so code that falls back to one fixed class would fail for
    // at least one of them.
    for (std::uint32_t protectionClass : {1u, 4u}) {
        auto& file = builder.addFile("D", "class-" + std::to_string(protectionClass), "content");
        file.protectionClass = protectionClass;
        file.omitRecordedProtectionClass = true;
    }
    auto backup = opened();
    ASSERT_TRUE(backup);
    for (const char* path : {"class-1", "class-4"}) {
        SCOPED_TRACE(path);
        auto found = backup->entry("D", path);
        ASSERT_TRUE(found.has_value() && found->has_value());
        // Confirms that the record really has no class. Otherwise the extraction below would pass
        // without using the class stored with the key.
        EXPECT_EQ((*found)->protectionClass, std::nullopt);
        EXPECT_TRUE(backup->fileIsAvailable("D", path));
        auto extracted = backup->extractSingleFile("D", path);
        ASSERT_TRUE(extracted.has_value()) << description(extracted.error());
        EXPECT_EQ(Fixtures::readText(*extracted), "content");
    }
}

TEST_F(IPhoneBackupTest, ExtractedFilesStayInsideTheWorkingFolder) {
    // A slash cannot stay in a folder name, so "a/b" is cleaned to "a_b", the name of the next
    // domain. With equal paths, both files would land in the same place.
    builder.addFile("a/b", "same/name.txt", "first");
    builder.addFile("a_b", "same/name.txt", "second");
    builder.addFile("D", "", "empty path");
    builder.addFile("D", "..", "dots");
    // The text has a zero byte in the middle, so its length is given: 11 characters before it, the
    // byte itself and 7 after it make 19. Without the length it would end at "esc".
    builder.addFile("D", std::string("x/../../esc\0ape.txt", 19), "escape");
    builder.addFile("..", "/etc/../passwd", "domain dots");
    auto backup = opened();
    ASSERT_TRUE(backup);
    const fs::path root = backup->temporaryDirectory();
    struct Case {
        std::string domain;
        std::string path;
        fs::path expected;
    };
    // The order matters: "a/b" is extracted first and takes the place under "files", so "a_b"
    // moves to a folder named by its file ID. Parts like ".." are dropped, not resolved, so
    // "x/../../esc…" stays under "x" and loses its zero byte. A path with no usable part is stored
    // under the file ID as both folder and name, and a domain of dots becomes "_".
    const std::vector<Case> cases{
        {"a/b", "same/name.txt", root / "files" / "a_b" / "same" / "name.txt"},
        {"a_b", "same/name.txt",
         root / "by-id" / Fixtures::sha1Hex("a_b-same/name.txt") / "name.txt"},
        {"D", "", root / "by-id" / Fixtures::sha1Hex("D-") / Fixtures::sha1Hex("D-")},
        {"D", "..", root / "by-id" / Fixtures::sha1Hex("D-..") / Fixtures::sha1Hex("D-..")},
        {"D", std::string("x/../../esc\0ape.txt", 19), root / "files" / "D" / "x" / "escape.txt"},
        {"..", "/etc/../passwd", root / "files" / "_" / "etc" / "passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain + " " + c.path);
        auto extracted = backup->extractSingleFile(c.domain, c.path);
        ASSERT_TRUE(extracted.has_value()) << description(extracted.error());
        EXPECT_EQ(*extracted, c.expected);
    }
    // The staging folder may be absent or empty; leftovers from a finished extraction are what
    // must not be there.
    EXPECT_FALSE(fs::exists(root / "staging") && !fs::is_empty(root / "staging"));
    // Folders created on the way to a file are as private as the working folder itself.
    EXPECT_EQ(Fixtures::permissionsOf(root / "files" / "a_b" / "same"), 0700u);
}

TEST_F(IPhoneBackupTest, ExtractionNeverReplacesAnEarlierExtractedFile) {
    // A crafted index lists one stored file twice under paths that clean to the same place, so
    // both fall back to the same by-id place once the first path under "files" is taken.
    builder.uniqueFileIDs = false;
    const std::string sharedID = Fixtures::sha1Hex("shared");
    // Has an ID of its own. Its cleaned place is files/a_b/n, the one that the two entries below
    // would otherwise use.
    builder.addFile("a/b", "n", "taken");
    builder.addFile("a_b", "n", "first").fileID = sharedID;
    // "./n" cleans to "n", and the shared ID gives it the same by-id place as the entry before it.
    builder.addFile("a_b", "./n", "first").fileID = sharedID;
    auto backup = opened();
    ASSERT_TRUE(backup);
    // Has to come first: it occupies the place under "files" and so forces the next two
    // extractions to by-id.
    ASSERT_TRUE(backup->extractSingleFile("a/b", "n").has_value());
    auto first = backup->extractSingleFile("a_b", "n");
    ASSERT_TRUE(first.has_value()) << description(first.error());
    EXPECT_EQ(*first, backup->temporaryDirectory() / "by-id" / sharedID / "n");

    // Changes the stored data that both entries share, so that a replaced file could be told from
    // the first one by its content.
    Fixtures::writeBytes(builder.dataPathOf(builder.files.back()), Fixtures::bytesOf("second"));
    auto second = backup->extractSingleFile("a_b", "./n");
    ASSERT_FALSE(second.has_value());
    // The second extraction must fail with "file exists" and not overwrite, because a caller may
    // still be using the path it was given first.
    EXPECT_EQ(ownError(second.error()),
              IPhoneBackupError::extractionFailed(sharedID, std::strerror(EEXIST)));
    EXPECT_EQ(Fixtures::readText(*first), "first");
    EXPECT_TRUE(fs::is_empty(backup->temporaryDirectory() / "staging"));
}

TEST_F(IPhoneBackupTest, ExtractionIsCachedAndConcurrentCallsAgree) {
    encrypt();
    builder.addFile("D", "big.bin", std::string(300'000, 'z'));
    auto backup = opened();
    ASSERT_TRUE(backup);
    // Sized in advance, so each thread writes to its own element and no lock is needed around the
    // results.
    std::vector<fs::path> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            auto extracted = backup->extractSingleFile("D", "big.bin");
            // A failed extraction leaves its path empty, which then differs from the others. Were
            // all six to fail, asking for the file size below would throw.
            if (extracted) {
                results[i] = *extracted;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        // All callers must get one path, whether they did the work or found it done by another
        // thread.
        EXPECT_EQ(result, results.front());
    }
    // The size shows that the file is complete: a caller must not be left with a copy that another
    // thread had partly written.
    EXPECT_EQ(fs::file_size(results.front()), 300'000u);
    EXPECT_TRUE(fs::is_empty(backup->temporaryDirectory() / "staging"));
    // A later call in one thread gives the same path again and no second copy under by-id.
    const auto again = backup->extractSingleFile("D", "big.bin");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, results.front());
}

TEST_F(IPhoneBackupTest, ClosingDuringExtractionDiscardsTheCopy) {
    // 8 << 20 is 8,388,608 bytes, large enough for the copy to be likely still running when
    // close() is called.
    builder.addFile("D", "huge.bin", std::string(8 << 20, 'h'));
    auto backup = opened();
    ASSERT_TRUE(backup);
    std::optional<Expected<fs::path, BackupFailure>> result;
    std::thread extractor([&] { result = backup->extractSingleFile("D", "huge.bin"); });
    // The two threads race on purpose. Closing may come before the extraction, in the middle of it
    // or after it, so the checks below accept success as well as the two errors that closing can
    // cause.
    backup->close();
    // Joining comes before reading the result, which the other thread writes without a lock.
    extractor.join();
    ASSERT_TRUE(result.has_value());
    if (!result->has_value()) {
        auto error = ownError(result->error());
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->kind == Kind::closed || error->kind == Kind::extractionFailed);
    }
    // This holds whichever thread was first: an extraction that is still running must not leave or
    // recreate the folder after closing.
    EXPECT_FALSE(fs::exists(backup->temporaryDirectory()));
}

TEST_F(IPhoneBackupTest, CompanionsLandBesideTheDatabase) {
    builder.addFile("HomeDomain", "Library/SMS/sms.db", "db");
    // SQLite looks for its write-ahead log and shared memory file next to the database under the
    // same name plus a suffix. A database extracted without its log could lack recent messages.
    builder.addFile("HomeDomain", "Library/SMS/sms.db-wal", "wal");
    builder.addFile("HomeDomain", "Library/SMS/sms.db-shm", "shm");
    auto backup = opened();
    ASSERT_TRUE(backup);
    auto main = backup->extractMessagesDatabase();
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(Fixtures::readText(main->string() + "-wal"), "wal");
    EXPECT_EQ(Fixtures::readText(main->string() + "-shm"), "shm");

    Fixtures::BackupBuilder broken(scratch / "broken");
    broken.addFile("HomeDomain", "Library/SMS/sms.db", "db");
    // The log is listed in the index but has no data. The whole extraction has to fail, since
    // returning the database alone would hide the loss; a log that is not listed at all is
    // accepted, as in the earlier tests.
    broken.addFile("HomeDomain", "Library/SMS/sms.db-wal", "wal").storeData = false;
    broken.write();
    auto brokenBackup = IPhoneBackup::init(broken.folder, work);
    ASSERT_TRUE(brokenBackup.has_value());
    auto failed = (*brokenBackup)->extractMessagesDatabase();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(ownError(failed.error())->kind, Kind::missingFileData);
    // A required database missing from the index is an error naming its domain and path, whereas
    // the optional address book images below give success without a path.
    auto missing = (*brokenBackup)->extractCallHistory();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(ownError(missing.error()),
              IPhoneBackupError::fileNotFound("HomeDomain",
                                              "Library/CallHistoryDB/CallHistory.storedata"));
    auto images = (*brokenBackup)->extractAddressBookImagesIfPresent();
    ASSERT_TRUE(images.has_value());
    EXPECT_EQ(*images, std::nullopt);
}

TEST_F(IPhoneBackupTest, Attachments) {
    encrypt();
    builder.addFile("MediaDomain", "Library/SMS/Attachments/ab/11/X/IMG_0001.jpeg", "jpeg");
    builder.addFile("MediaDomain", "Library/SMS/StickerCache/s.png", "sticker");
    // Listed in the index but without data: availability must be no, although the entry can be
    // found.
    builder.addFile("MediaDomain", "Library/SMS/Attachments/ab/11/X/gone.jpeg", "g").storeData =
        false;
    auto backup = opened();
    ASSERT_TRUE(backup);
    struct Case {
        std::string path;
        std::optional<std::string> content;
        bool available;
    };
    // Both "~/" and "/var/mobile/" stand for the home folder and lead to the same paths in
    // MediaDomain. A file without data, one not listed and one with ".." in its path all count as
    // absent.
    const std::vector<Case> cases{
        {"~/Library/SMS/Attachments/ab/11/X/IMG_0001.jpeg", "jpeg", true},
        {"/var/mobile/Library/SMS/StickerCache/s.png", "sticker", true},
        {"~/Library/SMS/Attachments/ab/11/X/gone.jpeg", std::nullopt, false},
        {"~/Library/SMS/Attachments/none.jpeg", std::nullopt, false},
        {"~/Library/SMS/../secret", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(backup->attachmentIsAvailable(c.path), c.available);
        auto extracted = backup->extractAttachment(c.path);
        // Absent attachments are not errors, so a missing picture does not stop a caller working
        // through many messages.
        ASSERT_TRUE(extracted.has_value()) << description(extracted.error());
        if (!c.content) {
            EXPECT_EQ(*extracted, std::nullopt);
            continue;
        }
        ASSERT_TRUE(extracted->has_value());
        EXPECT_EQ(Fixtures::readText(**extracted), *c.content);
    }
}

TEST_F(IPhoneBackupTest, WriteEntryReplacesOnlyAfterAWholeWrite) {
    encrypt();
    builder.addFile("D", "good", "good content");
    // The class in the record does not match the one the key was wrapped for, so unwrapping fails
    // before anything is written.
    builder.addFile("D", "bad-key", "x").recordedProtectionClass = 1;
    builder.addFile("D", "no-data", "x").storeData = false;
    builder.addFile("D", "empty", "").storeData = false;
    // Added last, because the damage below finds it through files.back().
    builder.addFile("D", "bad-data", "x");
    auto backup = opened();
    ASSERT_TRUE(backup);
    // Stored data of an impossible length: the write itself fails, after the checks passed.
    Fixtures::writeBytes(builder.dataPathOf(builder.files.back()), Fixtures::Bytes(100, 1));
    const fs::path destination = scratch / "out" / "file.txt";
    Fixtures::writeBytes(destination, Fixtures::bytesOf("old"));
    // The first star takes the value out of the result and the second takes the entry out of the
    // optional, so it may be used only with paths that were added above.
    auto entryOf = [&](const char* path) {
        return **backup->entry("D", path);
    };

    // The result has three outcomes: an error, true once the file is written, and false when the
    // backup has no data for the entry.
    auto good = backup->writeEntry(entryOf("good"), destination);
    ASSERT_TRUE(good.has_value() && *good);
    EXPECT_EQ(Fixtures::readText(destination), "good content");

    Fixtures::writeBytes(destination, Fixtures::bytesOf("old"));
    auto bad = backup->writeEntry(entryOf("bad-key"), destination);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(ownError(bad.error())->kind, Kind::fileKeyUnavailable);
    EXPECT_EQ(Fixtures::readText(destination), "old");

    // 100 bytes are not a whole number of 16-byte blocks, so decryption itself fails, after the
    // key and the stored file have been accepted.
    auto failedWrite = backup->writeEntry(entryOf("bad-data"), destination);
    ASSERT_FALSE(failedWrite.has_value());
    EXPECT_EQ(ownError(failedWrite.error()),
              IPhoneBackupError::extractionFailed(Fixtures::sha1Hex("D-bad-data"),
                                                  "invalidInputLength(100)"));
    EXPECT_EQ(Fixtures::readText(destination), "old") << "a failed write keeps the earlier file";

    // Missing data is no error here, but the earlier file must stay as it was.
    auto noData = backup->writeEntry(entryOf("no-data"), destination);
    ASSERT_TRUE(noData.has_value());
    EXPECT_FALSE(*noData);
    EXPECT_EQ(Fixtures::readText(destination), "old");

    // An entry of size zero has no stored data either, yet it is a real file: the destination is
    // replaced by an empty one.
    auto empty = backup->writeEntry(entryOf("empty"), destination);
    ASSERT_TRUE(empty.has_value() && *empty);
    EXPECT_EQ(fs::file_size(destination), 0u);
    // After successful and failed writes, file.txt is the one entry in the folder, so no temporary
    // file has been left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "out"), fs::directory_iterator()), 1);

    // A destination whose name is as long as a file name may be.
    const fs::path longName = scratch / "out" / (std::string(251, 'n') + ".txt");
    auto written = backup->writeEntry(entryOf("good"), longName);
    ASSERT_TRUE(written.has_value()) << description(written.error());
    EXPECT_EQ(Fixtures::readText(longName), "good content");
}

} // namespace
} // namespace vellumark
