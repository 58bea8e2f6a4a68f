// Which sources exist right now, found without opening any database: the Mac's Messages database
// and the Finder backups of the backup folder and of the folders the user added, each with the
// entry the source list shows, a change fingerprint and, when it cannot be read, the reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/backup_locator.h"
#include "core/base/expected.h"
#include "core/library/library_error.h"
#include "core/library/library_locations.h"
#include "core/library/source_entry.h"

namespace vellumark {

struct DiscoveredSource {
    SourceEntry entry;
    // Present for a readable backup only: such an entry opens as a backup, one without as the Mac.
    std::optional<BackupSummary> backup;
    std::string fingerprint;
    std::optional<LibraryError> unreadable;

    friend bool operator==(const DiscoveredSource&, const DiscoveredSource&) = default;
};

struct DiscoveryResult {
    std::vector<DiscoveredSource> sources;
    // The system refused the Messages database or a backup folder.
    bool accessDenied = false;
    // Backup folders that could not be scanned for another reason.
    std::vector<LibraryError> problems;

    friend bool operator==(const DiscoveryResult&, const DiscoveryResult&) = default;
};

enum class MessagesProbe { readable, missing, denied, notARegularFile };

namespace SourceDiscovery {

inline constexpr std::string_view macEntryID = "mac";
inline constexpr std::string_view macDefaultTitle = "Messages on this Mac";
inline constexpr std::string_view backupDefaultTitle = "iPhone backup";

// Never fails; every failure ends up in the result.
DiscoveryResult discoverSources(const LibraryLocations& locations);

MessagesProbe probeMessagesDatabase(const std::filesystem::path& url);
Expected<BackupScan, BackupLocatorError> backupsInFolder(const std::filesystem::path& folder);
// "backup-" and the first 6 bytes of the SHA-256 of the path, in lower-case hex.
std::string backupEntryID(const std::string& path);
std::string backupSubtitle(const BackupSummary& summary);
// Empty here: the running system is not a Mac, and its own version must not pass for one.
std::string macOSVersionText();
std::string changeFingerprint(const std::vector<std::filesystem::path>& urls);
// Modification time in seconds since 1970 (shortest round-trip form, whole numbers with ".0"),
// ":" and the size; "0.0:-1" for a file whose attributes cannot be read.
std::string fileChangeStamp(const std::filesystem::path& url);

} // namespace SourceDiscovery
} // namespace vellumark
