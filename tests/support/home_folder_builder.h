// A home folder with the Mac's layout, built in code: Library/Messages/chat.db with an attachment,
// the Mac's address book and call history, and under the Finder backup folder a plain and an
// encrypted backup (a cheap key derivation) that hold the same person's chat, and a WhatsApp
// chat export with her. Each backup also holds WhatsApp's database with Alice's chat
// ("W1", "W2"; the encrypted one also "W3"). Alice (+1 555 0001)
// wrote to the owner from every source; each source also holds messages of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vellumark::Fixtures {

class ChatDBBuilder;

struct HomeFolder {
    static constexpr const char* backupPassword = "secret";
    static constexpr const char* aliceHandle = "+15550001";
    static constexpr const char* aliceName = "Alice Example";

    // Builds everything below `home`, which must not exist yet.
    explicit HomeFolder(std::filesystem::path home);

    std::filesystem::path home;
    std::filesystem::path messagesFolder;
    std::filesystem::path chatDB;
    std::filesystem::path attachmentFile;
    std::filesystem::path backupRoot;
    std::filesystem::path plainBackup;
    std::filesystem::path encryptedBackup;
    std::filesystem::path callHistory;
    std::filesystem::path addressBookFolder;
    // "Downloads/WhatsApp Chat - Alice Example.zip": Alice and the owner ("Me") on WhatsApp,
    // with one photo.
    std::filesystem::path whatsAppExport;

    // The Mac's chat.db: Alice's chat ("G1" "Hello", "G2" mine "Hi Alice", "G3" with a photo) and
    // a group chat with Alice and Bob.
    static void writeMacDatabase(const std::filesystem::path& file,
                                 const std::filesystem::path& attachmentPath);
    // sms.db of the plain backup: Alice as "555-0001", "G1", "G2" and "G4" "From the phone".
    static std::string plainBackupDatabase(const std::filesystem::path& scratchFile);
    // sms.db of the encrypted backup: "G2", "G4" and "G5" "Only in the encrypted backup".
    static std::string encryptedBackupDatabase(const std::filesystem::path& scratchFile);
};

// A home folder with two sources whose chats the test writes: the Mac's chat.db and one plain
// Finder backup's sms.db, each filled by its own function. No contacts, call history or
// WhatsApp chats.
struct MacAndPhoneHome {
    using Fill = std::function<void(ChatDBBuilder&)>;

    // Builds everything below `home`, which must not exist yet.
    MacAndPhoneHome(std::filesystem::path home, const Fill& mac, const Fill& phone);

    std::filesystem::path home;
    std::filesystem::path chatDB;
    std::filesystem::path backup;
};

} // namespace vellumark::Fixtures
