// Every control in reach of the keyboard and the screen reader: headings read as headings, every
// focus stop has a name, Tab follows what is on screen, names in other scripts keep their own
// order, and the sheets stay on a small screen.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/whatsapp/import_texts.h"

#include "app/ui/access_view.h"
#include "app/ui/acknowledgements_window.h"
#include "app/ui/export_sheet.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/redaction_list_sheet.h"
#include "app/ui/sidebar_view.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "app/ui/whatsapp_help.h"
#include "app/ui/whatsapp_sheet.h"
#include "app/ui/whatsapp_sheet_presenter.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Builds the application's own widgets around a model with one open conversation and reads them
// back as assistive technology does: through QAccessible, the focus widget and the geometry on
// screen. ReachFixture points HOME into the scratch folder and opens six messages. The tests then
// loop over tables whose lambdas make a widget, find parts of it with labelWithText or named, and
// compare spokenName or tabChain with the expected wording. Widgets refer to the fixture's model,
// so the fixture is declared first and outlives them.
struct ReachFixture : UiFixture {
    // The old HOME is saved in the initializer, before the body overwrites it. The base class is
    // built earlier still, so the scratch folder already exists when its path is used here.
    ReachFixture() : home(qgetenv("HOME")) {
        qputenv("HOME", QByteArray::fromStdString(scratch.path().string()));
        library->inner().setConversations({makeConversation("c", {"s"})});
        open("c", makeMessages(6));
    }
    // HOME belongs to the whole process, so the saved value goes back for the tests that run after
    // this one.
    ~ReachFixture() { qputenv("HOME", home); }
    QByteArray home;
};

// Matches the whole text exactly and searches all levels below root, not root itself. Hidden
// labels count too, so a widget that was never shown can be searched. Returns null when no label
// matches, which callers must check.
QLabel* labelWithText(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

TEST(WindowReach, HeadingsHaveTheHeadingRole) {
    ReachFixture f;
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        // Serves twice: as the text that finds the label and as the name the label must give to
        // the screen reader.
        QString heading;
    } cases[] = {
        {"sheet title",
         [] {
             auto* root = new QWidget;
             sheetTitle(QStringLiteral("Unlock"), root);
             return root;
         },
         QStringLiteral("Unlock")},
        {"empty column",
         [] {
             auto* view = new UnavailableView;
             view->show("No Messages", "calendar", "This conversation has no messages.", {});
             return view;
         },
         QStringLiteral("No Messages")},
        {"backup guide", [] { return new BackupGuideView(nullptr); },
         QStringLiteral("Make an iPhone Backup")},
        {"WhatsApp help", [] { return makeWhatsAppHelp(nullptr); },
         QStringLiteral("From an iPhone")},
        {"export progress", [&] { return makeExportSheet(*f.model, nullptr); },
         QString::fromUtf8("Exporting\u2026")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The widgets are made without a parent, so this pointer is their only owner and deletes
        // each one before the next case starts.
        std::unique_ptr<QWidget> root(c.make());
        QLabel* label = labelWithText(*root, c.heading);
        ASSERT_NE(label, nullptr);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(label);
        // Ends the test here because the element is dereferenced in the checks that follow.
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->role(), QAccessible::Heading);
        EXPECT_EQ(element->text(QAccessible::Name), c.heading);
        // A description would be read in addition to the name, so a heading must leave it empty.
        EXPECT_TRUE(element->text(QAccessible::Description).isEmpty());
    }
}

// A chat whose dates never go above 12: the date order is asked, with several senders.
std::shared_ptr<WhatsApp::WhatsAppExportFile> ambiguousChat() {
    return ambiguousWhatsAppChat(100000, {{"Robin", 7}, {"Sam", 5}, {"Alex", 3}}, 'c');
}

