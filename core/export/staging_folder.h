// The hidden folder an export is built in, beside the folder it becomes: ours alone (0700, made
// exclusively, marked by a file that the running export holds locked), synced and renamed to its
// final name only once everything in it is written, and private and marked until that rename, so
// that a crash or a failure never leaves a folder that looks finished. Staging folders that a dead
// export left behind are removed by the next export into the same place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/expected.h"
#include "core/export/folder_ref.h"
#include "core/export_records/export_cancellation.h"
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
    // `cannotCreateFolder` naming the destination, with the system's reason, when it cannot be
    // made there.
    static Expected<StagingFolder, ExportError> create(const std::filesystem::path& destination);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the folder with everything in it, unless it was published; one that cannot go is
    // left marked for a later sweep.
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }
    // The folder through its descriptor, for every file the export makes in it.
    FolderRef folder() const { return {folderFd_.fd(), path_}; }
    // A path that reaches the folder through that same descriptor, for writers that take only a
    // path; the folder's own path where the system has no such path.
    const std::filesystem::path& pathThroughDescriptor() const { return descriptorPath_; }

    // The name `publish` would give the folder if nothing changed in the destination meanwhile:
    // `name` (NFC), or "name (n)" for the first n from 2 on that is free.
    std::string expectedName(std::string_view name) const;

    // Sends every file and folder inside to storage (asking the cancellation between pieces),
    // renames the folder to `name` (NFC) or "name (n)" in the destination it was made in, never
    // replacing anything that exists, and only then unmarks it and gives it the mode of a folder
    // made by the user. Fails when the destination's path no longer leads to that destination
    // (renamed, removed, replaced, unmounted): the folder is then nowhere the user looks. Returns
    // the folder's final path.
    Expected<std::filesystem::path, ExportError>
    publish(std::string_view name, const ExportCancellationRef& cancellation = nullptr);

    // Removes the staging folders inside `destination` that are ours and that no running export
    // holds; anything else there is left alone. Returns how many it removed.
    static int sweep(const std::filesystem::path& destination);

private:
    StagingFolder() = default;
    // The folder at its staging name back where a publication could not finish; false when it
    // stays under `candidate`.
    bool takeBack(const std::string& candidate);

    std::filesystem::path destination_;
    std::string name_;
    std::filesystem::path path_;
    std::filesystem::path descriptorPath_;
    FileHandle destinationFd_;
    FileHandle folderFd_;
    // Holds the lock that tells a sweep this folder is in use.
    FileHandle markerFd_;
    bool published_ = false;
};

} // namespace vellumark
