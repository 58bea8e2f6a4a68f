// The window used by keyboard only: End brings the last message fully into view, the Menu key
// acts on the focused row and opens there, Return never deletes the saved redactions and presses
// a view's default button only while the focus is in that view.
#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>
#include <QVBoxLayout>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/access_view.h"
#include "app/ui/conversation_list_view.h"
#include "app/ui/export_sheet.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/redact_word_sheet.h"
#include "app/ui/settings_window.h"
#include "app/ui/sidebar_view.h"
#include "app/ui/thumbnail_loader.h"
#include "app/ui/time_zone_picker.h"
#include "app/ui/timeline_view.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Each text is long enough to wrap, so its real row height differs from the estimate the list
// starts with. Scrolling that relied on the estimate alone would land in the wrong place, which is
// what the tests using these messages look for.
std::vector<Message> tallMessages(int count) {
    std::vector<Message> out;
    for (int i = 0; i < count; ++i)
        out.push_back(makeMessage(
            i, "A longer message that wraps over several lines of the timeline, number " +
                   std::to_string(i) +
                   ", so that its row is taller than the estimate "
                   "the list counts with before it is measured."));
    return out;
}

// End is pressed a second time after Home, so the jump is checked both on the fresh list and on
// one that has already shown its two ends. With 40 messages the steps aim at messages 39, 0 and
// 39.
TEST(TimelineKeys, EndAndHomeShowTheirRowWhole) {
    TimelineFixture f(tallMessages(40));
    const auto count = f.model->messages().size();
    struct Step {
        Qt::Key key;
        std::size_t message;
    } steps[] = {{Qt::Key_End, count - 1}, {Qt::Key_Home, 0}, {Qt::Key_End, count - 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key == Qt::Key_End ? "End" : "Home");
        f.key(step.key);
        // A message's index and its row in the list are separate numbers, so every rectangle is
        // looked up through rowOfMessage.
        const auto row = static_cast<std::size_t>(f.list->rows().rowOfMessage(step.message));
        const QRect rect = f.list->rowRect(row);
        // Keeps the test meaningful: if the row were no taller than the estimate, a scroll
        // position worked out from estimates would pass too.
        EXPECT_GT(rect.height(), MessageListView::estimatedHeight);
        EXPECT_GE(rect.top(), 0);
        EXPECT_LE(rect.bottom(), f.list->viewport()->height());
        EXPECT_EQ(f.model->selection().focused(), f.model->messages()[step.message].id);
    }
}

TEST(TimelineKeys, PageKeysMoveTheKeyboardRowAPageAtATime) {
    TimelineFixture f(tallMessages(60));
    f.key(Qt::Key_Home);
    // Dereferences both the focused id and its lookup without a check, so a row must have the
    // focus before this is called. Home sees to that for the first call, and the assertion inside
    // the loop for the later ones.
    auto focusedIndex = [&] {
        return *f.model->indexByID().find(*f.model->selection().focused());
    };
    std::size_t before = focusedIndex();
    // Page Down, Page Down, Page Up: each moves the focused and selected row by more than one,
    // and the row stays in view.
    struct Step {
        Qt::Key key;
        bool forward;
    } steps[] = {{Qt::Key_PageDown, true}, {Qt::Key_PageDown, true}, {Qt::Key_PageUp, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.forward ? "PageDown" : "PageUp");
        f.key(step.key);
        ASSERT_TRUE(f.model->selection().focused());
        const std::size_t now = focusedIndex();
        // More than one row either way, so a key that only steps like an arrow fails. From row 10,
        // Page Down must reach 12 or beyond and Page Up 8 or less. The one is added to now rather
        // than taken from before, because the indexes are unsigned and 0 - 1 would wrap to a huge
        // number.
        if (step.forward)
            EXPECT_GT(now, before + 1);
        else
            EXPECT_LT(now + 1, before);
        // Comparing with a set of exactly one id shows that paging replaces the selection instead
        // of extending it.
        EXPECT_EQ(f.model->selection().selected(),
                  std::set<std::string>{f.model->messages()[now].id});
        const QRect rect =
            f.list->rowRect(static_cast<std::size_t>(f.list->rows().rowOfMessage(now)));
        // Touching the viewport is enough here. Only End and Home are held to showing their row
        // whole.
        EXPECT_TRUE(f.list->viewport()->rect().intersects(rect));
        before = now;
    }
    // At the end Page Down stays on the last message.
    f.key(Qt::Key_End);
    // The focus must stay at index 59 of the 60 messages, neither running past the end nor being
    // lost.
    f.key(Qt::Key_PageDown);
    EXPECT_EQ(focusedIndex(), f.model->messages().size() - 1);
}

