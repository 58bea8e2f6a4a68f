// Open sources: leases, retirement and closing (also under concurrent use), the ids of what they
// read, their read-issue sentences and their calls.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/library/library_reading.h"
#include "core/library/source_opening.h"
#include "core/model/handle_identity.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/home_folder_builder.h"

namespace vellumark {
namespace {

using fixtures::HomeFolder;

class OpenSourceTest : public fixtures::PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        folder = std::make_unique<HomeFolder>(scratch / "home");
        locations = LibraryLocations::underHome(folder->home);
    }

    std::shared_ptr<OpenSource> openMac(const std::string& id = "mac") {
        DiscoveryResult found = SourceDiscovery::discoverSources(locations);
        EXPECT_FALSE(found.sources.empty());
        DiscoveredSource mac = found.sources.front();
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
    EXPECT_EQ(store.add(duplicate), first);
    EXPECT_TRUE(duplicate->isClosed());
    EXPECT_FALSE(first->isClosed());

    ASSERT_TRUE(first->lease());
    ASSERT_TRUE(first->lease());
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
    store.remove("mac");

    auto second = store.add(openMac());
    ASSERT_TRUE(second->lease());
    store.closeAllSources();
    EXPECT_TRUE(store.openSources().empty());
    EXPECT_TRUE(second->isClosed());
    second->close();
}

TEST_F(OpenSourceTest, LeaseAgainstRemoveNeverReadsAClosedSource) {
    for (int round = 0; round < 20; ++round) {
        OpenSourceStore store;
        store.add(openMac());
        std::atomic<bool> readAfterClose = false;
        std::atomic<bool> go = false;
        std::vector<std::jthread> readers;
        for (int r = 0; r < 4; ++r) {
            readers.emplace_back([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < 50; ++i) {
                    auto source = store.source("mac");
                    if (!source || !source->lease())
                        continue;
                    if (source->isClosed())
                        readAfterClose = true;
                    auto chat = source->readChat("iMessage;-;+15550001", std::nullopt);
                    if (!chat)
                        readAfterClose = true;
                    source->releaseLease();
                }
            });
        }
        go = true;
        store.remove("mac");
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
        EXPECT_EQ(message.mergedIDs, std::vector<std::string>{message.id});
        EXPECT_EQ(message.evidenceID, "guid:" + *message.guid);
        for (const Attachment& attachment : message.attachments)
            EXPECT_EQ(attachment.sourceEntryID, "mac");
    }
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
    source->close();
    auto closed = source->readCallHistory(std::nullopt);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, LibraryError::Kind::sourceNotFound);

    // A relocated Messages folder never reads this Mac's call history.
    locations.messagesFolder = folder->messagesFolder;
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
        if (!backup.backup)
            continue;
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
    OpenSource::Parts parts;
    parts.entryID = "mac";
    parts.source = mac->source;
    parts.contactNames = [](const std::string& handle) {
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
    std::vector<Message> messages = {message("+1 555 0001"), message("tel:+15550001"),
                                     message("+15550002"), message("+15550001", true)};
    auto notes = LibraryReading::ambiguityNotes({{source, "c"}, {source, "d"}}, messages, {});
    EXPECT_EQ(notes, std::vector<std::string>{"Messages on this Mac: " +
                                              LibraryText::ambiguousContactNote("+1 555 0001", {"Ann", "Anne"}) +
                                              "."});
    // Without a contact lookup there is nothing to say.
    EXPECT_TRUE(LibraryReading::ambiguityNotes({{mac, "c"}}, messages, {}).empty());
}

} // namespace
} // namespace vellumark
