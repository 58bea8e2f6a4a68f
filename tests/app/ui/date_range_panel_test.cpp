// The Date Range panel does what the user meant: a click selects the part of a day under it and
// what is typed replaces it; a day typed into From or To, a part or a whole date in the forms
// people write, is the day the field keeps and the range uses once it is whole (also when a click
// closes the panel before Tab), or the field says it cannot read it and keeps its day; Escape drops
// what was typed; the arrows and the calendar set the day at once; and the toolbar's Date Range
// button opens the panel and, clicked again or double-clicked, closes it, however the window
// manager orders the clicks.
#include <QCalendarWidget>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QToolBar>
#include <functional>

#include <gtest/gtest.h>

#include "app/ui/date_range_panel.h"
#include "app/ui/main_window.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// The window over a conversation from 1 to 4 Jan 2001 (UTC), the range switched on.
struct RangeWindowFixture : UiFixture {
    RangeWindowFixture() {
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", makeMessages(4));
        model->setUseDateRange(true);
        settle();
        window.show();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
    }
    ~RangeWindowFixture() {
        for (DateRangePanel* panel : window.findChildren<DateRangePanel*>())
            delete panel;
    }

    QWidget* button() {
        auto* toolbar = window.findChild<QToolBar*>(QStringLiteral("toolbar"));
        return toolbar->widgetForAction(window.action("toolbar.dateRange"));
    }
    // A real click on the toolbar's Date Range, then what it closed is gone.
    void clickDateRange() {
        QTest::mouseClick(button(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::vector<DateRangePanel*> shownPanels() {
        std::vector<DateRangePanel*> out;
        for (DateRangePanel* panel : window.findChildren<DateRangePanel*>())
            if (panel->isVisible())
                out.push_back(panel);
        return out;
    }
    QDateEdit* field(const char* name) {
        auto shown = shownPanels();
        return shown.size() == 1 ? shown[0]->findChild<QDateEdit*>(QString::fromLatin1(name))
                                 : nullptr;
    }
    // The panel opened from the toolbar, the field focused with its day selected.
    QDateEdit* dayOf(const char* name) {
        clickDateRange();
        QDateEdit* day = field(name);
        if (day) {
            day->setFocus(Qt::TabFocusReason);
            day->setSelectedSection(QDateTimeEdit::DaySection);
        }
        return day;
    }
    // The model's day of that end of the range, written as "2001-01-20".
    std::string modelDay(bool isStart) {
        return iso(DateRangePresenter::dayInZone(isStart ? model->rangeStart() : model->rangeEnd(),
                                                 model->timeZoneID()));
    }
    static std::string iso(const QDate& day) { return day.toString(Qt::ISODate).toStdString(); }

    MainWindow window{*model};
};

struct DayField {
    const char* name;
    bool isStart;
};
constexpr DayField dayFields[] = {{"dateRange.from", true}, {"dateRange.to", false}};

TEST(DateRangeTyping, TheDayTypedIsTheDayTheFieldKeepsAndTheRangeUses) {
    // Each typed into the same field after the one before, then Tab.
    struct Typing {
        const char* name;
        std::function<void(QDateEdit*)> type;
        const char* day;
    } typings[] = {
        {"the day's digits one by one",
         [](QDateEdit* field) {
             QTest::keyClick(field, Qt::Key_2);
             QTest::keyClick(field, Qt::Key_0);
         },
         "2001-01-20"},
        // A day that can take a second digit, then one that cannot and moves on by itself.
        {"3 Jan 2026 over the selected text",
         [](QDateEdit* field) {
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, QStringLiteral("3 Jan 2026"));
         },
         "2026-01-03"},
        {"5 Mar 2003 over the selected text",
         [](QDateEdit* field) {
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, QStringLiteral("5 Mar 2003"));
         },
         "2003-03-05"},
    };
    for (const DayField& which : dayFields) {
        RangeWindowFixture f;
        QDateEdit* field = f.dayOf(which.name);
        ASSERT_NE(field, nullptr);
        for (const auto& typing : typings) {
            SCOPED_TRACE(std::string(which.name) + ": " + typing.name);
            field->setFocus(Qt::TabFocusReason);
            field->setSelectedSection(QDateTimeEdit::DaySection);
            typing.type(field);
            QTest::keyClick(field, Qt::Key_Tab);
            EXPECT_EQ(RangeWindowFixture::iso(field->date()), typing.day);
            EXPECT_EQ(f.modelDay(which.isStart), typing.day);
        }
    }
}

TEST(DateRangeTyping, TheRangeTakesADayOnlyOnceItIsWhole) {
    for (const DayField& which : dayFields) {
        SCOPED_TRACE(which.name);
        RangeWindowFixture f;
        const std::string opened = f.modelDay(which.isStart);
        QDateEdit* field = f.dayOf(which.name);
        ASSERT_NE(field, nullptr);
        // "2" of "20" is no day the user meant: the messages are not reloaded for it.
        for (Qt::Key key : {Qt::Key_2, Qt::Key_0}) {
            QTest::keyClick(field, key);
            f.settle();
            EXPECT_EQ(f.modelDay(which.isStart), opened);
        }
        EXPECT_EQ(field->text().left(2), QStringLiteral("20"));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(f.modelDay(which.isStart).substr(8), "20");
    }
    // A panel that goes while a day is typed (the window closing with it) sets nothing.
    RangeWindowFixture f;
    const std::string opened = f.modelDay(true);
    QTest::keyClick(f.dayOf("dateRange.from"), Qt::Key_2);
    delete f.shownPanels().at(0);
    EXPECT_EQ(f.modelDay(true), opened);
}

TEST(DateRangeTyping, ADayTypedIsUsedWhenAClickClosesThePanelAndDroppedOnEscape) {
    struct Closing {
        const char* name;
        std::function<void(RangeWindowFixture&, QDateEdit*)> close;
        const char* day;
    } closings[] = {
        // Escape keeps the day the range had.
        {"Escape",
         [](RangeWindowFixture&, QDateEdit* field) { QTest::keyClick(field, Qt::Key_Escape); },
         "2001-01-04"},
        {"a click in the window behind",
         [](RangeWindowFixture& f, QDateEdit*) { QApplication::setActiveWindow(&f.window); },
         "2001-01-20"},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.name);
        RangeWindowFixture f;
        QDateEdit* field = f.dayOf("dateRange.to");
        ASSERT_NE(field, nullptr);
        QTest::keyClick(field, Qt::Key_2);
        QTest::keyClick(field, Qt::Key_0);
        closing.close(f, field);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(f.shownPanels().empty());
        EXPECT_EQ(f.modelDay(false), closing.day);
    }
}

