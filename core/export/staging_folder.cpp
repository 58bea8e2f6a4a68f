// Every step works on descriptors of the destination and of the staging folder, so a link swapped
// in under a name is never followed. Whether a staging folder is still in use is told by an
// open-file-description lock on its marker: the kernel drops it when the export's process dies,
// however it dies, and two exports in one process still exclude each other.
#include "core/export/staging_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/nfc.h"
#include "core/base/uuid.h"
#include "core/storage/disk_calls.h"

namespace vellumark {

namespace {

constexpr int maximumSyncDepth = 64;
constexpr int maximumCandidates = 10000;
// How many staging folders are made at most when sweeps of other exports take each as it is made.
constexpr int makingAttempts = 3;

bool lockMarker(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::string candidateName(const std::string& name, int n) {
    return n == 1 ? name : name + " (" + std::to_string(n) + ")";
}

// ".vellumark-export-" and a UUID as Uuid::randomString writes it.
bool isStagingName(std::string_view name) {
    if (!name.starts_with(StagingFolder::namePrefix))
        return false;
    std::string_view id = name.substr(StagingFolder::namePrefix.size());
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::vector<std::string> entryNames(int folderFd) {
    std::vector<std::string> names;
    // A descriptor of its own: a duplicate would share the folder's reading position, which an
    // earlier listing left at the end.
    int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Every regular file and folder below `folderFd`, each folder after what it holds, opened without
// following links; `visit` gives an errno to stop the walk with, or 0. The errno of the first
// failure, or 0.
int forEachBelow(int folderFd, int depth, const std::function<int(int fd, bool isFolder)>& visit) {
    if (depth > maximumSyncDepth)
        return ELOOP;
    for (const std::string& name : entryNames(folderFd)) {
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            continue;
        bool isFolder = S_ISDIR(status.st_mode);
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : O_NONBLOCK);
        FileHandle entry(::openat(folderFd, name.c_str(), flags));
        if (!entry.isOpen())
            return errno;
        if (isFolder) {
            if (int error = forEachBelow(entry.fd(), depth + 1, visit))
                return error;
        }
        if (int error = visit(entry.fd(), isFolder))
            return error;
    }
    return 0;
}

// Everything below `folderFd` on storage, the folder itself last, each file and folder by its own
// sync: never a sync of the whole file system, which would wait for whatever else is being
// written to the disk. A file's data goes out a piece at a time with `stopped` asked between
// pieces and between files (ECANCELED when it says stop); the errno of the first failure.
int flushTree(int folderFd, const std::function<bool()>& stopped) {
    int error = forEachBelow(folderFd, 0, [&](int fd, bool isFolder) {
        if (stopped && stopped())
            return ECANCELED;
        if (!isFolder) {
            if (int failed = SafeFile::writeBack(fd, stopped))
                return failed;
        }
        return SafeFile::sync(fd);
    });
    if (error != 0)
        return error;
    return stopped && stopped() ? ECANCELED : SafeFile::sync(folderFd);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` leads to the file open as `fd`; its last component, when a link, followed as `followLast`
// says.
bool leadsTo(const std::filesystem::path& path, int fd, bool followLast) {
    struct stat byPath {};
    struct stat held {};
    int found = followLast ? DiskCalls::current().stat(path.c_str(), &byPath)
                           : ::lstat(path.c_str(), &byPath);
    return found == 0 && ::fstat(fd, &held) == 0 && sameFile(byPath, held);
}

// The marker, made anew in a folder whose own removal failed, so that a later sweep finishes it.
void markAgain(int folderFd) {
    FileHandle marker(::openat(folderFd, std::string(StagingFolder::markerName).c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (marker.isOpen() &&
        !SafeFile::writeAll(marker.fd(), StagingFolder::markerText, StagingFolder::markerName))
        ::unlinkat(folderFd, std::string(StagingFolder::markerName).c_str(), 0);
}

// A folder of ours as only a staging folder is: made by this user, open to no one else.
bool ours(int folderFd) {
    struct stat folder {};
    return ::fstat(folderFd, &folder) == 0 && folder.st_uid == ::geteuid() &&
           (folder.st_mode & 07777) == 0700;
}

// The marker, if `folderFd` is a staging folder of ours that no running export holds: the
// caller then owns its lock. A marker may hold only the first of its words, or none: an export
// that died, or a disk that lost power, while it was being written.
std::optional<FileHandle> abandonedMarker(int folderFd) {
    if (!ours(folderFd))
        return std::nullopt;
    FileHandle marker(::openat(folderFd, std::string(StagingFolder::markerName).c_str(),
                               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!marker.isOpen() || ::fstat(marker.fd(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_size < 0 ||
        status.st_size > static_cast<off_t>(StagingFolder::markerText.size()))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    if (::pread(marker.fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        !StagingFolder::markerText.starts_with(text))
        return std::nullopt;
    if (!lockMarker(marker.fd()))
        return std::nullopt;
    return marker;
}

// Removes the staging folder `name` of the destination: what it holds while the marker's lock
// still keeps sweeps away, then the marker, closed before it is unlinked (a network file system
// keeps an open file that is unlinked as a hidden entry, which would keep the folder from going),
// then the folder. A folder that cannot go keeps, or gets back, its marker. True when it is gone.
bool removeStaging(int destinationFd, const std::string& name, int folderFd, FileHandle marker) {
    const std::string markerName(StagingFolder::markerName);
    bool emptied = true;
    for (const std::string& entry : entryNames(folderFd)) {
        if (entry != markerName && !SafeFile::removeTreeAt(folderFd, entry))
            emptied = false;
    }
    marker.close();
    if (!emptied)
        return false;
    if (::unlinkat(folderFd, markerName.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    if (::unlinkat(destinationFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    markAgain(folderFd);
    return false;
}

} // namespace

Expected<StagingFolder, ExportError>
StagingFolder::create(const std::filesystem::path& destination) {
    StagingFolder staging;
    staging.destination_ = destination;
    // The destination is named, never the hidden folder: that is the place the user chose.
    auto failed = [&destination](int error) {
        return Unexpected(
            ExportError{ExportError::Kind::cannotCreateFolder, destination.string(), error});
    };
    staging.destinationFd_ =
        FileHandle(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!staging.destinationFd_.isOpen())
        return failed(errno);
    for (int attempt = 1;; ++attempt) {
        int error = staging.makeMarked();
        if (error == 0)
            break;
        // From here a failure leaves the folder, if any, to the destructor.
        if (error != sweptAway)
            return failed(error);
        if (attempt == makingAttempts)
            return failed(ENOENT);
        staging.stagingFd_.close();
        staging.markerFd_.close();
    }
    // Made with the mode of a folder the user makes: nothing about it changes when it is published.
    const std::string content(contentName);
    const int stagingFd = staging.stagingFd_.fd();
    if (::mkdirat(stagingFd, content.c_str(), 0755) != 0)
        return failed(errno);
    staging.folderFd_ = FileHandle(
        ::openat(stagingFd, content.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.folderFd_.isOpen())
        return failed(errno);
    staging.path_ = destination / staging.name_ / content;
    std::filesystem::path throughDescriptor =
        "/proc/self/fd/" + std::to_string(staging.folderFd_.fd());
    staging.descriptorPath_ = leadsTo(throughDescriptor, staging.folderFd_.fd(), true)
                                  ? throughDescriptor
                                  : staging.path_;
    return staging;
}

int StagingFolder::makeMarked() {
    std::string name = std::string(namePrefix) + Uuid::randomString();
    const int destinationFd = destinationFd_.fd();
    // mkdir fails on any existing name, so the folder is ours alone from its first moment.
    if (::mkdirat(destinationFd, name.c_str(), 0700) != 0)
        return errno;
    stagingFd_ = FileHandle(
        ::openat(destinationFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stagingFd_.isOpen()) {
        int error = errno;
        ::unlinkat(destinationFd, name.c_str(), AT_REMOVEDIR);
        return error == ENOENT ? sweptAway : error;
    }
    name_ = name;
    // Exactly 0700 whatever the creation mask, which is what a sweep looks for.
    if (::fchmod(stagingFd_.fd(), 0700) != 0)
        return errno;
    // A sweep of another export into the same place removes a staging folder with no marker, or
    // with one that has not all its words and is not locked: the moment between each step and
    // the next. The folder is then the sweep's, and another is made.
    std::string marker(markerName);
    markerFd_ = FileHandle(::openat(stagingFd_.fd(), marker.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!markerFd_.isOpen()) {
        int error = errno;
        if (error != ENOENT)
            return error;
        name_.clear();
        return sweptAway;
    }
    // Locked before it says what it is. Where the file system has no locks, no sweep can take one
    // either and the folder is never swept.
    if (!lockMarker(markerFd_.fd()) && (errno == EAGAIN || errno == EACCES)) {
        name_.clear();
        return sweptAway;
    }
    if (auto written = SafeFile::writeAll(markerFd_.fd(), markerText, marker); !written)
        return written.error().errorNumber;
    // The marker's words, its name and the staging folder's name on storage before anything they
    // guard is made: whatever a crash or a pulled disk keeps of the export, it keeps them too.
    for (int fd : {markerFd_.fd(), stagingFd_.fd(), destinationFd}) {
        if (int error = SafeFile::sync(fd))
            return error;
    }
    return 0;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : destination_(std::move(other.destination_)), name_(std::move(other.name_)),
      path_(std::move(other.path_)), descriptorPath_(std::move(other.descriptorPath_)),
      destinationFd_(std::move(other.destinationFd_)), stagingFd_(std::move(other.stagingFd_)),
      folderFd_(std::move(other.folderFd_)), markerFd_(std::move(other.markerFd_)) {
    other.name_.clear();
}

StagingFolder::~StagingFolder() {
    if (name_.empty())
        return;
    // Through the descriptors: the destination's path may lead somewhere else by now. A folder
    // that was published is no longer inside.
    folderFd_.close();
    removeStaging(destinationFd_.fd(), name_, stagingFd_.fd(), std::move(markerFd_));
}

std::string StagingFolder::expectedName(std::string_view name) const {
    std::string composed = Nfc::normalized(name);
    for (int n = 1; n <= maximumCandidates; ++n) {
        std::string candidate = candidateName(composed, n);
        struct stat status {};
        if (::fstatat(destinationFd_.fd(), candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            return candidate;
    }
    return composed;
}

Expected<void, ExportError> StagingFolder::checkInPlace() const {
    if (!leadsTo(destination_, destinationFd_.fd(), true))
        return Unexpected(ExportError::destinationMoved(destination_.string()));
    return {};
}

bool StagingFolder::takeBack(const std::string& candidate) {
    const std::string content(contentName);
    if (::renameat2(destinationFd_.fd(), candidate.c_str(), stagingFd_.fd(), content.c_str(),
                    RENAME_NOREPLACE) == 0)
        return true;
    // The staging folder is ours and the name is free in it: a plain rename replaces nothing.
    return (errno == EINVAL || errno == ENOSYS) &&
           ::renameat(destinationFd_.fd(), candidate.c_str(), stagingFd_.fd(), content.c_str()) ==
               0;
}

Expected<std::filesystem::path, ExportError>
StagingFolder::publish(std::string_view name, const ExportCancellationRef& cancellation) {
    auto stopped = [&cancellation] {
        return cancelRequested(cancellation);
    };
    if (int error = flushTree(folderFd_.fd(), stopped)) {
        if (error == ECANCELED)
            return Unexpected(ExportError::cancelled());
        return Unexpected(ExportError::fileSystem(error, path_.string()));
    }
    VELLUMARK_TRY(checkCancellation(cancellation));
    // A folder published in a destination that the chosen path no longer leads to would be
    // nowhere the user looks.
    VELLUMARK_TRY(checkInPlace());

    std::string composed = Nfc::normalized(name);
    std::string candidate;
    const int destination = destinationFd_.fd();
    const int staging = stagingFd_.fd();
    const std::string content(contentName);
    auto notCreated = [&](int error) {
        return Unexpected(ExportError{ExportError::Kind::cannotCreateFolder,
                                      (destination_ / candidate).string(), error});
    };
    bool renamed = false;
    for (int n = 1; n <= maximumCandidates; ++n) {
        candidate = candidateName(composed, n);
        // Whole and finished: one rename takes it out of the staging folder, which keeps the
        // marker.
        if (::renameat2(staging, content.c_str(), destination, candidate.c_str(),
                        RENAME_NOREPLACE) == 0) {
            renamed = true;
            break;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return notCreated(errno);
        // A file system without the no-replace rename: an empty folder made exclusively holds the
        // name, and a folder may replace an empty folder in one rename.
        if (::mkdirat(destination, candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return notCreated(errno);
        }
        if (::renameat(staging, content.c_str(), destination, candidate.c_str()) != 0) {
            int error = errno;
            ::unlinkat(destination, candidate.c_str(), AT_REMOVEDIR);
            return notCreated(error);
        }
        renamed = true;
        break;
    }
    if (!renamed)
        return notCreated(EEXIST);
    // Success is told only for the folder that the final path leads to.
    if (!leadsTo(destination_ / candidate, folderFd_.fd(), false)) {
        takeBack(candidate);
        return Unexpected(ExportError::destinationMoved(destination_.string()));
    }
    // The rename on storage too: a folder that a crash could still put back into the staging
    // folder, for the next export to remove, is not finished.
    if (int error = SafeFile::sync(destination)) {
        // One that cannot be taken back is whole under its final name: the user's all the same,
        // and still told that the disk failed.
        takeBack(candidate);
        return Unexpected(ExportError::fileSystem(error, destination_.string()));
    }
    folderFd_.close();
    if (removeStaging(destination, name_, staging, std::move(markerFd_)))
        name_.clear();
    return destination_ / candidate;
}

int StagingFolder::sweep(const std::filesystem::path& destination) {
    FileHandle destinationFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationFd.isOpen())
        return 0;
    int removed = 0;
    for (const std::string& name : entryNames(destinationFd.fd())) {
        if (!isStagingName(name))
            continue;
        FileHandle folder(::openat(destinationFd.fd(), name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen())
            continue;
        auto marker = abandonedMarker(folder.fd());
        if (marker) {
            if (removeStaging(destinationFd.fd(), name, folder.fd(), std::move(*marker)))
                ++removed;
            continue;
        }
        // Without a marker it is ours only when it holds nothing: a dead export's folder that
        // had not its marker yet, or no longer had it once its export was published.
        struct stat status {};
        if (ours(folder.fd()) &&
            ::fstatat(folder.fd(), std::string(markerName).c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
                0 &&
            errno == ENOENT && ::unlinkat(destinationFd.fd(), name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
    }
    return removed;
}

} // namespace vellumark