// What the screen reader says for the widget: its own name, else what its element reads (a
// picker's label reaches the reader as a relation on Linux, so its name is its own).
QString spokenName(QWidget* widget) {
    // Callers pass the result of a lookup straight in. A widget that was not found gives an empty
    // name, so the comparison fails with a readable message instead of a crash.
    if (!widget)
        return QString();
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
    return element ? element->text(QAccessible::Name) : QString();
}

// The names of the focus stops Tab visits from `first`, once round.
QStringList tabChain(QWidget* window, QWidget* first) {
    QStringList names;
    first->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // Focus can land on another widget than the one asked, for instance through a focus proxy. The
    // round is therefore measured from the widget that really has focus, and ends when Tab comes
    // back to it.
    QWidget* start = QApplication::focusWidget();
    if (!start)
        return names;
    QWidget* at = start;
    // The limit ends the walk if Tab gets caught in a loop that never passes the start again. The
    // longest chain expected here has 14 stops, far below 60.
    for (int i = 0; i < 60; ++i) {
        names << spokenName(at);
        // The key goes to the widget that has focus now, so each step follows the real focus
        // handling and not a list of children.
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
        // Checked after the key press and before the next name is added, so the start appears once
        // and a widget outside the window is not listed.
        if (!at || at == start || !window->isAncestorOf(at))
            break;
    }
    return names;
}

// Searches all levels by object name and returns null if there is no such widget.
QWidget* named(QWidget& root, const char* objectName) {
    return root.findChild<QWidget*>(QString::fromLatin1(objectName));
}

