// The default locations follow the Mac's layout under the user's home folder.
#include "core/library/library_locations.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace vellumark {
namespace {

// Tries HOME, then the user's password entry, then "/", so the result is never empty unless the
// entry itself holds an empty folder. An empty HOME counts as unset; taken as it is, it would make
// the default folders relative to the working directory. Returning a path copies the text, so
// nothing points into getpwuid's shared buffer.
std::filesystem::path currentHome() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

} // namespace

LibraryLocations::LibraryLocations() : LibraryLocations(underHome(currentHome())) {}

// Parameters carry the members' names: outside the parentheses the name means the member, inside
// it means the parameter being moved from.
LibraryLocations::LibraryLocations(std::filesystem::path homeDirectory,
                                   std::filesystem::path backupRoot,
                                   std::vector<std::filesystem::path> extraBackupFolders,
                                   std::optional<std::filesystem::path> messagesFolder,
                                   std::optional<std::filesystem::path> addressBookFolder,
                                   std::optional<std::string> messagesLabel)
    : homeDirectory(std::move(homeDirectory)), backupRoot(std::move(backupRoot)),
      extraBackupFolders(std::move(extraBackupFolders)), messagesFolder(std::move(messagesFolder)),
      addressBookFolder(std::move(addressBookFolder)), messagesLabel(std::move(messagesLabel)) {}

// The three empty optionals leave the Messages and contacts folders to be derived from the home
// folder on each call, and the label unset.
LibraryLocations LibraryLocations::underHome(const std::filesystem::path& home) {
    return LibraryLocations(home, home / "Library/Application Support/MobileSync/Backup", {},
                            std::nullopt, std::nullopt, std::nullopt);
}

// Only presence is tested, so a replacement set to an empty path is still used.
std::filesystem::path LibraryLocations::resolvedMessagesFolder() const {
    return messagesFolder ? *messagesFolder : homeDirectory / "Library/Messages";
}

std::filesystem::path LibraryLocations::resolvedAddressBookFolder() const {
    return addressBookFolder ? *addressBookFolder
                             : homeDirectory / "Library/Application Support/AddressBook";
}

std::filesystem::path LibraryLocations::messagesDatabaseURL() const {
    return resolvedMessagesFolder() / "chat.db";
}

// Works on the text alone without touching the disk, so symbolic links stay unresolved and a
// relative path stays relative. "/a/b/../c//" normalizes to "/a/c/" and then loses its last
// separator, giving "/a/c".
std::filesystem::path LibraryLocations::standardized(const std::filesystem::path& url) {
    std::string text = url.lexically_normal().string();
    // Stopping at one character keeps the root "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
}

} // namespace vellumark
