// Writing a file out a piece at a time, against disks this machine does not have: a share that
// writes through (its time spent inside write()), a disk behind the kernel's cache (its time spent
// in the wait for written data), one of each speed, one whose writeback fails and one that cannot
// write ranges out on request. Each runs on a clock of its own, so nothing waits: the pieces are
// judged by the time the disk's model says they took.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <span>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/storage/disk_calls.h"
#include "core/storage/safe_file.h"

#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

using Clock = std::chrono::steady_clock;

// The disk's model: `writeRate` bytes a second inside write() (0: at once), `waitRate` bytes a
// second in a wait for written data (0: at once). Nothing reaches a real file.
struct ModelDisk {
    double writeRate = 0;
    double waitRate = 0;
    // The errno that the first wait for written data tells, once, as the kernel tells a failed
    // writeback to the first who waits.
    int waitFailure = 0;
    // The errno of every ranged writeback call: a file system that has none.
    int rangeFailure = 0;

    Clock::time_point clock{};
    std::vector<std::size_t> writes;
    std::vector<double> writeSeconds;
    std::vector<double> waitSeconds;
    int rangeCalls = 0;

    void spend(double seconds) {
        clock +=
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    DiskCalls calls() {
        DiskCalls calls = DiskCalls::system();
        calls.write = [this](int, const void*, std::size_t size) -> ssize_t {
            double seconds = writeRate > 0 ? static_cast<double>(size) / writeRate : 0;
            spend(seconds);
            writes.push_back(size);
            writeSeconds.push_back(seconds);
            return static_cast<ssize_t>(size);
        };
        calls.syncFileRange = [this](int, off_t, off_t length, unsigned int flags) {
            ++rangeCalls;
            if (rangeFailure != 0) {
                errno = rangeFailure;
                return -1;
            }
            if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) == 0)
                return 0;
            double seconds = waitRate > 0 ? static_cast<double>(length) / waitRate : 0;
            spend(seconds);
            waitSeconds.push_back(seconds);
            if (waitFailure != 0) {
                errno = std::exchange(waitFailure, 0);
                return -1;
            }
            return 0;
        };
        calls.now = [this] {
            return clock;
        };
        return calls;
    }
};

