// What a screen reader finds and can do, read through Qt's accessibility interfaces as the
// desktop's bridge reads them: the date-range panel in the application's tree with the focus
// followed inside it; the export sheet's paper size heard as its question and its choice, its
// Export button pressed through its action, and its elements asked for by the places counted
// before it changed views (a scroll area answers a place no longer there with none); a timeline
// row selected by its one action and its pick box checked as an element of its own; the
// redaction list's Remove buttons found and pressed; and the toolbar's Date Range and Pick
// Messages doing through their action what a click does.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <functional>

#include <gtest/gtest.h>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include "app/ui/date_range_panel.h"
#include "app/ui/export_sheet.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/redaction_list_presenter.h"
#include "app/ui/redaction_list_sheet.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Turns Qt's accessibility on, as a running screen reader does, and keeps the events it sends
// (the objects they name, by type) until the spy goes.
class AccessibilitySpy {
public:
    AccessibilitySpy() {
        events().clear();
        QAccessible::installUpdateHandler(&AccessibilitySpy::record);
        platform()->setActive(true);
    }
    ~AccessibilitySpy() {
        platform()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        events().clear();
    }
    AccessibilitySpy(const AccessibilitySpy&) = delete;
    AccessibilitySpy& operator=(const AccessibilitySpy&) = delete;

    // The objects named by the events of that type, in order.
    std::vector<QObject*> objects(QAccessible::Event type) const {
        std::vector<QObject*> out;
        for (const auto& [kind, object] : events())
            if (kind == type)
                out.push_back(object);
        return out;
    }
    void clear() { events().clear(); }

private:
    static QPlatformAccessibility* platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
    static std::vector<std::pair<QAccessible::Event, QObject*>>& events() {
        static std::vector<std::pair<QAccessible::Event, QObject*>> list;
        return list;
    }
    static void record(QAccessibleEvent* event) {
        events().emplace_back(event->type(), event->object());
    }
};

// Every element the application's root leads to, going down through the children.
std::vector<QAccessibleInterface*> applicationTree() {
    std::vector<QAccessibleInterface*> out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* element,
                                                               int depth) {
        if (!element || depth > 40)
            return;
        out.push_back(element);
        for (int i = 0; i < element->childCount(); ++i)
            walk(element->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(qApp), 0);
    return out;
}

bool inTree(const std::vector<QAccessibleInterface*>& tree, QObject* object) {
    return std::ranges::any_of(tree,
                               [&](QAccessibleInterface* e) { return e->object() == object; });
}

// The element the application says has the focus, asked the way a screen reader asks it: from
// the root down through each element's focused child.
QObject* focusFromTheRoot() {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(qApp);
    for (int depth = 0; element && depth < 40; ++depth) {
        QAccessibleInterface* next = element->focusChild();
        if (!next || next->object() == element->object())
            return element->object();
        element = next;
    }
    return nullptr;
}

