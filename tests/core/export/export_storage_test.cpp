// An export says it finished only for files the disk kept: a failure that the disk tells while a
// file is written out or synced, wherever it comes, fails the export and leaves nothing behind; a
// file system that cannot sync a kind of file is no failure, for any of the files; and the export
// waits only for its own files, never for whatever else is written to the disk, and hears Cancel
// between them. The disk's calls are driven through their stand-in table.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/export/staging_folder.h"
#include "core/storage/disk_calls.h"

#include "tests/core/export/export_fixture.h"
#include "tests/core/export/export_runs.h"
#include "tests/core/export/file_system_faults.h"
#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

namespace FileSystemFaults = Fixtures::FileSystemFaults;
using namespace Fixtures::ExportRuns;
using Fixtures::ExportFixture;

enum class DiskCall { rangeWait, sync };

// The system's calls, but for one failure, told once, as the kernel tells a failed writeback to
// the first who asks: by the first `call` on a file or folder whose name `matches`.
DiskCalls failingOnce(DiskCall call, std::function<bool(std::string_view)> matches, int error,
                      std::atomic<bool>& told) {
    DiskCalls calls = DiskCalls::system();
    auto fails = [=, &told](DiskCall made, int fd) {
        return made == call && matches(nameOf(fd)) && !told.exchange(true);
    };
    calls.syncFileRange = [=](int fd, off_t offset, off_t length, unsigned int flags) {
        if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0 && fails(DiskCall::rangeWait, fd)) {
            errno = error;
            return -1;
        }
        return DiskCalls::system().syncFileRange(fd, offset, length, flags);
    };
    calls.fsync = [=](int fd) {
        if (fails(DiskCall::sync, fd)) {
            errno = error;
            return -1;
        }
        return DiskCalls::system().fsync(fd);
    };
    return calls;
}

TEST(ExportStorage, AFailureTheDiskTellsWhileTheFilesArePutOnStorageFailsTheExport) {
    struct Case {
        const char* what;
        DiskCall call;
        std::function<bool(std::string_view)> matches;
        int error;
        // The sentence's start after "The export could not be finished. ".
        std::string sentence;
    };
    const std::string written = "Something went wrong while writing the files (";
    const std::string io = written + std::strerror(EIO) + ": ";
    // The destination's own sync counts only once the folder has its final name there.
    std::atomic<bool> renamed{false};
    const Case cases[] = {
        {"writeback of an attachment copy", DiskCall::rangeWait,
         [](std::string_view name) { return name.starts_with("2024-03-0"); }, EIO, io},
        {"writeback of the workbook", DiskCall::rangeWait,
         [](std::string_view name) { return name.ends_with(".xlsx"); }, EIO, io},
        {"writeback of the text copy", DiskCall::rangeWait,
         [](std::string_view name) { return name.find("Messages as text.txt") != name.npos; }, EIO,
         io},
        {"writeback of the PDF, on a full disk", DiskCall::rangeWait,
         [](std::string_view name) { return name.ends_with(".pdf"); }, ENOSPC,
         "There is not enough free space on the disk."},
        {"the sync of the PDF", DiskCall::sync,
         [](std::string_view name) { return name.ends_with(".pdf"); }, EIO, io},
        {"the sync of the checksums", DiskCall::sync,
         [](std::string_view name) { return name.find("SHA256SUMS.txt") != name.npos; }, EIO, io},
        {"the sync of the attachments folder", DiskCall::sync,
         [](std::string_view name) { return name == "Attachments"; }, EIO, io},
        {"the sync of the export folder", DiskCall::sync,
         [](std::string_view name) { return name == StagingFolder::contentName; }, EIO, io},
        {"the sync of the destination once the folder has its final name", DiskCall::sync,
         [&renamed](std::string_view name) { return name == "out" && renamed.load(); }, EIO, io},
        {"the sync of the marker", DiskCall::sync,
         [](std::string_view name) { return name == StagingFolder::markerName; }, EIO,
         "The export folder could not be created. Choose another folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto destination = f.request.destinationFolder;
        std::atomic<bool> told{false};
        renamed = false;
        Expected<ExportSummary, ExportFailure> result = Unexpected(ExportFailure{});
        {
            DiskCalls::Replacing replacing(failingOnce(c.call, c.matches, c.error, told));
            FileSystemFaults::WatchingChanges watching(
                [&](FileSystemFaults::WatchingChanges::Change change, std::string_view name) {
                    if (change == FileSystemFaults::WatchingChanges::Change::renamedTo &&
                        name == finalName)
                        renamed = true;
                });
            result = run(f);
        }
        ASSERT_TRUE(told) << "the failure was never asked for";
        ASSERT_FALSE(result) << failureText(result);
        ASSERT_EQ(result.error().kind, ExportFailure::Kind::exportFailed);
        const std::string& reason = result.error().reason;
        EXPECT_TRUE(reason.starts_with(c.sentence)) << reason;
        // The place the user chose, never the hidden folder.
        if (c.sentence == io) {
            EXPECT_TRUE(reason.starts_with(io + destination.string())) << reason;
        }
        EXPECT_EQ(reason.find(StagingFolder::namePrefix), std::string::npos) << reason;
        EXPECT_EQ(reason.find("/proc/"), std::string::npos) << reason;
        EXPECT_EQ(entries(destination), std::vector<std::string>{});
    }
}

TEST(ExportStorage, AFileSystemThatCannotSyncAKindOfFileIsNoFailureForAnyFile) {
    VELLUMARK_REQUIRE_READERS("sha256sum");
    for (int refusal : {EINVAL, ENOTSUP}) {
        SCOPED_TRACE(std::strerror(refusal));
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        DiskCalls calls = DiskCalls::system();
        int asked = 0;
        calls.fsync = [&](int) {
            ++asked;
            errno = refusal;
            return -1;
        };
        Expected<ExportSummary, ExportFailure> summary = Unexpected(ExportFailure{});
        {
            DiskCalls::Replacing replacing(calls);
            summary = run(f);
        }
        ASSERT_TRUE(summary) << failureText(summary);
        EXPECT_GT(asked, 0);
        auto checked = Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"},
                                           summary->folderURL);
        EXPECT_EQ(checked->status, 0) << checked->output;
    }
}

