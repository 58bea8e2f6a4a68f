// The program: opens the main window over the user's own messages. "--sample" starts it on the
// made-up sample library instead (for a first look and for screenshots); "--screenshot FILE"
// saves the window as a PNG once a conversation is shown, then quits.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/application.h"
#include "app/ui/main_window.h"
#include "app/ui/screenshots.h"

namespace {

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace

int main(int argc, char** argv) {
    bool sample = false;
    QString screenshot;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--sample")
            sample = true;
        else if (argument == "--screenshot" && i + 1 < argc)
            screenshot = QString::fromLocal8Bit(argv[++i]);
    }
    if (!hasDisplay()) {
        std::fputs("Vellumark needs a graphical display and none was found: start it from a desktop "
                   "session, or run it under a virtual one with xvfb-run -a scripts/run.\n",
                   stderr);
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setOrganizationName(QStringLiteral("Vellumark"));
    QApplication::setQuitOnLastWindowClosed(true);
    vellumark::loadStringTables(QStringLiteral(VELLUMARK_RESOURCE_DIR));

    QTemporaryDir scratch;
    vellumark::Application application({sample, scratch.path().toStdString()});
    auto& window = application.window();
    window.show();
    if (!screenshot.isEmpty())
        vellumark::Screenshots::takeWhenReady(application, screenshot);
    return QApplication::exec();
}