// A window with a conversation open, the panel opened over it as the toolbar opens it.
struct PanelFixture : UiFixture {
    PanelFixture() {
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", makeMessages(6));
        window.resize(500, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
    }
    ~PanelFixture() {
        if (panel)
            delete panel.data();
    }
    void openPanel() {
        panel = new DateRangePanel(*model, &window);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->move(window.mapToGlobal(QPoint(0, 40)));
        panel->show();
        QCoreApplication::processEvents();
    }
    template <typename T> T* child(const char* name) const {
        return panel->findChild<T*>(QString::fromLatin1(name));
    }
    QWidget window;
    QPointer<DateRangePanel> panel;
};

TEST(DateRangePanelAccess, ThePanelAndItsControlsAreInTheApplicationsTree) {
    PanelFixture f;
    f.openPanel();
    AccessibilitySpy spy;
    const auto tree = applicationTree();
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(f.panel.data());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(inTree(tree, f.panel.data()));
    EXPECT_EQ(panel->text(QAccessible::Name), QStringLiteral("Date Range"));
    EXPECT_EQ(panel->role(), QAccessible::Window);
    for (const char* name : {"dateRange.toggle", "dateRange.from", "dateRange.to"}) {
        SCOPED_TRACE(name);
        QWidget* control = f.child<QWidget>(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(inTree(tree, control));
        // Up from the control the path reaches the root through parents that list their child.
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control);
        int steps = 0;
        while (element && element->object() != qApp && steps++ < 40) {
            QAccessibleInterface* parent = element->parent();
            ASSERT_NE(parent, nullptr);
            EXPECT_GE(parent->indexOfChild(element), 0);
            element = parent;
        }
        EXPECT_EQ(element ? element->object() : nullptr, qApp);
    }
}

TEST(DateRangePanelAccess, TheFocusIsReportedAsItMovesThroughThePanel) {
    PanelFixture f;
    f.model->setUseDateRange(true);
    f.settle();
    AccessibilitySpy spy;
    f.openPanel();
    QWidget* toggle = f.child<QWidget>("dateRange.toggle");
    QWidget* from = f.child<QWidget>("dateRange.from");
    QWidget* to = f.child<QWidget>("dateRange.to");
    ASSERT_EQ(QApplication::focusWidget(), toggle);
    EXPECT_EQ(focusFromTheRoot(), toggle);
    for (QWidget* next : {from, to}) {
        next->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), next);
        EXPECT_EQ(focusFromTheRoot(), next);
    }
    const std::vector<QObject*> expected = {toggle, from, to};
    EXPECT_EQ(spy.objects(QAccessible::Focus), expected);
    // Each focused control is one the screen reader can place: it is in the application's tree.
    const auto tree = applicationTree();
    for (QObject* focused : spy.objects(QAccessible::Focus))
        EXPECT_TRUE(inTree(tree, focused)) << focused->objectName().toStdString();
}

TEST(DateRangePanelWindow, ClosesLikeAPopUp) {
    struct Case {
        const char* name;
        std::function<void(PanelFixture&)> act;
    } cases[] = {
        {"another window takes the keyboard",
         [](PanelFixture& f) {
             QApplication::setActiveWindow(&f.window);
         }},
        {"Escape",
         [](PanelFixture&) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelFixture f;
        f.openPanel();
        ASSERT_TRUE(f.panel->isVisible());
        ASSERT_EQ(QApplication::activeWindow(), f.panel.data());
        c.act(f);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(f.panel.isNull());
    }
}

TEST(DateRangePanelWindow, TheDayFieldsKeepTheirSizeWhateverNoteShows) {
    PanelFixture f;
    f.model->setUseDateRange(true);
    f.settle();
    f.openPanel();
    const Date end = f.model->rangeEnd();
    const Date start = f.model->rangeStart();
    struct Step {
        const char* name;
        std::function<void()> act;
        bool reversed;
    } steps[] = {
        {"as opened", [] {}, false},
        {"From after To",
         [&] { f.model->setRangeDay(Date(end.secondsSinceReferenceDate() + 3 * 86400), true); },
         true},
        {"set right again", [&] { f.model->setRangeDay(start, true); }, false},
    };
    auto* from = f.child<QDateEdit>("dateRange.from");
    auto* to = f.child<QDateEdit>("dateRange.to");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        f.settle();
        QCoreApplication::processEvents();
        ASSERT_EQ(f.model->isRangeReversed(), step.reversed);
        for (QDateEdit* day : {from, to})
            EXPECT_EQ(day->height(), day->sizeHint().height()) << day->objectName().toStdString();
        // Every text of the panel shows whole, inside it.
        for (auto* child : f.panel->findChildren<QLabel*>()) {
            auto* label = dynamic_cast<ElidedLabel*>(child);
            if (!label || !label->isVisibleTo(f.panel.data()))
                continue;
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
        }
        for (QWidget* child : f.panel->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(f.panel.data()))
                continue;
            EXPECT_LE(child->mapTo(f.panel.data(), QPoint(0, child->height())).y(),
                      f.panel->height())
                << child->objectName().toStdString();
        }
    }
}

// The export sheet over a conversation of seven messages, its home in the scratch folder.
struct ExportSheetFixture : UiFixture {
    ExportSheetFixture() : home(qgetenv("HOME")) {
        qputenv("HOME", QByteArray::fromStdString(scratch.path().string()));
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", makeMessages(7));
        sheet.reset(makeExportSheet(*model, nullptr));
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        QCoreApplication::processEvents();
    }
    ~ExportSheetFixture() { qputenv("HOME", home); }
    QByteArray home;
    std::unique_ptr<QDialog> sheet;
};

