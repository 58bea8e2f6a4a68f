// An export is built in a hidden staging folder of ours and appears under its final name only when
// whole: a process killed in the middle leaves nothing that looks finished, the next export into
// the same place removes what it left, and nothing that is not ours is ever removed. A destination
// renamed, removed or made read-only under a running export, a file system that keeps unlinked
// open files (as FUSE does), and a file system that refuses to make a file each leave nothing
// that looks finished, and the user reads why, with the place they chose.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/export/bundle_exporter.h"
#include "core/export/export_driver.h"
#include "core/export/staging_folder.h"
#include "core/storage/disk_calls.h"

#include "tests/core/export/export_fixture.h"
#include "tests/core/export/export_runs.h"
#include "tests/core/export/file_system_faults.h"
#include "tests/core/export/real_readers.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

namespace FileSystemFaults = Fixtures::FileSystemFaults;
using namespace Fixtures::ExportRuns;
using Fixtures::ExportFixture;

// The folder must exist already, since a stream makes none. The stream closes on return, so the
// bytes are in the file before the caller goes on to look at it or to start an export.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A staging folder as a dead export leaves it: ours in every respect, with no lock on its marker.
std::filesystem::path abandonedStaging(const std::filesystem::path& destination,
                                       std::string_view id, mode_t mode = 0700,
                                       std::string_view marker = StagingFolder::markerText) {
    // The default arguments give a folder that a sweep removes; a test changes one of them to
    // break one condition at a time. The mode is set by chmod after the folder is made, so the
    // process's creation mask has no say in it.
    auto folder = destination / (std::string(StagingFolder::namePrefix) + std::string(id));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    writeFile(folder / "Trip.pdf.partial-1", "%PDF-1.4 cut");
    // An empty `marker` means no marker file at all. A test that wants a marker file with no bytes
    // in it writes that file itself.
    if (!marker.empty())
        writeFile(folder / StagingFolder::markerName, marker);
    return folder;
}

// SIGKILL cannot be caught, so no destructor or exit handler runs and whatever the export has on
// disk at that moment stays there.
void killSelf() {
    ::kill(::getpid(), SIGKILL);
}

// Runs `work` in a child process that is to kill itself on the way; true when it did.
bool killedOnTheWay(const std::function<void()>& work) {
    pid_t child = ::fork();
    if (child < 0)
        return false;
    // The child works on a copy of the memory, so nothing it sets is seen by the parent; what it
    // leaves on disk is. If `work` returns, _exit ends the child without running the destructors
    // of the test's objects, and the exit status of 0 makes the result false.
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    // The signal itself is checked, so a child that crashed by another signal on the way does not
    // pass for one that killed itself.
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

TEST(ExportStaging, AKilledExportLeavesNoFinishedLookingFolderAndTheNextExportRemovesWhatItLeft) {
    VELLUMARK_REQUIRE_READERS("sha256sum");
    struct Case {
        const char* killedAt;
        // What the folder of the dead export holds, SHA256SUMS.txt never among it.
        std::vector<std::string> leftInside;
    };
    // The steps are in the order the export takes them, and each is announced before its own file
    // is there: at "Creating the Excel workbook" the PDF exists and the workbook does not. The
    // folder therefore holds more from case to case.
    const Case cases[] = {
        {"Creating the PDF", {"Attachments"}},
        {"Creating the Excel workbook", {"Attachments", finalName + ".pdf"}},
        {"Computing checksums",
         {"Attachments", finalName + ".pdf", finalName + ".xlsx", "Messages as text.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.killedAt);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto destination = f.request.destinationFolder;
        // The export runs in the child, which dies inside the progress callback. The parent still
        // has the fixture as it was made and can use it for the second export.
        ASSERT_TRUE(killedOnTheWay([&] {
            ignoreResult(run(f, [&](const std::string& text) {
                if (text == c.killedAt)
                    killSelf();
            }));
        }));

        // Nothing under a name the user sees; only the hidden staging folder, private to us.
        EXPECT_EQ(visibleEntries(destination), std::vector<std::string>{});
        auto left = entries(destination);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].starts_with(StagingFolder::namePrefix));
        EXPECT_EQ(modeOf(destination / left[0]), 0700u);
        // The marker lies beside the content folder, not in it, so the files of the export are one
        // level further down.
        EXPECT_EQ(entries(destination / left[0]),
                  (std::vector<std::string>{".vellumark-staging", "export"}));
        EXPECT_EQ(entries(destination / left[0] / StagingFolder::contentName), c.leftInside);

        // The next export into the same place removes it and finishes normally.
        auto summary = run(f);
        ASSERT_TRUE(summary) << description(summary.error());
        // The whole list is compared, hidden names included, so this also shows that the dead
        // export's staging folder is gone.
        EXPECT_EQ(entries(destination), std::vector<std::string>{finalName});
        // The command runs inside the export folder because the sums file names its files relative
        // to that folder.
        auto checked = Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"},
                                           summary->folderURL);
        EXPECT_EQ(checked->status, 0) << checked->output;
    }
}

