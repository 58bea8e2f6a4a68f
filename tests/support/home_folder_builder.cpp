// The home folder's databases are written with the same builders the readers' own tests use.
#include "tests/support/home_folder_builder.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "tests/support/address_book_builder.h"
#include "tests/support/backup_builder.h"
#include "tests/support/call_history_builder.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/chat_storage_builder.h"
#include "tests/support/whatsapp_export_fixture.h"

namespace vellumark::Fixtures {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-to-one chat with Alice under the given handle spelling.
struct AliceChat {
    // Held by reference, so the builder must outlive this object and must not be finished while
    // messages are still being added.
    ChatDBBuilder& builder;
    std::int64_t chat = 0;
    std::int64_t alice = 0;

    // The same spelling goes into the chat's guid, its identifier and the handle row. For
    // "555-0001" the guid is "iMessage;-;555-0001".
    AliceChat(ChatDBBuilder& b, const std::string& handle) : builder(b) {
        chat = builder.chat({{"guid", "iMessage;-;" + handle},
                             {"chat_identifier", handle},
                             {"style", 45},
                             {"service_name", "iMessage"}});
        alice = builder.handle(handle);
        builder.member(chat, alice);
    }
    // is_from_me is left out and so stays NULL; fromOwner sets it to 1.
    std::int64_t fromAlice(const char* guid, const char* text, int date) {
        return builder.message(
            {{"guid", guid}, {"text", text}, {"date", date}, {"handle_id", alice}}, chat);
    }
    // handle_id names Alice here too, as the other party of the chat, so the sender is told only
    // by is_from_me.
    std::int64_t fromOwner(const char* guid, const char* text, int date) {
        return builder.message({{"guid", guid},
                                {"text", text},
                                {"date", date},
                                {"is_from_me", 1},
                                {"handle_id", alice}},
                               chat);
    }
};

// SQLite writes to a file while a backup takes bytes, so the database passes through a scratch
// file. The fill function must not call finish, which runs here, nor startLog, which would leave
// its rows in a log that is not read.
std::string databaseBytes(const std::filesystem::path& scratchFile,
                          const std::function<void(ChatDBBuilder&)>& fill) {
    // A leftover file would already hold the tables, and creating them again would fail.
    std::filesystem::remove(scratchFile);
    {
        ChatDBBuilder builder(scratchFile);
        fill(builder);
        // Commits and closes before the read below, so the bytes hold the complete database.
        builder.finish();
    }
    std::string bytes = readAll(scratchFile);
    std::filesystem::remove(scratchFile);
    return bytes;
}

// WhatsApp's database with Alice's chat; each backup holds the messages of its own day.
std::string chatStorageBytes(const std::filesystem::path& scratchFile,
                             const std::vector<std::pair<std::string, std::string>>& messages) {
    // ChatStorageBuilder refuses an existing file, so a leftover must go first.
    std::filesystem::remove(scratchFile);
    {
        ChatStorageBuilder builder(scratchFile);
        // The first automatic key is 1, which is why the messages below can name chat session 1
        // directly.
        builder.chat({{"ZCONTACTJID", SQLiteCell::of("15550001@s.whatsapp.net")},
                      {"ZPARTNERNAME", SQLiteCell::of("Alice Example")}});
        // Dates follow list order: W1 gets 700000000, W2 700000001 and W3 700000002. As each call
        // starts from the same value, a message at the same place in two backups has the same
        // date.
        std::int64_t date = 700'000'000;
        for (const auto& [stanza, text] : messages) {
            builder.message({{"ZCHATSESSION", SQLiteCell::of(std::int64_t{1})},
                             {"ZMESSAGEDATE", SQLiteCell::of(date++)},
                             {"ZMESSAGETYPE", SQLiteCell::of(std::int64_t{0})},
                             {"ZISFROMME", SQLiteCell::of(std::int64_t{0})},
                             {"ZFROMJID", SQLiteCell::of("15550001@s.whatsapp.net")},
                             {"ZSTANZAID", SQLiteCell::of(stanza)},
                             {"ZTEXT", SQLiteCell::of(text)}});
        }
        builder.finish();
    }
    std::string bytes = readAll(scratchFile);
    std::filesystem::remove(scratchFile);
    return bytes;
}

// A backup without WhatsApp's database when `chatStorage` is empty.
void writeBackup(const std::filesystem::path& folder, const std::string& smsDB,
                 const std::string& chatStorage, bool encrypted, const std::string& deviceName) {
    // The device name, encryption and files are all set before the final write.
    BackupBuilder backup(folder);
    backup.deviceName = deviceName;
    if (encrypted) {
        BackupEncryption encryption;
        encryption.password = HomeFolder::backupPassword;
        backup.encryption = encryption;
    }
    backup.addFile("HomeDomain", "Library/SMS/sms.db", smsDB);
    if (!chatStorage.empty())
        backup.addFile("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite",
                       chatStorage);
    backup.write();
}

} // namespace

