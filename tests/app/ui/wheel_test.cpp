// The mouse wheel never changes an answer: turned over a choice box, a day field or a number
// field of any sheet, panel or bar, focused or not, it leaves the value alone and scrolls the
// sheet around it; the keys still change a focused control, and the wheel gives no focus.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include "app/ui/date_range_panel.h"
#include "app/ui/export_sheet.h"
#include "app/ui/main_window.h"
#include "app/ui/whatsapp_sheet.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// One notch of a real wheel over the middle of the widget, delivered as the window system
// delivers it: to the widget under the pointer first, then up through its parents while none
// takes it.
void turnWheelOver(QWidget* widget, int notches) {
    QWidget* window = widget->window();
    const QPoint local = widget->mapTo(window, widget->rect().center());
    QWindowSystemInterface::handleWheelEvent(window->windowHandle(), QPointF(local),
                                             QPointF(window->mapToGlobal(local)), QPoint(),
                                             QPoint(0, 120 * notches));
    QWindowSystemInterface::flushWindowSystemEvents();
}

// What the control shows as its answer.
QString answerOf(QWidget* control) {
    if (auto* box = qobject_cast<QComboBox*>(control))
        return box->currentText();
    if (auto* slider = qobject_cast<QSlider*>(control))
        return QString::number(slider->value());
    return static_cast<QAbstractSpinBox*>(control)->text();
}

QScrollArea* scrollAreaAround(QWidget* control) {
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up))
            return area;
    return nullptr;
}

// Turns the wheel both ways over the control: its answer stays after each turn, and a sheet that
// scrolls moves at least once (the control is brought into view before each turn).
void expectWheelScrollsPast(QWidget* control, bool sheetScrolls) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    const QString answer = answerOf(control);
    QScrollArea* area = scrollAreaAround(control);
    if (sheetScrolls) {
        ASSERT_NE(area, nullptr);
        ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the sheet has nothing to scroll";
    }
    bool scrolled = false;
    for (int notches : {-1, 1}) {
        SCOPED_TRACE(notches < 0 ? "down" : "up");
        if (area)
            area->ensureWidgetVisible(control, 0, 0);
        const int before = area ? area->verticalScrollBar()->value() : 0;
        turnWheelOver(control, notches);
        EXPECT_EQ(answerOf(control), answer);
        if (area && area->verticalScrollBar()->value() != before)
            scrolled = true;
    }
    if (sheetScrolls) {
        EXPECT_TRUE(scrolled) << "the sheet did not scroll";
    }
}

// The import sheet with every question a file can leave open, and enough notes to scroll.
void showImportSheetWithEveryQuestion(ShownSheetFixture& f) {
    auto file = ambiguousWhatsAppChat(12, {{"Robin", 7}, {"Sam", 5}}, 'c');
    auto& analysis = file->preview.analysis;
    analysis.unknownTimeMarkers = {"xq", "yq"};
    analysis.unsupportedCalendarYear = 2567;
    for (int i = 0; i < 30; ++i)
        analysis.notes.push_back("Note " + std::to_string(i) + " about the file.");
    WhatsAppImportState state;
    state.id = "wheel";
    state.file = std::move(file);
    state.timeZoneID = "UTC";
    f.model->setWhatsAppImport(state);
    f.show(makeWhatsAppSheet(*f.model, nullptr));
}

