// The library over a whole home folder built in code: refresh, unlock, the merged conversation of
// one person across the Mac and two backups, calls, attachments, and the sources left untouched.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/executor.h"
#include "core/library/vellumark_library.h"

#include "tests/core/library/merged_tables.h"
#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/backup_builder.h"
#include "tests/support/home_folder_builder.h"
#include "tests/support/ordinary_user.h"

namespace vellumark {
namespace {

using Fixtures::HomeFolder;

// A file counts as unchanged only if its bytes and its modification time both match. A file
// rewritten with the same content therefore still shows, through a later time.
struct FileState {
    std::string bytes;
    timespec modified{};
    // Written out by hand because timespec has no comparison of its own, so a defaulted operator
    // would not compile. The map comparison in the tests goes through this one.
    friend bool operator==(const FileState& a, const FileState& b) {
        return a.bytes == b.bytes && a.modified.tv_sec == b.modified.tv_sec &&
               a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

// Records the regular files below the root, keyed by path. Since the key is the path, a file
// created, removed or renamed makes two snapshots differ just as a changed one does. Directories
// are walked but not recorded, so a new empty folder would not show.
std::map<std::string, FileState> snapshotTree(const std::filesystem::path& root) {
    std::map<std::string, FileState> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        // Read in binary, so that the comparison is byte for byte.
        std::ifstream in(item.path(), std::ios::binary);
        FileState state{{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, {}};
        // lstat gives the time of the entry itself, even when it is a link. The access time is not
        // taken, because reading a source is allowed and may change it. Only writing must show.
        struct stat status {};
        ::lstat(item.path().c_str(), &status);
        state.modified = status.st_mtim;
        files[item.path().string()] = std::move(state);
    }
    return files;
}

// Takes the detour over a byte vector because SecureBytes is built from a span of bytes, not of
// characters. Empty text gives an empty password, which the unlock test needs as a case of its
// own.
SecureBytes password(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return SecureBytes(std::span<const std::uint8_t>(bytes));
}

// Gives each test a home folder and a library whose two queues are run by hand. Work that the
// library posts stands still until settle() or a direct run of a queue, all on the test's own
// thread. A test can therefore step in between a request and its answer, and the order of events
// is the same on each run.
class LibraryHomeFolderTest : public Fixtures::PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        // The folder has to exist before the library, whose locations are derived from
        // folder->home.
        folder = std::make_unique<HomeFolder>(scratch / "home");
        library = std::make_unique<VellumarkLibrary>(LibraryLocations::underHome(folder->home),
                                                     mainQueue, &backgroundQueue);
    }
    void TearDown() override {
        // Left to the fixture's destructor, the library would outlive the base class's TearDown.
        // It is taken down here while the storage environment is still in place. Resetting an
        // already empty pointer is harmless, for tests that destroy the library themselves.
        library.reset();
        PrivateStorageTest::TearDown();
    }

    // Runs queued work on both queues until nothing is left.
    void settle() {
        // Work on one queue may post to the other, so a single pass is not enough. Adding the two
        // counts, rather than joining the calls with ||, runs both queues in each pass. The loop
        // ends after a pass in which neither ran anything, and such a pass cannot have queued
        // anything new either.
        while (mainQueue.runAll() + backgroundQueue.runAll() > 0) {
        }
    }
    // Starts a refresh and carries it through to its callback. The assertion inside leaves only
    // this helper when it fails, not the test that called it.
    void refresh() {
        bool done = false;
        library->refresh([&] { done = true; });
        settle();
        ASSERT_TRUE(done);
    }
    // Turns the callback into a return value. The callback writes to a local by reference, which
    // is sound because settle() runs it before this method returns.
    Expected<void, LibraryError> unlock(const std::string& id, std::string_view text) {
        std::optional<Expected<void, LibraryError>> result;
        library->unlock(id, password(text), [&](auto r) { result = r; });
        settle();
        // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning
        // void. If the callback never came, the fallback below hands back a cancelled error, so
        // the caller has a value to look at and the test has already failed.
        EXPECT_TRUE(result.has_value());
        return result.value_or(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
    }
    // Works like unlock() for reading a conversation. Without source ids the read is not narrowed
    // to chosen sources, and the default stop token never asks to stop. The queues are drained
    // before it returns, so a test that must act while the read is waiting has to call the library
    // directly.
    Expected<std::vector<Message>, LibraryError>
    messages(const std::string& id,
             std::optional<std::vector<std::string>> sourceIDs = std::nullopt,
             std::stop_token stop = {}) {
        std::optional<Expected<std::vector<Message>, LibraryError>> result;
        library->messages(id, std::nullopt, std::move(sourceIDs), stop,
                          [&](auto r) { result = std::move(r); });
        settle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
    }
    // The id follows from the path, so the path is first brought to its standard spelling.
    // Otherwise the same folder written in two ways would give two ids, and the lookups in these
    // tests would miss the entry.
    std::string entryIDOf(const std::filesystem::path& backupFolder) const {
        return SourceDiscovery::backupEntryID(
            LibraryLocations::standardized(backupFolder).string());
    }
    // Searches the published list and returns null when the id is not in it. The pointer leads
    // into the library's own list, so look the row up again after anything that may rebuild the
    // list, such as a refresh, an unlock or an import.
    const LibraryConversation* conversation(const std::string& id) const {
        for (const auto& row : library->conversations()) {
            if (row.id == id)
                return &row;
        }
        return nullptr;
    }

    // Both queues are declared before the library because it is handed references to them. Members
    // are destroyed in reverse order, so the queues outlast it.
    ManualExecutor mainQueue;
    ManualExecutor backgroundQueue;
    std::unique_ptr<HomeFolder> folder;
    std::unique_ptr<VellumarkLibrary> library;
};

// Constructing a library must have no effect: nothing listed, nothing loading and no work posted.
// Looking for sources begins with a refresh.
TEST_F(LibraryHomeFolderTest, NewLibraryReadsNothing) {
    EXPECT_TRUE(library->sources().empty());
    EXPECT_TRUE(library->conversations().empty());
    // Access counts as granted until a refresh finds otherwise, so this value alone does not say
    // that anyone has looked. hasRefreshed() tells the two apart.
    EXPECT_EQ(library->accessStatus(), AccessStatus::granted);
    EXPECT_FALSE(library->isLoading());
    EXPECT_FALSE(library->hasRefreshed());
    EXPECT_FALSE(library->lastError());
    EXPECT_EQ(mainQueue.pendingCount() + backgroundQueue.pendingCount(), 0u);
    // Closing when nothing is open must be harmless.
    library->closeAll();
    EXPECT_TRUE(library->sources().empty());
}

TEST_F(LibraryHomeFolderTest, RefreshListsTheSourcesAndTheMergedConversations) {
    // Collects the announced fields in order, for the checks at the end on what was announced and
    // what came last.
    std::vector<LibraryField> announced;
    library->setChangeObserver([&](LibraryField field) { announced.push_back(field); });
    refresh();

    const auto& sources = library->sources();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].id, "mac");
    EXPECT_EQ(sources[0].title, "Messages on this Mac");
    // The Mac has to come first, but the order of the two backups is left open, so their ids are
    // compared as a set.
    std::set<std::string> backupIDs{sources[1].id, sources[2].id};
    EXPECT_EQ(backupIDs, (std::set<std::string>{entryIDOf(folder->plainBackup),
                                                entryIDOf(folder->encryptedBackup)}));
    // The encrypted backup is locked yet has no unreadable reason. Waiting for a password and
    // being unreadable are separate states, and a refresh must not mix them up.
    for (const SourceEntry& entry : sources) {
        bool encrypted = entry.id == entryIDOf(folder->encryptedBackup);
        EXPECT_EQ(entry.isLocked, encrypted) << entry.id;
        EXPECT_FALSE(entry.unreadableReason) << entry.id;
    }
    EXPECT_EQ(library->accessStatus(), AccessStatus::granted);
    EXPECT_TRUE(library->hasRefreshed());
    EXPECT_FALSE(library->isLoading());
    // The message after << is evaluated only when the check fails, that is when there is an error,
    // so the dereference never meets an empty value.
    EXPECT_FALSE(library->lastError()) << description(*library->lastError());

