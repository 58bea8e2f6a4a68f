// How a source is named where others share its title: the sidebar row's subtitle and the last
// backup time read from a backup's Info.plist.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/library/source_entry.h"

namespace vellumark {

// The time of the backup folder's "Last Backup Date" in the short time style of the current
// locale; read once per folder and process when the read succeeds.
std::optional<std::string> lastBackupTimeText(const std::filesystem::path& backupFolder);

using BackupTimeReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

std::string sourceRowSubtitle(const SourceEntry& entry, const std::vector<SourceEntry>& sources,
                              const BackupTimeReader& backupTime = &lastBackupTimeText);

// The last `count` characters (scalars) of a text, or all of it.
std::string lastCharacters(std::string_view text, std::size_t count);

} // namespace vellumark
