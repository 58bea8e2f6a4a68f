// The main window over the sample library, shown on an X screen for the screen-reader checks
// (run-screen-reader-checks): everything is done to it through the desktop's accessibility bus,
// as a screen reader does. What a screen reader cannot start by itself comes as lines on the
// standard input:
//   import-whatsapp PATH   reads a WhatsApp chat export as a file dropped on the window would be
// The program ends when its input closes.
#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/model/app_model.h"
#include "app/ui/application.h"
#include "app/ui/main_window.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "This program needs an X screen (QT_QPA_PLATFORM=xcb).\n");
        return 1;
    }
    QTemporaryDir scratch;
    vellumark::Application application({true, scratch.path().toStdString()});
    application.window().show();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        const std::string import = "import-whatsapp ";
        if (line.starts_with(import))
            application.model().importDroppedFiles({line.substr(import.size())});
        else
            std::fprintf(stderr, "Unknown command: %s\n", line.c_str());
    });
    return QApplication::exec();
}