TEST(ExportStorage, TheExportWaitsOnlyForItsOwnFilesAndHearsCancelBetweenThem) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());

    // Never a sync of the whole file system, which waits for every program's unwritten data.
    {
        FileSystemFaults::CountingFileSystemSyncs counting;
        auto summary = run(f);
        ASSERT_TRUE(summary) << failureText(summary);
        EXPECT_EQ(counting.count(), 0);
    }

    // Cancel pressed while the finished files are put on storage: nothing more is asked of the
    // disk.
    std::mutex lock;
    bool cancelled = false;
    std::vector<std::string> askedAfter;
    auto asked = [&](std::string_view what, int fd) {
        std::lock_guard guard(lock);
        if (cancelled)
            askedAfter.push_back(std::string(what) + " " + nameOf(fd));
        if (!cancelled && what == "sync" && nameOf(fd) == "SHA256SUMS.txt") {
            cancelled = true;
            f.environment.cancellation->cancel();
        }
    };
    DiskCalls calls = DiskCalls::system();
    calls.syncFileRange = [&](int fd, off_t offset, off_t length, unsigned int flags) {
        asked("range", fd);
        return DiskCalls::system().syncFileRange(fd, offset, length, flags);
    };
    calls.fsync = [&](int fd) {
        asked("sync", fd);
        return DiskCalls::system().fsync(fd);
    };
    Expected<ExportSummary, ExportFailure> result = Unexpected(ExportFailure{});
    {
        DiskCalls::Replacing replacing(calls);
        result = run(f);
    }
    ASSERT_TRUE(cancelled);
    ASSERT_FALSE(result) << failureText(result);
    EXPECT_TRUE(result.error().isCancellation()) << failureText(result);
    EXPECT_EQ(askedAfter, std::vector<std::string>{});
    EXPECT_EQ(entries(f.request.destinationFolder), std::vector<std::string>{finalName});
}

} // namespace
} // namespace vellumark
