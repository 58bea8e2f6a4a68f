// The real main window, offscreen, over the sample library: the columns follow the model,
// a conversation opens from the list, the keyboard and the Redact menu act on the selection,
// undo and redo restore the redactions, and the export sheet runs to its result.
#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "app/model/preview_library.h"
#include "app/ui/conversation_list_view.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/sidebar_view.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// The real window over the sample library, with the model's time on a manual clock: nothing
// waits for real time, the clock is moved on until the window shows what the test waits for.
struct WindowFixture {
    WindowFixture() {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of the window.
        testApplication();
        main = std::make_shared<ManualExecutor>();
        background = std::make_shared<ManualExecutor>();
        // The sample export is a real one: it runs on the manual background queue and writes
        // into the scratch folder, never into the home folder.
        library = std::make_shared<PreviewLibrary>(main, background);
        // The export folder is stored before the model is built, so the first export already
        // writes into the scratch folder.
        auto settings = std::make_shared<MemorySettingsStore>();
        settings->setValue("export.destinationFolder", (scratch / "Exports").string());
        std::filesystem::create_directories(scratch / "Exports");
        // The clock zone is fixed to UTC, so results don't depend on the machine. The Redactions
        // folder is named here but not created: a test can still put a plain file in its place, or
        // create it with a damaged file inside.
        model_ = std::make_unique<AppModel>(AppModel::Dependencies{
            library, main, background, settings, scratch / "Redactions", {}, [] {
                return std::string("UTC");
            }});
        window_ = std::make_unique<MainWindow>(*model_);
        window_->show();
        // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor
        // does not allow. If the refresh never comes, the failure is recorded and the test body
        // still runs.
        EXPECT_TRUE(settleUntil([&] { return library->hasRefreshed(); }));
    }
    ~WindowFixture() {
        // The window was built on a reference to the model, so it has to go first. The library,
        // the executors and the scratch folder are still alive while both are torn down.
        window_.reset();
        model_.reset();
    }
    AppModel& model() { return *model_; }
    MainWindow& window() { return *window_; }

    // Each round handles Qt events, checks the condition, then moves the clock on by 100 ms and
    // runs what has become due. 400 rounds make 40 seconds of manual time, after which it gives up
    // and returns false. A condition that already holds returns in the first round without moving
    // the clock.
    bool settleUntil(const std::function<bool()>& condition) {
        for (int round = 0; round < 400; ++round) {
            QCoreApplication::processEvents();
            if (condition())
                return true;
            main->advanceBy(std::chrono::milliseconds(100));
            // Work on one queue can post to the other, as when a background result is handed back
            // to the main queue, so both are run until a pass finds nothing in either.
            while (main->runAll() + background->runAll() > 0) {
            }
        }
        // The last round ran work after its check, so the condition gets one more look.
        return condition();
    }
    // Messages being there is not enough, since a load may still be under way. A conversation
    // without any messages would use up all the rounds and return false.
    bool loaded() {
        return settleUntil(
            [&] { return !model_->messages().empty() && !model_->isLoadingMessages(); });
    }

