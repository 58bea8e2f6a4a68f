// The Date Range panel does what the user meant: a day typed into From or To, whole or digit by
// digit, is the day the field keeps and the range uses, also when the panel closes before Tab;
// the arrows and the calendar set the day at once; and the toolbar's Date Range button opens the
// panel and, clicked again, closes it, however the window manager orders the click.
#include <QCalendarWidget>
#include <QDateEdit>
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

TEST(DateRangeTyping, ADayTypedIsUsedWhenThePanelClosesBeforeTab) {
    struct Closing {
        const char* name;
        std::function<void(RangeWindowFixture&, QDateEdit*)> close;
    } closings[] = {
        {"Escape",
         [](RangeWindowFixture&, QDateEdit* field) {
             QTest::keyClick(field, Qt::Key_Escape);
         }},
        {"a click in the window behind",
         [](RangeWindowFixture& f, QDateEdit*) {
             QApplication::setActiveWindow(&f.window);
         }},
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
        EXPECT_EQ(f.modelDay(false), "2001-01-20");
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

} // namespace
} // namespace vellumark::Fixtures
