// Every step works on descriptors of the destination and of the staging folder, so a link swapped
// in under a name is never followed. Whether a staging folder is still in use is told by an
// open-file-description lock on its marker: the kernel drops it when the export's process dies,
// however it dies, and two exports in one process still exclude each other.
#include "core/export/staging_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/nfc.h"
#include "core/base/uuid.h"

namespace vellumark {

namespace {

constexpr int maximumSyncDepth = 64;
constexpr int maximumCandidates = 10000;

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

// fsync, where a file system that cannot sync a kind of file (EINVAL) has nothing to do.
int synced(int fd) {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP)
        return 0;
    return errno;
}

// Every regular file and folder below `folderFd`, opened without following links; `visit` gives
// an errno to stop the walk with, or 0. The errno of the first failure, or 0.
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

// Everything below `folderFd` on storage, the folder itself last. The data goes out a piece at a
// time with `stopped` asked between pieces (ECANCELED when it says stop); one sync of the file
// system then records it all at once, so the syncs of each file and folder that follow (which a
// network file system needs) find nothing left to wait for.
int flushTree(int folderFd, const std::function<bool()>& stopped) {
    int error = forEachBelow(folderFd, 0, [&](int fd, bool isFolder) {
        return isFolder ? 0 : SafeFile::writeBack(fd, stopped);
    });
    if (error != 0)
        return error;
    ::syncfs(folderFd);
    error = forEachBelow(folderFd, 0, [&](int fd, bool) {
        if (stopped && stopped())
            return ECANCELED;
        return synced(fd);
    });
    return error != 0 ? error : synced(folderFd);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` leads to the file open as `fd`; its last component, when a link, followed as `followLast`
// says.
bool leadsTo(const std::filesystem::path& path, int fd, bool followLast) {
    struct stat byPath {};
    struct stat held {};
    int found = followLast ? ::stat(path.c_str(), &byPath) : ::lstat(path.c_str(), &byPath);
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

// The process's file mode creation mask, which only the kernel's status file reads without
// changing it; 022 when it cannot be read.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

// The marker, if `folderFd` is a staging folder of ours that no running export holds: the
// caller then owns its lock.
std::optional<FileHandle> abandonedMarker(int folderFd) {
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0 || folder.st_uid != ::geteuid() ||
        (folder.st_mode & 07777) != 0700)
        return std::nullopt;
    FileHandle marker(::openat(folderFd, std::string(StagingFolder::markerName).c_str(),
                               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!marker.isOpen() || ::fstat(marker.fd(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() ||
        status.st_size != static_cast<off_t>(StagingFolder::markerText.size()))
        return std::nullopt;
    std::string text(StagingFolder::markerText.size(), '\0');
    if (::pread(marker.fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        text != StagingFolder::markerText)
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
    std::string name = std::string(namePrefix) + Uuid::randomString();
    // mkdir fails on any existing name, so the folder is ours alone from its first moment.
    if (::mkdirat(staging.destinationFd_.fd(), name.c_str(), 0700) != 0)
        return failed(errno);
    staging.folderFd_ = FileHandle(::openat(staging.destinationFd_.fd(), name.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.folderFd_.isOpen()) {
        int error = errno;
        ::unlinkat(staging.destinationFd_.fd(), name.c_str(), AT_REMOVEDIR);
        return failed(error);
    }
    // From here a failure leaves the folder to the destructor.
    staging.name_ = name;
    staging.path_ = destination / name;
    // Exactly 0700 whatever the creation mask, which is what a sweep looks for.
    if (::fchmod(staging.folderFd_.fd(), 0700) != 0)
        return failed(errno);
    std::string marker(markerName);
    staging.markerFd_ =
        FileHandle(::openat(staging.folderFd_.fd(), marker.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!staging.markerFd_.isOpen())
        return failed(errno);
    // Locked before it says what it is, so a sweep never finds a complete marker unlocked. Where
    // the file system has no locks, no sweep can take one either and the folder is never swept.
    lockMarker(staging.markerFd_.fd());
    if (auto written = SafeFile::writeAll(staging.markerFd_.fd(), markerText, marker); !written)
        return failed(written.error().errorNumber);
    std::filesystem::path throughDescriptor =
        "/proc/self/fd/" + std::to_string(staging.folderFd_.fd());
    staging.descriptorPath_ = leadsTo(throughDescriptor, staging.folderFd_.fd(), true)
                                  ? throughDescriptor
                                  : staging.path_;
    return staging;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : destination_(std::move(other.destination_)), name_(std::move(other.name_)),
      path_(std::move(other.path_)), descriptorPath_(std::move(other.descriptorPath_)),
      destinationFd_(std::move(other.destinationFd_)), folderFd_(std::move(other.folderFd_)),
      markerFd_(std::move(other.markerFd_)), published_(other.published_) {
    other.published_ = true;
}

StagingFolder::~StagingFolder() {
    if (published_ || name_.empty())
        return;
    // Through the descriptors: the destination's path may lead somewhere else by now.
    removeStaging(destinationFd_.fd(), name_, folderFd_.fd(), std::move(markerFd_));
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

bool StagingFolder::takeBack(const std::string& candidate) {
    int destination = destinationFd_.fd();
    return ::renameat2(destination, candidate.c_str(), destination, name_.c_str(),
                       RENAME_NOREPLACE) == 0;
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
    // The destination renamed, removed, replaced or unmounted since the export began: a folder
    // published in the one still held open would be nowhere the user looks.
    const ExportError moved = ExportError::fileSystem(ENOENT, destination_.string());
    if (!leadsTo(destination_, destinationFd_.fd(), true))
        return Unexpected(moved);

    std::string composed = Nfc::normalized(name);
    std::string candidate;
    int destination = destinationFd_.fd();
    auto notCreated = [&](int error) {
        return Unexpected(ExportError{ExportError::Kind::cannotCreateFolder,
                                      (destination_ / candidate).string(), error});
    };
    bool renamed = false;
    for (int n = 1; n <= maximumCandidates; ++n) {
        candidate = candidateName(composed, n);
        // Still private and marked: until this rename succeeds the folder is a staging folder.
        if (::renameat2(destination, name_.c_str(), destination, candidate.c_str(),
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
        if (::renameat(destination, name_.c_str(), destination, candidate.c_str()) != 0) {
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
        return Unexpected(moved);
    }
    // The marker is closed before it is unlinked: a network file system would keep it as a
    // hidden file in the finished folder.
    markerFd_.close();
    if ((::unlinkat(folderFd_.fd(), std::string(markerName).c_str(), 0) != 0 && errno != ENOENT) ||
        ::fchmod(folderFd_.fd(), 0755 & ~creationMask()) != 0) {
        int error = errno;
        if (takeBack(candidate))
            return Unexpected(ExportError::fileSystem(error, (destination_ / candidate).string()));
        // It cannot be taken back: whole under its final name, it is the user's all the same.
    }
    published_ = true;
    // The folder is whole under its final name either way; a failed sync of the destination can
    // only lose the rename, never leave a partial folder behind.
    synced(destination);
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
        if (!marker)
            continue;
        if (removeStaging(destinationFd.fd(), name, folder.fd(), std::move(*marker)))
            ++removed;
    }
    return removed;
}

} // namespace vellumark
