// The hidden folder an export is built in, beside the folder it becomes: ours alone (0700, made
// exclusively, marked by a file that the running export holds locked), synced and renamed to its
// final name only once everything in it is written, so that a crash never leaves a folder that
// looks finished. Staging folders that a dead export left behind are removed by the next export
// into the same place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/expected.h"
#include "core/export_records/export_error.h"
#include "core/storage/safe_file.h"

namespace vellumark {

class StagingFolder {
public:
    static constexpr std::string_view namePrefix = ".vellumark-export-";
    static constexpr std::string_view markerName = ".vellumark-staging";
    // What the marker holds: a folder of that name without these exact bytes is not ours.
    static constexpr std::string_view markerText =
        "Vellumark is writing an export here. If no export is running, the next export into the "
        "folder above removes this folder.\n";

    // A new staging folder inside `destination`, which must be an existing folder;
    // `cannotCreateFolder` when it cannot be made there.
    static Expected<StagingFolder, ExportError> create(const std::filesystem::path& destination);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the folder with everything in it, unless it was published.
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }

    // The name `publish` would give the folder if nothing changed in the destination meanwhile:
    // `name` (NFC), or "name (n)" for the first n from 2 on that is free.
    std::string expectedName(std::string_view name) const;

    // Syncs every file and folder inside, gives the folder the mode of a folder made by the user,
    // and renames it to `name` (NFC) or "name (n)", never replacing anything that exists; the
    // destination is synced too. Returns the folder's final path.
    Expected<std::filesystem::path, ExportError> publish(std::string_view name);

    // Removes the staging folders inside `destination` that are ours and that no running export
    // holds; anything else there is left alone. Returns how many it removed.
    static int sweep(const std::filesystem::path& destination);

private:
    StagingFolder() = default;

    std::filesystem::path destination_;
    std::string name_;
    std::filesystem::path path_;
    FileHandle destinationFd_;
    FileHandle folderFd_;
    // Holds the lock that tells a sweep this folder is in use.
    FileHandle markerFd_;
    bool published_ = false;
};

} // namespace vellumark
