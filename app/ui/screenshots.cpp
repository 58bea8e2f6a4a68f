// Driving the window through its main states and grabbing each as a picture.
#include "app/ui/screenshots.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/base/string_table.h"

#include "app/model/app_model.h"
#include "app/model/preview_library.h"
#include "app/ui/application.h"
#include "app/ui/main_window.h"
#include "app/ui/time_zone_picker.h"
#include "app/ui/ui_support.h"
#include "app/ui/window_placement.h"

namespace vellumark {

namespace Screenshots {

// Drives the running application through its screens, saves pictures of them and checks widgets
// for lack of room; the string table loader at the end is separate. The drivers change the model
// or send input, then use waitUntil() to keep the event loop turning until the result shows, and
// settle() before grabbing. They run on the window's thread and depend on order, since each state
// builds on the one before and a sheet has to be gone before the next is opened. The condition is
// tested before the deadline, so it gets a last look after the final round of events.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(20'000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

namespace {

// Lets posted layouts, batched item layout and thumbnails finish before a picture is taken.
void settle() {
    // A missing, non-numeric, zero or negative setting falls back to 400 ms.
    QDeadlineTimer deadline(qEnvironmentVariableIntValue("VELLUMARK_SETTLE_MS") > 0
                                ? qEnvironmentVariableIntValue("VELLUMARK_SETTLE_MS")
                                : 400);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Renders the widget itself, without its window frame, and returns false when the file cannot be
// written.
bool save(QWidget& widget, const QString& file) {
    settle();
    return widget.grab().save(file, "PNG");
}

// The window with a sheet or window drawn over it, as a user sees them together.
QPixmap saveWithSheetPixmap(MainWindow& window, QWidget* sheet) {
    // Draws the window, dims it, and puts the sheet on top, centred across and 40 pixels down: a
    // 520 wide sheet on a 1000 wide window starts at x = 240. A null sheet, or the window passed
    // as its own sheet, gives the plain window.
    QPixmap picture = window.grab();
    if (sheet && sheet != &window) {
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
        const QPixmap top = sheet->grab();
        painter.drawPixmap((picture.width() - top.width()) / 2, 40, top);
    }
    return picture;
}

bool saveWithSheet(MainWindow& window, const QString& file) {
    settle();
    // The current sheet is asked for after settling, so one that opens or closes meanwhile is
    // pictured as it ends up.
    return saveWithSheetPixmap(window, window.currentSheet()).save(file, "PNG");
}

bool openFirstConversation(Application& application) {
    AppModel& model = application.model();
    // Both parts are needed: front() below requires a non-empty list. An empty library therefore
    // runs into the time limit and returns false.
    if (!waitUntil([&] {
            return model.library().hasRefreshed() && !model.library().conversations().empty();
        }))
        return false;
    model.setSelectedConversationID(model.library().conversations().front().id);
    // Messages arrive after the selection, so callers that read messages() rely on this wait. A
    // conversation without messages also ends in false.
    return waitUntil([&] { return !model.isLoadingMessages() && !model.messages().empty(); });
}

} // namespace

void takeWhenReady(Application& application, const QString& file) {
    // Deferred to the event loop, because QApplication::exit has no effect before exec() is
    // running. The exit code is 0 for a saved picture and 1 otherwise.
    QTimer::singleShot(0, [&application, file] {
        const bool opened = openFirstConversation(application);
        const bool ok = opened && save(application.window(), file);
        if (!ok)
            std::fprintf(stderr, "screenshot: %s\n",
                         opened ? "the picture could not be saved"
                                : "no conversation was shown in time");
        QApplication::exit(ok ? 0 : 1);
    });
}

QStringList renderStates(Application& application, const QString& folder,
                         const std::vector<std::filesystem::path>& whatsAppFiles) {
    QStringList written;
    QDir().mkpath(folder);
    MainWindow& window = application.window();
    AppModel& model = application.model();
    // Lists a file only once it was saved, so a failed picture is missing from the result and the
    // run continues.
    auto shot = [&](const char* name, bool withSheet = false) {
        const QString file =
            folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        if (withSheet ? saveWithSheet(window, file) : save(window, file))
            written << file;
    };
    // The result is ignored on purpose of order only: the library picture is taken even if the
    // refresh did not finish in time.
    waitUntil([&] { return model.library().hasRefreshed(); });
    shot("01-library");
    if (!openFirstConversation(application))
        return written;
    shot("02-conversation");
    model.requestPicking(true);
    model.setContext(1);
    // Indexes past the end are skipped, so a conversation of six messages gets only index 2
    // picked.
    for (std::size_t i : {2u, 9u})
        if (i < model.messages().size())
            model.togglePick(model.messages()[i].evidenceID());
    shot("03-picking");
    model.setIsPicking(false);
    // The fourth message, or the last of a shorter conversation.
    if (!model.messages().empty())
        model.redactText({model.messages()[std::min<std::size_t>(3, model.messages().size() - 1)]});
    model.redactWordEverywhere("receipt");
    // Hits of the new word are counted in the background; the picture waits for the count to end.
    waitUntil([&] { return !model.termCounting(); });
    shot("04-excerpt-and-redactions");
    model.setShowExport(true);
    waitUntil([&] { return window.currentSheet() != nullptr; });
    shot("05-export-sheet", true);
    // The sheet is rejected and its disappearance awaited. Otherwise the next wait for a sheet
    // would be met at once by this old one.
    if (auto* sheet = qobject_cast<QDialog*>(window.currentSheet()))
        sheet->reject();
    waitUntil([&] { return window.currentSheet() == nullptr; });
    for (const auto& source : model.library().sources())
        if (source.isLocked) {
            // Selecting a locked source is what brings up the unlock sheet. The break below stops
            // after the first such source, so without a locked source pictures 06 and 07 do not
            // exist.
            model.setSidebarSelection(source.id);
            waitUntil([&] { return window.currentSheet() != nullptr; });
            shot("06-unlock-sheet", true);
            if (auto* sheet = qobject_cast<QDialog*>(window.currentSheet()))
                sheet->reject();
            waitUntil([&] { return window.currentSheet() == nullptr; });
            shot("07-locked-source");
            break;
        }
    if (!whatsAppFiles.empty()) {
        model.readWhatsAppFiles(whatsAppFiles);
        // Waits for the import result as well as a sheet, so the picture is not taken before the
        // files are read.
        if (waitUntil([&] {
                return model.whatsAppImport().has_value() && window.currentSheet() != nullptr;
            })) {
            shot("08-whatsapp-import", true);
            if (auto* sheet = qobject_cast<QDialog*>(window.currentSheet()))
                sheet->reject();
            waitUntil([&] { return window.currentSheet() == nullptr; });
        }
    }
    model.setShowWhatsAppHelp(true);
    if (waitUntil([&] { return window.currentSheet() != nullptr; })) {
        shot("09-whatsapp-help", true);
        if (auto* sheet = qobject_cast<QDialog*>(window.currentSheet()))
            sheet->reject();
        waitUntil([&] { return window.currentSheet() == nullptr; });
    }
    return written;
}

namespace {

// Names a widget for a report: its object name, else the first 40 characters of a label's or
// button's text in quotes, else its class name.
QString describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        if (auto* label = qobject_cast<const QLabel*>(widget))
            name = QStringLiteral("\"") + label->text().left(40) + QStringLiteral("\"");
        else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
            name = QStringLiteral("\"") + button->text().left(40) + QStringLiteral("\"");
        else
            name = QString::fromLatin1(widget->metaObject()->className());
    }
    return name;
}

// The part of the widget that shows, in window coordinates: scroll areas show only their viewport.
bool insideScrolledContent(const QWidget* widget, const QWidget* window) {
    // Looks only at ancestors below the window and answers true at the first scroll area. The
    // scroll area itself is thus not counted as scrolled content unless it sits inside another
    // one.
    for (const QWidget* parent = widget->parentWidget(); parent && parent != window;
         parent = parent->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(parent))
            return true;
    return false;
}

} // namespace

// Returns one line per problem, and an empty list when none is found. A widget can appear twice,
// once for its position and once for its text.
QStringList clippedParts(QWidget& window) {
    QStringList out;
    if (const QScreen* screen = window.screen()) {
        // The title bar counts: a window whose title bar is off the screen cannot be moved back.
        const QRect frame = window.frameGeometry();
        if (!screen->availableGeometry().contains(frame))
            out << QStringLiteral(
                       "the window (%1x%2 at %3,%4) is not inside the screen's free area")
                       .arg(frame.width())
                       .arg(frame.height())
                       .arg(frame.x())
                       .arg(frame.y());
    }
    const QRect bounds = window.rect();
    for (QWidget* child : window.findChildren<QWidget*>()) {
        // Left out are widgets hidden within this window, child windows, which have coordinates of
        // their own, and widgets without width.
        if (!child->isVisibleTo(&window) || child->isWindow() || child->width() == 0)
            continue;
        // Scrolled content may extend past the window, so the position test does not apply to it.
        // The text tests below still do.
        if (!insideScrolledContent(child, &window)) {
            const QRect shown(child->mapTo(&window, QPoint(0, 0)), child->size());
            if (!bounds.contains(shown))
                out << describe(child) + QStringLiteral(" lies outside the window");
        }
        if (auto* label = qobject_cast<QLabel*>(child)) {
            // A wrapped label is judged by height at its present width: if its text needs 48
            // pixels and it has 32, the last line is cut. Unwrapped labels are judged by width in
            // the next branch, which exempts pictures and ElidedLabel.
            if (label->wordWrap() && !label->text().isEmpty() && label->hasHeightForWidth() &&
                label->height() < label->heightForWidth(label->width()))
                out << describe(child) + QStringLiteral(" is cut at the bottom");
            else if (!label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty() &&
                     !dynamic_cast<ElidedLabel*>(label) &&
                     label->width() < label->minimumSizeHint().width())
                out << describe(child) + QStringLiteral(" is cut at the end");
        } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            if (!button->text().isEmpty() && button->width() < button->minimumSizeHint().width())
                out << describe(child) + QStringLiteral(" is narrower than its text");
        } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            if (combo->width() < combo->minimumSizeHint().width())
                out << describe(child) + QStringLiteral(" is narrower than its entries");
        }
    }
    return out;
}