    const LibraryConversation* alice = conversation("with:+15550001");
    ASSERT_NE(alice, nullptr);
    // Two sources and not three, because the encrypted backup is still locked and adds nothing
    // yet. Comparing vectors also fixes the order, with the Mac ahead of the backup.
    EXPECT_EQ(alice->sourceIDs, (std::vector<std::string>{"mac", entryIDOf(folder->plainBackup)}));
    EXPECT_EQ(alice->conversation.title, HomeFolder::aliceName);
    // Copies of one chat in two sources are not added up.
    EXPECT_EQ(alice->conversation.messageCount, 3);
    ASSERT_NE(conversation("group:chat100"), nullptr);
    EXPECT_EQ(conversation("group:chat100")->conversation.title, "Weekend");

    EXPECT_NE(std::find(announced.begin(), announced.end(), LibraryField::sources),
              announced.end());
    // The end of loading is announced last, so an observer that waits for it finds the sources and
    // conversations already in place.
    EXPECT_EQ(announced.back(), LibraryField::isLoading);
}

TEST_F(LibraryHomeFolderTest, OnePersonAcrossTheMacAndTwoBackupsIsOneConversation) {
    // Taken before the library touches anything, for comparison with the same tree at the end of
    // the test.
    const auto before = snapshotTree(folder->home);
    refresh();
    const std::string locked = entryIDOf(folder->encryptedBackup);
    ASSERT_TRUE(unlock(locked, HomeFolder::backupPassword).has_value());
    auto entry = std::find_if(library->sources().begin(), library->sources().end(),
                              [&](const SourceEntry& e) { return e.id == locked; });
    ASSERT_NE(entry, library->sources().end());
    EXPECT_FALSE(entry->isLocked);

    // Looked up after the unlock and without another refresh: unlocking by itself brings the
    // encrypted backup into the merged conversation, which now has three sources instead of two.
    const LibraryConversation* alice = conversation("with:+15550001");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->sourceIDs.size(), 3u);

    auto read = messages("with:+15550001");
    ASSERT_TRUE(read.has_value()) << description(read.error());
    std::vector<std::string> evidence;
    for (const Message& message : *read)
        evidence.push_back(message.evidenceID());
    // Every message once, in date order, whichever sources held it.
    EXPECT_EQ(evidence,
              (std::vector<std::string>{"guid:G1", "guid:G2", "guid:G3", "guid:G4", "guid:G5"}));
    // G2 is held by all three sources, so it carries three merged ids, and the copy that gives the
    // message its own id is the Mac's.
    const Message& shared = (*read)[1];
    EXPECT_TRUE(shared.isFromMe);
    EXPECT_EQ(shared.mergedIDs().size(), 3u);
    EXPECT_TRUE(shared.id.starts_with("mac:")) << shared.id;
    // G4 carries two merged ids where G2 has three: the number follows the copies found, not the
    // number of sources that were read.
    const Message& fromPhone = (*read)[3];
    EXPECT_EQ(fromPhone.text, "From the phone");
    EXPECT_EQ(fromPhone.mergedIDs().size(), 2u);
    // G3 keeps a single attachment after the merge, so copies of a message must not pile up their
    // attachments.
    EXPECT_EQ((*read)[2].attachments.size(), 1u);

    // Only the chosen source is read.
    auto onlyLocked = messages("with:+15550001", std::vector<std::string>{locked});
    ASSERT_TRUE(onlyLocked.has_value());
    // Three of the five messages are in this backup. A read that ignored the choice of sources
    // would return all five.
    EXPECT_EQ(onlyLocked->size(), 3u);

    // Closed before the second snapshot, so that a write made on closing would be caught as well
    // as one made while reading.
    library->closeAll();
    EXPECT_TRUE(library->store().openSources().empty());
    EXPECT_EQ(snapshotTree(folder->home), before);
}

