// Pagination: runs kept together, spacers, bubble continuations, tall rows cut between lines.
#include <gtest/gtest.h>

#include "core/render/page_stream.h"

namespace vellumark {
namespace {

// Usable height on this geometry: 200 - 62 - 20 = 118 points.
PageGeometry smallPage() {
    // Rows start at y = 20 and may reach down to 138, which leaves the 118 points. The expected
    // page breaks below are all worked out from these two numbers, so changing the geometry means
    // working them out again.
    return PageGeometry{Size{300, 200}, 20, 20, 10, 14};
}

// The height doubles as the row's label: tests recognise rows on a page by their heights alone.
// With `keep` set, the row has to stay on the same page as the row after it.
Row plain(double height, bool keep = false) {
    Row row;
    row.height = height;
    row.keepWithNext = keep;
    row.ops.emplace_back(FillOp{Rect{0, 0, 10, height}, Palette::text});
    return row;
}

// Gathers what a stream hands out. The sink captures `this`, so a Collected must stay where it was
// built: a copy's stream would still append to the first object's pages.
struct Collected {
    std::vector<Page> pages;
    // Declared after `pages`, so the vector exists before the stream that fills it and outlives it
    // on destruction.
    PageStream stream;
    Collected()
        : stream(smallPage(), [this](Page&& page, std::int64_t) {
              pages.push_back(std::move(page));
              return true;
          }) {}
    // Rows the stream adds by itself, such as a bubble's continuation, are listed too, since this
    // reads the placed rows and not the ones a test queued.
    std::vector<std::vector<double>> heights() const {
        std::vector<std::vector<double>> out;
        for (const Page& page : pages) {
            out.emplace_back();
            for (const PlacedRow& row : page.rows)
                out.back().push_back(row.row.height);
        }
        return out;
    }
};

TEST(PageStream, PlacesRowsAsTheRulesSay) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::vector<double>> pages;
    };
    // In the first case the run needs 20 + 20 + 30 = 70 points and only 58 are left below the 60,
    // so all three rows move. In the second, 100 + 30 passes 118: the spacer is dropped but still
    // ends the page, although the 10 alone would have fitted. In the third, the 190-point run
    // can't fit on any page; after the first 80, the remaining 110 do.
    const std::vector<Case> cases = {
        {"run of three moves as a whole",
         {plain(60), plain(20, true), plain(20, true), plain(30)},
         {{60}, {20, 20, 30}}},
        {"spacer never starts a page and vanishes at a break",
         {plain(100), spacerRow(30), plain(10)},
         {{100}, {10}}},
        {"run taller than a page starts rows on new pages until the rest fits",
         {plain(80, true), plain(80, true), plain(20, true), plain(10)},
         {{80}, {80, 20, 10}}},
        {"nothing at all still gives one page", {}, {{}}},
    };
    for (const Case& c : cases) {
        Collected collected;
        collected.stream.pending = c.rows;
        ASSERT_TRUE(collected.stream.finish().has_value());
        EXPECT_EQ(collected.heights(), c.pages) << c.name;
    }
}