// Works out the paths first, then creates each folder before the file that goes into it, since
// neither SQLite nor an output stream creates folders.
HomeFolder::HomeFolder(std::filesystem::path homeFolder) : home(std::move(homeFolder)) {
    messagesFolder = home / "Library/Messages";
    chatDB = messagesFolder / "chat.db";
    attachmentFile = messagesFolder / "Attachments/ab/01/photo.jpg";
    backupRoot = home / "Library/Application Support/MobileSync/Backup";
    plainBackup = backupRoot / "00008101-000000000000001E";
    encryptedBackup = backupRoot / "00008101-000000000000002E";
    callHistory = home / "Library/Application Support/CallHistoryDB/CallHistory.storedata";
    addressBookFolder = home / "Library/Application Support/AddressBook";

    // This also creates the Messages folder, an ancestor, which the database below needs.
    std::filesystem::create_directories(attachmentFile.parent_path());
    // The text is 10 bytes long, matching total_bytes in writeMacDatabase. The temporary stream
    // closes at the end of the statement.
    std::ofstream(attachmentFile, std::ios::binary) << "JPEG-bytes";
    writeMacDatabase(chatDB, attachmentFile);

    std::filesystem::create_directories(callHistory.parent_path());
    // The first call is incoming, answered and 60 long; the second is outgoing and unanswered with
    // no duration. The first number has spaces and the second has none, so a reader meets both
    // spellings.
    CallHistoryBuilder()
        .call(1, 150.0, 60.0, false, true, "+1 555 0001")
        .call(2, 250.0, 0.0, true, false, "+15550002")
        .write(callHistory);

    std::filesystem::create_directories(addressBookFolder);
    // Without punctuation this number is 15550001, the same digits as the first call and as the
    // WhatsApp address in the backups. The second call's number belongs to no contact.
    AddressBookBuilder()
        .contact(1, SQLiteCell::of("Alice"), SQLiteCell::of("Example"))
        .phone(1, SQLiteCell::of("+1 (555) 000-1"))
        .write(AddressBookBuilder::mainDatabase(addressBookFolder));

    std::filesystem::create_directories(home / "Downloads");
    // The attachment named in the last chat line must match the name of the added file, or the
    // message would point to nothing in the archive.
    whatsAppExport = WhatsAppExportFixture{}
                         .add("_chat.txt", "31/01/2024, 10:00 - Alice Example: Hello on WhatsApp\n"
                                           "31/01/2024, 10:01 - Me: Hi from WhatsApp\n"
                                           "31/01/2024, 10:02 - Alice Example: " +
                                               attachedLine("IMG-20240131-WA0001.jpg") + "\n")
                         .add("IMG-20240131-WA0001.jpg", "JPEG-from-WhatsApp")
                         .writeZip(home / "Downloads", "WhatsApp Chat - Alice Example.zip");

    std::filesystem::create_directories(backupRoot);
    const std::filesystem::path scratchFile = home / "sms-scratch.db";
    // Both database arguments use the same scratch file, and C++ does not fix which is evaluated
    // first. That works because each function finishes with the file and removes it before
    // returning.
    writeBackup(plainBackup, plainBackupDatabase(scratchFile),
                chatStorageBytes(scratchFile, {{"W1", "WhatsApp one"}, {"W2", "WhatsApp two"}}),
                false, "Plain iPhone");
    // W1 and W2 repeat the plain backup's messages and W3 exists only here, so merging the two
    // backups should give three WhatsApp messages, not five.
    writeBackup(encryptedBackup, encryptedBackupDatabase(scratchFile),
                chatStorageBytes(
                    scratchFile,
                    {{"W1", "WhatsApp one"}, {"W2", "WhatsApp two"}, {"W3", "WhatsApp three"}}),
                true, "Locked iPhone");
}

