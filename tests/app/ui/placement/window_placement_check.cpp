// Shows the main window over the sample library on the X screen it is given (run it through
// run-window-placement) and checks it as the user sees it once the window manager has framed
// it: the frame lies on the screen's free area, or the window is maximized, and the status bar
// under the messages and the bottom of the sidebar are in sight. Prints what it found and exits
// 1 when anything is off.
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "app/model/app_model.h"
#include "app/ui/application.h"
#include "app/ui/main_window.h"
#include "app/ui/sidebar_view.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

// Runs the event loop until the condition holds or `milliseconds` went by.
bool waitUntil(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop until the window's frame has stayed put for a moment (at most 5 s).
void waitUntilStill(const QWidget& window) {
    QRect last = window.frameGeometry();
    QDeadlineTimer still(300);
    QDeadlineTimer deadline(5'000);
    while (!still.hasExpired() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (window.frameGeometry() != last) {
            last = window.frameGeometry();
            still.setRemainingTime(300);
        }
    }
}

QString text(const QRect& rect) {
    return QStringLiteral("%1x%2 at %3,%4")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}

QRect onScreen(const QWidget& widget) {
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "This check needs an X screen (QT_QPA_PLATFORM=xcb).\n");
        return 1;
    }
    QTemporaryDir scratch;
    vellumark::Application application({true, scratch.path().toStdString()});
    vellumark::MainWindow& window = application.window();
    vellumark::AppModel& model = application.model();
    window.show();

    // The status bar shows once a conversation is open.
    if (!waitUntil(
            [&] {
                return model.library().hasRefreshed() && !model.library().conversations().empty();
            },
            20'000)) {
        std::fprintf(stderr, "The sample library listed no conversation.\n");
        return 1;
    }
    model.setSelectedConversationID(model.library().conversations().front().id);
    waitUntil([&] { return !model.isLoadingMessages() && !model.messages().empty(); }, 20'000);
    if (!waitUntil([&] { return !window.windowHandle()->frameMargins().isNull(); }, 10'000)) {
        std::fprintf(stderr, "The window manager never framed the window.\n");
        return 1;
    }
    // The window manager carries out what the window asked for once framed; then nothing moves.
    waitUntilStill(window);

    const QRect free = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    const auto* count = window.findChild<QLabel*>(QStringLiteral("timeline.status.count"));
    const QWidget* statusBar = count ? count->parentWidget() : nullptr;
    std::printf("screen's free area %s; window frame %s, inside %s%s\n", qPrintable(text(free)),
                qPrintable(text(frame)), qPrintable(text(window.geometry())),
                window.isMaximized() ? ", maximized" : "");
    int faults = 0;
    auto expect = [&](bool holds, const QString& fault) {
        if (!holds) {
            std::fprintf(stderr, "%s\n", qPrintable(fault));
            ++faults;
        }
    };
    if (!window.isMaximized())
        expect(free.contains(frame), QStringLiteral("The window's frame (%1) is not wholly on the "
                                                    "screen's free area (%2).")
                                         .arg(text(frame), text(free)));
    expect(statusBar && statusBar->isVisible(),
           QStringLiteral("The status bar under the messages is not shown."));
    if (statusBar)
        expect(free.contains(onScreen(*statusBar)),
               QStringLiteral("The status bar (%1) is not wholly on the screen's free area (%2).")
                   .arg(text(onScreen(*statusBar)), text(free)));
    expect(free.contains(onScreen(*window.sidebar())),
           QStringLiteral("The sidebar (%1) is not wholly on the screen's free area (%2).")
               .arg(text(onScreen(*window.sidebar())), text(free)));
    return faults == 0 ? 0 : 1;
}
