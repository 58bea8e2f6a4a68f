// WhatsApp's chat database read the way an opened backup hands it over: extracted from a plain
// or an encrypted backup into a private working copy, with media availability answered by the
// backup's file index.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/backup/iphone_backup.h"
#include "core/base/secure_bytes.h"

#include "tests/core/whatsapp/chat_store_fixture.h"
#include "tests/support/backup_builder.h"

namespace vellumark {
namespace {

using Fixtures::baseSeconds;
using Fixtures::cell;

// Builds a small chat database, packs it into a synthetic iPhone backup and reads it back through
// the store, once from a plain and once from an encrypted backup. The fixture supplies the
// database as bytes, and the test adds them to the backup beside the media entries. It then opens
// the backup, extracts the database and hands that copy to the store with a callback that asks the
// backup about each media path. The owner, the single chat and its three attachments must come out
// the same in both runs.
constexpr std::string_view whatsAppDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";

// The bool parameter is true for the encrypted run. It decides both how the backup is written and
// whether a password is passed on opening, so the two have to follow the same value.
class WhatsAppChatStoreBackupTest : public Fixtures::ChatStoreTest,
                                    public ::testing::WithParamInterface<bool> {
protected:
    bool encrypted() const { return GetParam(); }

    // The database's bytes, built outside the private storage like any file on a phone.
    std::string chatStorageBytes() {
        std::filesystem::path path = scratch / "phone" / "ChatStorage.sqlite";
        {
            // The inner scope destroys the builder before the file is read back, so the stream
            // below does not read a database that is still being written.
            Fixtures::ChatStorageBuilder b(path);
            b.chat({{"ZCONTACTJID", cell("15550000001@s.whatsapp.net")},
                    {"ZPARTNERNAME", cell("Ann")}});
            // This path starts with a slash and the next one does not. Both must end up under
            // "Message/", so "/Media/a.jpg" becomes "Message/Media/a.jpg" without a doubled slash.
            b.messageWithMedia({{"ZCHATSESSION", cell(1)},
                                {"ZMESSAGEDATE", cell(baseSeconds)},
                                {"ZMESSAGETYPE", cell(1)},
                                {"ZISFROMME", cell(0)},
                                {"ZTOJID", cell("15550001111@s.whatsapp.net")}},
                               {{"ZMEDIALOCALPATH", cell("/Media/a.jpg")}});
            b.messageWithMedia({{"ZCHATSESSION", cell(1)},
                                {"ZMESSAGEDATE", cell(baseSeconds + 1)},
                                {"ZMESSAGETYPE", cell(1)},
                                {"ZISFROMME", cell(0)},
                                {"ZTOJID", cell("15550001111@s.whatsapp.net")}},
                               {{"ZMEDIALOCALPATH", cell("Media/b.jpg")}});
            // No recipient is given here, so the owner has to come from the two incoming messages
            // before it.
            b.messageWithMedia({{"ZCHATSESSION", cell(1)},
                                {"ZMESSAGEDATE", cell(baseSeconds + 2)},
                                {"ZMESSAGETYPE", cell(1)}},
                               {{"ZMEDIALOCALPATH", cell("Media/missing.jpg")}});
        }
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_P(WhatsAppChatStoreBackupTest, ReadsTheDatabaseOfAnOpenedBackup) {
    Fixtures::BackupBuilder builder(scratch / "backup");
    if (encrypted())
        builder.encryption = Fixtures::BackupEncryption{};
    builder.addFile(std::string(whatsAppDomain), "ChatStorage.sqlite", chatStorageBytes());
    // The index lists media under "Message/", a prefix the database paths lack. The store has to
    // add it before it asks the callback.
    builder.addFile(std::string(whatsAppDomain), "Message/Media/a.jpg", "jpeg bytes");
    // Listed in the index, but the backup holds no data for it.
    builder.addFile(std::string(whatsAppDomain), "Message/Media/b.jpg", "never stored").storeData =
        false;
    builder.write();

    SecureBytes password = SecureBytes::fromText("secret");
    // A plain backup is opened with a null password. The password object is a local that outlives
    // the call, so the pointer stays valid throughout.
    auto backup = IPhoneBackup::open(builder.folder, encrypted() ? &password : nullptr);
    ASSERT_TRUE(backup) << description(backup.error());
    auto copy = (*backup)->extractFile(whatsAppDomain, "ChatStorage.sqlite");
    ASSERT_TRUE(copy) << description(copy.error());

    // The callback holds the backup weakly, so the store does not keep it alive. Once the backup
    // is gone, lock() gives null and the media counts as unavailable.
    std::weak_ptr<IPhoneBackup> weakBackup = *backup;
    auto mediaAvailable = [weakBackup](std::string_view relativePath) {
        auto opened = weakBackup.lock();
        return opened && opened->fileIsAvailable(whatsAppDomain, relativePath);
    };
    auto store = WhatsAppChatStore::init(*copy, Fixtures::backupInfo(), mediaAvailable);
    ASSERT_TRUE(store) << description(store.error());
    // The store works on the extracted copy itself and makes no further one.
    EXPECT_EQ((*store)->databaseURL(), *copy);
    EXPECT_EQ((*store)->ownerHandle(), "+15550001111");

    auto listed = (*store)->conversations();
    ASSERT_TRUE(listed) << description(listed.error());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().title, "Ann");
    EXPECT_EQ(listed->front().messageCount, 3);

    auto contents = (*store)->chatContents(listed->front().id, std::nullopt, std::nullopt);
    ASSERT_TRUE(contents) << description(contents.error());
    std::vector<std::pair<std::string, bool>> media;
    for (const Message& message : contents->messages) {
        ASSERT_EQ(message.attachments.size(), 1u);
        media.emplace_back(*message.attachments.front().storedPath,
                           message.attachments.front().isAvailable);
    }
    // The two false entries have different causes: b.jpg is indexed without data, while
    // missing.jpg has no index entry at all. The stored path is reported in both cases.
    EXPECT_EQ(media,
              (std::vector<std::pair<std::string, bool>>{{"Message/Media/a.jpg", true},
                                                         {"Message/Media/b.jpg", false},
                                                         {"Message/Media/missing.jpg", false}}));

    (*store)->close();
    (*backup)->close();
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, WhatsAppChatStoreBackupTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "encrypted" : "plain";
                         });

} // namespace
} // namespace vellumark