TEST(WindowKeys, FindGoesToTheSearchAndEscapeThereClearsIt) {
    UiFixture f;
    std::vector<LibraryConversation> conversations;
    // Forty rows give Page Down somewhere to go. They also leave several ids containing "c1",
    // though only the search text is checked below, not the matches.
    for (int i = 0; i < 40; ++i)
        conversations.push_back(makeConversation("c" + std::to_string(i), {"s"}));
    f.library->inner().setConversations(conversations);
    f.open("c0", makeMessages(3));
    MainWindow window(*f.model);
    window.resize(1200, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    // Shortcuts and QApplication::focusWidget() depend on the active window, so the test stops
    // here if activation fails rather than reporting misleading key errors later.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* conversationsView = window.findChild<ConversationListView*>();
    ASSERT_NE(conversationsView, nullptr);

    // Page Down in the conversation list opens a conversation further down.
    QListView* list = conversationsView->list();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_PageDown);
    ASSERT_TRUE(f.model->selectedConversationID());
    EXPECT_NE(*f.model->selectedConversationID(), "c0");
    EXPECT_GT(list->currentIndex().row(), 1);

    // Sent to the window while the list still has the focus, so the shortcut itself has to move
    // the focus. QKeySequence::Find stands for the platform's own key combination.
    QTest::keySequence(&window, QKeySequence::Find);
    QLineEdit* search = conversationsView->searchField();
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, QStringLiteral("c1"));
    EXPECT_EQ(f.model->search(), "c1");
    // Escape has to empty both the field and the model's search text. Clearing only the field
    // would leave the list filtered by a word nobody can see.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(f.model->search(), "");
}

// Opens the row menu by the Menu key (or Shift+F10) and chooses `title` in it; returns where the
// menu opened.
QPoint chooseFromKeyboardMenu(MessageListView* list, const QString& title, bool shiftF10 = false) {
    // The two ways differ in what arrives: Shift+F10 is sent as an ordinary key press, the Menu
    // key as the context menu event it leads to, built by hand.
    const auto open = [&] {
        if (shiftF10) {
            QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
            return;
        }
        // The event deliberately carries the middle of the list as its position. A view that
        // opened the menu at the event's position would therefore miss the focused row near the
        // top, and the caller's check of the returned point would fail.
        const QPoint middle(list->width() / 2, list->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, list->mapToGlobal(middle));
        QCoreApplication::sendEvent(list, &event);
    };
    // The point is in screen coordinates. The test below expects (-1, -1) when no menu opens.
    return chooseFromMenu(list, title, open).shownAt;
}