// A real click at the caret position `index` of the field's text.
void clickAtCaret(QDateEdit* field, int index) {
    auto* text = field->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    int first = -1;
    int last = -1;
    for (int x = 0; x < text->width(); ++x)
        if (text->cursorPositionAt(QPoint(x, text->height() / 2)) == index) {
            if (first < 0)
                first = x;
            last = x;
        }
    ASSERT_GE(first, 0) << "no place for caret " << index << " in " << text->text().toStdString();
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint((first + last) / 2, text->height() / 2));
}

TEST(DateRangeTyping, AClickSelectsThePartUnderItAndWhatIsTypedReplacesIt) {
    struct Case {
        const char* name;
        QDate shown;
        int caret;
        const char* typed;
        const char* day;
    } cases[] = {
        {"after the day's one digit", QDate(2001, 1, 1), 1, "20", "2001-01-20"},
        {"before the day's one digit", QDate(2001, 1, 1), 0, "5", "2001-01-05"},
        {"inside the day's two digits", QDate(2001, 1, 12), 1, "20", "2001-01-20"},
        {"inside the month", QDate(2001, 1, 12), 4, "Mar", "2001-03-12"},
        {"inside the year", QDate(2001, 1, 12), 9, "2003", "2003-01-12"},
    };
    for (const DayField& which : dayFields) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(which.name) + ": " + c.name);
            RangeWindowFixture f;
            QDateEdit* field = f.dayOf(which.name);
            ASSERT_NE(field, nullptr);
            field->setDate(c.shown);
            clickAtCaret(field, c.caret);
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
            QTest::keyClick(field, Qt::Key_Tab);
            EXPECT_EQ(RangeWindowFixture::iso(field->date()), c.day);
            EXPECT_EQ(f.modelDay(which.isStart), c.day);
        }
    }
}

