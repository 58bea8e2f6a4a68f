// The program: opens the main window over the user's own messages. "--sample" starts it on the
// made-up sample library instead (for a first look and for screenshots); "--screenshot FILE"
// saves the window as a PNG once a conversation is shown, then quits. A start while the program
// already runs over the user's own files brings that window forward and ends; a sample session
// keeps its settings in memory and its redactions in a scratch folder, and may run beside it.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/application.h"
#include "app/ui/instance_guard.h"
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

void bringForward(QWidget& window) {
    window.show();
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    window.activateWindow();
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
        std::fputs(
            "Vellumark needs a graphical display and none was found: start it from a desktop "
            "session, or run it under a virtual one with xvfb-run -a scripts/run.\n",
            stderr);
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setOrganizationName(QStringLiteral("Vellumark"));
    QApplication::setQuitOnLastWindowClosed(true);
    vellumark::loadStringTables(QStringLiteral(VELLUMARK_RESOURCE_DIR));

    // Claimed before the settings are read, so a second start never reads or writes them.
    std::unique_ptr<vellumark::InstanceGuard> guard;
    if (!sample) {
        guard =
            std::make_unique<vellumark::InstanceGuard>(vellumark::InstanceGuard::defaultFolder());
        auto claimed = guard->claim();
        if (claimed && *claimed == vellumark::InstanceGuard::Claim::raisedOwner) {
            std::fputs("Vellumark is already running; its window was brought forward.\n", stderr);
            return 0;
        }
        if (!claimed) {
            const std::string sentence = description(claimed.error());
            std::fprintf(stderr, "%s\n", sentence.c_str());
            if (claimed.error().kind == vellumark::InstanceGuardError::Kind::ownerDidNotAnswer) {
                QMessageBox::warning(nullptr, QStringLiteral("Vellumark"),
                                     QString::fromStdString(sentence));
                return 1;
            }
            // Without the lock the window still opens: the files are the user's either way.
            guard.reset();
        }
    }

    QTemporaryDir scratch;
    vellumark::Application application({sample, scratch.path().toStdString()});
    auto& window = application.window();
    if (guard)
        guard->onRaise = [&window] {
            bringForward(window);
        };
    window.show();
    if (auto notice = application.startupNotice()) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vellumark"),
                                    QString::fromStdString(*notice), QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }
    if (!screenshot.isEmpty())
        vellumark::Screenshots::takeWhenReady(application, screenshot);
    return QApplication::exec();
}
