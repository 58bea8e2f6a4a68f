// File operations for paths that come from databases and backups we do not control: a link, a
// named pipe, a device or a path that leaves its folder is never read or copied by accident.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/expected.h"

namespace vellumark {

// Failures of the safe file operations, as short lower-case fragments that callers embed in their
// own sentences. File names are always the last path component, never a full path.
struct SafeFileError {
    enum class Kind {
        notARegularFile,
        cannotCreate,
        cannotOpen,
        readFailed,
        writeFailed,
        // The system refused to let us read the file (EACCES or EPERM): access must be granted.
        accessDenied,
    };

    Kind kind = Kind::notARegularFile;
    std::string fileName;
    int errorNumber = 0;

    static SafeFileError notARegularFile(std::string fileName);
    static SafeFileError cannotCreate(std::string fileName);
    static SafeFileError cannotOpen(std::string fileName, int errorNumber);
    static SafeFileError readFailed(int errorNumber);
    static SafeFileError writeFailed(std::string fileName, int errorNumber);
    static SafeFileError accessDenied(std::string fileName);

    bool isAccessDenied() const { return kind == Kind::accessDenied; }

    friend bool operator==(const SafeFileError&, const SafeFileError&) = default;
};

std::string description(const SafeFileError& error);

// An open descriptor that closes itself when released.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor) : fd_(descriptor) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() {
        int descriptor = fd_;
        fd_ = -1;
        return descriptor;
    }
    // Closing errors are of no use to a reader; they are ignored.
    void close();

private:
    int fd_ = -1;
};

namespace SafeFile {

enum class PathKind { missing, regularFile, directory, other, permissionDenied };

// By stat, links followed; a dangling link is `other`, a refused path `permissionDenied`.
PathKind classify(const std::filesystem::path& path);

// The path itself (not a link's target) is a regular file.
bool isRegularFile(const std::filesystem::path& path);

// A regular file, not a link, whose parent folder (all links resolved) is the folder or lies
// inside it.
bool isRegularFileInside(const std::filesystem::path& file, const std::filesystem::path& folder);

// Opens for reading, following links; never blocks on a named pipe or a device. Reading leaves
// the file's access time alone where the kernel allows it (for the file's owner). A refusal by
// the system is `accessDenied`.
Expected<FileHandle, SafeFileError> openForReading(const std::filesystem::path& path);

// As openForReading, but a link at the last component is refused like any other non-file.
Expected<FileHandle, SafeFileError> openForReadingNoFollow(const std::filesystem::path& path);

Expected<void, SafeFileError> writeAll(int fd, std::span<const unsigned char> bytes,
                                       std::string_view fileName);
Expected<void, SafeFileError> writeAll(int fd, std::string_view bytes, std::string_view fileName);

// Copies a regular file (never through a link) into a new private file with permissions 0600,
// replacing whatever file had that name. A failed copy leaves no partial destination behind.
Expected<void, SafeFileError> copyFile(const std::filesystem::path& source,
                                       const std::filesystem::path& destination,
                                       std::size_t bufferSize);

// Removes a file or a whole folder tree without ever following a link, even one swapped in while
// the removal runs; false when something could not be removed (a missing path counts as removed).
bool removeTree(const std::filesystem::path& path);
// The same for `name` inside the folder open as `parentFd`, which is never looked up by path.
bool removeTreeAt(int parentFd, const std::string& name);

// Puts a file's data and its record on storage (fsync), the one rule every writer follows: a file
// system that cannot sync a kind of file (EINVAL, ENOTSUP) has nothing to do, and any other
// failure is the disk's. 0, or the errno of the failure.
int sync(int fd);

// Sends the file's data to storage a piece at a time, asking `stopped` before each piece, so that
// no wait that nothing can interrupt grows with the file, even on a slow disk. 0 when done (the
// file's own record still unsynced), ECANCELED when stopped, else the errno of the failure,
// writeback that the disk reported as failed included.
int writeBack(int fd, const std::function<bool()>& stopped);
// writeBack, then `sync`.
int flushToStorage(int fd, const std::function<bool()>& stopped);

// Keeps what a writer leaves for the kernel to write out small, and every wait short: the data is
// written a piece at a time, each piece started on its way as soon as it is written and the one
// before it waited for. A final sync, which nothing can cancel, then never waits long, and a slow
// disk slows the writer instead of holding everything back to the end. A piece is sized by the
// time the disk took for the last one, in the write itself (a share that writes through takes
// its time there) and in the wait for it (a disk behind the kernel's cache takes it there), so
// that each takes about a tenth of a second however the disk spends it. The system calls go
// through `DiskCalls`.
class WritebackPacer {
public:
    WritebackPacer();
    // Starts at the pace another pacer learnt of the same disk (`pace()`), up to a small bound, so
    // that a run of files into one folder is not made to learn it again for each file.
    explicit WritebackPacer(std::uint64_t startingPiece);
    // Writes all of `bytes` at the file's end (every byte of the file goes through here, from its
    // start), a piece at a time, asking `stopped` before each. 0; ECANCELED as soon as `stopped`
    // says stop, with the rest of `bytes` unwritten; or the errno of a failed write or of
    // writeback the disk reported as failed.
    int write(int fd, std::span<const unsigned char> bytes,
              const std::function<bool()>& stopped = nullptr);
    // Sends the file's first `end` bytes, written by other means, on their way the same way, the
    // last short piece included, and waits for all of them. 0, ECANCELED when `stopped` said stop
    // first, or the errno of writeback the disk reported as failed.
    int sendOut(int fd, std::uint64_t end, const std::function<bool()>& stopped);
    // The size of the next piece, as far as the disk's time has told it so far.
    std::uint64_t pace() const { return piece_; }

private:
    int catchUp(int fd, std::uint64_t end, bool tail, const std::function<bool()>& stopped);
    int waitForStarted(int fd);
    // The failure of a ranged writeback call: 0 where the file system has no ranged writeback
    // (pacing then goes on without it), else the errno.
    int rangeFailure(int error);
    // The next piece's size from the time the disk took, a byte, in the writes and the waits
    // since the last piece was sized.
    void size();

    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
    std::uint64_t waited_ = 0;
    std::uint64_t piece_;
    std::chrono::steady_clock::duration writeTime_{};
    std::uint64_t writeBytes_ = 0;
    std::chrono::steady_clock::duration waitTime_{};
    std::uint64_t waitBytes_ = 0;
    // Whether the file system writes a range out when asked.
    bool ranged_ = true;
};

} // namespace SafeFile
} // namespace vellumark
