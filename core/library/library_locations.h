// Where the library looks for sources: the home folder, the Finder backup folder, the folders the
// user added, and optional replacements for the Messages and contacts folders and the Mac's title.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumark {

struct LibraryLocations {
    std::filesystem::path homeDirectory;
    std::filesystem::path backupRoot;
    std::vector<std::filesystem::path> extraBackupFolders;
    std::optional<std::filesystem::path> messagesFolder;
    std::optional<std::filesystem::path> addressBookFolder;
    std::optional<std::string> messagesLabel;

    // The current user's home folder and the Finder backup folder under it.
    LibraryLocations();
    LibraryLocations(std::filesystem::path homeDirectory, std::filesystem::path backupRoot,
                     std::vector<std::filesystem::path> extraBackupFolders,
                     std::optional<std::filesystem::path> messagesFolder,
                     std::optional<std::filesystem::path> addressBookFolder,
                     std::optional<std::string> messagesLabel);
    // The defaults under another home folder.
    static LibraryLocations underHome(const std::filesystem::path& home);

    std::filesystem::path resolvedMessagesFolder() const;
    std::filesystem::path resolvedAddressBookFolder() const;
    // "chat.db" directly inside the resolved Messages folder.
    std::filesystem::path messagesDatabaseURL() const;

    // Redundant separators, "." and ".." components and a trailing separator removed; two folders
    // are the same when these forms are equal as strings.
    static std::filesystem::path standardized(const std::filesystem::path& url);

    friend bool operator==(const LibraryLocations&, const LibraryLocations&) = default;
};

} // namespace vellumark