TEST(TimelineKeys, MenuKeyActsOnTheFocusedRowAndOpensThere) {
    TimelineFixture f(makeMessages(30));
    // Before any row has the keyboard the key opens nothing.
    EXPECT_EQ(chooseFromKeyboardMenu(f.list, QStringLiteral("Redact Text")), QPoint(-1, -1));
    EXPECT_TRUE(f.model->redactedMessageKeys().empty());

    f.key(Qt::Key_Home);
    f.key(Qt::Key_Down); // the second message: focused and selected
    const auto focusedRow = static_cast<std::size_t>(f.list->rows().rowOfMessage(1));
    // Mapped from the viewport to the screen, because the point where the menu opened is a screen
    // position, and taken before the menu is used.
    const QRect rowOnScreen(f.list->viewport()->mapToGlobal(f.list->rowRect(focusedRow).topLeft()),
                            f.list->rowRect(focusedRow).size());

    const QPoint at = chooseFromKeyboardMenu(f.list, QStringLiteral("Redact Text"));
    EXPECT_TRUE(rowOnScreen.contains(at)) << at.x() << "," << at.y();
    EXPECT_EQ(f.model->redactedMessageKeys(),
              std::vector<std::string>{f.model->messages()[1].evidenceID()});

    // Undoes the redaction through Shift+F10, so the second way in is shown to act on the same
    // focused row. Its opening point is not compared.
    chooseFromKeyboardMenu(f.list, QStringLiteral("Remove Redaction"), true);
    EXPECT_TRUE(f.model->redactedMessageKeys().empty());
}

// One expected string serves all the ways of reaching the earlier text: arrow keys, Tab, pointer
// and screen reader. The edited message sits between two plain ones, so the focus can enter and
// leave its row from either side.
TEST(TimelineKeys, TheEditedLabelShowsItsEarlierVersionsToPointerKeyboardAndScreenReader) {
    Message::Init init;
    init.id = "m1";
    init.guid = "g1";
    init.date = Date(1000);
    init.text = "See you at noon";
    init.isEdited = true;
    init.previousVersions = {{std::nullopt, "See you at nine, Anna"}};
    TimelineFixture f({makeMessage(0, "Hello"), Message(std::move(init)), makeMessage(2, "Bye")});
    // The word is redacted before any help is read, and it occurs only in the earlier version, not
    // in the current text. The help must therefore say "[Redacted]" in place of the name, or the
    // old wording would give away what was removed.
    f.model->redactWordEverywhere("Anna");
    f.settle();
    const QString help = QStringLiteral("Earlier: See you at nine, [Redacted]");
    // Qt hides a tooltip after a short delay, not at once, so its absence is polled for up to two
    // seconds instead of being read immediately.
    auto tipGone = [] {
        return QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
    };

    // The keyboard reaching the row shows it under the label; a row without it shows nothing.
    f.key(Qt::Key_Home);
    EXPECT_FALSE(QToolTip::isVisible());
    f.key(Qt::Key_Down);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), help);
    f.key(Qt::Key_Down);
    EXPECT_TRUE(tipGone());
    f.key(Qt::Key_Up);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), help);
    // Hidden by hand, and waited for, so that the next check cannot pass on a tip left over from
    // this one.
    QToolTip::hideText();
    ASSERT_TRUE(tipGone());

    // Tabbing into the list, which is on that row, shows it too.
    QLineEdit before(f.timeline.get());
    before.show();
    // Puts the field directly before the list in the tab order, so a single Tab leads into it
    // while its focused row is still the edited one.
    QWidget::setTabOrder(&before, f.list);
    before.setFocus();
    // Press and release are sent apart because the focus moves on the press. As with a real
    // keyboard, the release then goes to the widget that has the focus by that time, the list.
    QTest::keyPress(&before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), f.list);
    QTest::keyRelease(f.list, Qt::Key_Tab);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), help);
    QToolTip::hideText();
    ASSERT_TRUE(tipGone());

    // The pointer over the label shows it; over the rest of the row it does not.
    const auto row = static_cast<std::size_t>(f.list->rows().rowOfMessage(1));
    ThumbnailLoader thumbnails(f.model->library(), QSize(140, 105));
    // A second delegate over the list's own rows, rectangle, palette and font works out where the
    // label lies, so the pointer can be aimed without fixed pixel positions.
    MessageDelegate delegate(f.list->rows(), thumbnails);
    QRect label;
    const QRect rowRect = f.list->rowRect(row);
    delegate.layoutRow(nullptr, rowRect, row, f.list->palette(), f.list->font(), &label);
    // An empty rectangle would make the hover below aim at a meaningless point.
    ASSERT_FALSE(label.isEmpty());
    auto hover = [&](QPoint at) {
        // Sends the event Qt produces when the pointer rests, without waiting for its timer. It
        // goes to the viewport, since the row rectangles are in viewport coordinates.
        QHelpEvent event(QEvent::ToolTip, at, f.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(f.list->viewport(), &event);
    };
    hover(label.center());
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), help);
    // Same horizontal position, but four pixels below the top of the row, so only the height tells
    // label from rest. The tip shown a moment ago must go away as well.
    hover(QPoint(label.center().x(), rowRect.top() + 4));
    EXPECT_TRUE(tipGone());

    // A screen reader reads it with the row.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.list);
    ASSERT_NE(list, nullptr);
    // The children of the list's accessible interface are addressed by row number, not by message
    // index.
    EXPECT_TRUE(list->child(static_cast<int>(row))->text(QAccessible::Description).contains(help));
}