TEST(WindowReach, TabFollowsWhatIsOnScreenAndEveryStopHasAName) {
    const QString ellipsis = QString::fromUtf8("\u2026");
    struct Case {
        const char* name;
        // Takes the fixture as an argument because each case gets a new one: redactions or an
        // import state set up for one sheet must not show in the next.
        std::function<QDialog*(ReachFixture&)> make;
        // The object name of the widget where the walk starts. Its own spoken name is the first
        // entry of the chain.
        const char* first;
        QStringList chain;
    } cases[] = {
        {"export sheet",
         [](ReachFixture& f) {
             f.model->redactText(std::vector<Message>{f.model->messages()[1]});
             f.settle();
             return makeExportSheet(*f.model, nullptr);
         },
         "export.scroll",
         {QStringLiteral("Export settings"), QStringLiteral("Review") + ellipsis,
          QStringLiteral("Choose") + ellipsis, QStringLiteral("Exhibit label"),
          QStringLiteral("Case name"), QStringLiteral("Prepared by"),
          QStringLiteral("Bates prefix"), QStringLiteral("Exhibit cover page"),
          QStringLiteral("Include calls with this person"),
          QStringLiteral("Also save the messages as a plain text file"),
          QStringLiteral("Paper size"), QStringLiteral("Time zone, UTC (UTC+00:00)"),
          QStringLiteral("Cancel"), QStringLiteral("Export")}},
        {"redaction list",
         [](ReachFixture& f) {
             // Two separate calls make two redactions, so two Remove buttons are expected: 00:16
             // for the message at index 1 and 00:50 for the one at index 3. A single Undo and Done
             // follow them.
             f.model->redactText(std::vector<Message>{f.model->messages()[1]});
             f.model->redactText(std::vector<Message>{f.model->messages()[3]});
             f.settle();
             return makeRedactionListSheet(*f.model, nullptr);
         },
         "redactions.list",
         {QStringLiteral("Redactions"), QStringLiteral("Remove redaction of 1 Jan 2001, 00:16 UTC"),
          QStringLiteral("Remove redaction of 1 Jan 2001, 00:50 UTC"), QStringLiteral("Undo"),
          QStringLiteral("Done")}},
        {"WhatsApp import sheet",
         [](ReachFixture& f) {
             WhatsAppImportState state;
             state.id = "s1";
             state.file = ambiguousChat();
             // A fixed zone keeps the expected "Time zone, UTC (UTC+00:00)" the same on every
             // machine.
             state.timeZoneID = "UTC";
             // The finished state is put into the model directly, so the sheet opens with the chat
             // already there and no file has to be read.
             f.model->setWhatsAppImport(state);
             return makeWhatsAppSheet(*f.model, nullptr);
         },
         "whatsapp.import.scroll",
         // The date orders are one stop, at the chosen entry; the arrows move between them.
         {QString::fromStdString(WhatsApp::WhatsAppStrings::importTitle()),
          QStringLiteral("Choose") + ellipsis,
          QString::fromStdString(WhatsApp::WhatsAppStrings::ownerQuestion()),
          QStringLiteral("Time zone, UTC (UTC+00:00)"),
          QString::fromStdString(WhatsAppSheetPresenter::backupOrExportTitle()),
          QStringLiteral("Cancel")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReachFixture f;
        std::unique_ptr<QDialog> sheet(c.make(f));
        sheet->show();
        // QApplication::focusWidget() reports a widget only in the active window. Without this the
        // chain would come back empty.
        QApplication::setActiveWindow(sheet.get());
        QCoreApplication::processEvents();
        QWidget* first = named(*sheet, c.first);
        ASSERT_NE(first, nullptr);
        const QStringList chain = tabChain(sheet.get(), first);
        // Joined into one string, a failure prints both orders in full, so a missing or swapped
        // stop is easy to spot. The check does not end the test, so the names below are examined
        // as well.
        EXPECT_EQ(chain.join(QStringLiteral(" | ")).toStdString(),
                  c.chain.join(QStringLiteral(" | ")).toStdString());
        for (const QString& name : chain) {
            EXPECT_FALSE(name.trimmed().isEmpty());
            // Names such as "Time zone, UTC (UTC+00:00)" join a label and a value with a comma. A
            // comma at the end would mean that the value was empty.
            EXPECT_FALSE(name.endsWith(QLatin1Char(',')));
        }
    }
}

TEST(WindowReach, FocusStopsAreNamedAsTheyShow) {
    ReachFixture f;
    // The empty string after "Mac" is the subtitle. The last case expects plain "Mac" for this
    // source, with no separator left behind.
    f.library->inner().setSources({SourceEntry{
        "mac", SourceEntry::Kind::macMessages("/chat.db"), "Mac", "", false, std::nullopt, {}}});
    // One message is redacted, which gives the "1 redacted" that the status bar case expects.
    f.model->redactText(std::vector<Message>{f.model->messages()[1]});
    f.settle();
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        // Each case brings its own way to read the name, because a sidebar row is a list item and
        // not a widget that spokenName could take.
        std::function<QString(QWidget&)> spoken;
        QString expected;
    } cases[] = {
        {"access view with nothing found",
         [&] {
             auto* view = new AccessView(*f.model, WindowActions{}, nullptr);
             view->setStatus(AccessStatus::nothingFound);
             return view;
         },
         [](QWidget& root) { return spokenName(named(root, "access.scroll")); },
         QStringLiteral("No messages found yet")},
        {"WhatsApp help", [] { return makeWhatsAppHelp(nullptr); },
         [](QWidget& root) { return spokenName(root.findChild<QScrollArea*>()); },
         QStringLiteral("Getting a WhatsApp chat into Vellumark")},
        {"acknowledgements text", [] { return makeAcknowledgementsWindow(nullptr); },
         [](QWidget& root) { return spokenName(named(root, "acknowledgements.text")); },
         QStringLiteral("Acknowledgements")},
        {"redacted count in the status bar", [&] { return new TimelineView(*f.model); },
         [](QWidget& root) { return spokenName(named(root, "timeline.status.redacted")); },
         QStringLiteral("1 redacted")},
        {"a source without a subtitle", [&] { return new SidebarView(*f.model, WindowActions{}); },
         [](QWidget& root) {
             auto* list = static_cast<SidebarView&>(root).list();
             // Takes the last row of the list, where the only source is expected, and reads the
             // text set for accessibility, not the visible one.
             return list->item(list->count() - 1)->data(Qt::AccessibleTextRole).toString();
         },
         QStringLiteral("Mac")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> root(c.make());
        root->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(c.spoken(*root), c.expected);
    }
}

TEST(WindowReach, TheWhatsAppSheetStaysOnTheScreenAsItGrows) {
    ReachFixture f;
    MainWindow window(*f.model);
    window.show();
    // The read stays open in the library's list of calls until the test answers it, which leaves
    // time to move the small sheet first.
    f.model->readWhatsAppFiles({"/x/WhatsApp Chat - Robin.zip"});
    QCoreApplication::processEvents();
    // The pointer is used again after the chat has arrived, so the sheet must grow in place and
    // not be replaced by a new one.
    QWidget* sheet = window.currentSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->objectName(), "whatsapp.sheet");
    // The available area leaves out panels and docks, so it is stricter than the full screen size.
    const QRect free = sheet->screen()->availableGeometry();
    // The small "Reading the chat…" sheet stands low on the screen, then the chat arrives.
    sheet->move(sheet->x(), free.bottom() - sheet->frameGeometry().height() - 10);
    f.library->inner().openCalls.front().done(ambiguousChat());
    f.settle();
    QCoreApplication::processEvents();
    // Without the chat, the checks below would measure the small sheet and pass for the wrong
    // reason.
    ASSERT_TRUE(f.model->whatsAppImport() && f.model->whatsAppImport()->file);
    // Checks the frame and then both buttons, since a frame that fits does not prove that its
    // buttons lie inside the free area. Used twice, with the trace telling which moment failed.
    auto onScreen = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(free.contains(sheet->frameGeometry()))
            << sheet->frameGeometry().y() << "+" << sheet->frameGeometry().height();
        for (const char* button : {"whatsapp.import.cancel", "whatsapp.import.button"}) {
            auto* widget = named(*sheet, button);
            // Inside the lambda this leaves only the lambda; the test itself goes on.
            ASSERT_NE(widget, nullptr);
            EXPECT_TRUE(widget->isVisible());
            EXPECT_TRUE(free.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())))
                << button;
        }
    };
    onScreen("after the chat was read");
    auto* owner = sheet->findChild<QComboBox*>(QStringLiteral("whatsapp.import.owner"));
    ASSERT_NE(owner, nullptr);
    owner->showPopup();
    QCoreApplication::processEvents();
    // Opening the list must not move or resize the sheet beyond the screen.
    onScreen("with the owner pop-up open");
    owner->hidePopup();
    sheet->close();
}

TEST(WindowReach, TheWindowTitleIsolatesEachName) {
    UiFixture f;
    const std::string rtl = "\u0645\u062D\u0645\u062F \u0639\u0644\u064A";
    auto group = makeConversation("g", {"s"});
    group.conversation.isGroup = true;
    // The title is spelled as the two participants joined by a comma: the first by display name,
    // the second by handle because it has no name. The title bar must still treat them as two
    // names.
    group.conversation.title = rtl + ", bob@example.com";
    group.conversation.participants = {{"+20 100", rtl, false},
                                       {"bob@example.com", std::nullopt, false}};
    f.library->inner().setConversations({group});
    f.open("g", makeMessages(2));
    MainWindow window(*f.model);
    // The left-to-right mark comes first, then each name in its own isolate with the comma between
    // them. Only the start is compared, because more text may follow the names.
    EXPECT_TRUE(window.windowTitle().startsWith(
        QChar(0x200E) + isolatedName(QString::fromStdString(rtl)) + QStringLiteral(", ") +
        isolatedName(QStringLiteral("bob@example.com"))))
        << window.windowTitle().toStdString();
}

} // namespace
} // namespace vellumark::Fixtures