// The application's locale for the life of the object.
struct LocaleForTest {
    explicit LocaleForTest(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleForTest() { QLocale::setDefault(before); }
    QLocale before;
};

TEST(DateRangeTyping, AWholeDateTypedIsThatDayOrTheFieldSaysItCannotReadIt) {
    struct Case {
        const char* locale;
        const char* typed;
        // None: the field keeps its day and says it cannot read the text.
        const char* day;
    } cases[] = {
        {"en_GB", "5/2/2024", "2024-02-05"},
        {"en_US", "5/2/2024", "2024-05-02"},
        {"en_GB", "2024-02-05", "2024-02-05"},
        {"en_US", "2024-02-05", "2024-02-05"},
        {"en_GB", "5 Feb 2024", "2024-02-05"},
        {"en_GB", "5 february 2024", "2024-02-05"},
        {"en_US", "Feb 5, 2024", "2024-02-05"},
        {"de_DE", "5.2.2024", "2024-02-05"},
        {"de_DE", "5 Februar 2024", "2024-02-05"},
        {"en_GB", "5/2/24", nullptr},
        {"en_GB", "31/2/2024", nullptr},
        {"en_GB", "5 Feb", nullptr},
        {"en_GB", "next Tuesday", nullptr},
        {"en_GB", "5/2/2024 9:00", nullptr},
        {"en_GB", "5 Fe 2024", nullptr},
        {"en_GB", "1/1/1000", nullptr}, // before the first day the field can show
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.typed);
        LocaleForTest locale{QLocale(QString::fromLatin1(c.locale))};
        RangeWindowFixture f;
        QDateEdit* field = f.dayOf("dateRange.from");
        ASSERT_NE(field, nullptr);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        QTest::keyClick(field, Qt::Key_Tab);
        const QString note =
            QString::fromUtf8("\u201c") + QString::fromUtf8(c.typed) +
            QString::fromUtf8("\u201d is not a date Vellumark can read, so From stays 1 Jan 2001.");
        const auto noted = [&] {
            for (QLabel* label : f.shownPanels().at(0)->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == note)
                    return true;
            return false;
        };
        const std::string day = c.day ? c.day : "2001-01-01";
        EXPECT_EQ(RangeWindowFixture::iso(field->date()), day);
        EXPECT_EQ(f.modelDay(true), day);
        EXPECT_EQ(noted(), c.day == nullptr);
        // A day read afterwards takes the note away.
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("2024-03-09"));
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(f.modelDay(true), "2024-03-09");
        EXPECT_FALSE(noted());
    }
}

TEST(DateRangeTyping, AWholeDateTypedAfterTabBeginsOverTheDay) {
    LocaleForTest locale{QLocale(QStringLiteral("en_GB"))};
    for (const char* typed : {"5/2/2024", "2024-02-05", "05.02.2024"}) {
        SCOPED_TRACE(typed);
        RangeWindowFixture f;
        // Tab into the field selects its day, as dayOf does.
        QDateEdit* field = f.dayOf("dateRange.to");
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, QString::fromLatin1(typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(RangeWindowFixture::iso(field->date()), "2024-02-05");
        EXPECT_EQ(f.modelDay(false), "2024-02-05");
    }
}

TEST(DateRangeTyping, TheArrowsAndTheCalendarSetTheDayAtOnce) {
    for (const DayField& which : dayFields) {
        SCOPED_TRACE(which.name);
        RangeWindowFixture f;
        QDateEdit* field = f.dayOf(which.name);
        ASSERT_NE(field, nullptr);
        const QDate opened = field->date();
        QTest::keyClick(field, Qt::Key_Up);
        EXPECT_EQ(f.modelDay(which.isStart), RangeWindowFixture::iso(opened.addDays(1)));
        field->calendarWidget()->setSelectedDate(QDate(2001, 1, 9));
        EXPECT_EQ(f.modelDay(which.isStart), "2001-01-09");
        EXPECT_EQ(RangeWindowFixture::iso(field->date()), "2001-01-09");
    }
}

TEST(DateRangeButton, AClickWhileThePanelIsShownClosesIt) {
    RangeWindowFixture f;
    f.clickDateRange();
    ASSERT_EQ(f.shownPanels().size(), 1u);
    f.clickDateRange();
    EXPECT_TRUE(f.shownPanels().empty());
    EXPECT_TRUE(f.window.findChildren<DateRangePanel*>().empty());
    f.clickDateRange();
    EXPECT_EQ(f.shownPanels().size(), 1u);
    EXPECT_EQ(f.window.findChildren<DateRangePanel*>().size(), 1u);
}

TEST(DateRangeButton, AClickThatFirstTakesTheKeyboardBackStillOnlyClosesThePanel) {
    RangeWindowFixture f;
    f.clickDateRange();
    ASSERT_EQ(f.shownPanels().size(), 1u);
    // A window manager gives the main window the keyboard before the click reaches the button,
    // so the panel closes by itself first.
    QApplication::setActiveWindow(&f.window);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(f.shownPanels().empty());
    f.clickDateRange();
    EXPECT_TRUE(f.window.findChildren<DateRangePanel*>().empty());
    // The next click opens it again.
    f.clickDateRange();
    EXPECT_EQ(f.shownPanels().size(), 1u);
}

TEST(DateRangeButton, ADoubleClickLeavesThePanelAsTwoClicksWould) {
    RangeWindowFixture f;
    QWidget* button = f.button();
    f.clickDateRange();
    ASSERT_EQ(f.shownPanels().size(), 1u);
    // The second press of a double-click: the window manager first gives the main window the
    // keyboard back, which closes the panel, then the press comes as a double-click.
    QApplication::setActiveWindow(&f.window);
    QCoreApplication::processEvents();
    const QPointF centre = QRectF(button->rect()).center();
    QMouseEvent second(QEvent::MouseButtonDblClick, centre, button->mapToGlobal(centre),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &second);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.window.findChildren<DateRangePanel*>().empty());
}

} // namespace
} // namespace vellumark::Fixtures