// A failed unlock must name the right reason and leave the source as it was: listed, locked and
// not open. The failures run first, on one library, so the successful unlock at the end also shows
// that they left nothing behind that blocks it.
TEST_F(LibraryHomeFolderTest, UnlockFailures) {
    refresh();
    const std::string locked = entryIDOf(folder->encryptedBackup);
    struct Case {
        std::string id;
        std::string text;
        LibraryError::Kind expected;
    };
    // An empty password is reported as missing, not as wrong. The Mac is a listed source but not
    // one that takes a password, so it gets the same answer as an id that does not exist.
    const std::vector<Case> cases = {
        {locked, "wrong", LibraryError::Kind::wrongPassword},
        {locked, "", LibraryError::Kind::passwordRequired},
        {"mac", "secret", LibraryError::Kind::sourceNotFound},
        {"backup-000000000000", "secret", LibraryError::Kind::sourceNotFound},
    };
    for (const Case& c : cases) {
        auto result = unlock(c.id, c.text);
        ASSERT_FALSE(result.has_value()) << c.id;
        EXPECT_EQ(result.error().kind, c.expected) << c.id << " " << c.text;
        // A failure has to end the loading state too, or the library would appear busy for good.
        EXPECT_FALSE(library->isLoading());
    }
    auto entry = std::find_if(library->sources().begin(), library->sources().end(),
                              [&](const SourceEntry& e) { return e.id == locked; });
    EXPECT_TRUE(entry->isLocked);
    EXPECT_EQ(library->store().source(locked), nullptr);
    // Unlocking twice: the second does nothing and succeeds.
    EXPECT_TRUE(unlock(locked, HomeFolder::backupPassword).has_value());
    // This text would fail on a locked backup, so its success shows that the password is not
    // checked again once the source is open.
    EXPECT_TRUE(unlock(locked, "anything").has_value());
}

TEST_F(LibraryHomeFolderTest, ReadFailures) {
    refresh();
    struct Case {
        std::string conversation;
        std::optional<std::vector<std::string>> sourceIDs;
        LibraryError::Kind expected;
    };
    // The second case names a conversation that is listed and a source that is open, but the plain
    // backup has no part in that group. The error is therefore about the source and not about the
    // conversation.
    const std::vector<Case> cases = {
        {"with:nobody", std::nullopt, LibraryError::Kind::conversationNotFound},
        {"group:chat100", std::vector<std::string>{entryIDOf(folder->plainBackup)},
         LibraryError::Kind::sourceNotFound},
    };
    for (const Case& c : cases) {
        auto result = messages(c.conversation, c.sourceIDs);
        ASSERT_FALSE(result.has_value()) << c.conversation;
        EXPECT_EQ(result.error().kind, c.expected) << c.conversation;
    }
    // The stop is requested before the read begins. The callback must still come, with an error
    // that counts as a cancellation, because a caller waiting for an answer would otherwise wait
    // forever.
    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled = messages("with:+15550001", std::nullopt, stopped.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().isCancellation());
    // Failed and cancelled reads have to give back their leases as successful ones do. A lease
    // left behind would keep a source open after it is retired.
    for (const auto& source : library->store().openSources())
        EXPECT_EQ(source->leaseCount(), 0) << source->entryID;
}

TEST_F(LibraryHomeFolderTest, CallsAndAttachmentsThroughTheLibrary) {
    refresh();
    // Two layers: the optional tells whether the callback came at all, the Expected inside tells
    // how the read ended. Both are checked before the list is used.
    std::optional<Expected<std::vector<Call>, LibraryError>> calls;
    library->calls("with:+15550001", std::nullopt, std::nullopt, {},
                   [&](auto r) { calls = std::move(r); });
    settle();
    ASSERT_TRUE(calls && calls->has_value());
    ASSERT_EQ((*calls)->size(), 1u);
    EXPECT_EQ((*calls)->front().duration, 60.0);

    std::optional<Expected<std::vector<Call>, LibraryError>> groupCalls;
    library->calls("group:chat100", std::nullopt, std::nullopt, {},
                   [&](auto r) { groupCalls = std::move(r); });
    settle();
    ASSERT_TRUE(groupCalls && groupCalls->has_value());
    // A conversation without calls is a success with an empty list, not an error.
    EXPECT_TRUE((*groupCalls)->empty());

    auto read = messages("with:+15550001");
    ASSERT_TRUE(read.has_value());
    // The message at index 2 is G3, the one with the attachment. The reference points into the
    // result of the read, which stays alive to the end of the test.
    const Attachment& photo = (*read)[2].attachments.at(0);
    // This call answers directly, without a callback, so there is nothing to settle. The outer
    // layer of its result is an error or an answer, the inner one a file or none.
    auto file = library->materializeAttachment(photo);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->has_value());
    // Both sides are resolved first, because the scratch folder may itself be reached through a
    // link, and then two spellings of one file would compare as different.
    EXPECT_EQ(std::filesystem::canonical(**file),
              std::filesystem::canonical(folder->attachmentFile));

    // A link in place of the stored file is never handed out.
    Attachment linked = photo;
    // The link lies inside the attachments folder and leads to the genuine attachment. Neither its
    // place nor its target gives a reason to refuse it, so the refusal can only come from its
    // being a link.
    std::filesystem::path link = folder->messagesFolder / "Attachments/ab/01/link.jpg";
    std::filesystem::create_symlink(folder->attachmentFile, link);
    // Both paths in the copied attachment are changed, so neither of them still leads to the real
    // file.
    linked.localURL = link;
    linked.storedPath = link.string();
    auto refused = library->materializeAttachment(linked);
    // The refusal is an answer without a file, not an error.
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->has_value());
}

TEST_F(LibraryHomeFolderTest, RefreshRetiresAChangedSourceAndKeepsAnUnchangedOne) {
    refresh();
    // Both handles are kept across the refresh, so that the sources found afterwards can be
    // compared with them by identity.
    auto mac = library->store().source("mac");
    auto plain = library->store().source(entryIDOf(folder->plainBackup));
    ASSERT_TRUE(mac && plain);
    // Taken by hand to play the part of a read in progress. It is paired with the releaseLease()
    // at the end of the test, and the old source cannot close before that.
    ASSERT_TRUE(plain->lease());

    // The backup's working copy of its file index disappears: the source is stale.
    std::filesystem::remove(plain->backup->temporaryDirectory() / "Manifest.db");
    refresh();
    // The same object as before: nothing changed for the Mac, so the refresh keeps its source
    // instead of opening it again.
    EXPECT_EQ(library->store().source("mac"), mac);
    auto reopened = library->store().source(entryIDOf(folder->plainBackup));
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened, plain);
    // The reader holding a lease keeps the old source open until it lets go.
    EXPECT_TRUE(plain->isRetired());
    EXPECT_FALSE(plain->isClosed());
    // This was the last lease on a retired source, so giving it back is what closes it.
    plain->releaseLease();
    EXPECT_TRUE(plain->isClosed());
}

