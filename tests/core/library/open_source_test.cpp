// Open sources: leases, retirement and closing (also under concurrent use), the ids of what they
// read, their read-issue sentences and their calls.
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "core/library/conversation_index.h"
#include "core/library/library_reading.h"
#include "core/library/source_opening.h"
#include "core/library/whatsapp_library.h"
#include "core/model/handle_identity.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/backup_builder.h"
#include "tests/support/call_history_builder.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/chat_storage_builder.h"
#include "tests/support/home_folder_builder.h"

namespace vellumark {
namespace {

using Fixtures::HomeFolder;

// Fixture that builds a home folder with Mac data and backups and keeps the locations derived from
// it. The tests go from discovery to opening and then use the open source directly. The locations
// are a member so that a test can change them before its next openMac().
class OpenSourceTest : public Fixtures::PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        folder = std::make_unique<HomeFolder>(scratch / "home");
        locations = LibraryLocations::underHome(folder->home);
    }

    std::shared_ptr<OpenSource> openMac(const std::string& id = "mac") {
        // Discovery runs again on each call, so a changed locations member takes effect and each
        // result is a separate open source, even for the same id.
        DiscoveryResult found = SourceDiscovery::discoverSources(locations);
        EXPECT_FALSE(found.sources.empty());
        // The Mac's own source is expected at the front of the discovered list.
        DiscoveredSource mac = found.sources.front();
        // The id is replaced before opening because the opened source puts it in front of the ids
        // it reads.
        mac.entry.id = id;
        auto opened = SourceOpening::openMacSource(mac, folder->home, locations);
        EXPECT_TRUE(opened.has_value()) << description(opened.error());
        return opened ? *opened : nullptr;
    }

    std::unique_ptr<HomeFolder> folder;
    LibraryLocations locations;
};

TEST_F(OpenSourceTest, LeasesRetirementAndClosing) {
    OpenSourceStore store;
    auto first = store.add(openMac());
    auto duplicate = openMac();
    // Adding a second source under the same id keeps the first and returns it. The newcomer is
    // closed, so the caller must go on with the returned pointer and not with the one it passed
    // in.
    EXPECT_EQ(store.add(duplicate), first);
    EXPECT_TRUE(duplicate->isClosed());
    EXPECT_FALSE(first->isClosed());

    // Two leases are taken so that the two releases below can show that the source closes on the
    // last one and not on the first.
    ASSERT_TRUE(first->lease());
    ASSERT_TRUE(first->lease());
    // Removal has two stages. The store forgets the source at once, but the source stays open for
    // those who hold a lease.
    store.remove("mac");
    EXPECT_EQ(store.source("mac"), nullptr);
    EXPECT_FALSE(first->isClosed());
    // A retired source takes no new lease, so nothing can start reading it before it closes.
    EXPECT_FALSE(first->lease());
    first->releaseLease();
    EXPECT_FALSE(first->isClosed());
    first->releaseLease();
    EXPECT_TRUE(first->isClosed());
    EXPECT_FALSE(first->lease());
    // The id is no longer in the store, and removing it again must be harmless.
    store.remove("mac");

    // After removal the same id can be used again. The new source is not blocked by the retired
    // one.
    auto second = store.add(openMac());
    ASSERT_TRUE(second->lease());
    // Unlike remove(), this does not wait for leases: the source closes although one is still
    // held.
    store.closeAllSources();
    EXPECT_TRUE(store.openSources().empty());
    EXPECT_TRUE(second->isClosed());
    // Closing a source that is already closed must do nothing.
    second->close();
}

// Races four readers against one removal. A reader that gets a lease must be able to finish its
// read, whenever the removal happens. One that comes too late must be turned away before it reads.
TEST_F(OpenSourceTest, LeaseAgainstRemoveNeverReadsAClosedSource) {
    for (int round = 0; round < 20; ++round) {
        // Each round needs a fresh store and source, because a removal can be raced once per
        // source.
        OpenSourceStore store;
        store.add(openMac());
        std::atomic<bool> readAfterClose = false;
        std::atomic<bool> go = false;
        std::vector<std::jthread> readers;
        for (int r = 0; r < 4; ++r) {
            readers.emplace_back([&] {
                // The readers spin until the flag is set, so that they start close to the moment
                // of the removal instead of one after another as the threads are created.
                while (!go.load()) {
                }
                for (int i = 0; i < 50; ++i) {
                    // The removal can fall between finding the source and leasing it. A found
                    // pointer therefore proves nothing, and the lease must be checked too. Both
                    // refusals are normal here and are skipped.
                    auto source = store.source("mac");
                    if (!source || !source->lease())
                        continue;
                    if (source->isClosed())
                        readAfterClose = true;
                    // A failed read under a lease counts as the same fault as seeing the source
                    // closed, because the chat exists and the lease should keep its database open.
                    auto chat = source->readChat("iMessage;-;+15550001", std::nullopt);
                    if (!chat)
                        readAfterClose = true;
                    // If the source was removed in the meantime, this release may be the last one
                    // and so the one that closes it.
                    source->releaseLease();
                }
            });
        }
        go = true;
        store.remove("mac");
        // Destroying the jthreads joins them. This must come before the flag is checked, and
        // before the store and the atomics they refer to go out of scope.
        readers.clear();
        EXPECT_FALSE(readAfterClose) << "round " << round;
    }
}