// Through the desktop's bridge, which passes on a choice box's name and relations but no value,
// Paper size is heard as its question (its label) and its choice (its name and its list's row).
TEST(ExportSheetAccess, PaperSizeGivesItsQuestionAndItsChoice) {
    ExportSheetFixture f;
    auto* paper = f.sheet->findChild<QComboBox*>(QStringLiteral("export.paperSize"));
    ASSERT_NE(paper, nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(paper);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::ComboBox);
    for (int index : {1, 0}) {
        {
            // As the sheet sets it: without a signal.
            const QSignalBlocker quiet(paper);
            paper->setCurrentIndex(index);
        }
        SCOPED_TRACE(paper->currentText().toStdString());
        const HeardChoice heard = heardChoice(paper);
        EXPECT_EQ(heard.question, QStringLiteral("Paper size"));
        EXPECT_EQ(heard.answer, paper->currentText());
        EXPECT_EQ(heard.selectedRows, QStringList{paper->currentText()});
    }
    // Its action still opens the list of choices, which is its child.
    ASSERT_NE(element->actionInterface(), nullptr);
    ASSERT_EQ(element->childCount(), 1);
    EXPECT_EQ(element->child(0)->object(), paper->view());
    element->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(paper->view()->isVisible());
    paper->hidePopup();
}

// How many children each element under `root` said it had, as a screen reader counts them before
// it asks for each by its place.
std::vector<std::pair<QAccessibleInterface*, int>> countedChildren(QAccessibleInterface* root) {
    std::vector<std::pair<QAccessibleInterface*, int>> out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* element,
                                                               int depth) {
        if (!element || depth > 40)
            return;
        out.emplace_back(element, element->childCount());
        for (int i = 0; i < element->childCount(); ++i)
            walk(element->child(i), depth + 1);
    };
    walk(root, 0);
    return out;
}

// Asks each element for every child it was counted with, and reads those it still has. Returns
// how many places were no longer there.
int askForCountedChildren(const std::vector<std::pair<QAccessibleInterface*, int>>& counted) {
    int gone = 0;
    for (const auto& [element, count] : counted)
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* child = element->child(i);
            if (!child) {
                ++gone;
                continue;
            }
            EXPECT_TRUE(child->isValid());
            (void)child->text(QAccessible::Name);
            (void)child->role();
            (void)child->state();
        }
    return gone;
}