// Two chats: Alice's with G1, G2 and G3, and a group with GG1. The file's folder must exist.
void HomeFolder::writeMacDatabase(const std::filesystem::path& file,
                                  const std::filesystem::path& attachmentPath) {
    ChatDBBuilder builder(file);
    AliceChat alice(builder, aliceHandle);
    alice.fromAlice("G1", "Hello", 100);
    alice.fromOwner("G2", "Hi Alice", 200);
    std::int64_t photo = alice.fromAlice("G3", "A photo", 300);
    // The inner call inserts the attachment and returns its id, which attach then joins to the
    // photo message.
    builder.attach(photo, builder.attachment({{"guid", "AT1"},
                                              {"filename", attachmentPath.string()},
                                              {"mime_type", "image/jpeg"},
                                              {"total_bytes", 10},
                                              {"transfer_name", "photo.jpg"}}));

    std::int64_t group = builder.chat({{"guid", "iMessage;+;chat100"},
                                       {"chat_identifier", "chat100"},
                                       {"display_name", "Weekend"},
                                       {"style", 43}});
    std::int64_t bob = builder.handle("bob@example.com");
    // Alice's existing handle row is reused, so one handle belongs to both chats.
    builder.member(group, alice.alice);
    builder.member(group, bob);
    // Date 120 falls between G1 at 100 and G2 at 200, so ordering by date mixes the two chats.
    builder.message({{"guid", "GG1"}, {"text", "Plans?"}, {"date", 120}, {"handle_id", bob}},
                    group);
    builder.finish();
}

// G1 and G2 repeat the Mac's messages, G3 is absent and G4 is new. Alice's handle has no country
// code here, so matching her chat to the others takes more than comparing text.
std::string HomeFolder::plainBackupDatabase(const std::filesystem::path& scratchFile) {
    return databaseBytes(scratchFile, [](ChatDBBuilder& builder) {
        AliceChat alice(builder, "555-0001");
        alice.fromAlice("G1", "Hello", 100);
        alice.fromOwner("G2", "Hi Alice", 200);
        alice.fromAlice("G4", "From the phone", 400);
    });
}

// G2 is shared with the Mac and the plain backup, G4 with the plain backup alone, and G5 appears
// nowhere else. G1 is absent.
std::string HomeFolder::encryptedBackupDatabase(const std::filesystem::path& scratchFile) {
    return databaseBytes(scratchFile, [](ChatDBBuilder& builder) {
        AliceChat alice(builder, aliceHandle);
        alice.fromOwner("G2", "Hi Alice", 200);
        alice.fromAlice("G4", "From the phone", 400);
        alice.fromAlice("G5", "Only in the encrypted backup", 500);
    });
}

// The caller supplies the contents of both Messages databases. Each function receives an open
// builder and must leave finish to this code.
MacAndPhoneHome::MacAndPhoneHome(std::filesystem::path homeFolder, const Fill& mac,
                                 const Fill& phone)
    : home(std::move(homeFolder)) {
    chatDB = home / "Library/Messages/chat.db";
    backup = home / "Library/Application Support/MobileSync/Backup/00008101-000000000000003E";
    // Creates the home folder as well, which the scratch file below needs.
    std::filesystem::create_directories(chatDB.parent_path());
    {
        ChatDBBuilder builder(chatDB);
        mac(builder);
        builder.finish();
    }
    // Only the parent is made here; the backup's own folder is left to the backup builder.
    std::filesystem::create_directories(backup.parent_path());
    writeBackup(backup, databaseBytes(home / "sms-scratch.db", phone), {}, false, "Test iPhone");
}

} // namespace vellumark::Fixtures
