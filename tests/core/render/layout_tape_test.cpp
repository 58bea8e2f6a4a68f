// Recording and replaying line layouts.
#include <gtest/gtest.h>

#include "core/render/layout_tape.h"

#include "render_test_support.h"

namespace vellumark {
namespace {

// Checks that line breaks recorded on a tape in one pass come back in a later pass that asks for
// the same layouts in the same order. Each test lays texts out in record mode, then either resets
// the tape to replay and asks again, or merges tapes recorded separately. The reset to replay has
// to keep what was recorded, and a request that differs turns the tape off.
TextRef text(std::string s) {
    return std::make_shared<AttributedText>(std::move(s), Fonts::make().body, Palette::text);
}

TEST(LayoutTape, ReplaysTheRecordedLinesAndTurnsOffOnDivergence) {
    LayoutTape tape;
    tape.reset(LayoutTape::Mode::record);
    auto first = text("The quick brown fox jumps over the lazy dog, again and again and again.");
    auto second = text("Another paragraph that wraps across more than one line at this width.");
    auto recorded = tape.layout(first, BreakMode::word, 120);
    auto recordedSecond = tape.layout(second, BreakMode::word, 120);
    // With a single line, the loop below would never compare a location past the start of the
    // text.
    ASSERT_GT(recorded.size(), 1u);

    tape.reset(LayoutTape::Mode::replay);
    auto replayed = tape.layout(first, BreakMode::word, 120);
    ASSERT_EQ(replayed.size(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(replayed[i].location, recorded[i].location);
        EXPECT_EQ(replayed[i].length, recorded[i].length);
        EXPECT_EQ(replayed[i].width, recorded[i].width);
    }
    // The count is of lines, not of layout calls: one call has replayed all of the first text's
    // lines.
    EXPECT_EQ(tape.replayed(), static_cast<std::int64_t>(recorded.size()));
    EXPECT_EQ(tape.mode, LayoutTape::Mode::replay);

    // Any difference in width means the passes diverged.
    auto afresh = tape.layout(second, BreakMode::word, 120.001);
    EXPECT_EQ(tape.mode, LayoutTape::Mode::off);
    // Divergence costs only the replay: the caller still gets lines for the width it asked for.
    EXPECT_FALSE(afresh.empty());
    EXPECT_FALSE(recordedSecond.empty());
}

TEST(LayoutTape, LongTextsKeepAPlaceholderAndLaterTextsStillReplay) {
    LayoutTape tape;
    tape.reset(LayoutTape::Mode::record);
    auto longText = text(std::string(5000, 'a'));
    auto after = text("short text after the long one");
    auto longLines = tape.layout(longText, BreakMode::cluster, 300);
    auto afterLines = tape.layout(after, BreakMode::word, 300);
    ASSERT_EQ(tape.entries().size(), 2u);
    // A length of -1 marks the text as not recorded, yet its entry keeps its place, so the short
    // text stays second in replay.
    EXPECT_EQ(tape.entries()[0].length, -1);

    tape.reset(LayoutTape::Mode::replay);
    EXPECT_EQ(tape.layout(longText, BreakMode::cluster, 300).size(), longLines.size());
    EXPECT_EQ(tape.layout(after, BreakMode::word, 300).size(), afterLines.size());
    EXPECT_EQ(tape.mode, LayoutTape::Mode::replay);
    // The long text's lines are missing from this count because they were laid out again, without
    // turning the tape off.
    EXPECT_EQ(tape.replayed(), static_cast<std::int64_t>(afterLines.size()));
}

TEST(LayoutTape, MergingPiecesEqualsRecordingThemInOrder) {
    auto a = text("first piece of work with a few words");
    auto b = text("second piece of work with some more words in it");
    LayoutTape whole;
    whole.reset(LayoutTape::Mode::record);
    auto la = whole.layout(a, BreakMode::word, 80);
    auto lb = whole.layout(b, BreakMode::word, 80);

    LayoutTape one, two, merged;
    one.reset(LayoutTape::Mode::record);
    two.reset(LayoutTape::Mode::record);
    auto oa = one.layout(a, BreakMode::word, 80);
    auto ob = two.layout(b, BreakMode::word, 80);
    // Merge order stands in for recording order, so the tape holding a goes first.
    merged.merge(one);
    merged.merge(two);
    ASSERT_EQ(merged.entries().size(), whole.entries().size());
    for (std::size_t i = 0; i < merged.entries().size(); ++i) {
        // In `two`, b was recorded with nothing ahead of it, but in `whole` it follows a; equality
        // here means merging places b's entry after a's lines.
        EXPECT_EQ(merged.entries()[i].first, whole.entries()[i].first);
        EXPECT_EQ(merged.entries()[i].count, whole.entries()[i].count);
    }
    EXPECT_EQ(merged.packed().size(), whole.packed().size());
    EXPECT_EQ(la.size() + lb.size(), oa.size() + ob.size());
}

} // namespace
} // namespace vellumark
