// The tests' one QApplication.
#include "ui_fixture.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "app/ui/message_list.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "app/ui/wheel_guard.h"

namespace vellumark::Fixtures {

// Sets up the one offscreen application and gives widget tests their common steps: opening a
// conversation, showing a sheet or timeline over it, sending keys, and reading back what a widget
// shows or says. The application is built on the first call; an environment registered before any
// test makes that call, and later calls return the same object. The fixtures share the base
// fixture's model and scripted library, so conversations are set first, then opened, and only then
// is a widget put over the model.
QApplication& testApplication() {
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "vellumark_app_ui_tests";
        static char* argv[] = {name, nullptr};
        // Counts are grouped as an English reader expects, whatever the machine's locale.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        auto* made = new QApplication(argc, argv);
        // The window's wheel rule and its scroll areas' elements, as the program installs them.
        WheelGuard::install(*made);
        readScrollAreas();
        return made;
    }();
    return *application;
}

namespace {
// Every test, also one run alone, sees the same application and locale.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { testApplication(); }
};
// Registration happens as this variable is initialised, before the tests are run; gtest owns the
// environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
} // namespace

std::shared_ptr<WhatsApp::WhatsAppExportFile>
ambiguousWhatsAppChat(std::int64_t headerCount, std::vector<WhatsApp::WhatsAppSenderCount> senders,
                      char hashDigit) {
    using namespace WhatsApp;
    auto file = std::make_shared<WhatsAppExportFile>();
    file->preview.fileName = "WhatsApp Chat - Robin.zip";
    file->preview.isZip = true;
    // A SHA-256 in hex is 64 characters long, so '3' gives 64 threes. Chats that should count as
    // different files need different digits.
    file->preview.sha256 = file->preview.textSHA256 = std::string(64, hashDigit);
    auto& analysis = file->preview.analysis;
    analysis.headerCount = headerCount;
    analysis.senders = std::move(senders);
    analysis.dateOrder = WhatsAppDateOrderDecision::ambiguous(
        {WhatsAppDateOrder::dayMonthYear, WhatsAppDateOrder::monthDayYear},
        WhatsAppDateOrder::dayMonthYear, "both fit");
    // The text fits both orders: 03/04/2024 is 3 April day first and 4 March month first.
    analysis.exampleDate = WhatsAppExampleDate{3, 4, 2024, "03/04/2024, 09:15 - Robin: Hi"};
    analysis.notes = {"2 lines could not be read as messages and were joined to the one before."};
    return file;
}

HeardChoice heardChoice(QComboBox* box) {
    HeardChoice heard;
    // Without an accessible element the result stays empty in all its fields, which a test sees as
    // nothing heard.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(box);
    if (!element)
        return heard;
    heard.answer = element->text(QAccessible::Name);
    for (const auto& [related, kind] : element->relations(QAccessible::Label)) {
        const auto* label = qobject_cast<const QLabel*>(related->object());
        // A related label counts only when its buddy is this box, so a label tied to another
        // control leaves the question empty.
        if (label && label->buddy() == box) {
            heard.question = related->text(QAccessible::Name);
            break;
        }
    }
    if (QAccessibleInterface* list = element->childCount() > 0 ? element->child(0) : nullptr)
        for (int row = 0; row < list->childCount(); ++row)
            if (QAccessibleInterface* item = list->child(row); item && item->state().selected)
                heard.selectedRows << item->text(QAccessible::Name);
    return heard;
}

::testing::AssertionResult showsBefore(const QLabel& label, const QString& first,
                                       const QString& then) {
    const QString text = label.text();
    const qsizetype firstAt = text.indexOf(first);
    const qsizetype thenAt = text.indexOf(then);
    // Text that is missing is a failure of its own; otherwise -1 would be used as a cursor
    // position below.
    if (firstAt < 0 || thenAt < 0)
        return ::testing::AssertionFailure() << "the label reads " << text.toStdString();
    QTextLayout line(text, label.font());
    QTextOption option;
    // Mixed left-to-right and right-to-left text is ordered by the base direction, so the label's
    // own has to be used.
    option.setTextDirection(label.layoutDirection());
    line.setTextOption(option);
    line.beginLayout();
    // No width is set, so the line is not broken; positions are read only after endLayout has
    // finished it.
    QTextLine only = line.createLine();
    line.endLayout();
    const qreal thenX = only.cursorToX(static_cast<int>(thenAt));
    // Each character is checked because bidirectional layout can move just part of a phrase. In
    // "ab: cd" read left to right, characters 0 and 1 must both lie left of character 4.
    for (qsizetype i = firstAt; i < firstAt + first.size(); ++i)
        if (only.cursorToX(static_cast<int>(i)) >= thenX)
            return ::testing::AssertionFailure()
                   << "character " << i << " of " << text.toStdString() << " is shown after "
                   << then.toStdString();
    return ::testing::AssertionSuccess();
}

