// The settings' management of the saved redaction files: whether any exist, and deleting them.
// Deleting acts only on the application's own redaction folder and never follows a link.
#pragma once

#include <filesystem>
#include <functional>

namespace vellumark::SavedRedactions {

// True when the folder holds at least one entry whose name ends with ".json"; false when it
// holds none or cannot be listed.
bool exist(const std::filesystem::path& folder);

enum class DeleteResult { deleted, refused, partlyFailed };

// Removes the ".json" files directly inside the folder (a link is removed as a link, its target
// stays) and then the folder when nothing else is left in it. Refused, touching nothing, unless
// the folder is absolute, named "Redactions" and a real folder rather than a link.
DeleteResult deleteAll(const std::filesystem::path& folder);

// Runs `exist` on a worker thread and reports on the window's thread.
void checkLater(const std::filesystem::path& folder, std::function<void(bool)> done);

} // namespace vellumark::SavedRedactions