// A screen reader counts the sheet's elements and their children while the form shows, and asks
// for them by their places once the sheet has changed views: the form's scroll bar went with its
// page, and its place is answered with none.
TEST(ExportSheetAccess, ChildrenCountedBeforeTheSheetChangesViewsAreAskedForAfterIt) {
    ExportSheetFixture f;
    AccessibilitySpy spy;
    auto* scroll = f.sheet->findChild<QScrollArea*>(QStringLiteral("export.scroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
    QAccessibleInterface* sheet = QAccessible::queryAccessibleInterface(f.sheet.get());
    auto counted = countedChildren(sheet);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(scroll)->childCount(), 2);

    f.sheet->findChild<QPushButton*>(QStringLiteral("export.start"))->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(f.library->exportCalls.size(), 1u);
    EXPECT_GE(askForCountedChildren(counted), 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(scroll)->childCount(), 1);

    // And again from the running view to the finished one.
    counted = countedChildren(sheet);
    finishExport(*f.library, f.scratch / "Chat c");
    ASSERT_TRUE(f.sheet->findChild<QPushButton*>(QStringLiteral("export.done"))->isVisible());
    askForCountedChildren(counted);
}

// A scroll area's element reads the viewport, then the holders of the scroll bars shown and the
// corner widget shown; once they go (here with the page that holds the area), a place past the
// viewport is answered with none.
TEST(ScrollAreaAccess, ReadsTheBarsShownAndAnswersAPlaceNoLongerThereWithNone) {
    struct Case {
        const char* name;
        QSize content;
        bool corner;
        int children; // shown: the viewport, the bars' holders and the corner widget
    } cases[] = {
        {"content that fits", {100, 100}, false, 1},
        {"taller content", {100, 900}, false, 2},
        {"wider and taller content, with a corner", {900, 900}, true, 4},
    };
    UiFixture f;
    AccessibilitySpy spy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* page = new QWidget(&window);
        auto* area = new QScrollArea(page);
        area->resize(300, 300);
        auto* content = new QWidget();
        content->setFixedSize(c.content);
        area->setWidget(content);
        if (c.corner)
            area->setCornerWidget(new QWidget());
        window.show();
        QCoreApplication::processEvents();
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(area);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->role(), QAccessible::Client);
        ASSERT_EQ(element->childCount(), c.children);
        EXPECT_EQ(element->child(0)->object(), area->viewport());
        EXPECT_EQ(element->indexOfChild(element->child(0)), 0);
        std::vector<QObject*> holders;
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar->isVisible())
                holders.push_back(bar->parentWidget());
        for (std::size_t i = 0; i < holders.size(); ++i)
            EXPECT_EQ(element->child(static_cast<int>(i) + 1)->object(), holders[i]);
        if (c.corner) {
            EXPECT_EQ(element->child(c.children - 1)->object(), area->cornerWidget());
        }

        page->hide();
        EXPECT_EQ(element->childCount(), 1);
        EXPECT_EQ(element->child(0)->object(), area->viewport());
        for (int i = 1; i <= c.children; ++i)
            EXPECT_EQ(element->child(i), nullptr) << "place " << i;
        EXPECT_EQ(element->child(-1), nullptr);
    }
}

// A named box with no label that asks its question says the question in its own name.
TEST(ChoiceBoxAccess, ABoxWithoutAQuestionLabelSaysTheQuestionInItsName) {
    UiFixture f;
    QWidget window;
    auto* box = new QComboBox(&window);
    box->addItems({QStringLiteral("Red"), QStringLiteral("Blue")});
    nameComboBox(box, QStringLiteral("Colour"));
    window.show();
    const HeardChoice heard = heardChoice(box);
    EXPECT_EQ(heard.question, QString());
    EXPECT_EQ(heard.answer, QStringLiteral("Colour, Red"));
    EXPECT_EQ(heard.selectedRows, QStringList{QStringLiteral("Red")});
}

// The buttons of that name a screen reader's user or script can press: enabled and shown, found
// anywhere in the application's tree, the way such a script looks a button up.
std::vector<QAccessibleInterface*> pressableButtons(const QString& name) {
    std::vector<QAccessibleInterface*> out;
    for (QAccessibleInterface* element : applicationTree())
        if (element->role() == QAccessible::Button && element->text(QAccessible::Name) == name &&
            !element->state().disabled && !element->state().invisible &&
            element->actionInterface() &&
            element->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::pressAction()))
            out.push_back(element);
    return out;
}

TEST(ExportSheetAccess, PressingExportFoundByItsNameStartsTheExportOnce) {
    UiFixture f;
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(f.scratch.path().string()));
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    f.open("c", makeMessages(7));
    MainWindow window(*f.model);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    AccessibilitySpy spy;
    // Opened from the toolbar, the sheet covers the window with the toolbar's own Export.
    ASSERT_EQ(pressableButtons(QStringLiteral("Export")).size(), 1u);
    window.action("toolbar.export")->trigger();
    f.settle();
    QCoreApplication::processEvents();
    QWidget* sheet = window.currentSheet();
    ASSERT_NE(sheet, nullptr);
    auto found = pressableButtons(QStringLiteral("Export"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->object(), sheet->findChild<QPushButton*>(QStringLiteral("export.start")));
    found[0]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.library->exportCalls.empty(); }));
    ASSERT_EQ(f.library->exportCalls.size(), 1u);

    // Finished, the sheet shows its done view; the form's Export, hidden under it, offers no
    // press that would start a second export.
    finishExport(*f.library, f.scratch / "Chat c");
    EXPECT_TRUE(pressableButtons(QStringLiteral("Export")).empty());
    auto* start = sheet->findChild<QPushButton*>(QStringLiteral("export.start"));
    QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(start);
    EXPECT_TRUE(hidden->state().disabled);
    hidden->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A press that is taken shows the button down at once, until its click.
    EXPECT_FALSE(start->isDown());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.library->exportCalls.size(), 1u);
    // Nor does its Paper size open a list: a hidden or disabled box takes no action.
    auto* paper = sheet->findChild<QComboBox*>(QStringLiteral("export.paperSize"));
    ASSERT_NE(paper, nullptr);
    QAccessibleInterface* hiddenBox = QAccessible::queryAccessibleInterface(paper);
    EXPECT_TRUE(hiddenBox->actionInterface()->actionNames().isEmpty());
    hiddenBox->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QCoreApplication::processEvents();
    EXPECT_FALSE(paper->view()->isVisible());
    auto done = pressableButtons(QStringLiteral("Done"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->object()->objectName(), QStringLiteral("export.done"));
    sheet->close();
    QCoreApplication::processEvents();
    qputenv("HOME", home);
}