TEST(ExportStaging, AKillWhilePublishingLeavesTheFinishedFolderWithNothingOfOursInIt) {
    VELLUMARK_REQUIRE_READERS("sha256sum");
    using Change = FileSystemFaults::WatchingChanges::Change;
    struct Case {
        const char* killedWhen;
        Change change;
        std::function<bool(std::string_view)> matches;
    };
    // The cases follow the order of publishing. `renamedTo` is told after the rename has
    // succeeded, so in the first case the final name already stands; `removing` is told before the
    // removal, so in the second the marker is still there and in the third the emptied folder is.
    const Case cases[] = {
        {"the folder has just taken its final name", Change::renamedTo,
         [](std::string_view name) {
             return name == finalName;
         }},
        {"the marker is about to go", Change::removing,
         [](std::string_view name) {
             return name == StagingFolder::markerName;
         }},
        {"the emptied staging folder is about to go", Change::removing,
         [](std::string_view name) {
             return name.starts_with(StagingFolder::namePrefix);
         }},
    };
    const std::vector<std::string> finished{"Attachments", finalName + ".pdf", finalName + ".xlsx",
                                            "Messages as text.txt", "SHA256SUMS.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.killedWhen);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto destination = f.request.destinationFolder;
        ASSERT_TRUE(killedOnTheWay([&] {
            // The guard is made in the child, so the parent's own calls are not watched, and the
            // export that the parent runs afterwards goes through to its end.
            FileSystemFaults::WatchingChanges watching([&](Change change, std::string_view name) {
                if (change == c.change && c.matches(name))
                    killSelf();
            });
            ignoreResult(run(f));
        }));

        // Under the name the user sees: the finished folder, an ordinary one, that nothing says
        // will be removed.
        EXPECT_EQ(visibleEntries(destination), std::vector<std::string>{finalName});
        EXPECT_EQ(entries(destination / finalName), finished);
        // Published folders get the usual mode less the creation mask, not the 0700 of staging: a
        // mask of 022 gives 0755, one of 027 gives 0750.
        EXPECT_EQ(modeOf(destination / finalName), 0755u & ~creationMask());
        auto checked = Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"},
                                           destination / finalName);
        EXPECT_EQ(checked->status, 0) << checked->output;

        // The next export removes whatever hidden folder is left, and the finished one stays.
        auto again = run(f);
        ASSERT_TRUE(again) << failureText(again);
        // The killed export had already taken the final name, so the second one has to settle for
        // " (2)". The list has no third entry, which shows that no hidden folder is left.
        EXPECT_EQ(entries(destination), (std::vector<std::string>{finalName, finalName + " (2)"}));
        EXPECT_EQ(entries(destination / finalName), finished);
    }
}

