// The table in use is one pointer, read by every writer's thread; only a test changes it.
#include "core/storage/disk_calls.h"

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Null stands for the system's table, which current() then supplies.
std::atomic<const DiskCalls*> inUse{nullptr};

} // namespace

const DiskCalls& DiskCalls::system() {
    // Built once on the first call, even when several threads arrive together.
    static const DiskCalls calls{
        [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
        [](int fd, off_t offset, off_t length, unsigned int flags) {
            return ::sync_file_range(fd, offset, length, flags);
        },
        [](int fd) { return ::fsync(fd); },
        [](const char* path, struct stat* status) { return ::stat(path, status); },
        [] { return std::chrono::steady_clock::now(); },
    };
    return calls;
}

const DiskCalls& DiskCalls::current() {
    // Pairs with the release stores in Replacing, so a thread that sees the pointer also sees the
    // filled table.
    const DiskCalls* replaced = inUse.load(std::memory_order_acquire);
    return replaced != nullptr ? *replaced : system();
}

// Remembers the table it displaces, so replacements can nest if they end in reverse order.
DiskCalls::Replacing::Replacing(DiskCalls standIn)
    : previous_(inUse.load()), table_(new DiskCalls(std::move(standIn))) {
    inUse.store(table_, std::memory_order_release);
}

DiskCalls::Replacing::~Replacing() {
    // Restored before the delete, so current() cannot hand out a freed table.
    inUse.store(previous_, std::memory_order_release);
    delete table_;
}

} // namespace vellumark