// ---- the timeline's rows

// The timeline over a message of no one and one from Robin, beside a field that has the keyboard.
struct TimelineAccessFixture : UiFixture {
    TimelineAccessFixture() {
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", {makeMessage(0, "first"), messageFrom("+15550100", "Robin", false)});
        auto* column = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        timeline = new TimelineView(*model, &window);
        column->addWidget(field);
        column->addWidget(timeline);
        window.resize(520, 600);
        window.show();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
        field->setFocus();
    }
    QAccessibleInterface* row(std::size_t message) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(timeline->list());
        return list->child(timeline->list()->rows().rowOfMessage(message));
    }
    const std::string& id(std::size_t message) { return model->messages()[message].id; }

    QWidget window;
    QLineEdit* field = nullptr;
    TimelineView* timeline = nullptr;
};

QStringList actionsOf(QAccessibleInterface* element) {
    return element && element->actionInterface() ? element->actionInterface()->actionNames()
                                                 : QStringList();
}

TEST(TimelineAccess, EachRowSelectsOrDeselectsByItsOneActionWithoutTakingTheKeyboard) {
    AccessibilitySpy spy;
    TimelineAccessFixture f;
    struct Step {
        std::size_t message;
        const char* action;
        std::set<std::string> selected;
    } steps[] = {
        {0, "Select", {"m0"}},
        {1, "Select", {"m0", "m1"}},
        {0, "Deselect", {"m1"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " " + f.id(step.message));
        QAccessibleInterface* row = f.row(step.message);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(actionsOf(row), QStringList{QString::fromLatin1(step.action)});
        row->actionInterface()->doAction(QString::fromLatin1(step.action));
        EXPECT_EQ(f.model->selection().selected(), step.selected);
        EXPECT_EQ(f.model->selection().anchor(), f.id(step.message));
        EXPECT_EQ(f.model->selection().focused(), f.id(step.message));
        EXPECT_EQ(row->state().selected, step.selected.contains(f.id(step.message)));
        EXPECT_EQ(QApplication::focusWidget(), f.field);
    }
    // An action asked for by the name the row no longer offers does nothing.
    f.row(1)->actionInterface()->doAction(QStringLiteral("Select"));
    EXPECT_EQ(f.model->selection().selected(), std::set<std::string>{"m1"});
}

TEST(TimelineAccess, InPickingModeTheRowsPickBoxIsAnElementOfItsOwn) {
    AccessibilitySpy spy;
    TimelineAccessFixture f;
    QAccessibleInterface* row = f.row(1);
    EXPECT_EQ(row->childCount(), 0);
    f.model->setIsPicking(true);
    f.settle();
    QCoreApplication::processEvents();
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* box = row->child(0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(row->child(0), box);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name),
              QStringLiteral("Pick message from Robin (+15550100), Mon 1 Jan 2001, 00:02:00 UTC"));
    EXPECT_EQ(box->parent(), row);
    EXPECT_EQ(row->indexOfChild(box), 0);
    EXPECT_TRUE(row->rect().contains(box->rect()));
    EXPECT_FALSE(box->rect().isEmpty());
    const std::string key = f.model->messages()[1].evidenceID();
    struct Step {
        const char* value;
        bool checked;
        std::set<std::string> picked;
    } steps[] = {{"Not picked", false, {}}, {"Picked", true, {key}}, {"Not picked", false, {}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        EXPECT_EQ(f.model->picked(), step.picked);
        EXPECT_EQ(box->text(QAccessible::Value), QString::fromLatin1(step.value));
        EXPECT_TRUE(box->state().checkable);
        EXPECT_EQ(box->state().checked, step.checked);
        ASSERT_EQ(actionsOf(box), QStringList{QAccessibleActionInterface::toggleAction()});
        // Each toggle picks or unpicks the message once; the selection stays as it was.
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        f.settle();
        EXPECT_TRUE(f.model->selection().selected().empty());
    }
    f.model->setIsPicking(false);
    f.settle();
    EXPECT_EQ(row->childCount(), 0);
}

TEST(TimelineAccess, AskingWhereRowsAreNeverMovesTheViewAndRowsOutOfItAreNotShowing) {
    AccessibilitySpy spy;
    // Rows of one, three and five lines: a row measured is seldom as tall as it was reckoned.
    std::vector<Message> messages;
    for (int i = 0; i < 600; ++i) {
        std::string text = "message " + std::to_string(i);
        for (int line = 0; line < 2 * (i % 3); ++line)
            text += "\nand one more line";
        messages.push_back(makeMessage(i, text));
    }
    TimelineFixture f(std::move(messages));
    // Near the end, as a screen reader finds a conversation the user scrolled through.
    f.key(Qt::Key_End);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.list);
    ASSERT_NE(list, nullptr);
    const QImage seen = f.list->viewport()->grab().toImage();
    const QRect view(f.list->viewport()->mapToGlobal(QPoint(0, 0)), f.list->viewport()->size());

    // A screen reader reading the list asks where its first rows are.
    for (int row = 0; row < 120; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* element = list->child(row);
        ASSERT_NE(element, nullptr);
        EXPECT_LT(element->rect().bottom(), view.top());
        EXPECT_TRUE(element->state().offscreen);
        EXPECT_FALSE(element->state().invisible);
    }
    f.list->viewport()->repaint();
    EXPECT_TRUE(f.list->viewport()->grab().toImage() == seen) << "the rows in view moved";

    // The rows in the view are showing, and only they.
    const int count = list->childCount();
    int showing = 0;
    for (int row = 0; row < count; ++row) {
        QAccessibleInterface* element = list->child(row);
        if (element->state().offscreen)
            continue;
        ++showing;
        EXPECT_TRUE(element->rect().intersects(view)) << row;
    }
    EXPECT_GT(showing, 0);
    EXPECT_LT(showing, 30);
    EXPECT_FALSE(list->child(count - 1)->state().offscreen);
    f.list->viewport()->repaint();
    EXPECT_TRUE(f.list->viewport()->grab().toImage() == seen) << "the rows in view moved";
}

