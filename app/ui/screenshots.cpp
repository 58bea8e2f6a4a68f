// Driving the window through its main states and grabbing each as a picture.
#include "app/ui/screenshots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/model/app_model.h"
#include "app/model/preview_library.h"
#include "app/ui/application.h"
#include "app/ui/main_window.h"
#include "core/base/string_table.h"

namespace vellumark {

namespace Screenshots {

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
    QDeadlineTimer deadline(qEnvironmentVariableIntValue("VELLUMARK_SETTLE_MS") > 0 ? qEnvironmentVariableIntValue("VELLUMARK_SETTLE_MS") : 400);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget& widget, const QString& file) {
    settle();
    return widget.grab().save(file, "PNG");
}

// The window with its open sheet drawn over it, as a user sees them together.
bool saveWithSheet(MainWindow& window, const QString& file) {
    settle();
    QPixmap picture = window.grab();
    if (QWidget* sheet = window.currentSheet()) {
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
        const QPixmap top = sheet->grab();
        painter.drawPixmap((picture.width() - top.width()) / 2, 40, top);
    }
    return picture.save(file, "PNG");
}

bool openFirstConversation(Application& application) {
    AppModel& model = application.model();
    if (!waitUntil([&] { return model.library().hasRefreshed() && !model.library().conversations().empty(); }))
        return false;
    model.setSelectedConversationID(model.library().conversations().front().id);
    return waitUntil([&] { return !model.isLoadingMessages() && !model.messages().empty(); });
}

} // namespace

void takeWhenReady(Application& application, const QString& file) {
    QTimer::singleShot(0, [&application, file] {
        const bool opened = openFirstConversation(application);
        const bool ok = opened && save(application.window(), file);
        if (!ok)
            std::fprintf(stderr, "screenshot: %s\n", opened ? "the picture could not be saved" : "no conversation was shown in time");
        QApplication::exit(ok ? 0 : 1);
    });
}

QStringList renderStates(Application& application, const QString& folder,
                         const std::vector<std::filesystem::path>& whatsAppFiles) {
    QStringList written;
    QDir().mkpath(folder);
    MainWindow& window = application.window();
    AppModel& model = application.model();
    auto shot = [&](const char* name, bool withSheet = false) {
        const QString file = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        if (withSheet ? saveWithSheet(window, file) : save(window, file))
            written << file;
    };
    waitUntil([&] { return model.library().hasRefreshed(); });
    shot("01-library");
    if (!openFirstConversation(application))
        return written;
    shot("02-conversation");
    model.requestPicking(true);
    model.setContext(1);
    for (std::size_t i : {2u, 9u})
        if (i < model.messages().size())
            model.togglePick(model.messages()[i].evidenceID);
    shot("03-picking");
    model.setIsPicking(false);
    // The fourth message, or the last of a shorter conversation.
    if (!model.messages().empty())
        model.redactText({model.messages()[std::min<std::size_t>(3, model.messages().size() - 1)]});
    model.redactWordEverywhere("receipt");
    waitUntil([&] { return !model.termCounting(); });
    shot("04-excerpt-and-redactions");
    model.setShowExport(true);
    waitUntil([&] { return window.currentSheet() != nullptr; });
    shot("05-export-sheet", true);
    if (auto* sheet = qobject_cast<QDialog*>(window.currentSheet()))
        sheet->reject();
    waitUntil([&] { return window.currentSheet() == nullptr; });
    for (const auto& source : model.library().sources())
        if (source.isLocked) {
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
        if (waitUntil([&] { return model.whatsAppImport().has_value() && window.currentSheet() != nullptr; })) {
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

} // namespace Screenshots

void loadStringTables(const QString& resourceFolder) {
    for (const char* name : {"Shared", "Core"}) {
        QFile file(resourceFolder + QStringLiteral("/strings/") + QString::fromLatin1(name) + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        if (!json.is_object())
            continue;
        std::unordered_map<std::string, std::string> entries;
        for (const auto& [key, value] : json.items())
            if (value.is_string())
                entries.emplace(key, value.get<std::string>());
        string_tables::install(name, StringTable(std::move(entries)));
    }
}

} // namespace vellumark
