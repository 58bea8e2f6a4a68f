// The menu's shortcuts from wherever the keyboard is: while typing in the conversation search or
// in a day of the Date Range panel, every shortcut still reaches its menu item, except the keys a
// field edits with (undo and redo here); a key whose item is off stays the field's; and from a
// sheet's field no item of the window behind the sheet acts.
#include <QAction>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenuBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTest>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

#include "app/ui/conversation_list_view.h"
#include "app/ui/main_window.h"
#include "app/ui/time_zone_picker.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// The keys of a Linux desktop. Qt's offscreen platform uses another keyboard scheme, in which a
// line edit claims none of the Ctrl+letter keys it claims on the desktop (Ctrl+E for the end of
// the line, Ctrl+K to delete to its end); everything else stays the offscreen theme's.
class DesktopKeys : public QPlatformTheme {
public:
    DesktopKeys() : offscreen_(QGuiApplicationPrivate::platform_theme) {
        QGuiApplicationPrivate::platform_theme = this;
    }
    ~DesktopKeys() override { QGuiApplicationPrivate::platform_theme = offscreen_; }
    DesktopKeys(const DesktopKeys&) = delete;
    DesktopKeys& operator=(const DesktopKeys&) = delete;

    QVariant themeHint(ThemeHint hint) const override {
        if (hint == KeyboardScheme)
            return int(X11KeyboardScheme);
        return offscreen_->themeHint(hint);
    }
    const QPalette* palette(Palette type) const override { return offscreen_->palette(type); }
    const QFont* font(Font type) const override { return offscreen_->font(type); }

private:
    QPlatformTheme* offscreen_;
};

// Every shortcut of the window: the menu's items and Find. `item` is the object name of the menu
// item, or "find" for the window's Find shortcut; an empty item is a key the field edits with.
struct MenuKey {
    QKeySequence key;
    const char* item;
};

std::vector<MenuKey> menuKeys() {
    return {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), "menu.addBackupFolder"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), "menu.importWhatsApp"},
        {QKeySequence(Qt::CTRL | Qt::Key_E), "menu.export"},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), "menu.settings"},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), "menu.quit"},
        // Undo and redo while typing are the field's.
        {QKeySequence(Qt::CTRL | Qt::Key_Z), ""},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), ""},
        {QKeySequence(Qt::CTRL | Qt::Key_R), "menu.refresh"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), "menu.dateRange"},
        {QKeySequence(Qt::CTRL | Qt::Key_K), "menu.pickMessages"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), "menu.redactText"},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_X), "menu.redactAttachments"},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), "menu.redactWord"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), "menu.showRedactions"},
        {QKeySequence(Qt::CTRL | Qt::Key_F), "find"},
    };
}

// Keeps the shortcut events that reach the window's menu items and its Find, by name, without
// running them: the test sees which item a key reached, and nothing opens or quits.
class ShortcutCatcher : public QObject {
public:
    explicit ShortcutCatcher(MainWindow& window) {
        for (QAction* action : window.menuBar()->findChildren<QAction*>())
            if (!action->shortcuts().isEmpty())
                watch(action, action->objectName());
        for (QShortcut* shortcut : window.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
            watch(shortcut, QStringLiteral("find"));
    }
    // The names reached since the last call.
    QStringList take() { return std::exchange(reached_, {}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Shortcut)
            return false;
        reached_ << watched->property(name).toString();
        return true;
    }

private:
    static constexpr const char* name = "caughtName";
    void watch(QObject* object, const QString& as) {
        object->setProperty(name, as);
        object->installEventFilter(this);
    }
    QStringList reached_;
};

// A conversation open with two of its messages selected and one redacted (so undo is on), in
// the window, the window active and the desktop's keys in force.
struct MenuKeysFixture : UiFixture {
    explicit MenuKeysFixture(bool openConversation = true) {
        library->inner().setConversations({makeConversation("c", {"s"})});
        if (openConversation) {
            open("c", makeMessages(4));
            model->redactText({model->messages()[3]});
            model->selection().setSelected({model->messages()[0].id, model->messages()[1].id});
            settle();
        }
        window = std::make_unique<MainWindow>(*model);
        window->resize(1200, 700);
        window->show();
        activate(window.get());
        search = window->conversations()->searchField();
    }
    ~MenuKeysFixture() {
        for (QWidget* shown : QApplication::topLevelWidgets())
            if (shown != window.get() && shown->parentWidget() && shown->isVisible())
                shown->close();
        QCoreApplication::processEvents();
    }
    static void activate(QWidget* shown) {
        QApplication::setActiveWindow(shown);
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
    }
    // The field with the keyboard and "abc" typed into it.
    void typeInto(QWidget* field) {
        ASSERT_NE(field, nullptr);
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        if (auto* line = qobject_cast<QLineEdit*>(field))
            QTest::keyClicks(line, QStringLiteral("abc"));
    }
    // Presses each key where the keyboard is; answers the item each one reached, or "" for none.
    // Keyed by the key as written ("Ctrl+E").
    std::map<std::string, std::string> pressEveryKey() {
        ShortcutCatcher catcher(*window);
        std::map<std::string, std::string> reached;
        for (const MenuKey& key : menuKeys()) {
            QTest::keySequence(QApplication::focusWidget(), key.key);
            reached[key.key.toString().toStdString()] =
                catcher.take().join(QLatin1Char(' ')).toStdString();
        }
        return reached;
    }