// A new file's name outlasts a power cut only once the folder holding it is synced, and its bytes
// only once the file is. Makes and syncs are therefore noted in one list, so that their order
// relative to each other can be compared.
TEST(ExportStaging, TheMarkerIsOnStorageBeforeAnythingItGuardsIsMade) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    // The hooks run on whatever thread makes or syncs a file, so the list they share needs a lock.
    std::mutex lock;
    std::vector<std::string> seen;
    auto note = [&](std::string what, std::string_view name) {
        std::lock_guard guard(lock);
        // The staging folder's name ends in an id that differs from run to run; a fixed word in
        // its place lets the list be compared with constants.
        if (name.starts_with(StagingFolder::namePrefix))
            name = "staging";
        seen.push_back(what + " " + std::string(name));
    };
    DiskCalls calls = DiskCalls::system();
    // The name is noted first and the real sync then done, so the export still gets a true result
    // from its call.
    calls.fsync = [&](int fd) {
        note("sync", nameOf(fd));
        return DiskCalls::system().fsync(fd);
    };
    DiskCalls::Replacing replacing(calls);
    // Both guards have to outlive the run. This one hears of a name just before it is made, so a
    // "make" entry marks the start of the making, not its success.
    FileSystemFaults::Watching watching([&](std::string_view name) { note("make", name); });
    auto summary = run(f);
    ASSERT_TRUE(summary) << failureText(summary);

    // What was made or synced ahead of the staging folder does not matter here, so the comparison
    // starts at its first mention.
    auto made = std::find(seen.begin(), seen.end(), "make staging");
    ASSERT_NE(made, seen.end());
    // The marker's words, its name in the staging folder and the staging folder's name in the
    // destination, before the folder that holds the export.
    EXPECT_EQ(std::vector<std::string>(made, std::min(made + 6, seen.end())),
              (std::vector<std::string>{"make staging", "make .vellumark-staging",
                                        "sync .vellumark-staging", "sync staging", "sync out",
                                        "make export"}));
}

// The cases come down to two rules. A marker counts when its bytes are a beginning of the marker
// text, from none of it to the whole, because a process can die or lose power partway through
// writing it. A folder without a marker counts only when it is empty. Anything longer or different
// may be someone else's and stays.
TEST(ExportStaging, ASweepKnowsAMarkerThatLostItsWordsAndAFolderThatLostItsMarker) {
    const std::string text(StagingFolder::markerText);
    struct Case {
        const char* folder;
        // The marker's bytes; none when there is no marker.
        std::optional<std::string> marker;
        // Whether the partial PDF that abandonedStaging puts in is left there.
        bool holdsAFile;
        bool removed;
    };
    const Case cases[] = {
        {"a marker with its words", text, true, true},
        {"a marker with none of its words yet", "", true, true},
        {"a marker with the first of its words", text.substr(0, 20), true, true},
        {"no marker and nothing in it", std::nullopt, false, true},
        {"no marker but a file in it", std::nullopt, true, false},
        {"a marker with its words and more", text + "x", true, false},
        {"a marker with other words as long", std::string(text.size(), 'x'), true, false},
        {"a marker with other words", "Someone else's\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Fixtures::ScratchDir dir;
        auto folder =
            abandonedStaging(dir / "out", "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D", 0700, "");
        // An empty string and no value differ here: the first writes a marker of zero bytes, the
        // second leaves the folder without one.
        if (c.marker)
            writeFile(folder / StagingFolder::markerName, *c.marker);
        if (!c.holdsAFile)
            std::filesystem::remove(folder / "Trip.pdf.partial-1");
        // The sweep returns how many folders it removed, so a kept folder must give 0 as well as
        // still exist.
        EXPECT_EQ(StagingFolder::sweep(dir / "out"), c.removed ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(folder), !c.removed);
    }
}

TEST(ExportStaging, AnotherExportsSweepNeverTakesAStagingFolderAsItIsMade) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    std::filesystem::create_directories(f.request.destinationFolder);
    // The sweep comes while the staging folder is made and has no marker yet.
    int swept = 0;
    // The watcher is called outside the faults' lock, so the sweep can open and remove files
    // through the same replaced calls without a deadlock. Once a sweep has removed something,
    // `swept` is no longer 0 and later markers are left alone.
    FileSystemFaults::Watching watching([&](std::string_view name) {
        if (name == StagingFolder::markerName && swept == 0)
            swept += StagingFolder::sweep(f.request.destinationFolder);
    });
    auto summary = run(f);
    ASSERT_TRUE(summary) << failureText(summary);
    // At that moment the folder is empty and unmarked, which a sweep takes for abandoned. The
    // count of 1 shows that it did remove the folder, and the export had to finish all the same.
    EXPECT_EQ(swept, 1);
    EXPECT_EQ(entries(f.request.destinationFolder), std::vector<std::string>{finalName});
}