TEST(SettingsKeys, ReturnNeverDeletesTheSavedRedactions) {
    UiFixture f;
    const auto folder = f.scratch.path() / "Redactions";
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the settings window is made.
    std::ofstream(folder / "c.json") << "{}";
    std::unique_ptr<QDialog> settings(makeSettingsWindow(*f.model, nullptr));
    settings->show();
    // Order matters: first the pool's jobs finish, then the events they may have posted to this
    // thread are handled. Checked earlier, the button could still be in its state from before the
    // folder was looked at.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    auto* remove = settings->findChild<QPushButton*>(QStringLiteral("settings.deleteRedactions"));
    ASSERT_NE(remove, nullptr);
    // A disabled button would make the Return check below pass for the wrong reason.
    ASSERT_TRUE(remove->isEnabled());

    QTest::keyClick(settings.get(), Qt::Key_Return);
    EXPECT_EQ(settings->findChild<QMessageBox*>(QStringLiteral("settings.deleteQuestion")),
              nullptr);
    // In a QDialog a push button can become the default without being asked to, and Return then
    // presses it. Checking each button catches this for ones added later too.
    for (auto* button : settings->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();

    // The click returns while the question is still open, so the question must not run an event
    // loop of its own. If it did, the test would hang here.
    remove->click();
    auto* question = settings->findChild<QMessageBox*>(QStringLiteral("settings.deleteQuestion"));
    ASSERT_NE(question, nullptr);
    ASSERT_NE(question->defaultButton(), nullptr);
    // The default has to be a button with the reject role, so that a second Return pressed by
    // habit keeps the file.
    EXPECT_EQ(question->buttonRole(question->defaultButton()), QMessageBox::RejectRole);
    QTest::keyClick(question, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::exists(folder / "c.json"));
}

// Counts only buttons that can be seen, because a button on a hidden page may still carry the
// default flag. The widget has to be shown first, or the result is 0.
int visibleDefaults(QWidget& widget) {
    int count = 0;
    for (auto* button : widget.findChildren<QPushButton*>())
        count += button->isVisible() && button->isDefault() ? 1 : 0;
    return count;
}

// The third window action is the refresh; counting its calls tells whether Return got through to
// the button. One view goes through both states in turn, so the default of the first must not
// linger in the second, where 0 calls and 0 defaults are expected.
TEST(WindowDefaults, ReturnPressesTheDefaultButtonOfTheFormShown) {
    UiFixture f;
    int refreshes = 0;
    AccessView view(*f.model, WindowActions{{}, {}, [&] {
                                                ++refreshes;
                                            }});
    view.show();
    QApplication::setActiveWindow(&view);
    struct Case {
        const char* name;
        AccessStatus status;
        int refreshes;
        int defaults;
    } cases[] = {
        {"missing access: Check Again", AccessStatus::needsFullDiskAccess, 1, 1},
        {"nothing found: no default", AccessStatus::nothingFound, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.setStatus(c.status);
        QCoreApplication::processEvents();
        // Set back after the status change, so that only the key press below is counted.
        refreshes = 0;
        QTest::keyClick(&view, Qt::Key_Return);
        EXPECT_EQ(refreshes, c.refreshes);
        EXPECT_EQ(visibleDefaults(view), c.defaults);
    }
}

// Return reaches a view's default button only from inside the view (or, for a locked backup, from
// its chosen row in the sidebar): typed in the search field or in a sheet it is theirs.
TEST(WindowDefaults, ReturnPressesAViewsDefaultOnlyWhereTheFocusIsInIt) {
    UiFixture f;
    f.library->inner().setSources({makeBackup("b", "Anna's iPhone", "/b", true, true)});
    f.model->refresh();
    f.settle();
    f.model->setSidebarSelection("b");
    f.settle();
    // The window's first two columns and a sheet over them.
    QWidget window;
    auto* columns = new QHBoxLayout(&window);
    auto* sources = new SidebarView(*f.model, WindowActions{}, &window);
    auto* conversations = new ConversationListView(*f.model, WindowActions{}, &window);
    columns->addWidget(sources);
    columns->addWidget(conversations);
    window.resize(700, 500);
    window.show();
    QCoreApplication::processEvents();
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("conversations.search"));
    QPushButton* unlock = nullptr;
    // Found by its visible text, among the visible buttons only.
    for (auto* button : window.findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == QStringLiteral("Unlock\u2026"))
            unlock = button;
    ASSERT_TRUE(search && unlock);
    BackupGuideView guide(&window);

    struct Case {
        const char* name;
        QWidget* focus;
        bool unlocks;
    } cases[] = {
        {"the search field", search, false},
        {"the chosen locked backup in the sidebar", sources->list(), true},
        {"the locked view's own button", unlock, true},
        {"a sheet over the window", &guide, false},
    };
    // The guide comes last because it opens over the window and stays until its own Return closes
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Choosing the source asked for the password once; that sheet was dismissed.
        f.model->setUnlockSource(std::nullopt);
        // For the guide the target is settled only now: which of its widgets has the focus is
        // known once it is shown. Without one, the guide itself gets the key.
        QWidget* target = c.focus;
        if (target == &guide) {
            guide.show();
            QApplication::setActiveWindow(&guide);
            QCoreApplication::processEvents();
            target = guide.focusWidget() ? guide.focusWidget() : &guide;
        } else {
            QApplication::setActiveWindow(&window);
        }
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The unlock request in the model is the trace that Return leaves. It was cleared at the
        // start of this round, so a value here comes from this key press.
        EXPECT_EQ(f.model->unlockSource().has_value(), c.unlocks);
        if (f.model->unlockSource()) {
            EXPECT_EQ(f.model->unlockSource()->id, "b");
        }
    }
    // Return in the guide was the guide's own "Done".
    EXPECT_FALSE(guide.isVisible());

    // The access screen's "Check Again" takes Return from inside the screen only.
    int refreshes = 0;
    QWidget frame;
    auto* layout = new QVBoxLayout(&frame);
    auto* field = new QLineEdit(&frame);
    auto* access = new AccessView(*f.model,
                                  WindowActions{{},
                                                {},
                                                [&] {
                                                    ++refreshes;
                                                }},
                                  &frame);
    layout->addWidget(field);
    layout->addWidget(access);
    access->setStatus(AccessStatus::needsFullDiskAccess);
    frame.show();
    QApplication::setActiveWindow(&frame);
    QCoreApplication::processEvents();
    QPushButton* inside = nullptr;
    // Picks a visible button that is not the default one. Return on it must still lead to "Check
    // Again", which shows that the focus being inside the view is what counts, not its being on
    // the default button.
    for (auto* button : access->findChildren<QPushButton*>())
        if (button->isVisible() && !button->isDefault())
            inside = button;
    ASSERT_NE(inside, nullptr);
    // The same key gives 0 refreshes from the neighbouring field and 1 from inside the screen.
    for (auto [target, expected] : {std::pair<QWidget*, int>{field, 0}, {inside, 1}}) {
        refreshes = 0;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(refreshes, expected) << target->metaObject()->className();
    }
}

