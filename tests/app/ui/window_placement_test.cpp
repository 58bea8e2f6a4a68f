// Where the main window opens: its frame wholly on the screen's free area, as large as it would
// like, or maximized where its smallest size does not fit.
#include <gtest/gtest.h>

#include "app/ui/window_placement.h"

namespace vellumark::WindowPlacement {
namespace {

// The expected size is that of the window without its frame, while both positions are the top left
// corner of the frame. Mixing the two shifts a result by the borders.
struct PlacementCase {
    const char* name;
    QRect available;
    QMargins frame;
    QPoint frameTopLeft;
    Placement expected;
};

// The size wanted where there is room, and below it the one the window is never made smaller than.
constexpr QSize preferred(1200, 760);
constexpr QSize minimum(960, 520);
// A title bar of 21 points and one-point borders, as a plain window manager draws them.
constexpr QMargins thinFrame(1, 22, 1, 1);

// Each expected size is the free area less the frame, held between the minimum and preferred
// sizes. thinFrame takes 1 + 1 = 2 from the width and 22 + 1 = 23 from the height, so 1024x600
// leaves 1022x577.
TEST(WindowPlacement, FitsTheFrameInsideTheFreeArea) {
    // Moving in: an outer width of 1200 + 2 leaves 1280 - 1202 = 78 as the furthest left edge.
    // Maximizing is for a minimum that fits bare but not framed: 961 wide leaves 959, less than
    // 960. At 800 wide even the bare minimum is too large, so the window stays unmaximized at the
    // corner of the free area, where its title can be reached.
    const PlacementCase cases[] = {
        {"a large screen keeps the size and the place",
         QRect(0, 0, 1440, 900),
         thinFrame,
         QPoint(100, 50),
         {false, preferred, QPoint(100, 50)}},
        {"a 1024x600 screen: the frame counts against the height",
         QRect(0, 0, 1024, 600),
         thinFrame,
         QPoint(0, 0),
         {false, QSize(1022, 577), QPoint(0, 0)}},
        {"a 1093x614 screen",
         QRect(0, 0, 1093, 614),
         thinFrame,
         QPoint(0, 0),
         {false, QSize(1091, 591), QPoint(0, 0)}},
        {"a 1280x720 screen",
         QRect(0, 0, 1280, 720),
         thinFrame,
         QPoint(0, 0),
         {false, QSize(1200, 697), QPoint(0, 0)}},
        {"a window placed too far right and down moves back in",
         QRect(0, 0, 1280, 720),
         thinFrame,
         QPoint(300, 200),
         {false, QSize(1200, 697), QPoint(78, 0)}},
        {"a window placed above and left of the free area moves in",
         QRect(0, 0, 1440, 900),
         thinFrame,
         QPoint(-40, -10),
         {false, preferred, QPoint(0, 0)}},
        {"a panel at the top and one at the left shift the free area",
         QRect(48, 32, 976, 568),
         thinFrame,
         QPoint(48, 32),
         {false, QSize(974, 545), QPoint(48, 32)}},
        {"a second screen to the right",
         QRect(1440, 0, 1024, 600),
         thinFrame,
         QPoint(1500, 10),
         {false, QSize(1022, 577), QPoint(1440, 0)}},
        {"no frame: the whole free area",
         QRect(0, 0, 1024, 600),
         QMargins(),
         QPoint(0, 0),
         {false, QSize(1024, 600), QPoint(0, 0)}},
        {"the smallest size with its frame just fits",
         QRect(0, 0, 962, 543),
         thinFrame,
         QPoint(5, 5),
         {false, minimum, QPoint(0, 0)}},
        {"the smallest size fits, but not with its borders: maximized",
         QRect(0, 0, 961, 600),
         thinFrame,
         QPoint(0, 0),
         {true, QSize(960, 577), QPoint(0, 0)}},
        {"the smallest size fits, but not with its title bar: maximized",
         QRect(0, 0, 1024, 542),
         thinFrame,
         QPoint(0, 0),
         {true, QSize(1022, 520), QPoint(0, 0)}},
        {"an 800x600 screen, narrower than the window itself: not maximized, title on screen",
         QRect(0, 0, 800, 600),
         thinFrame,
         QPoint(300, 200),
         {false, QSize(960, 577), QPoint(0, 0)}},
        {"a free area lower than the window itself, below a panel",
         QRect(0, 40, 1280, 500),
         thinFrame,
         QPoint(100, 100),
         {false, QSize(1200, 520), QPoint(78, 40)}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement got = place(c.available, c.frame, preferred, minimum, c.frameTopLeft);
        EXPECT_EQ(got.maximized, c.expected.maximized);
        EXPECT_EQ(got.size, c.expected.size);
        EXPECT_EQ(got.frameTopLeft, c.expected.frameTopLeft);
        // Wholly on the free area, frame included, wherever the window fits there.
        const QSize outer =
            got.size + QSize(c.frame.left() + c.frame.right(), c.frame.top() + c.frame.bottom());
        // Maximized results and windows larger than the free area are left out, since their framed
        // rectangle cannot lie inside it. For the rest this checks the rule itself, apart from the
        // numbers in the table.
        if (!got.maximized && outer.width() <= c.available.width() &&
            outer.height() <= c.available.height()) {
            EXPECT_TRUE(c.available.contains(QRect(got.frameTopLeft, outer)));
        }
    }
}

// The limit is inclusive: 1022 + 2 = 1024 and 577 + 23 = 600 fit exactly, and one more in either
// direction does not.
TEST(WindowPlacement, AWindowFitsWhenItAndItsFrameDo) {
    // The sums of thinFrame's margins, left with right and top with bottom.
    const QSize frame(2, 23);
    struct Case {
        QSize size;
        bool fits;
    } cases[] = {
        {QSize(1022, 577), true},
        {QSize(1023, 577), false},
        {QSize(1022, 578), false},
        {QSize(960, 520), true},
    };
    for (const auto& c : cases) {
        // Both traces stay in force for the round, so a failure names the width and the height.
        SCOPED_TRACE(c.size.width());
        SCOPED_TRACE(c.size.height());
        EXPECT_EQ(fitsWithFrame(QSize(1024, 600), frame, c.size), c.fits);
    }
    EXPECT_TRUE(fitsWithFrame(QSize(1024, 600), QSize(0, 0), QSize(1024, 600)));
}

} // namespace
} // namespace vellumark::WindowPlacement