// Sections placed as the exhibit places them: each starts a page of its own.
TEST(PageStream, APageFilledToWithinItsTrailingGapIsFollowedByNoEmptyPage) {
    struct Case {
        const char* name;
        std::vector<std::vector<Row>> sections;
        std::vector<std::vector<double>> pages;
    };
    // The middle case reaches 110 points, and the gap of 14 would make 124. The gap ends the page
    // there, so the section start that follows finds nothing placed and must not hand out a blank
    // page.
    const std::vector<Case> cases = {
        {"the last section's trailing gap does not fit", {{plain(118), spacerRow(14)}}, {{118}}},
        {"the next section starts right after the page the gap did not fit on",
         {{plain(100), plain(10), spacerRow(14)}, {plain(10)}},
         {{100, 10}, {10}}},
        {"a page filled exactly", {{plain(118)}, {plain(10)}}, {{118}, {10}}},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> indexes;
        std::vector<Page> pages;
        PageStream stream(smallPage(), [&](Page&& page, std::int64_t index) {
            pages.push_back(std::move(page));
            indexes.push_back(index);
            return true;
        });
        bool header = true;
        for (const std::vector<Row>& section : c.sections) {
            // Forces out rows the previous section's unforced flush may have held back, so they
            // land before the section break. On the first pass nothing is pending or placed, and
            // no page may come of it.
            ASSERT_TRUE(stream.flush(true));
            // Set before the previous page is closed, yet the checks below expect that page to
            // keep its own header setting: the new value counts from the next page on.
            stream.showsHeader = header;
            ASSERT_TRUE(stream.finishPage());
            stream.pending = section;
            ASSERT_TRUE(stream.flush(false));
            header = !header;
        }
        ASSERT_EQ(stream.finish(), static_cast<std::int64_t>(c.pages.size())) << c.name;
        std::vector<std::vector<double>> heights;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            heights.emplace_back();
            for (const PlacedRow& row : pages[k].rows)
                heights.back().push_back(row.row.height);
            // Page numbers run from zero without gaps, so a page that is skipped for being empty
            // must not use one up.
            EXPECT_EQ(indexes[k], static_cast<std::int64_t>(k)) << c.name;
            EXPECT_EQ(pages[k].showsHeader, k % 2 == 0) << c.name << ", page " << k;
        }
        EXPECT_EQ(heights, c.pages) << c.name;
    }
}

TEST(PageStream, UnforcedFlushLeavesAnIncompleteRunPending) {
    Collected collected;
    collected.stream.pending = {plain(10), plain(20, true), plain(30, true)};
    ASSERT_TRUE(collected.stream.flush(false));
    // The last two rows both wait for a successor that could still be queued, so an unforced flush
    // can't decide their page yet. The 10 is placed, which moves y from 20 to 30.
    ASSERT_EQ(collected.stream.pending.size(), 2u);
    EXPECT_EQ(collected.stream.pending[0].height, 20);
    EXPECT_DOUBLE_EQ(collected.stream.y(), 30);
}

TEST(PageStream, BubbleSplitByABreakRepeatsItsContinuation) {
    Collected collected;
    auto continuation = std::make_shared<ContinuationRow>(ContinuationRow{plain(7)});
    auto ownContinuation = std::make_shared<ContinuationRow>(ContinuationRow{plain(5)});
    // Both rows carry this same bubble, and 70 + 70 passes 118, so the break falls inside it. The
    // next page then opens with the bubble's 7-point continuation, not the second row's own
    // 5-point one.
    Bubble bubble{3, 20, 100, Palette::incomingBubble, continuation};
    Row first = plain(70);
    first.bubble = bubble;
    Row second = plain(70);
    second.bubble = bubble;
    second.continuation = ownContinuation;
    collected.stream.pending = {first, second};
    ASSERT_TRUE(collected.stream.finish().has_value());
    EXPECT_EQ(collected.heights(), (std::vector<std::vector<double>>{{70}, {7, 70}}));

    // A row that opens a page after a section start repeats its own continuation instead.
    Collected fresh;
    fresh.stream.pending = {second};
    ASSERT_TRUE(fresh.stream.finish().has_value());
    EXPECT_EQ(fresh.heights(), (std::vector<std::vector<double>>{{5, 70}}));
}

TEST(PageStream, ReportsAnchorsWithTheirPage) {
    std::vector<std::pair<std::int64_t, std::int64_t>> anchors;
    PageStream stream(smallPage(), [](Page&&, std::int64_t) { return true; });
    stream.onAnchor = [&](std::int64_t anchor, std::int64_t page) {
        anchors.emplace_back(anchor, page);
    };
    Row a = plain(100);
    a.anchorMessage = 0;
    Row b = plain(100);
    b.anchorMessage = 1;
    // Two rows of 100 can't share 118 points, so each anchor falls on a page of its own, counted
    // from zero.
    stream.pending = {a, b};
    ASSERT_EQ(stream.finish(), 2);
    EXPECT_EQ(anchors, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}}));
}

