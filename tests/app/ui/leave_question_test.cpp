// Choosing another conversation or source in the window: a click, the arrow keys and a screen
// reader's selection all open what they choose; while the open conversation's redactions could
// not be saved, each asks first, as quitting does, and Cancel leaves the window as it was.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/ui/conversation_list_view.h"
#include "app/ui/main_window.h"
#include "app/ui/sidebar_view.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

void letWindowAct() {
    for (int round = 0; round < 4; ++round)
        QCoreApplication::processEvents();
}

// The window over three conversations: "a" and "b" read from backup s1, "c" from s2. "a" is
// open with its first message picked and redacted; with `saveFails` a file stands where the
// redaction folder belongs, so that redaction is on screen only.
struct LeaveWindowFixture {
    explicit LeaveWindowFixture(bool saveFails) {
        f.library->inner().setSources({makeBackup("s1", "A", "/b/aaaaaaa1", false),
                                       makeBackup("s2", "B", "/b/bbbbbbb2", false)});
        f.library->inner().setConversations({makeConversation("a", {"s1"}),
                                             makeConversation("b", {"s1"}),
                                             makeConversation("c", {"s2"})});
        f.open("a", makeMessages(3));
        window = std::make_unique<MainWindow>(*f.model);
        window->show();
        QApplication::setActiveWindow(window.get());
        // The window's first refresh reads "a" again.
        f.settle();
        if (!f.library->inner().messageCalls.empty())
            f.library->inner().answerMessages(makeMessages(3));
        f.settle();
        letWindowAct();
        if (saveFails)
            std::ofstream(f.scratch / "Redactions") << "in the way";
        f.model->setIsPicking(true);
        f.model->togglePick(f.model->messages()[0].evidenceID());
        f.model->redactText({f.model->messages()[0]});
        f.settle();
        letWindowAct();
    }

    QListView* conversations() const { return window->conversations()->list(); }
    QListWidget* sources() const {
        return window->sidebar()->findChild<QListWidget*>(QStringLiteral("sidebar.sources"));
    }
    QMessageBox* question() const {
        return window->findChild<QMessageBox*>(QStringLiteral("leave.question"));
    }

    static void click(QAbstractItemView* view, int row) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
        letWindowAct();
    }
    // Selects the row as a screen reader does, through the row's toggle.
    static void toggle(QAbstractItemView* view, int row) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(list, nullptr);
        QAccessibleInterface* cell = list->child(row);
        ASSERT_NE(cell, nullptr);
        ASSERT_NE(cell->actionInterface(), nullptr);
        cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        letWindowAct();
    }

    void answer(const char* button) {
        QMessageBox* box = question();
        ASSERT_NE(box, nullptr);
        auto* chosen = box->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(chosen, nullptr) << button;
        chosen->click();
        letWindowAct();
    }

    // The list shows the row as the one chosen: current and the only one selected.
    static void expectChosen(QAbstractItemView* view, int row) {
        EXPECT_EQ(view->currentIndex().row(), row);
        const QModelIndexList selected = view->selectionModel()->selectedIndexes();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.front().row(), row);
    }

    // "a" is open as before: in the model, in both lists, with its pick and redaction on screen.
    void expectAOpen() {
        EXPECT_EQ(f.model->selectedConversationID(), "a");
        EXPECT_EQ(f.model->sidebarSelection(), std::string(AppModel::allSources));
        expectChosen(conversations(), 0);
        expectChosen(sources(), 0);
        EXPECT_EQ(f.model->picked().size(), 1u);
        EXPECT_EQ(f.model->manualRedactions().size(), 1u);
        EXPECT_TRUE(f.model->showsSelectedConversation());
        auto* banner = window->findChild<QWidget*>(QStringLiteral("timeline.redactionProblem"));
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->isVisible());
    }

    UiFixture f;
    std::unique_ptr<MainWindow> window;
};

struct LeaveWay {
    const char* name;
    std::function<void(LeaveWindowFixture&)> leave;
    std::optional<std::string> conversationAfter;
    std::string sidebarAfter;
};

std::vector<LeaveWay> waysToLeave() {
    return {
        {"a click on another conversation",
         [](LeaveWindowFixture& w) { LeaveWindowFixture::click(w.conversations(), 1); }, "b",
         std::string(AppModel::allSources)},
        {"the Down arrow in the list",
         [](LeaveWindowFixture& w) {
             w.conversations()->setFocus();
             QTest::keyClick(w.conversations(), Qt::Key_Down);
             letWindowAct();
         },
         "b", std::string(AppModel::allSources)},
        {"a screen reader's selection of another conversation",
         [](LeaveWindowFixture& w) { LeaveWindowFixture::toggle(w.conversations(), 1); }, "b",
         std::string(AppModel::allSources)},
        {"a click on a source the conversation is not read from",
         [](LeaveWindowFixture& w) { LeaveWindowFixture::click(w.sources(), 2); }, std::nullopt,
         "s2"},
        {"a screen reader's selection of that source",
         [](LeaveWindowFixture& w) { LeaveWindowFixture::toggle(w.sources(), 2); }, std::nullopt,
         "s2"},
    };
}