// What a refresh published, as one line a child process can hand back.
std::string refreshOutcome(AccessStatus status, std::size_t sourceCount,
                           std::optional<LibraryError::Kind> error) {
    // The enum values are written as plain numbers. The expected line is put together by this same
    // function, so the test needs the two lines to be equal and not to have any particular
    // wording.
    return "access " + std::to_string(static_cast<int>(status)) + " | " +
           std::to_string(sourceCount) + " sources | error " +
           (error ? std::to_string(static_cast<int>(*error)) : std::string("none"));
}

// Finding nothing and being refused must not look alike. An empty home is an ordinary result
// without an error, while a refused folder or database asks for access and reports noAccess. In
// all three cases the list of sources stays empty.
TEST_F(LibraryHomeFolderTest, NothingFoundAndRefusedAccess) {
    struct Case {
        std::string name;
        // Builds the home folder and gives the path the system refuses, if any.
        std::function<std::filesystem::path(const std::filesystem::path& home)> prepare;
        AccessStatus expected;
        std::optional<LibraryError::Kind> error;
    };
    const std::vector<Case> cases = {
        {"empty home",
         [](const std::filesystem::path& home) {
             std::filesystem::create_directories(home);
             // An empty path tells the loop below that nothing is to be refused in this case.
             return std::filesystem::path();
         },
         AccessStatus::nothingFound, std::nullopt},
        {"refused backup folder",
         [](const std::filesystem::path& home) {
             // The folder is left empty on purpose. Without the refusal this home would give
             // nothingFound, so the different status comes from the refusal alone.
             std::filesystem::path root = home / "Library/Application Support/MobileSync/Backup";
             std::filesystem::create_directories(root);
             return root;
         },
         AccessStatus::needsFullDiskAccess, LibraryError::Kind::noAccess},
        {"refused chat.db",
         [](const std::filesystem::path& home) {
             std::filesystem::path chatDB = home / "Library/Messages/chat.db";
             std::filesystem::create_directories(chatDB.parent_path());
             // The file exists but is no database. The expected error is about access, so the
             // refusal has to be noticed before the content plays any part.
             std::ofstream(chatDB) << "not read";
             return chatDB;
         },
         AccessStatus::needsFullDiskAccess, LibraryError::Kind::noAccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A home of its own for each case, so that no folder or refusal carries over to the next.
        std::filesystem::path home = scratch / ("other-" + c.name);
        std::filesystem::path refused = c.prepare(home);
        // Builds, refreshes and destroys a library of its own and returns the outcome as text. It
        // may run in another process, where a change to a captured variable would not reach the
        // test, so even the done flag travels inside the string.
        auto refreshed = [&] {
            VellumarkLibrary other(LibraryLocations::underHome(home), mainQueue, &backgroundQueue);
            bool done = false;
            other.refresh([&] { done = true; });
            settle();
            std::optional<LibraryError::Kind> error;
            if (other.lastError())
                error = other.lastError()->kind;
            return std::string(done ? "done | " : "not done | ") +
                   refreshOutcome(other.accessStatus(), other.sources().size(), error);
        };
        std::string seen;
        if (refused.empty()) {
            seen = refreshed();
        } else {
            // Permission bits do not hold back the superuser. The look is therefore taken as an
            // ordinary user, so that the refusal also takes effect when the tests run as root.
            Fixtures::refuseToOrdinaryUsers(refused, scratch.path());
            seen = Fixtures::lookAsOrdinaryUser(refreshed);
        }
        EXPECT_EQ(seen, "done | " + refreshOutcome(c.expected, 0, c.error));
    }
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

// Follows an export through its whole life: opened, imported twice, read, its photo taken out, and
// removed. Opening and importing are separate calls, and the opened file is passed on to the
// import together with the parse options.
TEST_F(LibraryHomeFolderTest, ImportedWhatsAppExportIsAConversationOfItsOwn) {
    refresh();
    std::optional<Expected<WhatsApp::WhatsAppExportFile::Opened, LibraryError>> opened;
    library->openWhatsAppExport({folder->whatsAppExport}, {},
                                [&](auto r) { opened = std::move(r); });
    settle();
    ASSERT_TRUE(opened && opened->has_value()) << description(opened->error());

    WhatsApp::WhatsAppParseOptions options;
    // The order is stated because a numeric date can be ambiguous: 03/04 is the third of April or
    // the fourth of March.
    options.dateOrder = WhatsApp::WhatsAppDateOrder::dayMonthYear;
    // Called twice on the same opened export, so an import must not use it up. The double
    // dereference passes through the optional and then the Expected, both checked above.
    auto import = [&] {
        std::optional<Expected<SourceEntry, LibraryError>> entry;
        library->importWhatsAppExport(**opened, options, std::string("Me"), {},
                                      [&](auto r) { entry = std::move(r); });
        settle();
        EXPECT_TRUE(entry.has_value());
        return entry.value_or(Unexpected(LibraryError::of(LibraryError::Kind::cancelled)));
    };
    auto entry = import();
    ASSERT_TRUE(entry.has_value()) << description(entry.error());
    EXPECT_TRUE(entry->id.starts_with("wa-")) << entry->id;
    // The prefix takes 3 of the 20 characters, which leaves 17 for the rest of the id.
    EXPECT_EQ(entry->id.size(), 20u);
    EXPECT_EQ(entry->subtitle, "WhatsApp export \u00B7 3 messages \u00B7 .zip");
    // An imported export is placed after the sources that the refresh found.
    EXPECT_EQ(library->sources().back(), *entry);
    // Importing the same file again replaces it: one row, one source.
    ASSERT_TRUE(import().has_value());
    EXPECT_EQ(std::count_if(library->sources().begin(), library->sources().end(),
                            [&](const SourceEntry& e) { return e.id == entry->id; }),
              1);
    EXPECT_EQ(library->whatsAppStore().sources().size(), 1u);

    // The id comes from the first import, yet it must still be valid after the second. The same
    // file therefore has to receive the same entry id each time.
    const std::string conversationID = "wa-export:" + entry->id;
    ASSERT_NE(conversation(conversationID), nullptr);
    // WhatsApp chats never merge with the Messages conversation of the same person.
    ASSERT_NE(conversation("with:+15550001"), nullptr);

    auto read = messages(conversationID);
    ASSERT_TRUE(read.has_value()) << description(read.error());
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].text, "Hello on WhatsApp");
    ASSERT_EQ((*read)[2].attachments.size(), 1u);
    // The photo comes out of a .zip, so there is no file in the home folder whose path could be
    // compared. The test opens the returned file and compares its bytes instead.
    auto photo = library->materializeAttachment((*read)[2].attachments[0]);
    ASSERT_TRUE(photo.has_value()) << description(photo.error());
    ASSERT_TRUE(photo->has_value());
    std::ifstream in(**photo, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "JPEG-from-WhatsApp");

    bool removed = false;
    // Removal has to clear the list row, the stored export and the way to read it. The checks
    // below look at each of the three, since one could remain without the others.
    library->removeWhatsAppExport(entry->id, [&] { removed = true; });
    settle();
    EXPECT_TRUE(removed);
    EXPECT_EQ(conversation(conversationID), nullptr);
    EXPECT_TRUE(library->whatsAppStore().sources().empty());
    auto gone = messages(conversationID);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind, LibraryError::Kind::conversationNotFound);
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