// ---- sheets by keyboard

// Sends the key where the keyboard is: the sheet's focused widget.
void press(QWidget& window, Qt::Key key) {
    // QWidget::focusWidget() names the child that last took the focus within this window, even if
    // the window is not active. Events are then run so that what the key set off has happened
    // before the caller looks.
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QTest::keyClick(target, key);
    QCoreApplication::processEvents();
}

// Points HOME at the scratch folder while a test runs, so nothing is read from or written to the
// real one. The old value is saved in the initializer, before the body overwrites it, and put back
// by the destructor. The sheet is a member of the derived class and so is destroyed while the
// model in the base still exists.
struct SheetFixture : UiFixture {
    SheetFixture() : home(qgetenv("HOME")) {
        qputenv("HOME", QByteArray::fromStdString(scratch.path().string()));
        library->inner().setConversations({makeConversation("c", {"s"})});
        std::vector<Message> messages = makeMessages(6);
        // The seventh message holds the word that the redaction test types.
        messages.push_back(makeMessage(6, "Meet me at 12 Elm Street"));
        open("c", std::move(messages));
    }
    ~SheetFixture() { qputenv("HOME", home); }
    void show(QDialog* made) {
        // Takes ownership and deletes the sheet shown before, so one test can open several in a
        // row.
        sheet.reset(made);
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        QCoreApplication::processEvents();
    }
    QByteArray home;
    std::unique_ptr<QDialog> sheet;
};

