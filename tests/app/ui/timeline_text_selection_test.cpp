// A message's text in the timeline is selected by a drag or a double-click and copied by Copy,
// with black-out characters where it is redacted and never the hidden words; a wholly redacted
// text cannot be selected; a click on the text still selects the row.
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QTest>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/thumbnail_loader.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// The black-out of "harbour".
const std::string blocks7 = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588";

std::string clipboardText() {
    return QGuiApplication::clipboard()->text().toStdString();
}

// What the list offers as the X11 primary selection.
std::optional<std::string> offeredPrimary(const MessageListView& list) {
    if (const auto& text = list.offeredPrimary())
        return text->toStdString();
    return std::nullopt;
}

struct SelectableTimeline : TimelineFixture {
    explicit SelectableTimeline(std::vector<Message> messages)
        : TimelineFixture(std::move(messages)) {
        list->viewport()->repaint();
        // Anything the list copies replaces this.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    // Where the list draws a message's text now.
    RowText drawnText(std::size_t message) const {
        const auto row = static_cast<std::size_t>(list->rows().rowOfMessage(message));
        ThumbnailLoader thumbnails(model->library(), QSize(140, 105));
        MessageDelegate delegate(list->rows(), thumbnails);
        RowText text;
        delegate.layoutRow(nullptr, list->rowRect(row), row, list->palette(), list->font(), nullptr,
                           &text);
        return text;
    }
    // The point on the text's line at the boundary before `position`.
    static QPoint pointAt(const RowText& text, int position) {
        QTextLayout layout(withLineSeparators(text.text), text.font);
        layOutParagraph(layout, text.width, Qt::AlignLeft, [](const QTextLine&) {});
        const QTextLine line = layout.lineForTextPosition(position);
        return text.origin + QPoint(qRound(line.cursorToX(position)),
                                    static_cast<int>(line.y() + line.height() / 2));
    }
    void drag(QPoint from, QPoint to) {
        QWidget* viewport = list->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        // Past the drag distance in steps, as a hand moves.
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(viewport, from + (to - from) * step / 4);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    }
    void doubleClick(QPoint at) {
        QWidget* viewport = list->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }
    std::string copied() {
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        return clipboardText();
    }
    // Chooses Copy in the row's menu, opened by the pointer at `at`; whether it was enabled.
    bool copyFromMenu(QPoint at) {
        // The pointer's menu comes through the list's viewport, as a right click's does.
        const auto open = [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(list->viewport(), &event);
        };
        return chooseFromMenu(list, QStringLiteral("Copy"), open).enabled;
    }
};

TEST(TimelineTextSelection, ADragSelectsPartOfAMessageAndCopyTakesExactlyThat) {
    const std::string text = "Meet me at the harbour tonight";
    struct Case {
        const char* name;
        bool redactHarbour;
        int from;
        int to;
        std::string expected;
        // After the copy: the keyboard moves on, or the menu copies and the rows are rebuilt.
        bool thenKeyboard;
    } cases[] = {
        {"plain text", false, 8, 22, "at the harbour", true},
        {"backwards", false, 22, 8, "at the harbour", false},
        {"partly redacted", true, 11, 30, "the " + blocks7 + " tonight", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectableTimeline f({makeMessage(0, "Good morning"), makeMessage(1, text)});
        if (c.redactHarbour) {
            f.model->redactWordInMessages("harbour", std::vector<Message>{f.model->messages()[1]});
            f.settle();
            f.list->viewport()->repaint();
        }
        const RowText drawn = f.drawnText(1);
        ASSERT_EQ(drawn.text.size(), static_cast<qsizetype>(text.size()));
        f.drag(f.pointAt(drawn, c.from), f.pointAt(drawn, c.to));

        // Shown selected: the selection's colour fills the stretch between the two points (but
        // for the black-out blocks, which stay black), and nothing before it.
        const QImage shot = f.list->viewport()->grab().toImage();
        const QColor highlight = f.list->palette().color(QPalette::Highlight);
        const QPoint a = f.pointAt(drawn, std::min(c.from, c.to));
        const QPoint b = f.pointAt(drawn, std::max(c.from, c.to));
        const int halfLine = QFontMetrics(drawn.font).height() / 2 - 1;
        auto highlighted = [&](int from, int to) {
            int count = 0;
            for (int x = from; x < to; ++x)
                for (int y = a.y() - halfLine; y <= a.y() + halfLine; ++y)
                    count += shot.pixelColor(x, y) == highlight ? 1 : 0;
            return count;
        };
        EXPECT_GT(highlighted(a.x() + 2, b.x() - 2) * 4, (b.x() - a.x()) * (2 * halfLine + 1));
        EXPECT_EQ(highlighted(drawn.origin.x(), a.x() - 2), 0);
        if (c.redactHarbour) {
            EXPECT_LT(shot.pixelColor(f.pointAt(drawn, 18) + QPoint(3, 0)).lightness(), 24);
        }
        // A drag selects text, not rows.
        EXPECT_TRUE(f.model->selection().selected().empty());

        EXPECT_EQ(f.copied(), c.expected);

        // The keyboard moving on leaves the selection behind: Copy takes the keyboard's row.
        if (c.thenKeyboard) {
            QTest::keyClick(f.list, Qt::Key_Home);
            EXPECT_EQ(f.copied(), "Good morning");
            continue;
        }
        // The row's menu copies the selection too.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        EXPECT_TRUE(f.copyFromMenu(f.pointAt(drawn, 2)));
        EXPECT_EQ(clipboardText(), c.expected);

        // Rows rebuilt (a redaction, a reload) take the selection with them.
        f.model->redactWordInMessages("tonight", std::vector<Message>{f.model->messages()[1]});
        f.settle();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        EXPECT_EQ(f.copied(), "before");
    }
}

TEST(TimelineTextSelection, ADoubleClickSelectsAWordOrAHiddenWordAsBlocks) {
    const std::string text = "Meet me at the harbour tonight\nBring the keys";
    struct Case {
        const char* name;
        bool redactHarbour;
        // Just after this position; -1 for right of the second line's end.
        int inside;
        std::string expected;
    } cases[] = {
        {"a word", false, 18, "harbour"},
        {"a redacted word", true, 18, blocks7},
        {"past the end of a shorter line", false, -1, "keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectableTimeline f({makeMessage(0, text)});
        if (c.redactHarbour) {
            f.model->redactWordInMessages("harbour", std::vector<Message>{f.model->messages()[0]});
            f.settle();
            f.list->viewport()->repaint();
        }
        const RowText drawn = f.drawnText(0);
        const QPoint at =
            c.inside >= 0 ? f.pointAt(drawn, c.inside) + QPoint(2, 0)
                          : f.pointAt(drawn, static_cast<int>(drawn.text.size())) + QPoint(30, 0);
        ASSERT_TRUE(drawn.bounds.contains(at));
        f.doubleClick(at);
        // The first click chose the row as any click does; the second chose the word only.
        EXPECT_EQ(f.model->selection().selected(), std::set<std::string>{"m0"});
        EXPECT_EQ(f.copied(), c.expected);
    }
}

TEST(TimelineTextSelection, ADragEndsBetweenCharactersNeverInsideALineBreak) {
    // The first line is the longest, so a point right of the second line's end is on the text.
    const std::string first = "Meet me at the harbour tonight";
    struct Case {
        const char* name;
        std::string breaks;
        bool backwards;
    } cases[] = {
        {"CR LF, dragged to the line's end", "\r\n", false},
        {"CR LF, dragged from the line's end", "\r\n", true},
        {"LF, dragged to the line's end", "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectableTimeline f({makeMessage(0, first + c.breaks + "e two" + c.breaks + "three")});
        const RowText drawn = f.drawnText(0);
        const int start = static_cast<int>(first.size() + c.breaks.size());
        const QPoint lineStart = f.pointAt(drawn, start);
        const QPoint pastLineEnd = f.pointAt(drawn, start + 5) + QPoint(30, 0);
        ASSERT_TRUE(drawn.bounds.contains(pastLineEnd));
        if (c.backwards)
            f.drag(pastLineEnd, lineStart);
        else
            f.drag(lineStart, pastLineEnd);
        EXPECT_EQ(f.copied(), "e two");
    }
}

TEST(TimelineTextSelection, WhatWasSelectedLeavesThePrimarySelectionWhenTheSelectionGoes) {
    const std::string text = "The quick brown fox";
    struct Case {
        const char* name;
        std::function<void(SelectableTimeline&)> then;
    } cases[] = {
        {"a click on another row's header",
         [](SelectableTimeline& f) {
             const QRect row =
                 f.list->rowRect(static_cast<std::size_t>(f.list->rows().rowOfMessage(1)));
             QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {},
                               row.topLeft() + QPoint(row.width() / 2, 10));
         }},
        {"a list key",
         [](SelectableTimeline& f) {
             QTest::keyClick(f.list, Qt::Key_Down);
         }},
        {"a press on the same text",
         [](SelectableTimeline& f) {
             QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {},
                               f.pointAt(f.drawnText(0), 2));
         }},
        {"the word redacted while selected",
         [](SelectableTimeline& f) {
             f.model->redactWordInMessages("brown", std::vector<Message>{f.model->messages()[0]});
             f.settle();
         }},
        {"another message redacted while selected",
         [](SelectableTimeline& f) {
             f.model->redactText(std::vector<Message>{f.model->messages()[1]});
             f.settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectableTimeline f({makeMessage(0, text), makeMessage(1, "Fine")});
        const RowText drawn = f.drawnText(0);
        f.doubleClick(f.pointAt(drawn, 12));
        ASSERT_EQ(offeredPrimary(*f.list), "brown");
        c.then(f);
        EXPECT_EQ(offeredPrimary(*f.list), std::nullopt);
        // Redacted afterwards, the word is not offered again.
        f.model->redactWordInMessages("brown", std::vector<Message>{f.model->messages()[0]});
        f.settle();
        EXPECT_EQ(offeredPrimary(*f.list), std::nullopt);
    }
}

TEST(TimelineTextSelection, AWhollyRedactedTextCannotBeSelectedOrCopied) {
    const std::string text = "Meet me at the harbour tonight";
    SelectableTimeline f({makeMessage(0, text), makeMessage(1, text)});
    f.model->redactText(std::vector<Message>{f.model->messages()[0]});
    f.settle();
    f.list->viewport()->repaint();
    EXPECT_TRUE(f.drawnText(0).text.isEmpty());

    // The same gestures on the same text, in the same place of each row: the readable copy
    // selects, the black block does not. The block lies where the text's lines would.
    const RowText readable = f.drawnText(1);
    const auto rowTop = [&](std::size_t message) {
        return f.list->rowRect(static_cast<std::size_t>(f.list->rows().rowOfMessage(message)))
            .topLeft();
    };
    for (const std::size_t message : {1, 0}) {
        SCOPED_TRACE(message == 0 ? "wholly redacted" : "readable");
        // A point of the readable row's text, at the same place in this row.
        const auto inRow = [&](int position, int right) {
            return f.pointAt(readable, position) - rowTop(1) + rowTop(message) + QPoint(right, 0);
        };
        const QPoint from = inRow(0, 2);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        f.drag(from, inRow(7, 0));
        EXPECT_EQ(f.copied(), message == 0 ? "before" : "Meet me");
        f.doubleClick(inRow(5, 2));
        EXPECT_EQ(f.copied(), message == 0 ? "before" : "me");
        EXPECT_EQ(f.copyFromMenu(from), message != 0);
        EXPECT_EQ(clipboardText(), message == 0 ? "before" : "me");
    }
}

TEST(TimelineTextSelection, APlainClickOnTheTextSelectsTheRowAsBefore) {
    SelectableTimeline f(
        {makeMessage(0, "Meet me at the harbour tonight"), makeMessage(1, "Fine")});
    const RowText drawn = f.drawnText(1);
    const QPoint at = f.pointAt(drawn, 2);
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(f.model->selection().selected(), std::set<std::string>{"m1"});
    EXPECT_EQ(f.model->selection().focused(), "m1");
    // Control keeps its row meaning on the text: the first row is added.
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      f.pointAt(f.drawnText(0), 2));
    EXPECT_EQ(f.model->selection().selected(), (std::set<std::string>{"m0", "m1"}));
}

TEST(TimelineTextSelection, CopyOnTheKeyboardsRowTakesItsShownText) {
    UiFixture f;
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    f.open("c", {makeMessage(0, "Good morning"), makeMessage(1, "Meet me at the harbour tonight"),
                 makeMessage(2, "Fine")});
    f.model->redactWordInMessages("harbour", std::vector<Message>{f.model->messages()[1]});
    f.settle();
    MainWindow window(*f.model);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* list = window.findChild<MessageListView*>();
    ASSERT_NE(list, nullptr);
    list->setFocus();
    // A window-wide Copy (an Edit menu's, say) leaves the key to the list while it has the
    // keyboard, as it leaves it to a text field.
    QAction windowCopy(&window);
    windowCopy.setShortcut(QKeySequence::Copy);
    window.addAction(&windowCopy);
    int windowCopies = 0;
    QObject::connect(&windowCopy, &QAction::triggered, [&] { ++windowCopies; });
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    auto copy = [&] {
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        return clipboardText();
    };
    // No row has the keyboard yet: nothing is copied.
    EXPECT_EQ(copy(), "before");
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(copy(), "Good morning");
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(copy(), "Meet me at the " + blocks7 + " tonight");
    // A wholly redacted row copies nothing.
    f.model->redactText(std::vector<Message>{f.model->messages()[2]});
    f.settle();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(copy(), "before");
    EXPECT_EQ(windowCopies, 0);
}

} // namespace
} // namespace vellumark::Fixtures
