// The per-conversation redaction files: name, format, privacy, fixed byte order, and what an
// unreadable file or a failed save does.
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/model/redaction_store.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_mode & 0777;
}

TEST(RedactionStore, FileNamesAreTheDigestOfTheConversationID) {
    RedactionStore store("/x/Redactions");
    for (std::string id : {"chat;+1/555", "wa-export:abc", "\u4f1a\u8bdd", ""}) {
        std::string name = store.fileURL(id).filename().string();
        EXPECT_EQ(name.size(), 64u + 5u) << id;
        EXPECT_TRUE(name.ends_with(".json"));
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
    ASSERT_TRUE(store.save(2, {a, b}, {"Word"}, words, "conv"));
    EXPECT_EQ(readAll(store.fileURL("conv")), first);
    EXPECT_EQ(modeOf(store.fileURL("conv")), 0600u);
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_TRUE(store.hasSavedRedactions());

    auto loaded = store.load("conv");
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->keptUnreadableAs);
    EXPECT_EQ(loaded->saved.items, (std::vector<Redaction>{a, b}));
    EXPECT_EQ(loaded->saved.terms, std::vector<std::string>{"Word"});
    // Empty word lists are not written.
    EXPECT_EQ(loaded->saved.words,
              (std::map<std::string, std::vector<std::string>>{{"guid:c", {"secret"}}}));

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
    EXPECT_TRUE(partial->items[0].redactText);
    EXPECT_FALSE(partial->items[0].redactAttachments);
}

TEST(RedactionStore, AnUnreadableFileIsKeptAsideAndNeverWrittenOver) {
    const std::string broken[] = {
        R"({"items":[{"ranges":[[0,1]]}]})",           // no messageID
        R"({"items":[{"messageID":"a","ranges":[[5,1]]}]})", // reversed range
        R"({"items":[)",                               // not JSON
        R"(["not an object"])",
    };
    for (const std::string& bytes : broken) {
        ScratchDir scratch;
        RedactionStore store(scratch / "Redactions");
        std::filesystem::create_directories(store.folder());
        std::ofstream(store.fileURL("conv")) << bytes;

        auto loaded = store.load("conv");
        ASSERT_TRUE(loaded) << bytes;
        EXPECT_TRUE(loaded->saved.items.empty());
        ASSERT_TRUE(loaded->keptUnreadableAs);
        EXPECT_TRUE(loaded->keptUnreadableAs->filename().string().ends_with(".json.unreadable"));
        EXPECT_EQ(readAll(*loaded->keptUnreadableAs), bytes);

        // The next edit writes a new file; the kept one is untouched.
        ASSERT_TRUE(store.save(2, {Redaction("guid:x", {}, true, false)}, {}, {}, "conv"));
        EXPECT_EQ(readAll(*loaded->keptUnreadableAs), bytes);
        // A second unreadable file does not replace the first one kept.
        std::ofstream(store.fileURL("conv"), std::ios::trunc) << "{";
        auto again = store.load("conv");
        ASSERT_TRUE(again && again->keptUnreadableAs);
        EXPECT_NE(*again->keptUnreadableAs, *loaded->keptUnreadableAs);
        EXPECT_EQ(readAll(*loaded->keptUnreadableAs), bytes);
    }
}

TEST(RedactionStore, ASaveThatCannotWriteSaysSo) {
    ScratchDir scratch;
    // A file where the folder should be.
    std::ofstream(scratch / "Redactions") << "x";
    RedactionStore store(scratch / "Redactions");
    auto saved = store.save(2, {Redaction("guid:x", {}, true, false)}, {}, {}, "conv");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, RedactionStoreError::Kind::cannotSave);
    EXPECT_TRUE(description(saved.error()).starts_with("The redactions could not be saved"));
}

} // namespace
} // namespace vellumark::testing
