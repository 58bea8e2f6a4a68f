// Deleting the saved redactions: only the application's own folder, only its ".json" files,
// and never through a link.
#include <gtest/gtest.h>

#include <fstream>

#include "app/ui/saved_redactions.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::fixtures {
namespace {

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// the next step looks for it.
void write(const std::filesystem::path& file) { std::ofstream(file) << "{}"; }

TEST(SavedRedactions, RefusesAnythingButARealRedactionsFolder) {
    ScratchDir scratch;
    const auto real = scratch.path() / "Redactions";
    std::filesystem::create_directory(real);
    write(real / "a.json");
    const auto elsewhere = scratch.path() / "Elsewhere";
    std::filesystem::create_directory(elsewhere);
    write(elsewhere / "keep.json");
    const auto linkDir = scratch.path() / "Links";
    std::filesystem::create_directory(linkDir);
    // The link carries the accepted name "Redactions" but leads to Elsewhere, so checking the last
    // path component alone would let it through; keep.json then shows whether anything was deleted
    // behind it.
    std::filesystem::create_directory_symlink(elsewhere, linkDir / "Redactions");

    using Result = SavedRedactions::DeleteResult;
    // The last path would normalise to the real folder, so only its spelling can get it refused.
    const std::pair<std::filesystem::path, Result> refused[] = {
        {"Redactions", Result::refused},                      // relative
        {scratch.path() / "Elsewhere", Result::refused},      // not the redactions folder
        {linkDir / "Redactions", Result::refused},            // a link to another folder
        {scratch.path() / "x" / ".." / "Redactions", Result::refused}, // not normalised
    };
    for (const auto& [folder, result] : refused)
        EXPECT_EQ(SavedRedactions::deleteAll(folder), result) << folder;
    // The result alone would not reveal files removed before the refusal was returned, so both
    // folders are checked for their contents.
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.json"));
    EXPECT_TRUE(std::filesystem::exists(real / "a.json"));
}

TEST(SavedRedactions, DeletesTheFilesAndNeverALinkTarget) {
    ScratchDir scratch;
    const auto folder = scratch.path() / "Redactions";
    std::filesystem::create_directory(folder);
    // The question is whether saved files exist, not whether the folder does: an empty folder and
    // one holding only notes.txt both answer false.
    EXPECT_FALSE(SavedRedactions::exist(folder));
    write(folder / "notes.txt");
    EXPECT_FALSE(SavedRedactions::exist(folder));
    write(folder / "a.json");
    const auto outside = scratch.path() / "outside.json";
    write(outside);
    // The link has a name that qualifies for deletion. Deleting must remove the link itself and
    // leave outside.json, which lies beyond the folder.
    std::filesystem::create_symlink(outside, folder / "b.json");
    EXPECT_TRUE(SavedRedactions::exist(folder));

    EXPECT_EQ(SavedRedactions::deleteAll(folder), SavedRedactions::DeleteResult::deleted);
    EXPECT_FALSE(SavedRedactions::exist(folder));
    EXPECT_TRUE(std::filesystem::exists(outside));
    // A file the application did not write stays, and so does its folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));

    // Once the foreign file is gone, the next delete can take the folder too, and repeating it on
    // a missing folder still reports success.
    std::filesystem::remove(folder / "notes.txt");
    write(folder / "c.json");
    EXPECT_EQ(SavedRedactions::deleteAll(folder), SavedRedactions::DeleteResult::deleted);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(SavedRedactions::deleteAll(folder), SavedRedactions::DeleteResult::deleted); // already gone
}

} // namespace
} // namespace vellumark::fixtures