bool fitsOnScreen(MainWindow& window, QSize windowSize) {
    // Offscreen there is no real screen to fit: the widgets alone are pictured at any size.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    // The frame is known once the window manager has framed the window.
    waitUntil([&] { return window.frameGeometry().size() != window.geometry().size(); });
    // The frame's share is the difference of the two sizes: a 1002x730 frame around a 1000x700
    // window adds 2x30. It is applied to windowSize, so a size can be tried before the window is
    // resized to it.
    return WindowPlacement::fitsWithFrame(window.screen()->availableGeometry().size(),
                                          window.frameGeometry().size() - window.geometry().size(),
                                          windowSize);
}

QStringList renderSheets(Application& application, const QString& folder, const QString& prefix,
                         std::optional<QSize> windowSize,
                         const std::vector<std::filesystem::path>& whatsAppFiles,
                         QStringList& clipped) {
    QStringList written;
    QDir().mkpath(folder);
    MainWindow& window = application.window();
    AppModel& model = application.model();
    if (windowSize) {
        // A maximized window has to return to its normal state before a resize can set its size.
        window.showNormal();
        window.resize(*windowSize);
        // In the free area's top left corner, so the frame lies wholly on the screen.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            window.move(window.screen()->availableGeometry().topLeft());
    } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // As it opens: framed by the window manager and fitted to the screen by the window itself.
        waitUntil([&] { return window.frameGeometry().size() != window.geometry().size(); });
    }
    if (!openFirstConversation(application))
        return written;
    // A real screen under a window manager shows the frames too; offscreen, the widgets alone.
    const bool realScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    // Saves one picture and then adds what clippedParts() finds in the same widget, each entry
    // prefixed with the picture's name. The check runs even if the file could not be saved.
    auto picture = [&](QWidget& shown, const QString& name) {
        settle();
        const QString file =
            folder + QLatin1Char('/') + prefix + QLatin1Char('-') + name + QStringLiteral(".png");
        // On xcb the whole screen is grabbed, which includes the frames; elsewhere the picture is
        // composed from the widgets.
        QPixmap pixels =
            realScreen ? shown.screen()->grabWindow(0) : saveWithSheetPixmap(window, &shown);
        if (pixels.save(file, "PNG"))
            written << file;
        for (const QString& part : clippedParts(shown))
            clipped << prefix + QLatin1Char('-') + name + QStringLiteral(": ") + part;
    };
    // Runs one sheet from opening to closing. The inside step comes after the first picture and
    // while the sheet is still open, so it can change the sheet and take more pictures. A sheet
    // that does not appear is recorded in clipped and the others still follow.
    auto sheet = [&](const char* name, const std::function<void()>& open,
                     const std::function<void(QWidget&)>& inside = {}) {
        open();
        if (!waitUntil([&] { return window.currentSheet() != nullptr; })) {
            clipped << QString::fromLatin1(name) + QStringLiteral(": did not open");
            return;
        }
        QWidget& shown = *window.currentSheet();
        picture(shown, QString::fromLatin1(name));
        if (inside)
            inside(shown);
        if (auto* dialog = qobject_cast<QDialog*>(&shown))
            dialog->reject();
        // Waiting for the close matters because the next call takes any current sheet as its own.
        waitUntil([&] { return window.currentSheet() == nullptr; });
    };
    picture(window, QStringLiteral("window"));
    sheet(
        "export", [&] { model.setShowExport(true); },
        [&](QWidget& shown) {
            // A prefix too long for the page footer, typed as a user would, brings its warning.
            if (auto* prefix = shown.findChild<QLineEdit*>(QStringLiteral("export.batesPrefix"))) {
                // These are 29 characters, sent one by one as key events. A line edit inserts the
                // event's text, so key code 0 is enough, and unlike setText this also emits
                // textEdited.
                const QString typed = QStringLiteral("SUPERIOR-COURT-OF-THE-COUNTY-");
                prefix->setFocus();
                for (QChar c : typed) {
                    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(prefix, &press);
                }
                settle();
                picture(shown, QStringLiteral("export-long-prefix"));
                // One Backspace per typed character, 29 in all, takes the text out again before
                // the time zone picture.
                for (qsizetype i = 0; i < typed.size(); ++i) {
                    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
                    QApplication::sendEvent(prefix, &erase);
                }
                settle();
            }
            if (auto* picker = shown.findChild<TimeZonePicker*>()) {
                picker->click();
                // The list is a popup and not the window's sheet, so it is looked up through
                // QApplication and closed here; the sheet helper rejects only the sheet.
                if (waitUntil([&] { return QApplication::activePopupWidget() != nullptr; })) {
                    QWidget& list = *QApplication::activePopupWidget();
                    picture(list, QStringLiteral("time-zones"));
                    list.close();
                }
            }
        });
    sheet("redact-word", [&] { model.setShowRedactWord(true); });
    sheet("redactions", [&] { model.setShowRedactionList(true); });
    sheet("whatsapp-help", [&] { model.setShowWhatsAppHelp(true); });
    if (!whatsAppFiles.empty())
        sheet("whatsapp-import", [&] { model.readWhatsAppFiles(whatsAppFiles); });
    // These two are opened through their menu actions and are not looked up as the window's
    // current sheet. If an action is not found nothing opens, and the wait below ends in a "did
    // not open" entry.
    for (const char* name : {"menu.settings", "menu.acknowledgements"}) {
        if (QAction* action = window.action(name))
            action->trigger();
        QWidget* shown = nullptr;
        waitUntil([&] {
            // Takes a visible top-level dialog other than the main window, which works because the
            // earlier sheets were closed first.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top != &window && qobject_cast<QDialog*>(top))
                    shown = top;
            return shown != nullptr;
        });
        if (!shown) {
            clipped << QString::fromLatin1(name) + QStringLiteral(": did not open");
            continue;
        }
        // Keeps what follows the dot: "menu.settings" becomes "settings" and is saved as
        // "<prefix>-settings.png".
        picture(*shown, QString::fromLatin1(name).section(QLatin1Char('.'), 1));
        // This dialog must be out of sight before the next name is searched for, or it would be
        // mistaken for the new one.
        shown->close();
        settle();
    }
    return written;
}

} // namespace Screenshots

// Each table is loaded on its own: a file that is missing, unreadable or not a JSON object is
// skipped and the other is still tried.
void loadStringTables(const QString& resourceFolder) {
    for (const char* name : {"Shared", "Core"}) {
        QFile file(resourceFolder + QStringLiteral("/strings/") + QString::fromLatin1(name) +
                   QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The false argument turns off parse exceptions. Malformed text then yields a discarded
        // value, which fails the object test.
        const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        if (!json.is_object())
            continue;
        std::unordered_map<std::string, std::string> entries;
        // Entries whose value is not a string are dropped without rejecting the rest of the table.
        for (const auto& [key, value] : json.items())
            if (value.is_string())
                entries.emplace(key, value.get<std::string>());
        StringTables::install(name, StringTable(std::move(entries)));
    }
}

} // namespace vellumark
