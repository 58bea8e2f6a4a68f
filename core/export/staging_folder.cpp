// Every step works on descriptors of the destination and of the staging folder, so a link swapped
// in under a name is never followed. Whether a staging folder is still in use is told by an
// open-file-description lock on its marker: the kernel drops it when the export's process dies,
// however it dies, and two exports in one process still exclude each other.
#include "core/export/staging_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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
    int listing = ::dup(folderFd);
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

// fsync of every file and folder below `folderFd`, the folder itself last; the errno of the first
// failure, or 0.
int syncTree(int folderFd, int depth) {
    if (depth > maximumSyncDepth)
        return ELOOP;
    for (const std::string& name : entryNames(folderFd)) {
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            continue;
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC |
                    (S_ISDIR(status.st_mode) ? O_DIRECTORY : O_NONBLOCK);
        FileHandle entry(::openat(folderFd, name.c_str(), flags));
        if (!entry.isOpen())
            return errno;
        if (S_ISDIR(status.st_mode)) {
            if (int error = syncTree(entry.fd(), depth + 1))
                return error;
        } else if (int error = synced(entry.fd())) {
            return error;
        }
    }
    return synced(folderFd);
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

} // namespace

Expected<StagingFolder, ExportError>
StagingFolder::create(const std::filesystem::path& destination) {
    StagingFolder staging;
    staging.destination_ = destination;
    staging.destinationFd_ =
        FileHandle(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!staging.destinationFd_.isOpen())
        return Unexpected(ExportError::cannotCreateFolder(destination.string()));
    staging.name_ = std::string(namePrefix) + Uuid::randomString();
    staging.path_ = destination / staging.name_;
    // mkdir fails on any existing name, so the folder is ours alone from its first moment.
    if (::mkdirat(staging.destinationFd_.fd(), staging.name_.c_str(), 0700) != 0)
        return Unexpected(ExportError::cannotCreateFolder(staging.path_.string()));
    staging.folderFd_ = FileHandle(::openat(staging.destinationFd_.fd(), staging.name_.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto failed = [&staging] {
        if (!staging.folderFd_.isOpen())
            ::unlinkat(staging.destinationFd_.fd(), staging.name_.c_str(), AT_REMOVEDIR);
        return Unexpected(ExportError::cannotCreateFolder(staging.path_.string()));
    };
    // Exactly 0700 whatever the creation mask, which is what a sweep looks for.
    if (!staging.folderFd_.isOpen() || ::fchmod(staging.folderFd_.fd(), 0700) != 0)
        return failed();
    std::string marker(markerName);
    staging.markerFd_ =
        FileHandle(::openat(staging.folderFd_.fd(), marker.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!staging.markerFd_.isOpen())
        return failed();
    // Locked before it says what it is, so a sweep never finds a complete marker unlocked. Where
    // the file system has no locks, no sweep can take one either and the folder is never swept.
    lockMarker(staging.markerFd_.fd());
    if (!SafeFile::writeAll(staging.markerFd_.fd(), markerText, marker))
        return failed();
    return staging;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : destination_(std::move(other.destination_)), name_(std::move(other.name_)),
      path_(std::move(other.path_)), destinationFd_(std::move(other.destinationFd_)),
      folderFd_(std::move(other.folderFd_)), markerFd_(std::move(other.markerFd_)),
      published_(other.published_) {
    other.published_ = true;
}

StagingFolder::~StagingFolder() {
    if (published_ || name_.empty())
        return;
    // The marker goes with the rest while its lock is still held.
    SafeFile::removeTree(path_);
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

Expected<std::filesystem::path, ExportError> StagingFolder::publish(std::string_view name) {
    if (int error = syncTree(folderFd_.fd(), 0))
        return Unexpected(ExportError::fileSystem(error, path_.string()));
    // From here the folder is no longer marked as staging: the window in which a crash leaves it
    // unmarked is one folder sync and one rename long.
    if (::unlinkat(folderFd_.fd(), std::string(markerName).c_str(), 0) != 0 ||
        ::fchmod(folderFd_.fd(), 0755 & ~creationMask()) != 0)
        return Unexpected(ExportError::fileSystem(errno, path_.string()));
    if (int error = synced(folderFd_.fd()))
        return Unexpected(ExportError::fileSystem(error, path_.string()));

    std::string composed = Nfc::normalized(name);
    std::string candidate;
    int destination = destinationFd_.fd();
    bool renamed = false;
    for (int n = 1; n <= maximumCandidates; ++n) {
        candidate = candidateName(composed, n);
        if (::renameat2(destination, name_.c_str(), destination, candidate.c_str(),
                        RENAME_NOREPLACE) == 0) {
            renamed = true;
            break;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return Unexpected(ExportError::cannotCreateFolder((destination_ / candidate).string()));
        // A file system without the no-replace rename: an empty folder made exclusively holds the
        // name, and a folder may replace an empty folder in one rename.
        if (::mkdirat(destination, candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return Unexpected(ExportError::cannotCreateFolder((destination_ / candidate).string()));
        }
        if (::renameat(destination, name_.c_str(), destination, candidate.c_str()) != 0) {
            ::unlinkat(destination, candidate.c_str(), AT_REMOVEDIR);
            return Unexpected(ExportError::cannotCreateFolder((destination_ / candidate).string()));
        }
        renamed = true;
        break;
    }
    if (!renamed)
        return Unexpected(ExportError::cannotCreateFolder((destination_ / candidate).string()));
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
        if (SafeFile::removeTree(destination / name))
            ++removed;
    }
    return removed;
}

} // namespace vellumark