TEST(ExportStaging, WhileWritingNothingIsVisibleAndTheFinishedFolderIsAnOrdinaryFolder) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    const auto destination = f.request.destinationFolder;
    // Collects the steps at which the destination was not as it should be, so a failure lists them
    // by name instead of stopping at the first.
    std::vector<std::string> seen;
    auto summary = run(f, [&](const std::string& text) {
        // By this step the folder has its final name and is meant to be visible, so the conditions
        // below no longer apply.
        if (text == "Export finished")
            return;
        auto names = entries(destination);
        // The count comes first because the later conditions use names[0], which exists only when
        // there is an entry.
        if (names.size() != 1 || !visibleEntries(destination).empty() ||
            modeOf(destination / names[0]) != 0700 ||
            !std::filesystem::is_regular_file(destination / names[0] / StagingFolder::markerName))
            seen.push_back(text);
    });
    ASSERT_TRUE(summary) << description(summary.error());
    EXPECT_EQ(seen, std::vector<std::string>{})
        << "steps at which the destination showed more than one private folder";
    EXPECT_EQ(entries(destination), std::vector<std::string>{finalName});
    EXPECT_EQ(modeOf(summary->folderURL), 0755u & ~creationMask());
    // symlink_status looks at the name itself, so a dangling link called like the marker would be
    // found too.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(summary->folderURL / StagingFolder::markerName)));
    // The paths handed back must lead into the published folder, not into the staging folder where
    // the files were written.
    EXPECT_EQ(summary->pdfURL, summary->folderURL / (finalName + ".pdf"));
    EXPECT_EQ(summary->workbookURL, summary->folderURL / (finalName + ".xlsx"));
    EXPECT_TRUE(std::filesystem::is_regular_file(summary->pdfURL));
    EXPECT_TRUE(std::filesystem::is_regular_file(summary->workbookURL));
}

