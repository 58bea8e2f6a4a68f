// The hidden folder an export is built in, beside the folder it becomes: ours alone (0700, made
// exclusively, marked by a file that the running export holds locked and that is on storage
// before anything it guards). The export's files go into a folder inside it, which leaves it whole
// in one rename, to its final name, only once everything in it is written and on storage: nothing
// of ours (neither the marker nor a private mode) ever stands under a name the user sees, and a
// crash or a failure never leaves a folder that looks finished. Staging folders that a dead export
// left behind are removed by the next export into the same place.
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
    // What the marker holds: a folder of that name whose marker holds anything but these bytes,
    // or the first of them, is not ours.
    static constexpr std::string_view markerText =
        "Vellumark is writing an export here. If no export is running, the next export into the "
        "folder above removes this folder.\n";
    // The folder inside the staging folder that becomes the export folder.
    static constexpr std::string_view contentName = "export";

    // A new staging folder inside `destination`, which must be an existing folder;
    // `cannotCreateFolder` naming the destination, with the system's reason, when it cannot be
    // made there.
    static Expected<StagingFolder, ExportError> create(const std::filesystem::path& destination);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the staging folder with everything still in it; one that cannot go is left marked
    // for a later sweep.
    ~StagingFolder();

    // The folder the export's files go into, inside the staging folder.
    const std::filesystem::path& path() const { return path_; }
    // That folder through its descriptor, for every file the export makes in it.
    FolderRef folder() const { return {folderFd_.fd(), path_}; }
    // A path that reaches it through that same descriptor, for writers that take only a path;
    // its own path where the system has no such path.
    const std::filesystem::path& pathThroughDescriptor() const { return descriptorPath_; }

    // The name `publish` would give the folder if nothing changed in the destination meanwhile:
    // `name` (NFC), or "name (n)" for the first n from 2 on that is free.
    std::string expectedName(std::string_view name) const;

    // `destinationMoved` naming the destination once its path no longer leads to the folder the
    // export was begun in (renamed, removed, replaced by another folder of that name, unmounted):
    // asked between files, so that such an export stops at once.
    Expected<void, ExportError> checkInPlace() const;

    // Puts every file and folder inside on storage, each by its own sync, asking the cancellation
    // between pieces and files; a sync that fails fails the publication. Then moves the folder to
    // `name` (NFC) or "name (n)" in the destination it was made in, never replacing anything that
    // exists, puts that rename on storage and removes the emptied staging folder. Fails when the
    // destination's path no longer leads to that destination: the folder would be nowhere the user
    // looks. Returns the folder's final path.
    Expected<std::filesystem::path, ExportError>
    publish(std::string_view name, const ExportCancellationRef& cancellation = nullptr);

    // Removes the staging folders inside `destination` that are ours and that no running export
    // holds, and the empty ones without a marker that a dead export left; anything else there is
    // left alone. Returns how many it removed.
    static int sweep(const std::filesystem::path& destination);

private:
    // What `makeMarked` gives when a sweep took the folder while it was being made.
    static constexpr int sweptAway = -1;

    StagingFolder() = default;
    // Makes the staging folder and its marker in the destination held open: 0, the errno of a
    // failure, or `sweptAway`.
    int makeMarked();
    // The folder back in the staging folder from `candidate` in the destination, where a
    // publication could not finish; false when it stays under `candidate`.
    bool takeBack(const std::string& candidate);

    std::filesystem::path destination_;
    // The staging folder's name in the destination; empty once it is gone.
    std::string name_;
    std::filesystem::path path_;
    std::filesystem::path descriptorPath_;
    FileHandle destinationFd_;
    FileHandle stagingFd_;
    FileHandle folderFd_;
    // Holds the lock that tells a sweep this folder is in use.
    FileHandle markerFd_;
};

} // namespace vellumark