// Bytes for a model disk, which never reads them: pages that are never touched cost no memory.
class Untouched {
public:
    explicit Untouched(std::size_t size)
        : size_(size), data_(::mmap(nullptr, size, PROT_READ,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~Untouched() { ::munmap(data_, size_); }
    Untouched(const Untouched&) = delete;
    Untouched& operator=(const Untouched&) = delete;

    std::span<const unsigned char> bytes() const {
        return {static_cast<const unsigned char*>(data_), size_};
    }

private:
    std::size_t size_;
    void* data_;
};

TEST(WritebackPacer, EachPieceTakesAboutATenthOfASecondHoweverTheDiskSpendsIt) {
    struct Case {
        const char* disk;
        double writeRate;
        double waitRate;
        std::size_t size;
        // The most write() calls the file may take: a fast disk is not slowed by small pieces.
        std::size_t mostWrites;
    };
    constexpr double kB = 1000;
    constexpr double MB = 1000 * kB;
    const Case cases[] = {
        {"a share that writes through at 100 KB/s", 100 * kB, 0, 1 << 20, 400},
        {"a stick behind the cache at 100 KB/s", 0, 100 * kB, 1 << 20, 400},
        {"a share that writes through at 4 MB/s", 4 * MB, 0, 64 << 20, 400},
        {"a disk behind the cache at 4 MB/s", 0, 4 * MB, 64 << 20, 400},
        {"a disk at 2 MB/s both ways", 4 * MB, 4 * MB, 16 << 20, 400},
        {"a fast disk", 2000 * MB, 2000 * MB, std::size_t{256} << 20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        ModelDisk disk{c.writeRate, c.waitRate};
        DiskCalls::Replacing replacing(disk.calls());
        SafeFile::WritebackPacer pacer;
        Untouched bytes(c.size);
        EXPECT_EQ(pacer.write(3, bytes.bytes()), 0);
        EXPECT_EQ(pacer.sendOut(3, c.size, nullptr), 0);

        std::size_t written = 0;
        for (std::size_t size : disk.writes)
            written += size;
        EXPECT_EQ(written, c.size);
        EXPECT_LE(disk.writes.size(), c.mostWrites);
        // A stop waits for one piece at most: none takes much more than a tenth of a second,
        // in the write or in the wait.
        double longestWrite = *std::max_element(disk.writeSeconds.begin(), disk.writeSeconds.end());
        double longestWait = disk.waitSeconds.empty() ? 0
                                                      : *std::max_element(disk.waitSeconds.begin(),
                                                                          disk.waitSeconds.end());
        EXPECT_LE(longestWrite, 0.2);
        EXPECT_LE(longestWait, 0.2);
    }
}

TEST(WritebackPacer, AFileAfterAnotherOnTheSameDiskStartsAtThePaceTheFirstLearnt) {
    struct Case {
        const char* disk;
        double writeRate;
        double waitRate;
        // The most write() calls the second file may take.
        std::size_t mostWrites;
    };
    constexpr double kB = 1000;
    const Case cases[] = {
        // A fast disk: the second file starts where the first left off instead of learning the
        // disk again from the smallest piece.
        {"a fast disk", 2000 * kB * kB, 2000 * kB * kB, 5},
        // A slow one: the second file starts as small as the first ended, never at a size that
        // would keep a stop waiting.
        {"a share that writes through at 100 KB/s", 100 * kB, 0, 400},
        {"a stick behind the cache at 100 KB/s", 0, 100 * kB, 400},
    };
    const std::size_t size = std::size_t{1} << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        ModelDisk disk{c.writeRate, c.waitRate};
        DiskCalls::Replacing replacing(disk.calls());
        Untouched bytes(size);
        SafeFile::WritebackPacer first;
        ASSERT_EQ(first.write(3, bytes.bytes()), 0);
        disk.writes.clear();
        disk.writeSeconds.clear();
        disk.waitSeconds.clear();

        SafeFile::WritebackPacer second(first.pace());
        ASSERT_EQ(second.write(4, bytes.bytes()), 0);
        EXPECT_EQ(second.sendOut(4, size, nullptr), 0);
        EXPECT_LE(disk.writes.size(), c.mostWrites);
        for (double seconds : disk.writeSeconds)
            EXPECT_LE(seconds, 0.2);
        for (double seconds : disk.waitSeconds)
            EXPECT_LE(seconds, 0.2);
    }
}

TEST(WritebackPacer, AStopIsHeardBeforeEachPieceAndTheRestIsNotWritten) {
    // A share that writes through at 100 KB/s: the rest of a megabyte would take ten seconds.
    ModelDisk disk{100000, 0};
    DiskCalls::Replacing replacing(disk.calls());
    SafeFile::WritebackPacer pacer;
    int asked = 0;
    int writesWhenStopped = -1;
    auto stopped = [&] {
        if (++asked < 4)
            return false;
        if (writesWhenStopped < 0)
            writesWhenStopped = static_cast<int>(disk.writes.size());
        return true;
    };
    Untouched bytes(1 << 20);
    EXPECT_EQ(pacer.write(3, bytes.bytes(), stopped), ECANCELED);
    EXPECT_EQ(static_cast<int>(disk.writes.size()), writesWhenStopped)
        << "nothing is written once the stop is heard";
    std::size_t written = 0;
    for (std::size_t size : disk.writes)
        written += size;
    EXPECT_LT(written, std::size_t{100000});

    // Writing out what others wrote asks before each piece too.
    ModelDisk slow{0, 100000};
    DiskCalls::Replacing again(slow.calls());
    SafeFile::WritebackPacer sender;
    asked = 0;
    EXPECT_EQ(sender.sendOut(3, 1 << 20, [&] { return ++asked > 5; }), ECANCELED);
    EXPECT_EQ(asked, 6);
}

TEST(WritebackPacer, WritebackTheDiskReportsAsFailedFailsTheWriter) {
    struct Case {
        const char* what;
        int waitFailure;
        int rangeFailure;
        int told;
    };
    const Case cases[] = {
        {"an I/O error in writeback", EIO, 0, EIO},
        {"a disk found full in writeback", ENOSPC, 0, ENOSPC},
        // Pacing goes on without ranged writeback; the file's own sync tells the rest.
        {"a file system without ranged writeback", 0, EINVAL, 0},
        {"a file that cannot be written out by range", 0, ESPIPE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelDisk disk{0, 4e6, c.waitFailure, c.rangeFailure};
        DiskCalls::Replacing replacing(disk.calls());
        SafeFile::WritebackPacer pacer;
        Untouched bytes(8 << 20);
        int result = pacer.write(3, bytes.bytes());
        if (result == 0)
            result = pacer.sendOut(3, bytes.bytes().size(), nullptr);
        EXPECT_EQ(result, c.told);
        if (c.rangeFailure != 0) {
            EXPECT_EQ(disk.rangeCalls, 1) << "asked once, then never again";
        }
    }

    // Writing out a file whose writeback failed fails the same way.
    Fixtures::ScratchDir scratch;
    auto file = scratch.write("copy.bin", std::string(std::size_t{1} << 20, 'x'));
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ModelDisk failing{0, 4e6, EIO};
    {
        DiskCalls::Replacing replacing(failing.calls());
        EXPECT_EQ(SafeFile::flushToStorage(fd, nullptr), EIO);
    }
    ::close(fd);
}

TEST(SafeFileSync, AFileSystemThatCannotSyncAKindOfFileHasNothingToDo) {
    Fixtures::ScratchDir scratch;
    auto file = scratch.write("a.txt", "a");
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::pair<int, int> cases[] = {
        {0, 0}, {EINVAL, 0}, {ENOTSUP, 0}, {EIO, EIO}, {ENOSPC, ENOSPC}, {EDQUOT, EDQUOT},
    };
    for (auto [failure, told] : cases) {
        SCOPED_TRACE(failure);
        DiskCalls calls = DiskCalls::system();
        calls.fsync = [failure = failure](int) {
            errno = failure;
            return failure == 0 ? 0 : -1;
        };
        DiskCalls::Replacing replacing(calls);
        EXPECT_EQ(SafeFile::sync(fd), told);
        EXPECT_EQ(SafeFile::flushToStorage(fd, nullptr), told);
    }
    ::close(fd);
}

} // namespace
} // namespace vellumark