TEST(ExportStaging, TheFinalNameNeverReplacesWhatExists) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> occupy;
    };
    // An empty folder is a case of its own because a plain rename of a folder replaces an empty
    // one without an error. A dangling link is one because a check that follows links would say
    // that nothing is there.
    const Case cases[] = {
        {"a folder",
         [](const std::filesystem::path& p) {
             std::filesystem::create_directory(p);
         }},
        {"an empty folder",
         [](const std::filesystem::path& p) {
             std::filesystem::create_directory(p);
         }},
        {"a file",
         [](const std::filesystem::path& p) {
             writeFile(p, "mine");
         }},
        {"a dangling link",
         [](const std::filesystem::path& p) {
             std::filesystem::create_symlink("nowhere", p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto destination = f.request.destinationFolder;
        std::filesystem::create_directories(destination);
        c.occupy(destination / finalName);
        // The first two cases make the same folder; this file is what tells them apart. The names
        // are compared as string views because comparing the pointers would not compare the text.
        if (std::string_view(c.name) == "a folder")
            writeFile(destination / finalName / "notes.txt", "kept");
        auto summary = run(f);
        ASSERT_TRUE(summary) << description(summary.error());
        // Each kind of occupant pushes the export on to the next free name, and the list below
        // shows that the occupant is still in its place.
        EXPECT_EQ(summary->folderURL, destination / (finalName + " (2)"));
        EXPECT_EQ(entries(destination), (std::vector<std::string>{finalName, finalName + " (2)"}));
        if (std::string_view(c.name) == "a folder") {
            EXPECT_EQ(entries(destination / finalName), std::vector<std::string>{"notes.txt"});
        }
    }
}

TEST(ExportStaging, ASweepRemovesOnlyAbandonedStagingFoldersOfOurs) {
    Fixtures::ScratchDir dir;
    const auto destination = dir / "out";
    std::filesystem::create_directories(destination / "Trip - 2024-03-03");
    const std::string id1 = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    const std::string id2 = "1A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    const std::string id3 = "2A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    const std::string id4 = "3A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    const std::string id5 = "4A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    const std::string id6 = "5A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
    const std::string id7 = "6A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";

    // The one folder in the destination that meets all the conditions, and so the one the sweep
    // below must remove. The folders after it each miss one condition.
    auto abandoned = abandonedStaging(destination, id1);
    // Complete, but outside the swept destination. It serves as the target of the links below, so
    // its survival shows that the sweep does not follow them.
    auto elsewhere = abandonedStaging(dir / "elsewhere", id2);
    struct Kept {
        const char* why;
        std::filesystem::path path;
    };
    // Building this list also makes the folders that come from abandonedStaging. Entries 5 and 6
    // are just paths at this point; the link and the file are made below by index, so the order of
    // the list matters. The one with no marker still holds a partial PDF, which is why it is kept
    // where an empty one would go.
    const Kept kept[] = {
        {"open to others", abandonedStaging(destination, id3, 0755)},
        {"no marker", abandonedStaging(destination, id4, 0700, "")},
        {"another marker", abandonedStaging(destination, id5, 0700, "someone else's\n")},
        {"not a UUID", abandonedStaging(destination, "notes")},
        {"a folder of the user", destination / "Trip - 2024-03-03"},
        {"a link to a staging folder elsewhere",
         destination / (std::string(StagingFolder::namePrefix) + id6)},
        {"a file", destination / (std::string(StagingFolder::namePrefix) + id7)},
        {"the staging folder elsewhere", elsewhere},
    };
    std::filesystem::create_directory_symlink(elsewhere, kept[5].path);
    // The file holds the right words, but a file is not a staging folder, whatever its name and
    // contents.
    writeFile(kept[6].path, StagingFolder::markerText);
    // A marker that is a link to a good marker is not a marker.
    auto linked = abandonedStaging(destination, "7A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D", 0700, "");
    std::filesystem::create_symlink(elsewhere / StagingFolder::markerName,
                                    linked / StagingFolder::markerName);

    // An export running now holds its folder: the sweep must leave it whole.
    auto created = StagingFolder::create(destination);
    ASSERT_TRUE(created) << description(created.error());
    // Held in an optional so that the test can end the export's hold on the folder by reset()
    // before the scope closes.
    std::optional<StagingFolder> running(std::move(*created));
    writeFile(running->path() / "Trip.pdf", "%PDF-1.4");

    EXPECT_EQ(StagingFolder::sweep(destination), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(abandoned)));
    // The links are not followed, so entry 5 is checked as a link and not through its target.
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.why);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(k.path)));
    }
    // A kept folder must also keep its contents: a sweep that emptied it before deciding would
    // pass the checks on the folders alone.
    EXPECT_TRUE(std::filesystem::exists(linked / "Trip.pdf.partial-1"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "Trip.pdf.partial-1"));
    EXPECT_TRUE(std::filesystem::exists(running->path() / "Trip.pdf"));
    // path() is the content folder; the marker lies in its parent, the hidden folder.
    EXPECT_TRUE(std::filesystem::exists(running->path().parent_path() / StagingFolder::markerName));

    // Once its export ends without publishing, the running folder goes with it.
    auto runningPath = running->path().parent_path();
    // The destructor removes the folder. The sweep afterwards finds nothing to do, so it returns 0
    // although the kept folders are still there.
    running.reset();
    EXPECT_FALSE(std::filesystem::exists(runningPath));
    EXPECT_EQ(StagingFolder::sweep(destination), 0);
}

TEST(ExportStaging, CancelledAtAnyStepOnAFileSystemThatKeepsOpenUnlinkedFilesNothingIsLeft) {
    // With this guard a file unlinked while still open stays in its folder under a hidden name,
    // and a folder that is not empty cannot be removed. Clean-up succeeds only if the descriptors
    // are closed before the folder is to go. The guard covers the whole test, the finished export
    // at the end included.
    FileSystemFaults::KeepingOpenUnlinkedFiles network;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        // The cancellation comes from within the progress callback, so the export notices it while
        // that step's files may be open.
        auto result = runActingAt(f, step, [&] { f.environment.cancellation->cancel(); });
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().isCancellation()) << failureText(result);
        // Not even an empty hidden folder that a hidden file keeps from going.
        EXPECT_EQ(entries(f.request.destinationFolder), std::vector<std::string>{});
    }

    // A finished export holds no hidden file of ours either.
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    auto summary = run(f);
    ASSERT_TRUE(summary) << failureText(summary);
    EXPECT_EQ(entries(f.request.destinationFolder), std::vector<std::string>{finalName});
    // The hidden files would start with a dot, so a leftover from any closed or forgotten
    // descriptor would show here.
    for (const std::string& name : entries(summary->folderURL))
        EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(ExportStaging, ASweepRemovesAnAbandonedFolderOnAFileSystemThatKeepsOpenUnlinkedFiles) {
    // If the sweep still held the marker open as it unlinked it, a hidden file would take the
    // marker's place and the folder would stay.
    FileSystemFaults::KeepingOpenUnlinkedFiles network;
    Fixtures::ScratchDir dir;
    const auto destination = dir / "out";
    abandonedStaging(destination, "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D");
    EXPECT_EQ(StagingFolder::sweep(destination), 1);
    EXPECT_EQ(entries(destination), std::vector<std::string>{});
}