TEST(SheetKeys, ExportSheetRunsAndClosesByReturn) {
    ExportSummary summary;
    summary.folderURL = "/out/Chat c";
    summary.messageCount = 7;
    summary.pageCount = 1;
    struct Case {
        const char* name;
        bool fails;
        const char* defaultButton;
    } cases[] = {{"done", false, "export.done"}, {"failed", true, "export.failedClose"}};
    // A fresh fixture for each case keeps exportCalls[0] the call of that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        f.show(makeExportSheet(*f.model, nullptr));
        press(*f.sheet, Qt::Key_Return);
        ASSERT_EQ(f.library->exportCalls.size(), 1u);
        // The library double only records the export. The sheet goes on waiting until the test
        // calls done, with either an error or a summary.
        if (c.fails)
            f.library->exportCalls[0].done(
                Unexpected<LibraryError>(LibraryError::exportFailed("The disk is full.")));
        else
            f.library->exportCalls[0].done(summary);
        QCoreApplication::processEvents();
        // Exactly one default must be visible, and it must be the one belonging to this outcome. A
        // button left as default from the earlier page would make the count 2.
        int defaults = 0;
        for (auto* button : f.sheet->findChildren<QPushButton*>())
            if (button->isVisible() && button->isDefault()) {
                ++defaults;
                EXPECT_EQ(button->objectName(), QLatin1String(c.defaultButton));
            }
        EXPECT_EQ(defaults, 1);
        press(*f.sheet, Qt::Key_Return);
        EXPECT_FALSE(f.sheet->isVisible());
    }
}