// The messages alone leave out the table of sources per message; the whole read, which the
// export takes, names the export for every message, and both give the same messages.
TEST_F(LibraryHomeFolderTest, TheWholeReadOfAWhatsAppExportNamesItsSourceForEveryMessage) {
    // The same steps of opening and importing as in the test before, to get a conversation to read
    // in two ways.
    refresh();
    std::optional<Expected<WhatsApp::WhatsAppExportFile::Opened, LibraryError>> opened;
    library->openWhatsAppExport({folder->whatsAppExport}, {},
                                [&](auto r) { opened = std::move(r); });
    settle();
    ASSERT_TRUE(opened && opened->has_value()) << description(opened->error());
    WhatsApp::WhatsAppParseOptions options;
    options.dateOrder = WhatsApp::WhatsAppDateOrder::dayMonthYear;
    std::optional<Expected<SourceEntry, LibraryError>> entry;
    library->importWhatsAppExport(**opened, options, std::string("Me"), {},
                                  [&](auto r) { entry = std::move(r); });
    settle();
    ASSERT_TRUE(entry && entry->has_value());
    const std::string conversationID = "wa-export:" + (*entry)->id;

    auto alone = messages(conversationID);
    ASSERT_TRUE(alone.has_value()) << description(alone.error());
    // This read returns more than messages() does: the merged messages together with the tables
    // that belong to them, and notes on the read.
    std::optional<Expected<LibraryReading::ConversationRead, LibraryError>> whole;
    library->readMerged(conversationID, std::nullopt, std::nullopt, {},
                        [&](auto r) { whole = std::move(r); });
    settle();
    ASSERT_TRUE(whole && whole->has_value());
    const MergedMessages& merged = (*whole)->merged;
    ASSERT_EQ(merged.messages.size(), 3u);
    // Compares whole messages and not just their number, so the two ways of reading cannot drift
    // apart in content or order.
    EXPECT_EQ(merged.messages, *alone);
    // The table is looked up by message id. With a size of three and each of the three ids found
    // below, no message is left out and no stray entry is added.
    ASSERT_EQ(MergedTables::sources(merged).size(), 3u);
    for (const Message& message : merged.messages)
        EXPECT_EQ(MergedTables::sources(merged).at(message.id),
                  std::vector<SourceKind>{SourceKind::whatsAppExport});
}

TEST_F(LibraryHomeFolderTest, WhatsAppChatsOfBothBackupsAreOneConversation) {
    refresh();
    // Without the unlock only the plain backup would take part, and the source count below could
    // not be two.
    ASSERT_TRUE(unlock(entryIDOf(folder->encryptedBackup), HomeFolder::backupPassword).has_value());
    const LibraryConversation* chat = conversation("wa:15550001@s.whatsapp.net");
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->sourceIDs.size(), 2u);
    // Three and not the sum over both backups, since copies of one message are counted once. The
    // list of texts below confirms it with the messages themselves.
    EXPECT_EQ(chat->conversation.messageCount, 3);
    auto read = messages(chat->id);
    ASSERT_TRUE(read.has_value()) << description(read.error());
    std::vector<std::string> texts;
    for (const Message& message : *read)
        texts.push_back(message.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"WhatsApp one", "WhatsApp two", "WhatsApp three"}));
    // The kind has to survive the merge: these messages come from backups and must not be marked
    // like those of an imported export.
    for (const Message& message : *read)
        EXPECT_EQ(message.source, SourceKind::whatsAppBackup);
    for (const auto& source : library->store().openSources())
        EXPECT_EQ(source->leaseCount(), 0);
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