// A change to the destination under a running export, done by `make`, which says where the
// destination's contents can be found afterwards, if anywhere.
struct DestinationChange {
    const char* name;
    // Another folder stands under the destination's name afterwards.
    bool replaced;
    // Gives the new place of the folder, or nothing when its contents are gone for good.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> make;
};

const DestinationChange destinationChanges[] = {
    {"renamed", false,
     [](const std::filesystem::path& destination) -> std::optional<std::filesystem::path> {
         // A sibling within the scratch folder keeps the rename on one file system. Descriptors
         // already open on the folder follow it to the new name, while the old path leads nowhere.
         auto moved = destination.parent_path() / "moved";
         std::filesystem::rename(destination, moved);
         return moved;
     }},
    // A stick pulled out and plugged in again, or another folder made under that name.
    {"replaced by a new folder of that name", true,
     [](const std::filesystem::path& destination) -> std::optional<std::filesystem::path> {
         auto moved = destination.parent_path() / "moved";
         std::filesystem::rename(destination, moved);
         // The path works again but leads to another folder, so an export that asks only whether
         // the path exists would not notice the change.
         std::filesystem::create_directory(destination);
         return moved;
     }},
    {"removed", false,
     [](const std::filesystem::path& destination) -> std::optional<std::filesystem::path> {
         // This takes the hidden staging folder with it, so the export's open files lose their
         // names while it is still writing.
         std::filesystem::remove_all(destination);
         return std::nullopt;
     }},
};

TEST(ExportStaging, ADestinationRenamedOrRemovedUnderTheExportIsNeverMadeAgainNorReported) {
    // Each change is tried at each step, in a fresh scratch folder, since a change cannot be
    // undone for the next round.
    for (const DestinationChange& change : destinationChanges) {
        for (const char* step : steps) {
            SCOPED_TRACE(std::string(change.name) + " at " + step);
            Fixtures::ScratchDir dir;
            auto f = ExportFixture::make(dir.path());
            const auto destination = f.request.destinationFolder;
            std::optional<std::filesystem::path> movedTo;
            auto result = runActingAt(f, step, [&] { movedTo = change.make(destination); });
            ASSERT_FALSE(result) << failureText(result);
            ASSERT_EQ(result.error().kind, ExportFailure::Kind::exportFailed);
            // The user reads the place they chose, never the hidden folder.
            EXPECT_NE(result.error().reason.find(destination.string()), std::string::npos)
                << result.error().reason;
            EXPECT_EQ(result.error().reason.find(StagingFolder::namePrefix), std::string::npos)
                << result.error().reason;
            // A replacement must be left as empty as it was made. In the other cases the path must
            // not exist, not even as a link, which shows that the export did not make the folder
            // again.
            if (change.replaced) {
                EXPECT_EQ(entries(destination), std::vector<std::string>{});
            } else {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(destination)));
            }
            // The clean-up has to reach the staging folder where it now lies, since the path it
            // was made under no longer leads there. After a removal there is no such place to
            // look.
            if (movedTo) {
                EXPECT_EQ(entries(*movedTo), std::vector<std::string>{});
            }
        }
    }
}