TEST(SheetKeys, ExportSheetOpensTypingIntoTheExhibitLabel) {
    SheetFixture f;
    // Types without clearing the field first, so the suggestion has to be selected when the sheet
    // opens. Otherwise "Exhibit 7" would be added to "Exhibit 2" instead of replacing it.
    auto typeLabel = [&](const QString& typed, const QString& suggested) {
        f.show(makeExportSheet(*f.model, nullptr));
        auto* label = f.sheet->findChild<QLineEdit*>(QStringLiteral("export.exhibitLabel"));
        EXPECT_EQ(label->text(), suggested);
        EXPECT_EQ(f.sheet->focusWidget(), label);
        // What is typed replaces a suggested label, and its space presses no button.
        QTest::keyClicks(f.sheet->focusWidget(), typed);
        EXPECT_EQ(label->text(), typed);
        EXPECT_TRUE(f.sheet->isVisible());
    };
    typeLabel(QStringLiteral("Exhibit 1"), QString());
    // The label contains a space, which presses a focused button in Qt. No recorded export shows
    // that it went into the text.
    EXPECT_TRUE(f.library->exportCalls.empty());
    press(*f.sheet, Qt::Key_Return);
    ASSERT_EQ(f.library->exportCalls.size(), 1u);
    // Finishes the first export before the second sheet is made on the same model. Having used
    // "Exhibit 1", that sheet has to suggest "Exhibit 2".
    f.library->exportCalls[0].done(ExportSummary{});
    QCoreApplication::processEvents();
    // The next sheet suggests the label after the one used.
    typeLabel(QStringLiteral("Exhibit 7"), QStringLiteral("Exhibit 2"));
}

