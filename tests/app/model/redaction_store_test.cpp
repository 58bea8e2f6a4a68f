// The per-conversation redaction files: name, format, privacy, fixed byte order, and what an
// unreadable file or a failed save does.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/model/redaction_store.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::Fixtures {
namespace {

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a path that
// cannot be examined gives 0, which equals none of the modes expected below. A link is followed to
// its target.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_mode & 0777;
}

TEST(RedactionStore, FileNamesAreTheDigestOfTheConversationID) {
    RedactionStore store("/x/Redactions");
    // The IDs include a slash, non-ASCII letters and the empty string, none of which could serve
    // directly as a file name. The digest turns each into 64 lowercase hex digits, followed by the
    // five characters of ".json".
    for (std::string id : {"chat;+1/555", "wa-export:abc", "\u4f1a\u8bdd", ""}) {
        std::string name = store.fileURL(id).filename().string();
        EXPECT_EQ(name.size(), 64u + 5u) << id;
        EXPECT_TRUE(name.ends_with(".json"));
        // The first character that is not a hex digit must be the dot at index 64, so everything
        // before it is digest.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    }
}

TEST(RedactionStore, SavesPrivatelyInAFixedOrderAndRemovesTheFileWhenNothingIsLeft) {
    ScratchDir scratch;
    RedactionStore store(scratch / "Vellumark" / "Redactions");
    Redaction b("guid:b", {{0, 3}}, true, false);
    Redaction a("guid:a", {}, false, true);
    std::map<std::string, std::vector<std::string>> words{{"guid:c", {"secret"}}, {"guid:d", {}}};

    ASSERT_TRUE(store.save(2, {b, a}, {"Word"}, words, "conv"));
    std::string first = readAll(store.fileURL("conv"));
    // The same redactions in the other order must give identical bytes, so the file depends on
    // what is redacted and not on the order in which the user did it.
    ASSERT_TRUE(store.save(2, {a, b}, {"Word"}, words, "conv"));
    EXPECT_EQ(readAll(store.fileURL("conv")), first);
    EXPECT_EQ(modeOf(store.fileURL("conv")), 0600u);
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_TRUE(store.hasSavedRedactions());

    auto loaded = store.load("conv");
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->keptUnreadableAs);
    // The items were last saved as a, b and before that as b, a; loading gives them in the fixed
    // order of the file.
    EXPECT_EQ(loaded->saved.items, (std::vector<Redaction>{a, b}));
    EXPECT_EQ(loaded->saved.terms, std::vector<std::string>{"Word"});
    // Empty word lists are not written.
    EXPECT_EQ(loaded->saved.words,
              (std::map<std::string, std::vector<std::string>>{{"guid:c", {"secret"}}}));

    // A word list that is empty counts as nothing, so this save has no content left and removes
    // the file instead of writing an empty one.
    ASSERT_TRUE(store.save(2, {}, {}, {{"guid:c", {}}}, "conv"));
    EXPECT_FALSE(std::filesystem::exists(store.fileURL("conv")));
    ASSERT_TRUE(store.save(2, {}, {}, {}, "conv")); // nothing there, nothing to remove
    store.deleteAll();
    EXPECT_FALSE(store.hasSavedRedactions());
}

TEST(RedactionStore, ReadsOlderAndPartialFilesWithDefaults) {
    struct Case {
        std::string json;
        int version;
        std::size_t items;
        std::size_t terms;
    };
    // A missing version reads as 1, missing lists read as empty, and an unknown key such as
    // "other" is ignored and does not make the file unreadable.
    const Case cases[] = {
        {R"({"items":[{"messageID":"guid:a"}]})", 1, 1, 0},
        {R"({"version":2,"terms":["x"],"words":{"k":[]},"other":1})", 2, 0, 1},
        {R"({})", 1, 0, 0},
    };
    for (const Case& c : cases) {
        auto saved = RedactionStore::decode(c.json);
        ASSERT_TRUE(saved) << c.json;
        EXPECT_EQ(saved->version, c.version);
        EXPECT_EQ(saved->items.size(), c.items);
        EXPECT_EQ(saved->terms.size(), c.terms);
    }
    auto partial = RedactionStore::decode(R"({"items":[{"messageID":"guid:a"}]})");
    // An item that names only its message hides the text and leaves the attachments alone. The
    // defaults matter for the meaning of files already saved: changing them would reveal or hide
    // content without an edit.
    EXPECT_TRUE(partial->items[0].redactText);
    EXPECT_FALSE(partial->items[0].redactAttachments);
}

