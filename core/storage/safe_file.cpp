// Safe file operations: classification, containment, opening without blocking or following
// links, whole-buffer writes and private copies.
#include "core/storage/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/detail/storage_detail.h"
#include "core/storage/disk_calls.h"

namespace vellumark {

using StorageDetail::errorText;
using StorageDetail::lastPathComponent;

SafeFileError SafeFileError::notARegularFile(std::string fileName) {
    return {Kind::notARegularFile, std::move(fileName), 0};
}
SafeFileError SafeFileError::cannotCreate(std::string fileName) {
    return {Kind::cannotCreate, std::move(fileName), 0};
}
SafeFileError SafeFileError::cannotOpen(std::string fileName, int errorNumber) {
    return {Kind::cannotOpen, std::move(fileName), errorNumber};
}
SafeFileError SafeFileError::readFailed(int errorNumber) {
    return {Kind::readFailed, {}, errorNumber};
}
SafeFileError SafeFileError::writeFailed(std::string fileName, int errorNumber) {
    return {Kind::writeFailed, std::move(fileName), errorNumber};
}
SafeFileError SafeFileError::accessDenied(std::string fileName) {
    return {Kind::accessDenied, std::move(fileName), 0};
}

std::string description(const SafeFileError& error) {
    switch (error.kind) {
    case SafeFileError::Kind::notARegularFile:
        return error.fileName + " is not a regular file";
    case SafeFileError::Kind::cannotCreate:
        return "cannot create " + error.fileName;
    case SafeFileError::Kind::cannotOpen:
        return "cannot open " + error.fileName + " (" + errorText(error.errorNumber) + ")";
    case SafeFileError::Kind::readFailed:
        return "read failed (" + errorText(error.errorNumber) + ")";
    case SafeFileError::Kind::writeFailed:
        return "cannot write " + error.fileName + " (" + errorText(error.errorNumber) + ")";
    case SafeFileError::Kind::accessDenied:
        return error.fileName + ": permission denied";
    }
    return "file error";
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void FileHandle::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace SafeFile {
namespace {

// A piece of writing out is sized to take about `pieceTime` on the disk: long enough that the
// calls cost nothing beside the disk's work, short enough that a stop is heard at once. The first
// piece of a file is small, for a disk that may be very slow, unless a file before it on the same
// disk has told its pace; pieces at most double from one to the next, and shrink as far as the
// disk's speed says at once.
constexpr std::uint64_t smallestPiece = std::uint64_t{4} << 10;
constexpr std::uint64_t firstPiece = std::uint64_t{16} << 10;
// A file starts at no more than this, whatever pace the disk has shown: what is left of a file
// below a piece is not sent out until its sync, and a run of small files each left whole would
// fill the kernel's cache.
constexpr std::uint64_t largestStartingPiece = std::uint64_t{64} << 10;
constexpr std::uint64_t largestPiece = std::uint64_t{32} << 20;
constexpr double pieceTime = 0.1;

std::optional<std::string> realPath(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// The descriptor was opened non-blocking so that a pipe or device cannot hang the open; only a
// regular file is kept, and it reads in blocking mode from here on.
Expected<FileHandle, SafeFileError> keepRegularFile(FileHandle handle, std::string_view name) {
    struct stat status {};
    if (fstat(handle.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return Unexpected(SafeFileError::notARegularFile(std::string(name)));
    int flags = fcntl(handle.fd(), F_GETFL);
    if (flags != -1)
        fcntl(handle.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

bool isRefusal(int errorNumber) {
    return errorNumber == EACCES || errorNumber == EPERM;
}

// open(2) for reading that leaves the access time alone: a source is examined, never used, and
// its times are evidence too. The kernel allows O_NOATIME only to the file's owner; anyone else
// gets EPERM and opens the ordinary way.
int openLeavingAccessTime(const std::filesystem::path& path, int flags) {
    int fd = open(path.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = open(path.c_str(), flags);
    return fd;
}

} // namespace

PathKind classify(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode))
            return PathKind::regularFile;
        if (S_ISDIR(status.st_mode))
            return PathKind::directory;
        return PathKind::other;
    }
    int error = errno;
    if (error == EPERM || error == EACCES)
        return PathKind::permissionDenied;
    if (error == ENOENT || error == ENOTDIR) {
        struct stat linkStatus {};
        return lstat(path.c_str(), &linkStatus) == 0 ? PathKind::other : PathKind::missing;
    }
    return PathKind::other;
}

bool isRegularFile(const std::filesystem::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isRegularFileInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    if (!isRegularFile(file))
        return false;
    std::optional<std::string> resolvedFolder = realPath(folder);
    std::filesystem::path parent = file.parent_path();
    std::optional<std::string> resolvedParent = realPath(parent.empty() ? "." : parent);
    if (!resolvedFolder || !resolvedParent)
        return false;
    if (*resolvedParent == *resolvedFolder)
        return true;
    std::string prefix = *resolvedFolder;
    if (prefix.empty() || prefix.back() != '/')
        prefix.push_back('/');
    return resolvedParent->starts_with(prefix);
}

Expected<FileHandle, SafeFileError> openForReading(const std::filesystem::path& path) {
    std::string name = lastPathComponent(path);
    FileHandle handle(openLeavingAccessTime(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!handle.isOpen()) {
        int error = errno;
        if (isRefusal(error))
            return Unexpected(SafeFileError::accessDenied(name));
        return Unexpected(SafeFileError::cannotOpen(name, error));
    }
    return keepRegularFile(std::move(handle), name);
}

Expected<FileHandle, SafeFileError> openForReadingNoFollow(const std::filesystem::path& path) {
    std::string name = lastPathComponent(path);
    FileHandle handle(openLeavingAccessTime(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.isOpen()) {
        if (isRefusal(errno))
            return Unexpected(SafeFileError::accessDenied(name));
        return Unexpected(SafeFileError::notARegularFile(name));
    }
    return keepRegularFile(std::move(handle), name);
}

Expected<void, SafeFileError> writeAll(int fd, std::span<const unsigned char> bytes,
                                       std::string_view fileName) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (errno == EINTR)
            continue;
        return Unexpected(SafeFileError::writeFailed(std::string(fileName), errno));
    }
    return {};
}

Expected<void, SafeFileError> writeAll(int fd, std::string_view bytes, std::string_view fileName) {
    return writeAll(fd,
                    std::span<const unsigned char>(
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                    fileName);
}

Expected<void, SafeFileError> copyFile(const std::filesystem::path& source,
                                       const std::filesystem::path& destination,
                                       std::size_t bufferSize) {
    return StorageDetail::copyRegularFile(source, destination, bufferSize, true);
}

bool removeTree(const std::filesystem::path& path) {
    return StorageDetail::removeTree(path);
}

bool removeTreeAt(int parentFd, const std::string& name) {
    return StorageDetail::removeTreeAt(parentFd, name);
}

int sync(int fd) {
    if (DiskCalls::current().fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP)
        return 0;
    return errno;
}

int writeBack(int fd, const std::function<bool()>& stopped) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return errno;
    const auto size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    WritebackPacer pacer;
    if (int error = pacer.sendOut(fd, size, stopped))
        return error;
    return stopped && stopped() ? ECANCELED : 0;
}

int flushToStorage(int fd, const std::function<bool()>& stopped) {
    if (int error = writeBack(fd, stopped))
        return error;
    // What the pieces left, and the file's own record.
    return sync(fd);
}

WritebackPacer::WritebackPacer() : piece_(firstPiece) {}

WritebackPacer::WritebackPacer(std::uint64_t startingPiece)
    : piece_(std::clamp(startingPiece, smallestPiece, largestStartingPiece)) {}

int WritebackPacer::write(int fd, std::span<const unsigned char> bytes,
                          const std::function<bool()>& stopped) {
    const DiskCalls& calls = DiskCalls::current();
    while (!bytes.empty()) {
        if (stopped && stopped())
            return ECANCELED;
        // A file system may take all of a large write into memory first and then write it out
        // in one go, whatever range is asked for, or write it through before the call returns:
        // the slices are what keeps each wait short.
        std::size_t slice = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), piece_));
        auto begin = calls.now();
        ssize_t count = calls.write(fd, bytes.data(), slice);
        writeTime_ += calls.now() - begin;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        written_ += static_cast<std::uint64_t>(count);
        writeBytes_ += static_cast<std::uint64_t>(count);
        if (int error = catchUp(fd, written_, false, stopped))
            return error;
    }
    return 0;
}

int WritebackPacer::sendOut(int fd, std::uint64_t end, const std::function<bool()>& stopped) {
    if (int error = catchUp(fd, end, true, stopped))
        return error;
    return waitForStarted(fd);
}

int WritebackPacer::catchUp(int fd, std::uint64_t end, bool tail,
                            const std::function<bool()>& stopped) {
    while (end > started_ && (tail || end - started_ >= piece_)) {
        if (stopped && stopped())
            return ECANCELED;
        std::uint64_t length = std::min(piece_, end - started_);
        if (ranged_ && DiskCalls::current().syncFileRange(fd, static_cast<off_t>(started_),
                                                          static_cast<off_t>(length),
                                                          SYNC_FILE_RANGE_WRITE) != 0) {
            if (int error = rangeFailure(errno))
                return error;
        }
        // Two pieces in flight keep the disk busy while the wait for the older one stays short.
        if (int error = waitForStarted(fd))
            return error;
        started_ += length;
        size();
    }
    return 0;
}

int WritebackPacer::waitForStarted(int fd) {
    if (started_ == waited_)
        return 0;
    const std::uint64_t from = waited_;
    waited_ = started_;
    if (!ranged_)
        return 0;
    const DiskCalls& calls = DiskCalls::current();
    auto begin = calls.now();
    int result = calls.syncFileRange(
        fd, static_cast<off_t>(from), static_cast<off_t>(started_ - from),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    int error = result != 0 ? errno : 0;
    waitTime_ += calls.now() - begin;
    waitBytes_ += started_ - from;
    // The wait tells a failed writeback of the file once, to whoever waits first: it is the
    // writer's failure, never left for a later sync that would no longer hear of it.
    return error != 0 ? rangeFailure(error) : 0;
}

int WritebackPacer::rangeFailure(int error) {
    if (error == EINVAL || error == ESPIPE || error == ENOSYS || error == ENOTSUP) {
        ranged_ = false;
        return 0;
    }
    return error;
}

void WritebackPacer::size() {
    using Seconds = std::chrono::duration<double>;
    double perByte = 0;
    if (writeBytes_ > 0)
        perByte += Seconds(writeTime_).count() / static_cast<double>(writeBytes_);
    if (waitBytes_ > 0)
        perByte += Seconds(waitTime_).count() / static_cast<double>(waitBytes_);
    // Writing into the kernel's cache says nothing of the disk behind it: where the disk writes
    // ranges out on request, only a wait for one shows that it is fast.
    const bool measured = waitBytes_ > 0 || !ranged_;
    writeTime_ = waitTime_ = {};
    writeBytes_ = waitBytes_ = 0;
    const std::uint64_t most = measured ? std::min(piece_ * 2, largestPiece) : piece_;
    if (perByte <= 0) {
        piece_ = most;
        return;
    }
    const double wanted = std::min(pieceTime / perByte, static_cast<double>(largestPiece));
    const auto pages = static_cast<std::uint64_t>(wanted / 4096.0);
    piece_ = std::clamp(pages * 4096, smallestPiece, most);
}

} // namespace SafeFile

namespace StorageDetail {
namespace {

Expected<void, SafeFileError> copyWithBuffer(int input, int output, std::size_t bufferSize,
                                             std::string_view destinationName) {
    std::vector<unsigned char> buffer(bufferSize > 4096 ? bufferSize : 4096);
    while (true) {
        ssize_t count = read(input, buffer.data(), buffer.size());
        if (count == 0)
            return {};
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(SafeFileError::readFailed(errno));
        }
        auto written = SafeFile::writeAll(
            output, std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(count)),
            destinationName);
        if (!written)
            return written;
    }
}

Expected<void, SafeFileError> copyContents(int input, int output, std::size_t bufferSize,
                                           std::string_view destinationName) {
    constexpr std::size_t chunk = std::size_t{1} << 30;
    while (true) {
        ssize_t count = copy_file_range(input, nullptr, output, nullptr, chunk, 0);
        if (count == 0)
            return {};
        if (count > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Not supported between these files (or a real error, which the plain loop reports
        // precisely): both offsets stand after the bytes copied so far.
        return copyWithBuffer(input, output, bufferSize, destinationName);
    }
}

} // namespace

Expected<void, SafeFileError> copyRegularFile(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              std::size_t bufferSize, bool replaceExisting) {
    auto input = SafeFile::openForReadingNoFollow(source);
    if (!input)
        return Unexpected(input.error());

    // Replacing means a new file: writing through an existing one would follow a link planted
    // there or change every hard link of it.
    std::string destinationName = lastPathComponent(destination);
    if (replaceExisting && unlink(destination.c_str()) != 0 && errno != ENOENT)
        return Unexpected(SafeFileError::cannotCreate(destinationName));
    FileHandle output(
        open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.isOpen())
        return Unexpected(SafeFileError::cannotCreate(destinationName));
    // The creation mode passes through the umask; the copy must end up exactly 0600.
    fchmod(output.fd(), 0600);

    auto copied = copyContents(input->fd(), output.fd(), bufferSize, destinationName);
    if (!copied) {
        output.close();
        unlink(destination.c_str());
    }
    return copied;
}

} // namespace StorageDetail
} // namespace vellumark