// Starts two refreshes before either has run a single step, then lets them overlap. The result
// must be what one refresh would give, with nothing listed or opened twice, and both callbacks
// must come.
TEST_F(LibraryHomeFolderTest, OverlappingRefreshesEndInOneConsistentList) {
    int finished = 0;
    std::vector<bool> loading;
    // Stores the value of isLoading at each announcement, so the check below can see whether it
    // went off in between and not just how it ended.
    library->setChangeObserver([&](LibraryField field) {
        if (field == LibraryField::isLoading)
            loading.push_back(library->isLoading());
    });
    library->refresh([&] { ++finished; });
    library->refresh([&] { ++finished; });
    // Interleave the two: one step of each queue at a time.
    while (mainQueue.runOne() || backgroundQueue.runOne()) {
    }
    settle();
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(library->isLoading());
    // Loading stays on until the last refresh ends.
    ASSERT_FALSE(loading.empty());
    EXPECT_EQ(std::count(loading.begin(), loading.end(), false), 1);
    EXPECT_EQ(library->sources().size(), 3u);
    // Three sources are listed but two are open, because the encrypted backup is locked. A source
    // opened by both refreshes and kept twice would raise this number.
    EXPECT_EQ(library->store().openSources().size(), 2u);
    std::set<std::string> ids;
    // insert() reports false in its second part when the id is already in the set, so a duplicated
    // row fails here and is named.
    for (const auto& row : library->conversations())
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_NE(conversation("with:+15550001"), nullptr);
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

// Destroys the library halfway through a refresh. Tasks still in the queues then belong to a
// library that is gone, and running them must neither touch it nor call back.
TEST_F(LibraryHomeFolderTest, WorkLeftBehindByADestroyedLibraryIsDropped) {
    bool called = false;
    library->refresh([&] { called = true; });
    // Only the background queue is run, so whatever it hands over to the main queue is still
    // waiting there when the library goes.
    backgroundQueue.runAll();
    library.reset();
    settle();
    EXPECT_FALSE(called);
}

// Each task spins until a stop is requested, and the test never requests one itself. Only the
// destructor can end them, and if it did not ask for the stop, the test would hang instead of
// failing.
TEST(BackgroundThreadsTest, DestructionStopsAndJoinsRunningWork) {
    // Atomic because the tasks run on other threads. Both are declared outside the block, so they
    // outlive the threads that write to them.
    std::atomic<int> finished = 0;
    std::atomic<bool> sawStop = false;
    {
        BackgroundThreads threads;
        std::stop_token stop = threads.stopToken();
        for (int i = 0; i < 4; ++i) {
            // The stop token is captured by copy and so belongs to the task, while the counters
            // are captured by reference. A task that starts after the stop was requested skips the
            // loop and is still counted.
            threads.post([&, stop] {
                while (!stop.stop_requested()) {
                    std::this_thread::yield();
                }
                sawStop = true;
                ++finished;
            });
        }
    }
    // Read after the block, when the destructor has returned. Four means that it waited for the
    // running tasks and dropped none of those posted.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_TRUE(sawStop.load());
}

// A main thread that waits for the next posted task.
class WaitingQueue final : public Executor {
public:
    // Called from the library's threads as well as from the test's own, so the queue is changed
    // under the mutex.
    void post(std::function<void()> task) override {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_one();
    }
    // The delay is ignored and the task joins the end of the queue, so that the test does not
    // depend on the clock.
    void postAfter(std::chrono::milliseconds, std::function<void()> task) override {
        post(std::move(task));
    }
    // Runs exactly one task on the calling thread and blocks without a time limit until there is
    // one.
    void runNext() {
        std::unique_lock lock(mutex_);
        // The condition covers a task posted before the wait began, whose notification would
        // otherwise be missed, as well as a wake-up without a task.
        posted_.wait(lock, [&] { return !tasks_.empty(); });
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked before the task runs. The task may post to this same queue, and the mutex
        // cannot be locked twice by one thread, so holding it here would deadlock.
        lock.unlock();
        task();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

TEST(BackgroundThreadsTest, ALibraryOnItsOwnThreadsRefreshes) {
    Fixtures::ScratchDir scratch;
    // Declared before the library, and so destroyed after it, because the library's threads may
    // post here for as long as it exists.
    WaitingQueue mainQueue;
    std::filesystem::create_directories(scratch / "empty");
    // No background executor is passed, so the library does its background work on threads of its
    // own.
    VellumarkLibrary library(LibraryLocations::underHome(scratch / "empty"), mainQueue);
    // A plain bool is enough, because the callback runs inside runNext() on the test's own thread.
    bool done = false;
    library.refresh([&] { done = true; });
    while (!done)
        mainQueue.runNext();
    EXPECT_EQ(library.accessStatus(), AccessStatus::nothingFound);
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

// A member source that went stale and could not be opened again: the read that meets it fails
// with the reason, and every later read leaves it out aloud, with its entry marked in the
// sidebar and a warning the timeline shows.
TEST_F(LibraryHomeFolderTest, AMemberSourceThatCannotBeReopenedIsNamedOnEveryLaterRead) {
    struct Case {
        std::string name;
        bool encrypted;
        LibraryError::Kind firstError;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"plain backup that became unreadable", false, LibraryError::Kind::backupUnreadable,
         "iPhone backup"},
        {"encrypted backup that needs its password again", true,
         LibraryError::Kind::passwordRequired, "iPhone backup (encrypted)"},
    };
    // Both cases go through the same steps: open the source, spoil it, read twice. Each builds its
    // own home folder, because the damage done to the backup is lasting.
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // The old library goes before its home folder is replaced, so it is never left working on
        // a folder that has been exchanged under it.
        library.reset();
        folder = std::make_unique<HomeFolder>(scratch / ("case-" + std::to_string(n)));
        library = std::make_unique<VellumarkLibrary>(LibraryLocations::underHome(folder->home),
                                                     mainQueue, &backgroundQueue);
        refresh();
        const std::filesystem::path backupFolder =
            c.encrypted ? folder->encryptedBackup : folder->plainBackup;
        const std::string id = entryIDOf(backupFolder);
        if (c.encrypted) {
            ASSERT_TRUE(unlock(id, HomeFolder::backupPassword).has_value());
        }
        auto open = library->store().source(id);
        ASSERT_TRUE(open);
        // Stale: its working copy of the file index is gone; and the backup itself now fails.
        std::filesystem::remove(open->backup->temporaryDirectory() / "Manifest.db");
        // Losing the working copy alone would not do, since the refresh test shows such a backup
        // being opened again. Overwriting the file in the backup itself makes that second opening
        // fail.
        std::ofstream(backupFolder / "Manifest.db", std::ios::trunc) << "not a database";

        auto first = messages("with:+15550001");
        ASSERT_FALSE(first.has_value());
        // Both backups are spoiled in the same way, but the encrypted one answers that it needs
        // its password again, while the plain one is reported as unreadable.
        EXPECT_EQ(first.error().kind, c.firstError);
        auto entry = std::find_if(library->sources().begin(), library->sources().end(),
                                  [&](const SourceEntry& e) { return e.id == id; });
        ASSERT_NE(entry, library->sources().end());
        // The two states exclude each other here: the encrypted backup goes back to locked without
        // an unreadable reason, and the plain one gets a reason without being locked.
        EXPECT_EQ(entry->isLocked, c.encrypted);
        EXPECT_EQ(entry->unreadableReason.has_value(), !c.encrypted);
        ASSERT_EQ(entry->warnings.size(), 1u);
        EXPECT_TRUE(entry->warnings[0].starts_with("Not read, so its messages are left out ("))
            << entry->warnings[0];

        // The same conversation a second time. The failed source is now known, so the read
        // succeeds without it and lists it under notRead.
        std::optional<Expected<LibraryReading::ConversationRead, LibraryError>> again;
        library->readMerged("with:+15550001", std::nullopt, std::nullopt, {},
                            [&](auto r) { again = std::move(r); });
        settle();
        ASSERT_TRUE(again && again->has_value());
        const auto& read = **again;
        ASSERT_EQ(read.notRead.size(), 1u);
        EXPECT_EQ(read.notRead[0].source.label, c.label);
        // The path is compared in its standard spelling, the same one that the entry id is made
        // from.
        EXPECT_EQ(read.notRead[0].source.path,
                  LibraryLocations::standardized(backupFolder).string());
        ASSERT_FALSE(read.notes.empty());
        // The note must be the first one and must be worded by the same function, so the export
        // and the timeline cannot describe the gap differently.
        EXPECT_EQ(read.notes[0], LibraryReading::notReadNote(read.notRead[0]));
        EXPECT_TRUE(
            read.notes[0].starts_with(c.label + ": not read, so its messages are left out ("))
            << read.notes[0];
        if (c.encrypted) {
            EXPECT_NE(read.notes[0].find("unlock it with its backup password"), std::string::npos);
        }
        // The Mac's messages are still read.
        EXPECT_FALSE(read.merged.messages.empty());
        for (const auto& source : library->store().openSources())
            EXPECT_EQ(source->leaseCount(), 0) << source->entryID;
    }
}

TEST_F(LibraryHomeFolderTest, OnePersonHasOneLabelAcrossSourcesWithAndWithoutContacts) {
    refresh();
    ASSERT_TRUE(unlock(entryIDOf(folder->encryptedBackup), HomeFolder::backupPassword).has_value());
    auto read = messages("with:+15550001");
    ASSERT_TRUE(read.has_value()) << description(read.error());
    // A set, so that equal labels fall together. If one source wrote the name or number
    // differently, a second label would remain and the comparison below would fail.
    std::set<std::string> labels;
    for (const Message& message : *read) {
        // Messages sent from this side are skipped, because their sender is not the person whose
        // label is being checked.
        if (!message.isFromMe)
            labels.insert(message.sender.displayLabel());
    }
    // "G4" comes from the plain backup only ("555-0001", no address book), "G5" from the
    // encrypted backup only: both are named and written as the Mac's copies are.
    const Participant alice{HomeFolder::aliceHandle, HomeFolder::aliceName, false};
    EXPECT_EQ(labels, std::set<std::string>{alice.displayLabel()});
}

TEST_F(LibraryHomeFolderTest, EventsOfAWhatsAppConversationWhoseItemsVanishedAreNone) {
    refresh();
    std::optional<Expected<WhatsApp::WhatsAppExportFile::Opened, LibraryError>> opened;
    library->openWhatsAppExport({folder->whatsAppExport}, {},
                                [&](auto r) { opened = std::move(r); });
    settle();
    ASSERT_TRUE(opened && opened->has_value());
    WhatsApp::WhatsAppParseOptions options;
    options.dateOrder = WhatsApp::WhatsAppDateOrder::dayMonthYear;
    std::optional<Expected<SourceEntry, LibraryError>> entry;
    library->importWhatsAppExport(**opened, options, std::string("Me"), {},
                                  [&](auto r) { entry = std::move(r); });
    settle();
    ASSERT_TRUE(entry && entry->has_value());
    const std::string conversationID = "wa-export:" + (*entry)->id;
    // The export goes from the store while the conversation list still names it.
    library->whatsAppStore().remove((*entry)->id);

    // Asks through the conversation row that is still listed although its export is gone. Reading
    // events then gives an empty success, while reading messages from the same row fails with
    // conversationNotFound.
    std::optional<Expected<std::vector<ConversationEvent>, LibraryError>> events;
    library->events(conversationID, std::nullopt, std::nullopt, {},
                    [&](auto r) { events = std::move(r); });
    settle();
    ASSERT_TRUE(events.has_value());
    ASSERT_TRUE(events->has_value()) << description(events->error());
    EXPECT_TRUE((*events)->empty());
    auto read = messages(conversationID);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, LibraryError::Kind::conversationNotFound);
}

// Sources closed while a read waits for its turn: the read says the source is gone, never that
// a backup or the Mac's messages are damaged.
TEST_F(LibraryHomeFolderTest, AReadOfSourcesClosedUnderItSaysTheyAreGone) {
    refresh();
    std::optional<Expected<std::vector<Message>, LibraryError>> result;
    // Calls the library directly because the messages() helper would drain the queues at once. The
    // read has to be still waiting when closeAll() comes.
    library->messages("with:+15550001", std::nullopt, std::nullopt, {},
                      [&](auto r) { result = std::move(r); });
    library->closeAll();
    settle();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, LibraryError::Kind::sourceNotFound);
}