TEST(RedactionStore, AnUnreadableFileIsKeptAsideAndNeverWrittenOver) {
    const std::string broken[] = {
        R"({"items":[{"ranges":[[0,1]]}]})",                 // no messageID
        R"({"items":[{"messageID":"a","ranges":[[5,1]]}]})", // reversed range
        R"({"items":[)",                                     // not JSON
        R"(["not an object"])",
    };
    for (const std::string& bytes : broken) {
        ScratchDir scratch;
        RedactionStore store(scratch / "Redactions");
        std::filesystem::create_directories(store.folder());
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before load reads them.
        std::ofstream(store.fileURL("conv")) << bytes;

        auto loaded = store.load("conv");
        // A file that cannot be decoded is not an error of load: it succeeds with nothing redacted
        // and tells through keptUnreadableAs where the file went. A caller that ignores that path
        // would not notice that the redactions are missing.
        ASSERT_TRUE(loaded) << bytes;
        EXPECT_TRUE(loaded->saved.items.empty());
        ASSERT_TRUE(loaded->keptUnreadableAs);
        EXPECT_TRUE(loaded->keptUnreadableAs->filename().string().ends_with(".json.unreadable"));
        EXPECT_EQ(readAll(*loaded->keptUnreadableAs), bytes);

        // The next edit writes a new file; the kept one is untouched.
        ASSERT_TRUE(store.save(2, {Redaction("guid:x", {}, true, false)}, {}, {}, "conv"));
        // The old bytes must survive the save, since the kept file is the only copy of what the
        // user had redacted.
        EXPECT_EQ(readAll(*loaded->keptUnreadableAs), bytes);
        // A second unreadable file does not replace the first one kept.
        std::ofstream(store.fileURL("conv"), std::ios::trunc) << "{";
        auto again = store.load("conv");
        ASSERT_TRUE(again && again->keptUnreadableAs);
        // The second file has the same conversation and so the same base name; it needs a
        // different kept name, or it would destroy the first.
        EXPECT_NE(*again->keptUnreadableAs, *loaded->keptUnreadableAs);
        EXPECT_EQ(readAll(*loaded->keptUnreadableAs), bytes);
    }
}

TEST(RedactionStore, DeletingAllTouchesOnlyARealRedactionsFolder) {
    namespace fs = std::filesystem;
    ScratchDir scratch;
    const fs::path elsewhere = scratch / "Elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "keep.json") << "{}";
    fs::create_directory(scratch / "Links");
    fs::create_directory_symlink(elsewhere, scratch / "Links" / "Redactions");
    fs::create_directories(scratch / "Real" / "Redactions");
    fs::create_directory(scratch / "Redactions");
    std::ofstream(scratch / "Redactions" / "a.json") << "{}";

    // Deleting is refused unless the path is absolute, in normal form, not a link and ends in the
    // name Redactions. The fourth path leads to the existing scratch folder Redactions by way of
    // "..", and the fifth ends in a separator, so its last component is empty.
    const fs::path refused[] = {
        "Redactions",                                                 // relative
        elsewhere,                                                    // not named Redactions
        scratch / "Links" / "Redactions",                             // a link to another folder
        scratch / "Real" / "Redactions" / ".." / ".." / "Redactions", // not normalised
        scratch / "Redactions" / "",                                  // names no folder
    };
    for (const fs::path& folder : refused) {
        RedactionStore(folder).deleteAll();
        // Both files are checked after each path, so a wrong deletion is reported with the folder
        // that caused it. The first file is the one reachable by the wrong name and by the link,
        // the second by the two unusual spellings.
        EXPECT_TRUE(fs::exists(elsewhere / "keep.json")) << folder;
        EXPECT_TRUE(fs::exists(scratch / "Redactions" / "a.json")) << folder;
    }
}

TEST(RedactionStore, DeletingAllLeavesNothingThatCountsAsSavedAndNoLinkTarget) {
    namespace fs = std::filesystem;
    ScratchDir scratch;
    RedactionStore store(scratch / "Redactions");
    EXPECT_FALSE(store.hasSavedRedactions()); // no folder at all
    fs::create_directory(store.folder());
    // Only entries whose names end in .json count as saved, so this file alone leaves the answer
    // false.
    std::ofstream(store.folder() / "notes.txt") << "x";
    EXPECT_FALSE(store.hasSavedRedactions());
    // A folder named like a file still counts as saved, so it must go too.
    fs::create_directory(store.folder() / "x.json");
    std::ofstream(store.folder() / "x.json" / "inside") << "x";
    const fs::path outside = scratch / "outside.json";
    std::ofstream(outside) << "{}";
    // The link counts as saved too. Deleting must remove the link itself and leave the file it
    // points to, which lies outside the folder.
    fs::create_symlink(outside, store.folder() / "b.json");
    EXPECT_TRUE(store.hasSavedRedactions());

    store.deleteAll();
    EXPECT_FALSE(store.hasSavedRedactions());
    // The folder goes with everything in it, including the notes file that did not count as saved.
    EXPECT_FALSE(fs::exists(store.folder()));
    EXPECT_TRUE(fs::exists(outside));
    store.deleteAll(); // already gone
    EXPECT_FALSE(fs::exists(store.folder()));
}