// ---- the redaction list

TEST(RedactionListAccess, EachRemoveButtonIsFoundByItsNameUnderItsRowAndPressed) {
    ShownSheetFixture f;
    f.model->redactWordEverywhere("message");
    f.model->redactText({f.model->messages()[1]});
    f.settle();
    f.show(makeRedactionListSheet(*f.model, nullptr));
    AccessibilitySpy spy;
    auto* list = f.child<QListWidget>("redactions.list");
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(list);
    EXPECT_EQ(element->role(), QAccessible::List);
    const QString message =
        qs(RedactionListPresenter::messageRow(*f.model, f.model->redactedMessageKeys()[0]).title);
    struct Row {
        QAccessible::Role role;
        QString name;
        QString button;
    };
    const std::vector<Row> rows = {
        {QAccessible::Heading, QStringLiteral("Words redacted everywhere"), QString()},
        {QAccessible::ListItem, QStringLiteral("\"message\""),
         QStringLiteral("Remove redaction of message")},
        {QAccessible::Heading, QStringLiteral("Messages"), QString()},
        {QAccessible::ListItem, message, QStringLiteral("Remove redaction of ") + message},
    };
    ASSERT_EQ(element->childCount(), static_cast<int>(rows.size()));
    for (int index = 0; index < element->childCount(); ++index) {
        const Row& expected = rows[static_cast<std::size_t>(index)];
        SCOPED_TRACE(expected.name.toStdString());
        QAccessibleInterface* row = element->child(index);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), expected.role);
        EXPECT_TRUE(row->text(QAccessible::Name).startsWith(expected.name))
            << row->text(QAccessible::Name).toStdString();
        EXPECT_EQ(row->parent(), element);
        EXPECT_EQ(element->indexOfChild(row), index);
        ASSERT_EQ(row->childCount(), expected.button.isEmpty() ? 0 : 1);
        if (expected.button.isEmpty())
            continue;
        QAccessibleInterface* button = row->child(0);
        EXPECT_EQ(button->text(QAccessible::Name), expected.button);
        EXPECT_EQ(button->parent(), row);
        EXPECT_EQ(row->indexOfChild(button), 0);
    }
    // Found from the application's root by its name, the way a screen reader's user looks for
    // it, each button removes its redaction when pressed.
    for (const QString& name : {rows[1].button, rows[3].button}) {
        SCOPED_TRACE(name.toStdString());
        auto found = pressableButtons(name);
        ASSERT_EQ(found.size(), 1u);
        found[0]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(QTest::qWaitFor([&] { return pressableButtons(name).empty(); }));
    }
    EXPECT_TRUE(f.model->redactTerms().empty());
    EXPECT_TRUE(f.model->redactedMessageKeys().empty());
}