TEST_F(OpenSourceTest, ReadChatRewritesIdsForItsEntry) {
    auto source = openMac("mac");
    auto chat = source->readChat("iMessage;-;+15550001", std::nullopt);
    ASSERT_TRUE(chat.has_value()) << description(chat.error());
    ASSERT_EQ(chat->messages.size(), 3u);
    for (const Message& message : chat->messages) {
        EXPECT_TRUE(message.id.starts_with("mac:")) << message.id;
        // The list of merged ids must follow the rewrite as well. An old id left in it would no
        // longer match the message.
        EXPECT_EQ(message.mergedIDs(), std::vector<std::string>{message.id});
        // The evidence id comes from the message's guid and not from the rewritten id, so it does
        // not contain the entry's prefix.
        EXPECT_EQ(message.evidenceID(), "guid:" + *message.guid);
        for (const Attachment& attachment : message.attachments)
            EXPECT_EQ(attachment.sourceEntryID, "mac");
    }
    // Everything up to the first colon is replaced and later colons are kept: "a:b:c" loses "a:"
    // and becomes "mac:b:c". An id without a colon gets the prefix in front, and an empty one
    // becomes the prefix alone.
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"12", "mac:12"}, {"x:12", "mac:12"}, {"a:b:c", "mac:b:c"}, {"", "mac:"}};
    for (const auto& [old, rewritten] : ids)
        EXPECT_EQ(source->rewrittenID(old), rewritten) << old;
}

TEST_F(OpenSourceTest, CallsFromTheMacCallHistory) {
    auto source = openMac();
    ASSERT_TRUE(source->callHistoryURL);
    auto calls = source->readCallHistory(std::nullopt);
    ASSERT_TRUE(calls.has_value()) << description(calls.error());
    EXPECT_EQ(calls->calls.size(), 2u);
    // A closed source answers with an error. The relocated source below has no call history but is
    // open, so it answers with success and an empty list.
    source->close();
    auto closed = source->readCallHistory(std::nullopt);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, LibraryError::Kind::sourceNotFound);

    // A relocated Messages folder never reads this Mac's call history.
    locations.messagesFolder = folder->messagesFolder;
    // The relocation is set on the fixture's locations, and openMac() picks it up by discovering
    // again.
    auto relocated = openMac();
    EXPECT_FALSE(relocated->callHistoryURL);
    auto none = relocated->readCallHistory(std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->calls.empty());
}

TEST_F(OpenSourceTest, MacSourceDescriptionClaimsNoHostDevice) {
    auto source = openMac();
    const SourceInfo& info = source->source->info();
    EXPECT_EQ(info.kind, SourceKind::macMessages);
    EXPECT_EQ(info.label, "Messages on this Mac");
    EXPECT_FALSE(info.deviceName);
    EXPECT_FALSE(info.systemVersion);
    EXPECT_TRUE(source->contactLookup);
    EXPECT_EQ(source->contactLookup(HomeFolder::aliceHandle), HomeFolder::aliceName);
}