    DesktopKeys desktop;
    std::unique_ptr<MainWindow> window;
    QLineEdit* search = nullptr;
};

std::map<std::string, std::string> expectedFromAField() {
    std::map<std::string, std::string> out;
    for (const MenuKey& key : menuKeys())
        out[key.key.toString().toStdString()] = key.item;
    return out;
}

TEST(MenuKeys, TheTableHoldsEveryShortcutOfTheMenu) {
    MenuKeysFixture f;
    std::map<std::string, std::string> inMenu;
    for (QAction* action : f.window->menuBar()->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts())
            inMenu[key.toString().toStdString()] = action->objectName().toStdString();
    std::map<std::string, std::string> inTable;
    for (const MenuKey& key : menuKeys())
        if (key.item[0] != '\0' && key.item != std::string("find"))
            inTable[key.key.toString().toStdString()] = key.item;
    inTable[QKeySequence(QKeySequence::Undo).toString().toStdString()] = "menu.undo";
    inTable[QKeySequence(QKeySequence::Redo).toString().toStdString()] = "menu.redo";
    EXPECT_EQ(inMenu, inTable);
}

TEST(MenuKeys, EveryShortcutReachesItsItemFromAFieldOfTheWindow) {
    struct Case {
        const char* name;
        std::function<QWidget*(MenuKeysFixture&)> field;
    } cases[] = {
        {"the conversation search",
         [](MenuKeysFixture& f) -> QWidget* {
             return f.search;
         }},
        {"a day of the Date Range panel",
         [](MenuKeysFixture& f) -> QWidget* {
             f.model->setUseDateRange(true);
             f.settle();
             f.library->inner().answerMessages(makeMessages(4));
             f.settle();
             f.window->action("menu.dateRange")->trigger();
             QCoreApplication::processEvents();
             return f.window->findChild<QDateEdit*>(QStringLiteral("dateRange.from"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuKeysFixture f;
        QWidget* field = c.field(f);
        f.typeInto(field);
        for (const MenuKey& key : menuKeys())
            if (key.item[0] != '\0' && key.item != std::string("find")) {
                ASSERT_TRUE(f.window->action(key.item)->isEnabled()) << key.item;
            }
        ASSERT_TRUE(f.model->canUndo());
        const auto redactions = f.model->redactedMessageKeys();
        EXPECT_EQ(f.pressEveryKey(), expectedFromAField());
        // Undo and redo went to the typing, not to the redactions.
        EXPECT_EQ(f.model->redactedMessageKeys(), redactions);
        if (field == f.search) {
            EXPECT_EQ(f.search->text(), QStringLiteral("abc"));
        }
    }
}

TEST(MenuKeys, AKeyWhoseItemIsOffStaysTheFields) {
    MenuKeysFixture f(false);
    ASSERT_FALSE(f.window->action("menu.export")->isEnabled());
    ASSERT_FALSE(f.window->action("menu.redactText")->isEnabled());
    f.typeInto(f.search);
    ShortcutCatcher catcher(*f.window);
    QTest::keyClick(f.search, Qt::Key_Home);
    QTest::keySequence(f.search, QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(f.search->cursorPosition(), 3);
    QTest::keySequence(f.search, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
    EXPECT_EQ(catcher.take(), QStringList());
    EXPECT_FALSE(f.model->showExport());
}

// A sheet is in front of the window and takes its keys: none of the window's items acts, and
// the field keeps its own keys.
TEST(MenuKeys, NoItemOfTheWindowActsFromASheetsField) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> open;
        const char* sheet;
        const char* field;
    } cases[] = {
        {"export sheet, exhibit label", [](AppModel& m) { m.setShowExport(true); }, "export.sheet",
         "export.exhibitLabel"},
        {"export sheet, Bates prefix", [](AppModel& m) { m.setShowExport(true); }, "export.sheet",
         "export.batesPrefix"},
        {"export sheet, Bates start", [](AppModel& m) { m.setShowExport(true); }, "export.sheet",
         "export.batesStart"},
        {"redact a word", [](AppModel& m) { m.setShowRedactWord(true); }, "redactWord.sheet",
         "redactWord.field"},
        {"WhatsApp import, time zone search",
         [](AppModel& m) {
             WhatsAppImportState state;
             state.id = "s1";
             state.file = ambiguousWhatsAppChat(10, {{"Robin", 7}, {"Sam", 5}}, 'c');
             state.timeZoneID = "UTC";
             m.setWhatsAppImport(state);
         },
         "whatsapp.sheet", "timeZone.search"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuKeysFixture f;
        c.open(*f.model);
        f.settle();
        QCoreApplication::processEvents();
        QWidget* sheet = f.window->currentSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->objectName(), QLatin1String(c.sheet));
        MenuKeysFixture::activate(sheet);
        QWidget* field = nullptr;
        if (std::string(c.field) == "timeZone.search") {
            sheet->findChild<TimeZonePicker*>()->click();
            auto* list = sheet->findChild<TimeZoneList*>();
            ASSERT_NE(list, nullptr);
            MenuKeysFixture::activate(list);
            field = list->searchField();
        } else {
            field = sheet->findChild<QWidget*>(QString::fromLatin1(c.field));
        }
        f.typeInto(field);
        std::map<std::string, std::string> none;
        for (const MenuKey& key : menuKeys())
            none[key.key.toString().toStdString()] = "";
        EXPECT_EQ(f.pressEveryKey(), none);
        // The field's own end-of-line key moves its cursor.
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            QTest::keyClicks(line, QStringLiteral("xyz"));
            QTest::keyClick(line, Qt::Key_Home);
            QTest::keySequence(line, QKeySequence(Qt::CTRL | Qt::Key_E));
            EXPECT_EQ(line->cursorPosition(), line->text().size());
            EXPECT_GT(line->cursorPosition(), 0);
        }
    }
}

} // namespace
} // namespace vellumark::Fixtures