TEST(SheetKeys, RedactWordSheetByKeyboardGrowsToItsResult) {
    SheetFixture f;
    f.show(makeRedactWordSheet(*f.model, nullptr));
    auto* field = f.sheet->findChild<QLineEdit*>(QStringLiteral("redactWord.field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(f.sheet->focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("Elm"));
    press(*f.sheet, Qt::Key_Return);
    // Lets the model's work finish before the events that bring its result into the sheet are run.
    f.settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model->redactTerms(), std::vector<std::string>{"Elm"});
    // The field is emptied after a word is taken, ready for the next one.
    EXPECT_TRUE(field->text().isEmpty());

    auto* result = f.sheet->findChild<QLabel*>(QStringLiteral("redactWord.result"));
    auto* explanation = f.sheet->findChild<QLabel*>(QStringLiteral("redactWord.explanation"));
    ASSERT_TRUE(result->isVisible());
    EXPECT_FALSE(result->text().isEmpty());
    // Nothing is squeezed: each wrapped text has the height it needs and lies inside the sheet.
    for (QLabel* label : {result, explanation}) {
        // For a wrapped label heightForWidth gives the height its text needs at the present width.
        // Anything less cuts off lines, which happens if the sheet keeps its old size when the
        // result appears.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << label->objectName().toStdString();
        // Maps the label's lower edge into the sheet's coordinates, so a label that is tall enough
        // but pushed out at the bottom is caught as well.
        EXPECT_LE(label->mapTo(f.sheet.get(), QPoint(0, label->height())).y(), f.sheet->height());
    }
    for (auto* radio : f.sheet->findChildren<QRadioButton*>())
        EXPECT_GE(radio->width(), radio->sizeHint().width()) << radio->text().toStdString();

    press(*f.sheet, Qt::Key_Escape);
    EXPECT_FALSE(f.sheet->isVisible());
}

// Passes by reaching its end without a crash. The window is held by pointer so that it can go
// before the model does, and the events and work still waiting are then run, as they could reach
// for the destroyed window or sheet.
TEST(SafeTeardown, DestroyingTheWindowWithASheetOpenReachesNothingGone) {
    UiFixture f;
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    f.open("c", makeMessages(3));
    auto window = std::make_unique<MainWindow>(*f.model);
    window->show();
    f.model->setShowRedactionList(true);
    QCoreApplication::processEvents();
    // Without an open sheet the teardown below would prove nothing.
    ASSERT_NE(window->currentSheet(), nullptr);
    window.reset();
    QCoreApplication::processEvents();
    f.settle();
    SUCCEED();
}

TEST(WindowState, DateRangeButtonShowsWhetherARangeIsOn) {
    UiFixture f;
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    f.open("c", makeMessages(3));
    MainWindow window(*f.model);
    QAction* range = window.action("toolbar.dateRange");
    ASSERT_NE(range, nullptr);
    // On first and then off, so the check mark has to follow the model in both directions.
    for (const bool on : {true, false}) {
        f.model->setUseDateRange(on);
        f.settle();
        EXPECT_EQ(range->isChecked(), on);
    }
}

TEST(WindowKeys, DateRangeOpensFromTheViewMenuByKeyboard) {
    UiFixture f;
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    f.open("c", makeMessages(3));
    MainWindow window(*f.model);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* item = window.action("menu.dateRange");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_FALSE(item->shortcut().isEmpty());
    // Uses whatever shortcut the action carries, so the test does not tie it to one key. The check
    // above matters because an empty sequence would send nothing.
    QTest::keySequence(&window, item->shortcut());
    QCoreApplication::processEvents();
    QWidget* panel = window.findChild<QWidget*>(QStringLiteral("dateRange.panel"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    // The panel has the keyboard: Space at its first control turns the range on.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QStringLiteral("dateRange.toggle"));
    QTest::keyClick(focused, Qt::Key_Space);
    EXPECT_TRUE(f.model->useDateRange());
    panel->close();
}

// ---- time zone list

class SingleClickStyle : public QProxyStyle {
public:
    // Makes a single click activate an item, as some desktop styles do. One click then gives both
    // a click and an activation, and a list listening to both without care would report the choice
    // twice.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

TEST(TimeZoneListKeys, OneChoicePerPressAndReturnPicksTheOnlyMatch) {
    // There is no fixture in this test, and widgets cannot be made before the application object
    // exists.
    testApplication();
    TimeZoneList list(QStringLiteral("UTC"), nullptr);
    SingleClickStyle style;
    list.list()->setStyle(&style);
    list.show();
    QStringList chosen;
    QObject::connect(&list, &TimeZoneList::chosen, [&](const QString& id) { chosen << id; });
    QListWidgetItem* row = nullptr;
    // Stops at the first row that carries a non-empty id under Qt::UserRole + 1; rows without one
    // are passed over.
    for (int i = 0; i < list.list()->count() && !row; ++i)
        if (!list.list()->item(i)->data(Qt::UserRole + 1).toString().isEmpty())
            row = list.list()->item(i);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(list.list()->viewport(), Qt::LeftButton, {},
                      list.list()->visualItemRect(row).center());
    // Exactly one signal for one press, even though the style raises two notifications.
    EXPECT_EQ(chosen.size(), 1);

    TimeZoneList search(QStringLiteral("UTC"), nullptr);
    QStringList picked;
    QObject::connect(&search, &TimeZoneList::chosen, [&](const QString& id) { picked << id; });
    // The typed name leaves a single match, so Return can choose it from the search field without
    // an arrow key first.
    QTest::keyClicks(search.searchField(), QStringLiteral("Kolkata"));
    QTest::keyClick(search.searchField(), Qt::Key_Return);
    EXPECT_EQ(picked, QStringList{QStringLiteral("Asia/Kolkata")});
}

TEST(TimeZoneListKeys, OpensInsideTheScreen) {
    const QSize popup(360, 420);
    // The button is 200 by 30. Below it means 100 + 30 = 130. From 700 the popup would end at
    // 1150, past 900, so it goes above: 700 - 420 = 280. At the right edge x becomes 1440 - 360 =
    // 1080. In the last case below ends at 750 and above starts at -120, so it is pushed up to 600
    // - 420 = 180, covering the button.
    struct Case {
        const char* name;
        QRect screen;
        QPoint button;
        QPoint at;
    } cases[] = {
        {"room below", {0, 0, 1440, 900}, {100, 100}, {100, 130}},
        {"no room below: above", {0, 0, 1440, 900}, {100, 700}, {100, 280}},
        {"at the right edge", {0, 0, 1440, 900}, {1300, 100}, {1080, 130}},
        {"no room either way: kept on screen", {0, 0, 1120, 600}, {100, 300}, {100, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = TimeZoneList::placement(popup, c.button, QSize(200, 30), c.screen);
        EXPECT_EQ(at, c.at);
        EXPECT_TRUE(c.screen.contains(QRect(at, popup)));
    }
}

} // namespace
} // namespace vellumark::Fixtures