TEST(ExportStaging, ADestinationMovedOrReplacedStopsTheExportAtTheNextFileAndSaysSo) {
    struct Moment {
        const char* step;
        // A step that an export stopped at once never reaches.
        const char* neverReached;
    };
    // `neverReached` lies further on than the next file the export makes, so reaching it would
    // mean that files were still being written after the change.
    const Moment moments[] = {
        {"Copying attachments", "Creating the PDF"},
        {"Creating the Excel workbook", "Computing checksums"},
    };
    for (const DestinationChange& change : destinationChanges) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(std::string(change.name) + " at " + moment.step);
            Fixtures::ScratchDir dir;
            auto f = ExportFixture::make(dir.path());
            const auto destination = f.request.destinationFolder;
            std::optional<std::filesystem::path> movedTo;
            std::vector<std::string> reached;
            // The change must happen once: renaming a destination that has already moved would
            // throw. The step at which it happens is not added to `reached`, because `acted` is
            // still false when the first test is made.
            bool acted = false;
            auto result = run(f, [&](const std::string& step) {
                if (acted)
                    reached.push_back(step);
                if (!acted && step == moment.step) {
                    acted = true;
                    movedTo = change.make(destination);
                }
            });
            ASSERT_FALSE(result) << failureText(result);
            // The same sentence is expected for a renamed, a replaced and a removed folder, and it
            // carries the path the user chose.
            EXPECT_EQ(description(result.error()),
                      "The export could not be finished. The chosen folder (" +
                          destination.string() +
                          ") was moved or replaced during the export. Choose the folder again.");
            EXPECT_EQ(std::find(reached.begin(), reached.end(), moment.neverReached),
                      reached.end());
            // Nothing in the folder that now stands there, nor left in the one that moved.
            EXPECT_EQ(entries(destination), std::vector<std::string>{});
            if (movedTo) {
                EXPECT_EQ(entries(*movedTo), std::vector<std::string>{});
            }
        }
    }
}

// Hands the scratch folder over to the ordinary user the refused look runs as.
void handToOrdinaryUser(const std::filesystem::path& dir) {
    // Without root there is nobody to hand over to, and the files already belong to the user
    // running the test.
    if (::geteuid() != 0)
        return;
    constexpr uid_t nobody = 65534;
    ::lchown(dir.c_str(), nobody, nobody);
    // lchown changes a link itself and not its target, so nothing outside the scratch folder
    // changes owner. Files made after this call are not covered.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        ::lchown(entry.path().c_str(), nobody, nobody);
}

// The destination's entries with their modes, and what each hidden folder holds.
std::string describe(const std::filesystem::path& destination) {
    std::ostringstream text;
    for (const std::string& name : entries(destination)) {
        // The id in the name varies from run to run, so a fixed word stands in for the name. Modes
        // are written in octal: a staging folder with its marker alone reads "staging 700
        // [.vellumark-staging;]".
        text << (name.starts_with(StagingFolder::namePrefix) ? std::string("staging") : name) << " "
             << std::oct << modeOf(destination / name) << std::dec;
        if (name.starts_with(".")) {
            text << " [";
            for (const std::string& inside : entries(destination / name))
                text << inside << ";";
            text << "]";
        }
        text << "\n";
    }
    return text.str();
}

TEST(ExportStaging, ADestinationMadeReadOnlyLeavesOnlyAMarkedPrivateFolderForTheNextExport) {
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto destination = f.request.destinationFolder;
        // Made here and not by the export, so that it is there to be handed over and the ordinary
        // user owns it, which that user's chmod needs.
        std::filesystem::create_directories(destination);
        handToOrdinaryUser(dir.path());
        // Permissions bind only an ordinary user: the export runs as one, and says what it saw.
        std::string seen = Fixtures::lookAsOrdinaryUser([&] {
            // Mode 0555 bars making, renaming and removing entries in the destination, so the
            // staging folder can be neither published nor removed. The staging folder keeps its
            // own 0700, so what lies inside it can still be cleared.
            auto result = runActingAt(f, step, [&] { ::chmod(destination.c_str(), 0555); });
            // The state is put into words before the mode is set back, because the second export
            // would sweep away what is described here.
            std::string text = failureText(result) + "\n" + describe(destination);
            ::chmod(destination.c_str(), 0755);
            // Writable again, the destination gets an ordinary export, whose sweep recognises the
            // leftover by its marker.
            auto again = run(f);
            return text + "then " + failureText(again) + "\n" + describe(destination);
        });
        // The look hands back one string, so both runs are compared at once. The final mode is the
        // usual one less the creation mask: "755" under a mask of 022.
        EXPECT_EQ(seen, "The export could not be finished. The chosen folder cannot be written to. "
                        "Choose another folder.\n"
                        "staging 700 [.vellumark-staging;]\n"
                        "then finished at " +
                            (destination / finalName).string() + "\n" + finalName + " " +
                            fmt::format("{:o}", 0755 & ~creationMask()) + "\n");
    }
}