// ---- the toolbar

// The window over an open conversation, with accessibility on.
struct ToolbarAccessFixture : UiFixture {
    ToolbarAccessFixture() {
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", makeMessages(4));
        window = std::make_unique<MainWindow>(*model);
        window->show();
        QApplication::setActiveWindow(window.get());
        QCoreApplication::processEvents();
        toolbar = window->findChild<QToolBar*>(QStringLiteral("toolbar"));
    }
    ~ToolbarAccessFixture() {
        for (auto* panel : window->findChildren<DateRangePanel*>())
            delete panel;
    }
    QWidget* button(const char* name) { return toolbar->widgetForAction(window->action(name)); }
    QAccessibleInterface* element(const char* name) {
        return QAccessible::queryAccessibleInterface(button(name));
    }
    bool panelShown() {
        auto* panel = window->findChild<QWidget*>(QStringLiteral("dateRange.panel"));
        return panel && panel->isVisible();
    }

    AccessibilitySpy spy;
    std::unique_ptr<MainWindow> window;
    QToolBar* toolbar = nullptr;
};

TEST(ToolbarAccess, DateRangeOpensAndClosesItsPanelByItsActionAsByAClick) {
    ToolbarAccessFixture f;
    QAccessibleInterface* dateRange = f.element("toolbar.dateRange");
    EXPECT_EQ(dateRange->text(QAccessible::Name), QStringLiteral("Date Range"));
    ASSERT_EQ(actionsOf(dateRange), QStringList{QAccessibleActionInterface::pressAction()});
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opens" : "closes");
        dateRange->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(f.panelShown(), opens);
        // The checked look says whether a range is on; opening the panel turns none on.
        EXPECT_FALSE(f.window->action("toolbar.dateRange")->isChecked());
        EXPECT_FALSE(dateRange->state().checked);
    }
    // Nor does the mouse's click.
    QTest::mouseClick(f.button("toolbar.dateRange"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.panelShown());
    EXPECT_FALSE(f.window->action("toolbar.dateRange")->isChecked());
}

TEST(ToolbarAccess, PickMessagesSwitchesPickingByItsAction) {
    ToolbarAccessFixture f;
    QAccessibleInterface* pick = f.element("toolbar.pickMessages");
    ASSERT_EQ(actionsOf(pick), QStringList{QAccessibleActionInterface::toggleAction()});
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        pick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        f.settle();
        EXPECT_EQ(f.model->isPicking(), on);
        EXPECT_EQ(pick->state().checked, on);
    }
}

} // namespace
} // namespace vellumark::Fixtures
