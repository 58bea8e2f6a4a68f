// Whether the export's destination folder syncs to a cloud drive, as a pure function over a small
// file probe (so every case is tested), and the probe run off the window's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellumark::DestinationCheck {

struct FileProbe {
    // The path standardized with its symbolic links resolved; none when that fails.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> resolved;
    std::function<bool(const std::filesystem::path&)> exists;
    // The item reports that it is kept in the cloud (never on this system; kept for the walk).
    std::function<bool(const std::filesystem::path&)> isUbiquitous;
};

// The probe of the real file system.
FileProbe systemProbe();

bool isICloudFolder(const std::filesystem::path& folder, const std::filesystem::path& home,
                    const FileProbe& probe);

enum class Verdict { local, iCloud };

std::optional<std::string> warning(Verdict verdict);

// Checks the folder on a worker thread and calls `done` on the window's thread.
void probeLater(const std::string& folder, std::function<void(Verdict)> done);

} // namespace vellumark::DestinationCheck
