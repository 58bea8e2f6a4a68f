// Saves the window's main states as PNG files, for a look by eye: on the sample library, or with
// "--home-folder DIR" on the user's own library over a home folder built in code under DIR.
// With "--sheets" it pictures every sheet and window with the main window as it opens on the
// screen ("opening-*"), then at 1024x600 (a small laptop), 1093x614 (a 1366x768 screen at
// 125 %), 1120x600 and 1440x900 where the screen holds that size with the frame, lists whatever
// does not get the room it needs, and fails when anything does.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/application.h"
#include "app/ui/main_window.h"
#include "app/ui/screenshots.h"
#include "tests/support/home_folder_builder.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    QString folder = QStringLiteral(VELLUMARK_SCREENSHOT_DIR);
    std::optional<std::filesystem::path> homeParent;
    bool sheets = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--home-folder" && i + 1 < argc)
            homeParent = argv[++i];
        else if (argument == "--sheets")
            sheets = true;
        else
            folder = QString::fromLocal8Bit(argv[i]);
    }
    std::unique_ptr<vellumark::Fixtures::HomeFolder> home;
    if (homeParent) {
        // The library, settings and redactions all live under $HOME, so the built folder
        // stands in for the user's own.
        const std::filesystem::path root = *homeParent / "home";
        if (std::filesystem::exists(root)) {
            std::fprintf(stderr, "%s already exists: choose an empty folder.\n", root.c_str());
            return 2;
        }
        home = std::make_unique<vellumark::Fixtures::HomeFolder>(root);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
    }
    QApplication app(argc, argv);
    vellumark::loadStringTables(QStringLiteral(VELLUMARK_RESOURCE_DIR));
    QTemporaryDir scratch;
    vellumark::Application application({!home, scratch.path().toStdString()});
    application.window().show();
    if (sheets) {
        const std::vector<std::filesystem::path> chats =
            home ? std::vector<std::filesystem::path>{home->whatsAppExport}
                 : std::vector<std::filesystem::path>{};
        QStringList clipped;
        // First the window as it opened, before anything resizes it.
        QStringList files = vellumark::Screenshots::renderSheets(
            application, folder, QStringLiteral("opening"), std::nullopt, chats, clipped);
        for (const QSize size :
             {QSize(1024, 600), QSize(1093, 614), QSize(1120, 600), QSize(1440, 900)}) {
            const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            if (!vellumark::Screenshots::fitsOnScreen(application.window(), size)) {
                std::printf("left out %s: the screen does not hold it with its frame\n",
                            qPrintable(name));
                continue;
            }
            files += vellumark::Screenshots::renderSheets(application, folder, name, size, chats,
                                                          clipped);
        }
        for (const QString& file : files)
            std::printf("%s\n", qPrintable(file));
        for (const QString& part : clipped)
            std::fprintf(stderr, "clipped: %s\n", qPrintable(part));
        return files.isEmpty() || !clipped.isEmpty() ? 1 : 0;
    }
    const QStringList files = vellumark::Screenshots::renderStates(
        application, folder,
        home ? std::vector<std::filesystem::path>{home->whatsAppExport}
             : std::vector<std::filesystem::path>{});
    for (const QString& file : files)
        std::printf("%s\n", qPrintable(file));
    return files.isEmpty() ? 1 : 0;
}