TEST(ExportStaging, EveryFileThatCannotBeMadeSaysWhyAndNamesOnlyThePlaceTheUserChose) {
    struct Opening {
        const char* name;
        std::function<bool(std::string_view)> matches;
        // The sentence of an I/O error there; empty when it names a file of the export folder.
        std::string ioSentence;
    };
    const std::string notCreated = "The export folder could not be created. Choose another folder.";
    // A matcher sees the last path component of the name being made or renamed to. The workbook is
    // caught under its ".xlsx.part" name. The opening called "the final name" catches the rename
    // that publishes the folder, when all the files are already written.
    const Opening openings[] = {
        {"the hidden folder",
         [](std::string_view n) { return n.starts_with(StagingFolder::namePrefix); }, notCreated},
        {"its marker", [](std::string_view n) { return n == StagingFolder::markerName; },
         notCreated},
        {"the attachments folder", [](std::string_view n) { return n == "Attachments"; }, ""},
        {"an attachment copy", [](std::string_view n) { return n.starts_with("2024-03-0"); }, ""},
        {"the workbook", [](std::string_view n) { return n.ends_with(".xlsx.part"); }, ""},
        {"the text copy",
         [](std::string_view n) { return n.find("Messages as text.txt") != std::string::npos; },
         ""},
        {"the checksums",
         [](std::string_view n) { return n.find("SHA256SUMS.txt") != std::string::npos; }, ""},
        {"the final name", [](std::string_view n) { return n == finalName; }, notCreated},
    };
    const std::string noSpace = "There is not enough free space on the disk.";
    const std::string refused = "The chosen folder cannot be written to. Choose another folder.";
    // Five errors have a sentence that is the same wherever they strike. EIO has none, so what is
    // expected then depends on the opening. With eight openings this makes 48 exports.
    const std::pair<int, std::string> errors[] = {
        {ENOSPC, noSpace}, {EDQUOT, noSpace}, {EACCES, refused},
        {EPERM, refused},  {EROFS, refused},  {EIO, ""},
    };
    for (const Opening& opening : openings) {
        for (const auto& [error, sentence] : errors) {
            SCOPED_TRACE(std::string(opening.name) + ": " + std::strerror(error));
            Fixtures::ScratchDir dir;
            auto f = ExportFixture::make(dir.path());
            const auto destination = f.request.destinationFolder;
            // It starts as a failure so that it can be declared outside the braces. They end the
            // fault as soon as the export returns, before the checks look at the folder.
            Expected<ExportSummary, ExportFailure> result = Unexpected(ExportFailure{});
            {
                FileSystemFaults::Failing failing(opening.matches, error);
                result = run(f);
            }
            ASSERT_FALSE(result) << failureText(result);
            ASSERT_EQ(result.error().kind, ExportFailure::Kind::exportFailed);
            const std::string& reason = result.error().reason;
            // ENOSPC at the workbook expects the sentence about free space; EIO at the marker
            // expects `notCreated`; EIO at the workbook leaves this empty and goes to the check of
            // the beginnings below.
            std::string expected = error == EIO ? opening.ioSentence : sentence;
            if (!expected.empty()) {
                EXPECT_EQ(reason, expected);
            } else {
                // Both wordings have to give the path under the final name, although the file was
                // being made in the staging folder: the user is told where it would have ended up.
                EXPECT_TRUE(reason.starts_with("Something went wrong while writing the files (" +
                                               std::string(std::strerror(EIO)) + ": " +
                                               (destination / finalName).string() + "/") ||
                            reason.starts_with("Something went wrong while writing the files (The "
                                               "file was not written: " +
                                               (destination / finalName).string() + "/"))
                    << reason;
            }
            EXPECT_EQ(reason.find(StagingFolder::namePrefix), std::string::npos) << reason;
            // A path through /proc/ would mean that a descriptor's path had got into the sentence,
            // which tells the user nothing about the place they chose.
            EXPECT_EQ(reason.find("/proc/"), std::string::npos) << reason;
            // Whatever was already made when the error struck is gone again, up to the last
            // opening, where the complete export has to be removed.
            EXPECT_EQ(entries(destination), std::vector<std::string>{});
        }
    }
}

} // namespace
} // namespace vellumark
