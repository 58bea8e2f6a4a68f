// The system calls through which written files reach storage, the look-up that tells where a path
// leads now, and the clock that times a disk, gathered in one table that the writers call through.
// Test seam: `DiskCalls::Replacing` puts a stand-in table in place for as long as it lives, so that
// a test can drive a disk this machine does not have (a share that writes through at 100 KB/s, a
// disk whose writeback fails, a folder moved under a running export) and count what is asked of
// it; the program itself always uses the system's calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

namespace vellumark {

struct DiskCalls {
    // Each returns as the system call does: -1 with errno set on failure.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    // sync_file_range(2).
    std::function<int(int fd, off_t offset, off_t length, unsigned int flags)> syncFileRange;
    std::function<int(int fd)> fsync;
    // stat(2): where a path leads, links followed.
    std::function<int(const char* path, struct stat* status)> stat;
    std::function<std::chrono::steady_clock::time_point()> now;

    // The system's calls.
    static const DiskCalls& system();
    // The table in use: the system's, unless a test has replaced it.
    static const DiskCalls& current();

    // While alive, `standIn` is the table in use. Made and ended while no writer runs.
    class Replacing {
    public:
        explicit Replacing(DiskCalls standIn);
        ~Replacing();
        Replacing(const Replacing&) = delete;
        Replacing& operator=(const Replacing&) = delete;

    private:
        const DiskCalls* previous_;
        DiskCalls* table_;
    };
};

} // namespace vellumark