TEST(WheelOverValues, EverySheetScrollsAndKeepsItsAnswers) {
    struct Case {
        const char* name;
        std::function<void(ShownSheetFixture&)> show;
        std::vector<const char*> controls;
    } cases[] = {
        {"export sheet",
         [](ShownSheetFixture& f) { f.show(makeExportSheet(*f.model, nullptr)); },
         {"export.paperSize"}},
        {"WhatsApp import sheet", showImportSheetWithEveryQuestion, {"whatsapp.import.owner"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownSheetFixture f;
        c.show(f);
        for (const char* name : c.controls) {
            SCOPED_TRACE(name);
            expectWheelScrollsPast(f.child<QWidget>(name), true);
        }
    }
}

TEST(WheelOverValues, TheImportSheetsQuestionsKeepTheirAnswersAndTheImportItsTimes) {
    ShownSheetFixture f;
    showImportSheetWithEveryQuestion(f);
    // The day-period pickers ("xq", "yq") and the calendar picker, all unanswered.
    const auto boxes = f.sheet->findChildren<QComboBox*>();
    int questions = 0;
    for (QComboBox* box : boxes) {
        if (box->objectName() == QLatin1String("whatsapp.import.owner"))
            continue;
        SCOPED_TRACE(box->accessibleName().toStdString());
        ++questions;
        ASSERT_EQ(box->currentIndex(), 0);
        expectWheelScrollsPast(box, true);
    }
    EXPECT_EQ(questions, 3);
    // Nothing was answered for the import either.
    ASSERT_TRUE(f.model->whatsAppImport().has_value());
    EXPECT_TRUE(f.model->whatsAppImport()->dayPeriods.empty());
    EXPECT_EQ(f.model->whatsAppImport()->calendar, WhatsApp::WhatsAppCalendarChoice::automatic);
}

TEST(WheelOverValues, TheExportSheetsBatesStartKeepsItsNumber) {
    ShownSheetFixture f;
    f.show(makeExportSheet(*f.model, nullptr));
    auto* start = f.child<QSpinBox>("export.batesStart");
    ASSERT_NE(start, nullptr);
    // The start shows once a prefix is typed.
    auto* prefix = f.child<QWidget>("export.batesPrefix");
    prefix->setFocus();
    QTest::keyClicks(prefix, QStringLiteral("SMITH-"));
    QCoreApplication::processEvents();
    expectWheelScrollsPast(start, true);
    EXPECT_EQ(start->value(), 1);
}

TEST(WheelOverValues, TheDateRangePanelsDaysAndThePickBarsContextKeepTheirValues) {
    ShownSheetFixture f;
    f.model->setUseDateRange(true);
    f.settle();
    MainWindow window(*f.model);
    window.show();
    QApplication::setActiveWindow(&window);
    f.model->setIsPicking(true);
    QCoreApplication::processEvents();
    auto* context = window.findChild<QSpinBox*>(QStringLiteral("pick.context"));
    const std::int64_t contextBefore = f.model->context();
    expectWheelScrollsPast(context, false);
    EXPECT_EQ(f.model->context(), contextBefore);

    QPointer<DateRangePanel> panel = new DateRangePanel(*f.model, &window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->show();
    QCoreApplication::processEvents();
    const Date start = f.model->rangeStart();
    const Date end = f.model->rangeEnd();
    for (const char* name : {"dateRange.from", "dateRange.to"}) {
        SCOPED_TRACE(name);
        expectWheelScrollsPast(panel->findChild<QDateEdit*>(QString::fromLatin1(name)), false);
    }
    EXPECT_EQ(f.model->rangeStart(), start);
    EXPECT_EQ(f.model->rangeEnd(), end);
    delete panel.data();
}

TEST(WheelOverValues, AnyWindowsValueControlsKeepTheirValues) {
    testApplication();
    // A window of its own, none of the program's sheets: the rule is the application's.
    QScrollArea area;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(50);
    auto* spin = new QSpinBox;
    spin->setValue(5);
    column->addWidget(slider);
    column->addWidget(spin);
    column->addSpacing(2000);
    area.setWidget(body);
    area.resize(300, 200);
    area.show();
    QCoreApplication::processEvents();
    for (QWidget* control : {static_cast<QWidget*>(slider), static_cast<QWidget*>(spin)}) {
        SCOPED_TRACE(control->metaObject()->className());
        expectWheelScrollsPast(control, true);
    }
}

TEST(WheelOverValues, AFocusedControlTakesTheKeysButNotTheWheel) {
    ShownSheetFixture f;
    f.show(makeExportSheet(*f.model, nullptr));
    auto* paper = f.child<QComboBox>("export.paperSize");
    auto* label = f.child<QWidget>("export.exhibitLabel");
    ASSERT_TRUE(paper && label);
    // Scrolling over the box leaves the keyboard where it was.
    ASSERT_EQ(QApplication::focusWidget(), label);
    expectWheelScrollsPast(paper, true);
    EXPECT_EQ(QApplication::focusWidget(), label);

    // Focused by Tab or a click, the box still keeps its answer under the wheel...
    paper->setFocus(Qt::TabFocusReason);
    const int index = paper->currentIndex();
    expectWheelScrollsPast(paper, true);
    EXPECT_EQ(paper->currentIndex(), index);
    // ...and the arrow keys change it.
    QTest::keyClick(paper, index == 0 ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_NE(paper->currentIndex(), index);
}

} // namespace
} // namespace vellumark::Fixtures