TEST_F(OpenSourceTest, BackupsOpenWithAndWithoutPassword) {
    DiscoveryResult found = SourceDiscovery::discoverSources(locations);
    ASSERT_EQ(found.sources.size(), 3u);
    for (const DiscoveredSource& backup : found.sources) {
        // The Mac source has no backup record and is passed over. The rest are opened by the same
        // call, whether encrypted or not.
        if (!backup.backup)
            continue;
        // Each backup is first tried without a password. For an encrypted one this must give the
        // kind that asks for a password, not one that calls the backup unreadable.
        auto withoutPassword = SourceOpening::openBackupSource(backup, *backup.backup, nullptr);
        if (backup.backup->isEncrypted) {
            ASSERT_FALSE(withoutPassword.has_value());
            EXPECT_EQ(withoutPassword.error().kind, LibraryError::Kind::passwordRequired);
            std::string text = HomeFolder::backupPassword;
            SecureBytes password(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            auto opened = SourceOpening::openBackupSource(backup, *backup.backup, &password);
            ASSERT_TRUE(opened.has_value()) << description(opened.error());
            EXPECT_EQ((*opened)->source->info().label, "iPhone backup (encrypted)");
            auto fingerprints = (*opened)->fingerprints();
            ASSERT_TRUE(fingerprints.has_value());
            // One fingerprint is for the manifest and one for the decrypted Messages database. The
            // second also names the stored path, which ties the decrypted copy to its file in the
            // backup.
            ASSERT_EQ(fingerprints->size(), 2u);
            EXPECT_EQ((*fingerprints)[0].fileName, "Manifest.db");
            EXPECT_TRUE((*fingerprints)[1].isDecryptedCopy);
            EXPECT_TRUE((*fingerprints)[1].storedPath);
            continue;
        }
        ASSERT_TRUE(withoutPassword.has_value()) << description(withoutPassword.error());
        auto source = *withoutPassword;
        EXPECT_EQ(source->source->info().label, "iPhone backup");
        EXPECT_TRUE(source->warnings.empty());
        // WhatsApp's database of the same backup is found in the first app-group domain.
        EXPECT_TRUE(source->whatsApp);
        EXPECT_EQ(source->whatsAppDomain, SourceOpening::whatsAppDomains[0]);
        EXPECT_FALSE(source->whatsAppProblem);
        EXPECT_EQ(source->whatsApp->info().label, "WhatsApp in iPhone backup");
        EXPECT_TRUE(source->isUsable());
    }
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

TEST_F(OpenSourceTest, AmbiguousContactsGiveOneNotePerHandleAndSource) {
    auto mac = openMac();
    // A second source is put together by hand around the Mac's reader, so that the contact names
    // can be chosen freely while the label stays "Messages on this Mac".
    OpenSource::Parts parts;
    parts.entryID = "mac";
    parts.source = mac->source;
    parts.contactNames = [](const std::string& handle) {
        // The names depend on the canonical handle, so each spelling of this number gets the same
        // two names.
        if (HandleIdentity::canonical(handle) == "+15550001")
            return std::vector<std::string>{"Ann", "Anne"};
        return std::vector<std::string>{"Bob"};
    };
    auto source = std::make_shared<OpenSource>(std::move(parts));
    auto message = [](std::string handle, bool fromMe = false) {
        Message::Init init;
        init.id = handle;
        init.sender = Participant{std::move(handle), std::nullopt, fromMe};
        init.isFromMe = fromMe;
        return Message(std::move(init));
    };
    // The first two are spellings of one number and give one note, worded with the spelling met
    // first. The third has a single name, so it is not ambiguous. The last is the user's own
    // message and adds nothing.
    std::vector<Message> messages = {message("+1 555 0001"), message("tel:+15550001"),
                                     message("+15550002"), message("+15550001", true)};
    // Two chats of the same source are passed in, and the note must still appear once and not once
    // per chat.
    auto notes = LibraryReading::ambiguityNotes({{source, "c"}, {source, "d"}}, messages, {});
    EXPECT_EQ(notes, std::vector<std::string>{
                         "Messages on this Mac: " +
                         LibraryText::ambiguousContactNote("+1 555 0001", {"Ann", "Anne"}) + "."});
    // Without a contact lookup there is nothing to say.
    EXPECT_TRUE(LibraryReading::ambiguityNotes({{mac, "c"}}, messages, {}).empty());
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

TEST(SourceReadIssuesTest, EachReaderNoteStartsWithACapitalAndEndsWithAFullStop) {
    // Capitals go beyond ASCII: "é" becomes "É" and "đ" becomes "Đ". "ß" has no single capital
    // here and grows to "Ss". A digit stays as it is, and an empty note still gets its full stop.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"some rows could not be read", "Some rows could not be read."},
        {"\u00e9t\u00e9 2023: 3 rows unreadable", "\u00c9t\u00e9 2023: 3 rows unreadable."},
        {"\u00df-rows", "Ss-rows."},
        {"\u0111\u00e1nh d\u1ea5u", "\u0110\u00e1nh d\u1ea5u."},
        {"Already capital", "Already capital."},
        {"3 rows", "3 rows."},
        {"", "."},
    };
    for (const auto& [note, expected] : cases) {
        OpenSource source(OpenSource::Parts{});
        // The issues are set directly on a source built from empty parts, so no database is
        // needed.
        source.cachedReadIssues = {note};
        EXPECT_EQ(sourceReadIssues(source), std::vector<std::string>{expected}) << note;
    }
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

std::string fileBytes(const std::filesystem::path& file) {
    // Binary mode keeps the database bytes exact. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A backup's other parts are read even when its Messages database is missing or is not one;
// a damaged database still fails the backup.
TEST_F(OpenSourceTest, ABackupWithoutAMessagesDatabaseOpensWithWhatIsReadable) {
    const std::filesystem::path work = scratch / "parts";
    std::filesystem::create_directories(work);
    {
        // The inner scope ends the builder's life before the cases below read the finished file's
        // bytes.
        Fixtures::ChatStorageBuilder chats(work / "ChatStorage.sqlite");
        chats.chat({{"ZCONTACTJID", Fixtures::SQLiteCell::of("15550009@s.whatsapp.net")},
                    {"ZPARTNERNAME", Fixtures::SQLiteCell::of("Carol")}});
        chats.message({{"ZCHATSESSION", Fixtures::SQLiteCell::of(std::int64_t{1})},
                       {"ZMESSAGEDATE", Fixtures::SQLiteCell::of(std::int64_t{700'000'000})},
                       {"ZMESSAGETYPE", Fixtures::SQLiteCell::of(std::int64_t{0})},
                       {"ZISFROMME", Fixtures::SQLiteCell::of(std::int64_t{0})},
                       {"ZFROMJID", Fixtures::SQLiteCell::of("15550009@s.whatsapp.net")},
                       {"ZSTANZAID", Fixtures::SQLiteCell::of("S1")},
                       {"ZTEXT", Fixtures::SQLiteCell::of("Still here")}});
        chats.finish();
    }
    Fixtures::CallHistoryBuilder()
        .call(1, 150.0, 60.0, false, true, "+15550009")
        .write(work / "calls");
    {
        // This is a real database that lacks exactly the two tables named here, and the expected
        // sentence lists them in this order. It stands between a missing file and a damaged one.
        Fixtures::ChatDBBuilder noChats(
            work / "no-chats.db",
            Fixtures::ChatDBSchema{{"chat", "chat_message_join"}, {}, {}, false});
        noChats.finish();
    }

    struct Case {
        std::string name;
        std::optional<std::string> smsDB;
        bool storeData;
        // No problem text means that opening must fail altogether. Otherwise the backup opens, and
        // this is the exact reason it gives for the missing messages.
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases = {
        {"no sms.db", std::nullopt, true, "the backup has no Messages database (sms.db)"},
        {"sms.db listed without data", "x", false,
         "the backup has no data for its Messages database (sms.db)"},
        {"sms.db without the chat tables", fileBytes(work / "no-chats.db"), true,
         "sms.db is not a Messages database (the table(s) chat, chat_message_join are missing)"},
        {"damaged sms.db", std::string(4096, 'x'), true, std::nullopt},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // Each case has its own home, so discovery finds exactly one backup and nothing left by an
        // earlier case.
        const std::filesystem::path home = scratch / ("home-" + std::to_string(n));
        Fixtures::BackupBuilder backup(home /
                                       "Library/Application Support/MobileSync/Backup/00008101-1");
        // Without a value the file is not listed in the backup at all. With storeData false it is
        // listed but has no stored content, so the "x" of that case is not there to be read.
        if (c.smsDB)
            backup.addFile("HomeDomain", "Library/SMS/sms.db", *c.smsDB).storeData = c.storeData;
        // Calls and WhatsApp chats are the same in each case, so any difference in the result
        // comes from sms.db.
        backup.addFile("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata",
                       fileBytes(work / "calls"));
        backup.addFile(std::string(SourceOpening::whatsAppDomains[0]), "ChatStorage.sqlite",
                       fileBytes(work / "ChatStorage.sqlite"));
        backup.write();

        DiscoveryResult found = SourceDiscovery::discoverSources(LibraryLocations::underHome(home));
        ASSERT_EQ(found.sources.size(), 1u);
        ASSERT_TRUE(found.sources[0].backup);
        auto opened =
            SourceOpening::openBackupSource(found.sources[0], *found.sources[0].backup, nullptr);
        if (!c.problem) {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().kind, LibraryError::Kind::backupUnreadable);
            continue;
        }
        ASSERT_TRUE(opened.has_value()) << description(opened.error());
        const auto& source = *opened;
        // There is no Messages reader, so label and device name are asked from the open source
        // itself, which can answer without one.
        EXPECT_FALSE(source->source);
        EXPECT_EQ(source->messagesProblem, c.problem);
        EXPECT_EQ(source->info().label, "iPhone backup");
        EXPECT_EQ(source->info().deviceName, "Test iPhone");
        EXPECT_TRUE(source->isUsable());
        EXPECT_EQ(sourceReadIssues(*source),
                  std::vector<std::string>{
                      "Messages in this backup could not be read: " + *c.problem + "."});

        auto calls = source->readCallHistory(std::nullopt);
        ASSERT_TRUE(calls.has_value()) << description(calls.error());
        EXPECT_EQ(calls->calls.size(), 1u);
        ASSERT_TRUE(source->whatsApp);
        std::vector<std::shared_ptr<OpenSource>> sources = {source};
        ConversationIndex index = ConversationIndexing::buildConversationIndex(sources);
        EXPECT_TRUE(index.conversations.empty());
        // The missing database is told once, as a read issue of the source. The index must stay
        // empty without adding a problem of its own.
        EXPECT_TRUE(index.problems.empty());
        ConversationIndex whatsApp = WhatsAppLibrary::indexBackupChats(sources, {});
        EXPECT_EQ(whatsApp.conversations.size(), 1u);
        auto fingerprints = source->fingerprints();
        ASSERT_TRUE(fingerprints.has_value());
        // Without a Messages database the manifest is the one file left to fingerprint.
        ASSERT_EQ(fingerprints->size(), 1u);
        EXPECT_EQ((*fingerprints)[0].fileName, "Manifest.db");
        // The source is open, but a chat can't be read without a Messages database, and this must
        // come back as an error.
        EXPECT_FALSE(source->readChat("any", std::nullopt).has_value());
        source->close();
    }
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

TEST(UnifyHandlesTest, EveryCopyOfAPersonShowsOneHandleAndTheNameAnySourceGives) {
    OpenSource::Parts parts;
    // No reader is set. The owner's handle and the contact lookup are enough for unifying handles.
    parts.entryID = "backup-1";
    parts.info.ownerHandle = "+15550100";
    parts.contactLookup = [](const std::string& handle) -> std::optional<std::string> {
        if (HandleIdentity::canonical(handle) == "+15550002")
            return "Bea From Contacts";
        return std::nullopt;
    };
    auto source = std::make_shared<OpenSource>(std::move(parts));
    auto message = [](std::string handle, std::optional<std::string> name, bool fromMe = false) {
        Message::Init init;
        init.id = handle;
        init.sender = Participant{std::move(handle), std::move(name), fromMe};
        init.isFromMe = fromMe;
        return Message(std::move(init));
    };
    struct Case {
        std::string name;
        std::vector<Message> messages;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"a name carried by one copy",
         {message("555-0001", std::nullopt), message("+1 (555) 000-1", std::nullopt),
          message("+15550001", "Alice Example")},
         {"Alice Example (+15550001)", "Alice Example (+15550001)", "Alice Example (+15550001)"}},
        {"a name only in a member source's contacts",
         {message("555-0002", std::nullopt), message("tel:+15550002", std::nullopt)},
         {"Bea From Contacts (+15550002)", "Bea From Contacts (+15550002)"}},
        {"an address in two spellings",
         {message("Cy@Example.com", std::nullopt), message("cy@example.com", "Cy")},
         {"Cy (Cy@Example.com)", "Cy (Cy@Example.com)"}},
        {"the owner's own messages are left as they are",
         {message("me@example.com", std::nullopt, true), message("Me", std::nullopt, true)},
         {"Me (me@example.com)", "Me"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The messages are changed in place, so the case's constant list is copied first.
        std::vector<Message> messages = c.messages;
        std::vector<ConversationEvent> events;
        std::vector<ConversationEvent> earlier;
        LibraryReading::unifyHandles({{source, "chat"}}, messages, events, earlier);
        std::vector<std::string> labels;
        for (const Message& m : messages)
            labels.push_back(m.sender.displayLabel());
        // The label joins name and handle, so one comparison checks both for every message and in
        // order.
        EXPECT_EQ(labels, c.labels);
    }
}

} // namespace
} // namespace vellumark