TEST(RedactionStore, ASaveThatCannotWriteSaysSo) {
    ScratchDir scratch;
    // A file where the folder should be.
    std::ofstream(scratch / "Redactions") << "x";
    RedactionStore store(scratch / "Redactions");
    // The plain file blocks the creation of the folder. The failure comes back as a value with a
    // kind and a description, so a caller has to look at the result to learn that nothing was
    // saved.
    auto saved = store.save(2, {Redaction("guid:x", {}, true, false)}, {}, {}, "conv");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, RedactionStoreError::Kind::cannotSave);
    EXPECT_TRUE(description(saved.error()).starts_with("The redactions could not be saved"));
}

TEST(RedactionStore, LinksAndOversizedFilesAreNeverReadNorWrittenThrough) {
    namespace fs = std::filesystem;
    const std::string elsewhereBytes = R"({"items":[{"messageID":"guid:e"}]})";
    // A decodable file padded past the bound, which would once have been decoded whole.
    const std::string oversized = R"({"items":[{"messageID":"guid:o"}])" +
                                  std::string(RedactionStore::fileSizeLimit, ' ') + "}";
    // The padding is white space inside valid JSON, so the size alone makes the second file
    // unacceptable. The link likewise points to a file that would decode well, which shows that it
    // is refused for being a link.
    struct Case {
        std::string name;
        bool link;
        std::string bytes;
    } cases[] = {
        {"a link to another conversation's file", true, elsewhereBytes},
        {"a file over the bound", false, oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        RedactionStore store(scratch / "Redactions");
        fs::create_directories(store.folder());
        fs::path elsewhere = scratch / "elsewhere.json";
        if (c.link) {
            std::ofstream(elsewhere) << c.bytes;
            fs::create_symlink(elsewhere, store.fileURL("conv"));
        } else {
            std::ofstream(store.fileURL("conv")) << c.bytes;
        }

        auto loaded = store.load("conv");
        ASSERT_TRUE(loaded);
        // If the link had been followed, the item "guid:e" of the other file would turn up here.
        EXPECT_TRUE(loaded->saved.items.empty());
        ASSERT_TRUE(loaded->keptUnreadableAs);

        ASSERT_TRUE(store.save(2, {Redaction("guid:x", {}, true, false)}, {}, {}, "conv"));
        // symlink_status looks at the entry itself; status would follow a link and never report
        // one.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(store.fileURL("conv"))));
        if (c.link) {
            EXPECT_EQ(readAll(elsewhere), c.bytes);
        }
    }
}

TEST(RedactionStore, ALinkPutInPlaceAfterLoadingIsReplacedNotFollowed) {
    namespace fs = std::filesystem;
    ScratchDir scratch;
    RedactionStore store(scratch / "Redactions");
    ASSERT_TRUE(store.save(2, {Redaction("guid:a", {}, true, false)}, {}, {}, "conv"));
    fs::path target = scratch / "target.txt";
    std::ofstream(target) << "not yours";
    // The file has to go first, because create_symlink fails when the name is already taken.
    fs::remove(store.fileURL("conv"));
    fs::create_symlink(target, store.fileURL("conv"));

    ASSERT_TRUE(store.save(2, {Redaction("guid:b", {}, true, false)}, {}, {}, "conv"));
    // The save must replace the entry under that name and not open it for writing, since opening
    // would follow the link and overwrite the target.
    EXPECT_EQ(readAll(target), "not yours");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(store.fileURL("conv"))));
    // A regular file now stands here, so this is the mode of the new file and not that of a link's
    // target.
    EXPECT_EQ(modeOf(store.fileURL("conv")), 0600u);
    auto loaded = store.load("conv");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->saved.items, (std::vector<Redaction>{Redaction("guid:b", {}, true, false)}));
}

TEST(RedactionStore, RedactionsBeyondTheBoundAreRefusedAndTheLastFileStays) {
    ScratchDir scratch;
    RedactionStore store(scratch / "Redactions");
    ASSERT_TRUE(store.save(2, {Redaction("guid:a", {}, true, false)}, {}, {}, "conv"));
    const std::string before = readAll(store.fileURL("conv"));

    // The term alone is as long as the limit, so the quotes and the rest of the JSON push the file
    // over it.
    std::vector<std::string> terms{std::string(RedactionStore::fileSizeLimit, 'w')};
    auto saved = store.save(2, {Redaction("guid:a", {}, true, false)}, terms, {}, "conv");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, RedactionStoreError::Kind::cannotSave);
    EXPECT_NE(description(saved.error()).find("larger than 32 MB"), std::string::npos)
        << description(saved.error());
    // The refusal must come before the old file is touched; otherwise a save that is too large
    // would also lose the redactions saved earlier.
    EXPECT_EQ(readAll(store.fileURL("conv")), before);
}

} // namespace
} // namespace vellumark::Fixtures