void finishExport(ScriptedLibrary& library, const std::filesystem::path& folder) {
    ExportSummary summary;
    summary.folderURL = folder;
    summary.messageCount = 7;
    summary.pageCount = 1;
    // An export must have been asked for already, as the index is not checked. The call stays in
    // the queue, so a second use answers the same one again.
    library.exportCalls[0].done(summary);
    QCoreApplication::processEvents();
}

Message messageFrom(std::string handle, std::optional<std::string> displayName, bool isFromMe) {
    Message::Init init;
    // The ids are fixed, so two messages made here share "m1" and "g1".
    init.id = "m1";
    init.guid = "g1";
    init.date = Date(120);
    init.text = "hello";
    init.sender.handle = std::move(handle);
    init.sender.displayName = std::move(displayName);
    init.isFromMe = isFromMe;
    return Message(std::move(init));
}

// The old value is saved before the body replaces it, since the environment belongs to the whole
// process and later tests read it too.
ShownSheetFixture::ShownSheetFixture() : home(qgetenv("HOME")) {
    qputenv("HOME", QByteArray::fromStdString(scratch.path().string()));
    library->inner().setConversations({makeConversation("c", {"s"})});
    open("c", makeMessages(7));
}

ShownSheetFixture::~ShownSheetFixture() {
    // The sheet goes first, while the model it was shown over still exists and HOME still points
    // into the scratch folder.
    sheet.reset();
    qputenv("HOME", home);
}

void ShownSheetFixture::show(QDialog* made) {
    // Takes ownership; a sheet shown earlier is deleted here.
    sheet.reset(made);
    sheet->show();
    QApplication::setActiveWindow(sheet.get());
    QCoreApplication::processEvents();
}

MenuChoice chooseFromMenu(QObject* context, const QString& title,
                          const std::function<void()>& open) {
    MenuChoice choice;
    // Runs inside the menu's own event loop; it goes with this function when no menu opened.
    QTimer inMenu;
    inMenu.setSingleShot(true);
    QObject::connect(&inMenu, &QTimer::timeout, context, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Read while the menu is still open, before an action or the close can change it.
        choice.shownAt = menu->pos();
        for (QAction* action : menu->actions())
            if (action->text() == title) {
                choice.found = true;
                // Noted before the trigger, whose handlers may change it; triggering a disabled
                // action does nothing.
                choice.enabled = action->isEnabled();
                action->trigger();
            }
        // Triggering an action from code does not close the menu, and a menu run with its own loop
        // would keep `open` from returning.
        menu->close();
    });
    // Started before `open`, which may not return until the menu closes; the timer fires once an
    // event loop runs.
    inMenu.start(0);
    open();
    return choice;
}

TimelineFixture::TimelineFixture(std::vector<Message> messages) {
    library->inner().setConversations({makeConversation("c", {"s"})});
    open("c", std::move(messages));
    timeline = std::make_unique<TimelineView>(*model);
    // A fixed size keeps the space for rows the same in each test.
    timeline->resize(520, 420);
    timeline->show();
    QCoreApplication::processEvents();
    list = timeline->list();
    list->setFocus();
}

// Defined here because the header only declares TimelineView, and deleting one needs the full
// type.
TimelineFixture::~TimelineFixture() = default;

void TimelineFixture::key(Qt::Key key) {
    QTest::keyClick(list, key);
    // Paints at once, where an update would wait for the event loop.
    list->viewport()->repaint();
}

} // namespace vellumark::Fixtures

// The system's font and message-bus libraries keep caches for the life of the process, and so
// does the HEVC encoder behind the HEIC fixtures; the leak checker of the test build is told to
// leave those alone.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its C name and reads one pattern per line.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libx265.so\n";
}