// Twenty lines of 15 points: 300 points, taller than the 118 of a page.
Row tallRow() {
    auto text =
        std::make_shared<AttributedText>(std::string(40, 'x'), Fonts::make().body, Palette::text);
    Row tall;
    tall.height = 300;
    tall.anchorMessage = 9;
    // Without a continuation nothing is repeated after a break, so each page of a cut row holds
    // just its piece.
    tall.bubble = Bubble{1, 20, 200, Palette::incomingBubble, nullptr};
    tall.ops.emplace_back(FillOp{Rect{20, 0, 200, 300}, Palette::tableFill});
    TextOp op{text, {}};
    for (int i = 0; i < 20; ++i)
        op.lines.push_back(LineSpec{i * 2, 2, 24, i * 15.0 + 11, i * 15.0, i * 15.0 + 15});
    tall.ops.emplace_back(op);
    return tall;
}

// A row taller than a whole page starts right below the rows before it instead of leaving the
// rest of their page empty.
TEST(PageStream, ARowTallerThanAPageStartsWhereItIs) {
    Collected collected;
    collected.stream.pending = {plain(50), tallRow()};
    ASSERT_TRUE(collected.stream.finish().has_value());
    ASSERT_GE(collected.pages.size(), 3u);
    ASSERT_EQ(collected.pages[0].rows.size(), 2u);
    EXPECT_DOUBLE_EQ(collected.pages[0].rows[1].y, 70);
    // The row starts at 20 + 50 = 70, leaving 68 points up to 138: four lines take 60, and a fifth
    // would need 75.
    EXPECT_DOUBLE_EQ(collected.pages[0].rows[1].row.height, 60)
        << "four whole lines fit below the first row";
}

// A row of many lines taller than a page used to be placed whole and run off the page.
TEST(PageStream, CutsARowTallerThanAPageBetweenItsLines) {
    Row tall = tallRow();

    Collected collected;
    collected.stream.pending = {tall};
    ASSERT_TRUE(collected.stream.finish().has_value());
    // Seven lines of 15 take 105 of the 118 points, so the twenty lines split 7, 7 and 6.
    ASSERT_EQ(collected.pages.size(), 3u);
    std::int32_t nextLine = 0;
    double total = 0;
    for (const Page& page : collected.pages) {
        ASSERT_EQ(page.rows.size(), 1u);
        const PlacedRow& placed = page.rows[0];
        total += placed.row.height;
        // Nothing below the footer reserve.
        EXPECT_LE(placed.y + placed.row.height, smallPage().bottomLimit() + 0.01);
        for (const DrawOp& drawOp : placed.row.ops) {
            if (const auto* fill = std::get_if<FillOp>(&drawOp)) {
                // The background spans all 300 points, so each piece needs its own part of it,
                // clipped and measured from the piece's top.
                EXPECT_GE(fill->rect.y, 0);
                EXPECT_LE(fill->rect.y + fill->rect.height, placed.row.height + 0.01);
            }
            if (const auto* lines = std::get_if<TextOp>(&drawOp))
                for (const LineSpec& line : lines->lines) {
                    EXPECT_EQ(line.location, nextLine * 2) << "every line once, in order";
                    EXPECT_GE(line.top, -0.01);
                    EXPECT_LE(line.bottom, placed.row.height + 0.01);
                    ++nextLine;
                }
        }
    }
    EXPECT_EQ(nextLine, 20);
    EXPECT_DOUBLE_EQ(total, 300);
    // Only the first piece keeps the anchor, so the message is tied to the page it begins on.
    EXPECT_EQ(collected.pages[0].rows[0].row.anchorMessage, 9);
    EXPECT_FALSE(collected.pages[1].rows[0].row.anchorMessage.has_value());
}

TEST(PageStream, StopsWhenThePageSinkStops) {
    int handed = 0;
    // Accepts the first page and refuses the second, so the third row's page must never be handed
    // over.
    PageStream stream(smallPage(), [&](Page&&, std::int64_t) { return ++handed < 2; });
    stream.pending = {plain(100), plain(100), plain(100)};
    EXPECT_FALSE(stream.finish().has_value());
    EXPECT_EQ(handed, 2);
}

} // namespace
} // namespace vellumark