// A backup folder added by hand is read at once and named in the warnings under its entry's
// title; taken away again, by any spelling of the same folder, it is gone with its warning.
TEST_F(LibraryHomeFolderTest, ABackupFolderAddedByHandIsReadUntilItIsRemoved) {
    refresh();
    EXPECT_TRUE(library->allWarnings().empty());
    // A backup without a Messages database: it opens, with a warning that says so.
    const std::filesystem::path spare = scratch / "elsewhere/Spare";
    // The builder is given a name but no Messages content, which is what brings about the warning
    // checked below.
    Fixtures::BackupBuilder backup(spare);
    backup.deviceName = "Spare iPhone";
    backup.write();

    // The dot and the trailing slash are there on purpose. The library must store elsewhere/Spare,
    // or the comparison of the extra folders and the entry id would not match.
    library->addBackupFolder(scratch / "elsewhere/./Spare/");
    settle();
    EXPECT_EQ(library->locations().extraBackupFolders, std::vector<std::filesystem::path>{spare});
    // The three sources of the home folder plus the one added. No refresh is called here, as
    // adding the folder starts the reading itself.
    ASSERT_EQ(library->sources().size(), 4u);
    EXPECT_NE(library->store().source(entryIDOf(spare)), nullptr);
    EXPECT_EQ(library->allWarnings(),
              std::vector<std::string>{"Spare iPhone: Messages in this backup could not be read: "
                                       "the backup has no Messages database (sms.db)."});

    // The folder "other" is never created. Its name and the two dots cancel out in the text of the
    // path, leaving the same elsewhere/Spare that was added.
    library->removeBackupFolder(scratch / "elsewhere/other/../Spare");
    settle();
    EXPECT_TRUE(library->locations().extraBackupFolders.empty());
    EXPECT_EQ(library->sources().size(), 3u);
    EXPECT_EQ(library->store().source(entryIDOf(spare)), nullptr);
    EXPECT_TRUE(library->allWarnings().empty());
    EXPECT_FALSE(library->isLoading());
}

