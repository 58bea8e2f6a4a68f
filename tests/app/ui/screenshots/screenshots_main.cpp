// Saves the window's main states on the sample library as PNG files, for a look by eye.
#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

#include "app/ui/application.h"
#include "app/ui/main_window.h"
#include "app/ui/screenshots.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vellumark::loadStringTables(QStringLiteral(VELLUMARK_RESOURCE_DIR));
    QTemporaryDir scratch;
    vellumark::Application application({true, scratch.path().toStdString()});
    application.window().show();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELLUMARK_SCREENSHOT_DIR);
    const QStringList files = vellumark::Screenshots::renderStates(application, folder);
    for (const QString& file : files)
        std::printf("%s\n", qPrintable(file));
    return files.isEmpty() ? 1 : 0;
}
