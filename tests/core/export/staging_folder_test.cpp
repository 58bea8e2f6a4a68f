// An export is built in a hidden staging folder of ours and appears under its final name only when
// whole: a process killed in the middle leaves nothing that looks finished, the next export into
// the same place removes what it left, and nothing that is not ours is ever removed.
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/export/bundle_exporter.h"
#include "core/export/export_driver.h"
#include "core/export/staging_folder.h"

#include "tests/core/export/export_fixture.h"
#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

using Fixtures::ExportFixture;
using Fixtures::StandInRenderer;

const Date exportDate = Date::fromUnixSeconds(1709467200 + 86400 * 4);
const std::string finalName = "B-7 - Trip with [Redacted] - 2024-03-03 to 2024-03-05";

Expected<ExportSummary, ExportFailure>
run(const ExportFixture& f, const std::function<void(const std::string&)>& hook = {}) {
    StandInRenderer renderer;
    return exportConversation(
        f.request, f.conversation, f.merged, f.calls, f.sources, exportDate, f.environment,
        [&](double, const std::string& text) {
            if (hook)
                hook(text);
        },
        renderer);
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> visibleEntries(const std::filesystem::path& folder) {
    auto names = entries(folder);
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
    return names;
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

mode_t creationMask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A staging folder as a dead export leaves it: ours in every respect, with no lock on its marker.
std::filesystem::path abandonedStaging(const std::filesystem::path& destination,
                                       std::string_view id, mode_t mode = 0700,
                                       std::string_view marker = StagingFolder::markerText) {
    auto folder = destination / (std::string(StagingFolder::namePrefix) + std::string(id));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    writeFile(folder / "Trip.pdf.partial-1", "%PDF-1.4 cut");
    if (!marker.empty())
        writeFile(folder / StagingFolder::markerName, marker);
    return folder;
}

TEST(ExportStaging, AKilledExportLeavesNoFinishedLookingFolderAndTheNextExportRemovesWhatItLeft) {
    VELLUMARK_REQUIRE_READERS("sha256sum");
    struct Case {
        const char* killedAt;
        // What the folder of the dead export holds, SHA256SUMS.txt never among it.
        std::vector<std::string> leftInside;
    };
    const Case cases[] = {
        {"Creating the PDF", {".vellumark-staging", "Attachments"}},
        {"Creating the Excel workbook", {".vellumark-staging", "Attachments", finalName + ".pdf"}},
        {"Computing checksums",
         {".vellumark-staging", "Attachments", finalName + ".pdf", finalName + ".xlsx",
          "Messages as text.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.killedAt);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto destination = f.request.destinationFolder;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ignoreResult(run(f, [&](const std::string& text) {
                if (text == c.killedAt)
                    ::kill(::getpid(), SIGKILL);
            }));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Nothing under a name the user sees; only the hidden staging folder, private to us.
        EXPECT_EQ(visibleEntries(destination), std::vector<std::string>{});
        auto left = entries(destination);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].starts_with(StagingFolder::namePrefix));
        EXPECT_EQ(modeOf(destination / left[0]), 0700u);
        EXPECT_EQ(entries(destination / left[0]), c.leftInside);

        // The next export into the same place removes it and finishes normally.
        auto summary = run(f);
        ASSERT_TRUE(summary) << description(summary.error());
        EXPECT_EQ(entries(destination), std::vector<std::string>{finalName});
        auto checked = Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"},
                                           summary->folderURL);
        EXPECT_EQ(checked->status, 0) << checked->output;
    }
}

TEST(ExportStaging, WhileWritingNothingIsVisibleAndTheFinishedFolderIsAnOrdinaryFolder) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    const auto destination = f.request.destinationFolder;
    std::vector<std::string> seen;
    auto summary = run(f, [&](const std::string& text) {
        if (text == "Export finished")
            return;
        auto names = entries(destination);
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
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(summary->folderURL / StagingFolder::markerName)));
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
        if (std::string_view(c.name) == "a folder")
            writeFile(destination / finalName / "notes.txt", "kept");
        auto summary = run(f);
        ASSERT_TRUE(summary) << description(summary.error());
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

    auto abandoned = abandonedStaging(destination, id1);
    auto elsewhere = abandonedStaging(dir / "elsewhere", id2);
    struct Kept {
        const char* why;
        std::filesystem::path path;
    };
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
    writeFile(kept[6].path, StagingFolder::markerText);
    // A marker that is a link to a good marker is not a marker.
    auto linked = abandonedStaging(destination, "7A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D", 0700, "");
    std::filesystem::create_symlink(elsewhere / StagingFolder::markerName,
                                    linked / StagingFolder::markerName);

    // An export running now holds its folder: the sweep must leave it whole.
    auto created = StagingFolder::create(destination);
    ASSERT_TRUE(created) << description(created.error());
    std::optional<StagingFolder> running(std::move(*created));
    writeFile(running->path() / "Trip.pdf", "%PDF-1.4");

    EXPECT_EQ(StagingFolder::sweep(destination), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(abandoned)));
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.why);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(k.path)));
    }
    EXPECT_TRUE(std::filesystem::exists(linked / "Trip.pdf.partial-1"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "Trip.pdf.partial-1"));
    EXPECT_TRUE(std::filesystem::exists(running->path() / "Trip.pdf"));
    EXPECT_TRUE(std::filesystem::exists(running->path() / StagingFolder::markerName));

    // Once its export ends without publishing, the running folder goes with it.
    auto runningPath = running->path();
    running.reset();
    EXPECT_FALSE(std::filesystem::exists(runningPath));
    EXPECT_EQ(StagingFolder::sweep(destination), 0);
}

} // namespace
} // namespace vellumark