TEST(LeaveQuestion, EveryWayOfLeavingAsksAndCancelLeavesTheWindowAsItWas) {
    for (const LeaveWay& way : waysToLeave()) {
        SCOPED_TRACE(way.name);
        LeaveWindowFixture w(true);
        ASSERT_TRUE(w.f.model->redactionsUnsaved());
        way.leave(w);
        QMessageBox* box = w.question();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), "Your redactions are not saved. Leave this conversation anyway?");
        EXPECT_TRUE(box->informativeText().startsWith(
            "The redactions on screen could not be saved, so they are lost if you leave this "
            "conversation. Make room on the disk or make "))
            << box->informativeText().toStdString();
        EXPECT_NE(box->findChild<QPushButton*>(QStringLiteral("leave.save")), nullptr);
        // While it asks, the lists show the open conversation, not the row just chosen.
        w.expectAOpen();

        // Return answers Cancel.
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::RejectRole);
        QTest::keyClick(box, Qt::Key_Return);
        letWindowAct();
        EXPECT_EQ(w.question(), nullptr);
        EXPECT_FALSE(w.f.model->confirmLeaveConversation());
        w.expectAOpen();
    }
}

TEST(LeaveQuestion, LeaveGoesWhereTheUserChoseAndTheRedactionsAreGone) {
    for (const LeaveWay& way : waysToLeave()) {
        SCOPED_TRACE(way.name);
        LeaveWindowFixture w(true);
        way.leave(w);
        w.answer("leave.leave");
        EXPECT_EQ(w.f.model->selectedConversationID(), way.conversationAfter);
        EXPECT_EQ(w.f.model->sidebarSelection(), way.sidebarAfter);
        EXPECT_FALSE(w.f.model->redactionsUnsaved());
        EXPECT_TRUE(w.f.model->picked().empty());
        EXPECT_TRUE(w.f.model->manualRedactions().empty());
        if (way.conversationAfter)
            LeaveWindowFixture::expectChosen(w.conversations(), 1);
    }
}

TEST(LeaveQuestion, SaveAndLeaveLeavesOnceSavedAndAsksAgainWhileItCannot) {
    LeaveWindowFixture w(true);
    LeaveWindowFixture::click(w.conversations(), 1);
    w.answer("leave.save");
    // Still in the way: nothing moved, and the question comes again saying so.
    QMessageBox* again = w.question();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    EXPECT_TRUE(again->informativeText().startsWith(QStringLiteral("Saving again did not work.")))
        << again->informativeText().toStdString();
    w.expectAOpen();

    std::filesystem::remove(w.f.scratch / "Redactions");
    w.answer("leave.save");
    EXPECT_EQ(w.question(), nullptr);
    EXPECT_EQ(w.f.model->selectedConversationID(), "b");
    LeaveWindowFixture::expectChosen(w.conversations(), 1);
    EXPECT_TRUE(std::filesystem::exists(w.f.model->redactionStore().fileURL("a")));

    // The saved redaction comes back with "a", and leaving it again asks nothing.
    LeaveWindowFixture::click(w.conversations(), 0);
    EXPECT_EQ(w.f.model->selectedConversationID(), "a");
    EXPECT_EQ(w.f.model->manualRedactions().size(), 1u);
    LeaveWindowFixture::click(w.conversations(), 1);
    EXPECT_EQ(w.question(), nullptr);
    EXPECT_EQ(w.f.model->selectedConversationID(), "b");
}

TEST(LeaveQuestion, WithTheRedactionsSavedEveryWayOpensAtOnce) {
    for (const LeaveWay& way : waysToLeave()) {
        SCOPED_TRACE(way.name);
        LeaveWindowFixture w(false);
        ASSERT_FALSE(w.f.model->redactionsUnsaved());
        way.leave(w);
        EXPECT_EQ(w.question(), nullptr);
        EXPECT_EQ(w.f.model->selectedConversationID(), way.conversationAfter);
        EXPECT_EQ(w.f.model->sidebarSelection(), way.sidebarAfter);
        if (way.conversationAfter) {
            LeaveWindowFixture::expectChosen(w.conversations(), 1);
            EXPECT_EQ(w.window->windowTitle().contains(QStringLiteral("Chat b")), true)
                << w.window->windowTitle().toStdString();
        }
    }
}

} // namespace
} // namespace vellumark::Fixtures