    // Members are destroyed in reverse order, so the folder declared first outlives everything
    // that may write into it.
    ScratchDir scratch;
    std::shared_ptr<ManualExecutor> main;
    std::shared_ptr<ManualExecutor> background;
    std::shared_ptr<PreviewLibrary> library;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST(MainWindow, OpensAConversationFromTheListAndFollowsIt) {
    WindowFixture f;
    EXPECT_EQ(f.window().windowTitle(), "Vellumark");
    EXPECT_FALSE(f.window().action("toolbar.export")->isEnabled());
    QListView* conversations = f.window().conversations()->list();
    ASSERT_EQ(conversations->model()->rowCount(), 3);

    // Clicking the second row opens that conversation.
    const QRect second = conversations->visualRect(conversations->model()->index(1, 0));
    // The click goes to the viewport because an item view takes its mouse events there, and
    // visualRect gives viewport coordinates.
    QTest::mouseClick(conversations->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(f.model().selectedConversationID(), f.model().library().conversations()[1].id);
    ASSERT_TRUE(f.loaded());
    // The title opens with a left-to-right mark and the name in its isolated form, so a
    // right-to-left name cannot reorder the rest. Only the start is compared.
    EXPECT_TRUE(f.window().windowTitle().startsWith(
        QChar(0x200E) +
        isolatedName(qs(f.model().library().conversations()[1].conversation.title))));
    EXPECT_TRUE(f.window().action("toolbar.export")->isEnabled());
    // The timeline has one row for each message and one for each event. Events are kept as lists
    // before a message plus one list after the last: 5 messages, lists of 1 and 3 before them and
    // 2 events at the end would give 11 rows.
    EXPECT_EQ(
        f.window().timeline()->rows()->rowCount(),
        static_cast<int>(f.model().messages().size() + f.model().eventsAfterLast().size()) + [&] {
            int n = 0;
            for (auto& [id, list] : f.model().eventsBefore())
                n += static_cast<int>(list.size());
            return n;
        }());

    // Searching narrows the list; a miss shows the search view over it.
    f.window().conversations()->searchField()->setText(QStringLiteral("zzz-nobody"));
    EXPECT_EQ(conversations->model()->rowCount(), 0);
    EXPECT_TRUE(f.window().conversations()->emptyView()->isVisible());
    f.window().conversations()->searchField()->clear();
    EXPECT_EQ(conversations->model()->rowCount(), 3);
}

TEST(MainWindow, KeyboardSelectionRedactionUndoAndRedo) {
    WindowFixture f;
    f.model().setSelectedConversationID(f.model().library().conversations()[0].id);
    ASSERT_TRUE(f.loaded());
    MessageListView* list = f.window().timeline()->list();
    list->setFocus();
    // Home moves to the first row and Shift+Down extends from it by one, which gives the two
    // selected messages expected below.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(f.model().selection().selected().size(), 2u);
    EXPECT_EQ(f.model().targetCount(), 2);

    QAction* redact = f.window().action("menu.redactText");
    ASSERT_TRUE(redact->isEnabled());
    redact->trigger();
    const std::string key = f.model().messages()[0].evidenceID();
    EXPECT_TRUE(f.model().manualRedactions().contains(key));
    EXPECT_TRUE(f.window().action("menu.removeRedaction")->isEnabled());
    // The menu text is compared with the model's own title, so the test holds whatever the wording
    // is.
    EXPECT_EQ(f.window().action("menu.undo")->text(), qs(f.model().undoMenuTitle()));

    f.window().action("menu.undo")->trigger();
    EXPECT_FALSE(f.model().manualRedactions().contains(key));
    f.window().action("menu.redo")->trigger();
    EXPECT_TRUE(f.model().manualRedactions().contains(key));

    // A screen reader finds every row with its words and its selection.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(accessible, nullptr);
    // Children are counted against rows, not messages, so event rows must be reachable too.
    EXPECT_EQ(accessible->childCount(), f.window().timeline()->rows()->rowCount());
    QAccessibleInterface* first = accessible->child(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), QAccessible::ListItem);
    EXPECT_TRUE(first->state().selected);
    // Redo has just put the redaction back, so the row's spoken name has to mention it again.
    EXPECT_TRUE(first->text(QAccessible::Name).contains(QStringLiteral("Text redacted")));

    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(f.model().selection().selected().empty());
    // The interface obtained before Escape is asked again: its state must follow the live
    // selection, not the one at the time of the query.
    EXPECT_FALSE(first->state().selected);
}

TEST(MainWindow, ExportSheetRunsToItsResultAndClosesOnDone) {
    WindowFixture f;
    f.model().setSelectedConversationID(f.model().library().conversations()[2].id);
    ASSERT_TRUE(f.loaded());
    f.window().action("toolbar.export")->trigger();
    ASSERT_TRUE(f.settleUntil([&] { return f.window().currentSheet() != nullptr; }));
    QWidget* sheet = f.window().currentSheet();
    EXPECT_EQ(sheet->objectName(), "export.sheet");
    auto* start = sheet->findChild<QPushButton*>(QStringLiteral("export.start"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled());
    start->click();
    // The Done button exists from the start and is merely hidden, so its becoming visible is the
    // sign that the run has ended.
    auto* done = sheet->findChild<QPushButton*>(QStringLiteral("export.done"));
    ASSERT_TRUE(f.settleUntil([&] { return done->isVisible(); }));
    // The sample wrote a real exhibit of its 18 messages.
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator(f.scratch / "Exports"))
        written.push_back(entry.path());
    // The iterator does not descend, so one entry means one exhibit folder, with the checksum file
    // inside it.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(written[0] / "SHA256SUMS.txt"));
    done->click();
    // Once the sheet has closed, the sheet, start and done pointers must not be used again.
    EXPECT_TRUE(f.settleUntil([&] { return f.window().currentSheet() == nullptr; }));
    EXPECT_FALSE(f.model().showExport());
}

TEST(MainWindow, RedactionsThatCannotBeSavedAreSaidAboveTheMessagesAndInTheExportSheet) {
    WindowFixture f;
    // A file where the redaction folder belongs fails every save, as a full disk would.
    const auto blocker = f.scratch / "Redactions";
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // conversation opens.
    std::ofstream(blocker) << "in the way";
    const std::string id = f.model().library().conversations()[0].id;
    f.model().setSelectedConversationID(id);
    ASSERT_TRUE(f.loaded());
    auto* bar = f.window().findChild<QWidget*>(QStringLiteral("timeline.redactionProblem"));
    auto* text = f.window().findChild<QLabel*>(QStringLiteral("timeline.redactionProblem.text"));
    auto* retry =
        f.window().findChild<QPushButton*>(QStringLiteral("timeline.redactionProblem.retry"));
    ASSERT_TRUE(bar && text && retry);
    // Opening a conversation saves nothing, so the blocked folder goes unnoticed until the first
    // redaction.
    EXPECT_FALSE(bar->isVisible());

    MessageListView* list = f.window().timeline()->list();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    f.window().action("menu.redactText")->trigger();
    // No settling comes before this check: the save is tried, and its failure shown, while the
    // menu action runs.
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(
        text->text().startsWith(QStringLiteral("The redactions could not be saved, so the ones on "
                                               "screen are lost when you quit")));
    EXPECT_TRUE(retry->isVisible());

    // The export sheet says that what it blacks out is not saved.
    f.window().action("menu.export")->trigger();
    ASSERT_TRUE(f.settleUntil([&] { return f.window().currentSheet() != nullptr; }));
    QWidget* sheet = f.window().currentSheet();
    auto* note = sheet->findChild<QLabel*>(QStringLiteral("export.redactionProblem"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("The redactions on screen are not saved")));
    sheet->findChild<QPushButton*>(QStringLiteral("export.cancel"))->click();
    ASSERT_TRUE(f.settleUntil([&] { return f.window().currentSheet() == nullptr; }));

    // Once the disk lets it, Try Again writes the file and the bar goes.
    std::filesystem::remove(blocker);
    // The blocker has to be gone before this click, since the save is tried at once and the next
    // line already expects the bar hidden.
    retry->click();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(std::filesystem::exists(f.model().redactionStore().fileURL(id)));
}

TEST(MainWindow, AnUnreadableRedactionFileIsSaidUntilDismissed) {
    WindowFixture f;
    const std::string id = f.model().library().conversations()[0].id;
    const auto file = f.model().redactionStore().fileURL(id);
    // Nothing has been saved in this fixture yet, so the folder for the redaction file has to be
    // made here.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "\xff\xfe not a redaction file";
    // The damaged file must be written before this, because choosing the conversation is what
    // reads its redactions.
    f.model().setSelectedConversationID(id);
    ASSERT_TRUE(f.loaded());
    auto* bar = f.window().findChild<QWidget*>(QStringLiteral("timeline.redactionProblem"));
    auto* text = f.window().findChild<QLabel*>(QStringLiteral("timeline.redactionProblem.text"));
    auto* dismiss =
        f.window().findChild<QPushButton*>(QStringLiteral("timeline.redactionProblem.dismiss"));
    ASSERT_TRUE(bar && text && dismiss);
    ASSERT_TRUE(bar->isVisible());
    // The message names the file with this suffix, so the user can find the unreadable content.
    EXPECT_TRUE(text->text().contains(QStringLiteral(".json.unreadable")));
    // Reading failed, not saving, so there is nothing to try again and only Dismiss is offered.
    EXPECT_FALSE(f.window()
                     .findChild<QPushButton*>(QStringLiteral("timeline.redactionProblem.retry"))
                     ->isVisible());
    dismiss->click();
    EXPECT_FALSE(bar->isVisible());
}

TEST(MainWindow, ChoosingALockedBackupAsksForItsPassword) {
    WindowFixture f;
    std::string lockedID;
    for (const auto& source : f.model().library().sources())
        if (source.isLocked)
            lockedID = source.id;
    // Without a locked source in the sample library the rest would test nothing, so the test stops
    // here.
    ASSERT_FALSE(lockedID.empty());
    f.model().setSidebarSelection(lockedID);
    ASSERT_TRUE(f.settleUntil([&] { return f.window().currentSheet() != nullptr; }));
    QWidget* sheet = f.window().currentSheet();
    auto* field = sheet->findChild<QWidget*>(QStringLiteral("unlock.password"));
    auto* unlock = sheet->findChild<QPushButton*>(QStringLiteral("unlock.unlock"));
    // An empty password cannot be submitted; typing enables the button.
    EXPECT_FALSE(unlock->isEnabled());
    QTest::keyClicks(field, qs(PreviewLibrary::samplePassword));
    EXPECT_TRUE(unlock->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // Return only starts the unlocking. The sheet closes after queued work has run, hence the
    // wait.
    ASSERT_TRUE(f.settleUntil([&] { return f.window().currentSheet() == nullptr; }));
    // The backup chosen before the password was asked for stays chosen, and no source is left
    // waiting to be unlocked.
    EXPECT_EQ(f.model().sidebarSelection(), lockedID);
    EXPECT_EQ(f.model().unlockSource(), std::nullopt);
}

} // namespace
} // namespace vellumark::Fixtures