// Another Messages or address book folder replaces the Mac's own and the Mac's source is read
// again from it; no folder given goes back to the one under the home folder.
TEST_F(LibraryHomeFolderTest, MessagesAndAddressBookFoldersChosenByHand) {
    refresh();
    ASSERT_NE(conversation("group:chat100"), nullptr);
    const auto macBefore = library->store().source("mac");
    ASSERT_NE(macBefore, nullptr);
    const std::filesystem::path emptyFolder = scratch / "empty";
    std::filesystem::create_directories(emptyFolder);

    // No chat.db in the chosen folder: the Mac's chats are gone, the backups' stay.
    library->setMessagesFolder(scratch / "empty/");
    settle();
    // Stored without the trailing slash that was passed in.
    EXPECT_EQ(library->locations().messagesFolder, std::optional(emptyFolder));
    EXPECT_EQ(library->store().source("mac"), nullptr);
    EXPECT_EQ(conversation("group:chat100"), nullptr);
    ASSERT_NE(conversation("with:+15550001"), nullptr);
    // Alice's conversation survives through the plain backup alone. The group was held by the Mac
    // only, so it disappears with it.
    EXPECT_EQ(conversation("with:+15550001")->sourceIDs,
              std::vector<std::string>{entryIDOf(folder->plainBackup)});

    // No value means the default folder again, unlike an empty folder, which is a choice that
    // happens to hold nothing.
    library->setMessagesFolder(std::nullopt);
    settle();
    EXPECT_EQ(library->locations().messagesFolder, std::nullopt);
    ASSERT_NE(conversation("group:chat100"), nullptr);
    ASSERT_NE(library->store().source("mac"), nullptr);

    // An address book folder without contacts: the Mac's source is opened again, and Alice is
    // no longer named from the Mac's contacts.
    const auto macWithContacts = library->store().source("mac");
    library->setAddressBookFolder(scratch / "./empty");
    settle();
    EXPECT_EQ(library->locations().addressBookFolder, std::optional(emptyFolder));
    const auto macWithoutContacts = library->store().source("mac");
    ASSERT_NE(macWithoutContacts, nullptr);
    // A different object, so the Mac's source was really opened again. The old handle is still
    // held, so its address cannot have been reused for the new one.
    EXPECT_NE(macWithoutContacts, macWithContacts);
    ASSERT_NE(conversation("with:+15550001"), nullptr);
    EXPECT_NE(conversation("with:+15550001")->conversation.title, HomeFolder::aliceName);

    library->setAddressBookFolder(std::nullopt);
    settle();
    EXPECT_EQ(library->locations().addressBookFolder, std::nullopt);
    ASSERT_NE(conversation("with:+15550001"), nullptr);
    // The name comes back with the Mac's contacts, so the change above was not lasting.
    EXPECT_EQ(conversation("with:+15550001")->conversation.title, HomeFolder::aliceName);
}

// All three folders at once: the hand-added backup folders are replaced, not added to.
TEST_F(LibraryHomeFolderTest, SettingEveryFolderAtOnceReplacesTheLastChoice) {
    const std::filesystem::path first = scratch / "first";
    const std::filesystem::path second = scratch / "second";
    for (const auto& spare : {first, second}) {
        // Two small backups outside the home folder, so they can only be found by being added by
        // hand.
        Fixtures::BackupBuilder backup(spare);
        backup.write();
    }
    library->addBackupFolder(first);
    settle();
    ASSERT_NE(library->store().source(entryIDOf(first)), nullptr);

    // Each path is given in a roundabout spelling: empty/../messages/ becomes messages, contacts/
    // loses its slash and second/. becomes second.
    library->setFolders(scratch / "empty/../messages/", scratch / "contacts/", {second / "."});
    settle();
    EXPECT_EQ(library->locations().messagesFolder, std::optional(scratch / "messages"));
    EXPECT_EQ(library->locations().addressBookFolder, std::optional(scratch / "contacts"));
    EXPECT_EQ(library->locations().extraBackupFolders, std::vector<std::filesystem::path>{second});
    std::set<std::string> ids;
    for (const SourceEntry& entry : library->sources())
        ids.insert(entry.id);
    // The chosen Messages folder does not exist, so there is no Mac source. The two backups under
    // the home folder are still found, and of the hand-added ones only the second remains: 2 + 1 =
    // 3 entries.
    EXPECT_EQ(ids, (std::set<std::string>{entryIDOf(folder->plainBackup),
                                          entryIDOf(folder->encryptedBackup), entryIDOf(second)}));

    library->setFolders(std::nullopt, std::nullopt, {});
    settle();
    // Compares the locations as a whole, so no trace of an earlier choice may remain in any of
    // them.
    EXPECT_EQ(library->locations(), LibraryLocations::underHome(folder->home));
    EXPECT_EQ(library->sources().size(), 3u);
    EXPECT_NE(library->store().source("mac"), nullptr);
}

// The conversation list is built again from the sources open now, without looking for sources.
TEST_F(LibraryHomeFolderTest, ReloadingConversationsReadsOnlyTheOpenSources) {
    refresh();
    ASSERT_NE(conversation("group:chat100"), nullptr);
    // A copy and not a reference, since it has to keep the list as it was for the comparison after
    // the reload.
    const std::vector<SourceEntry> listed = library->sources();
    // Taken out of the store directly, so the list of sources still shows the Mac while nothing is
    // open for it. A reload that looked for sources would open it again.
    library->store().remove("mac");

    std::vector<LibraryField> announced;
    // Set after the refresh, so the counts below concern the reload alone.
    library->setChangeObserver([&](LibraryField field) { announced.push_back(field); });
    bool done = false;
    library->reloadConversations([&] { done = true; });
    // Checked before any queue has run: loading is switched on by the call itself, not by the work
    // it posts.
    EXPECT_TRUE(library->isLoading());
    settle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(library->isLoading());
    EXPECT_EQ(conversation("group:chat100"), nullptr);
    ASSERT_NE(conversation("with:+15550001"), nullptr);
    EXPECT_EQ(conversation("with:+15550001")->sourceIDs,
              std::vector<std::string>{entryIDOf(folder->plainBackup)});
    // The sources are not looked for again.
    EXPECT_EQ(library->sources(), listed);
    EXPECT_EQ(library->store().source("mac"), nullptr);
    EXPECT_EQ(std::count(announced.begin(), announced.end(), LibraryField::sources), 0);
    EXPECT_EQ(std::count(announced.begin(), announced.end(), LibraryField::conversations), 1);
    for (const auto& source : library->store().openSources())
        EXPECT_EQ(source->leaseCount(), 0) << source->entryID;
}

} // namespace
} // namespace vellumark
