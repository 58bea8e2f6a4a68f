// The timeline with a 100,000-message conversation, offscreen: from choosing the conversation to
// the first painted screen, one screen painted while scrolling from top to bottom, and the bytes
// the list keeps per message. The stand-in library hands over a read made before the clock runs,
// as the real library hands over the list its read built: the read's own cost is measured with
// the library, and copying the stand-in's records is no part of what the window does.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "app/model/app_model.h"
#include "app/ui/message_list.h"
#include "app/ui/timeline_view.h"

namespace vellumark {
namespace {

class OneConversationLibrary final : public LibraryProviding {
public:
    OneConversationLibrary(std::shared_ptr<Executor> main, std::vector<Message> messages)
        : main_(std::move(main)), messages_(std::move(messages)), nextRead_(messages_) {
        LibraryConversation row;
        row.id = "c";
        row.conversation.id = "c";
        row.conversation.title = "Long conversation";
        row.conversation.messageCount = static_cast<std::int64_t>(messages_.size());
        row.sourceIDs = {"s"};
        rows_.push_back(row);
    }
    const std::vector<SourceEntry>& sources() const override { return sources_; }
    const std::vector<LibraryConversation>& conversations() const override { return rows_; }
    AccessStatus accessStatus() const override { return AccessStatus::granted; }
    bool isLoading() const override { return false; }
    bool hasRefreshed() const override { return true; }
    const std::optional<LibraryError>& lastError() const override { return error_; }
    void setChangeObserver(std::function<void(LibraryProperty)>) override {}
    void refresh(std::function<void()>) override {}
    void unlock(const std::string&, SecureBytes, LibraryCompletion<void>) override {}
    void addBackupFolder(const std::filesystem::path&) override {}
    void messages(const MessageQuery&, std::stop_token,
                  LibraryCompletion<std::vector<Message>> done) override {
        main_->post([this, done] { done(std::move(nextRead_)); });
    }
    void events(const MessageQuery&, std::stop_token,
                LibraryCompletion<std::vector<ConversationEvent>> done) override {
        main_->post([done] { done(std::vector<ConversationEvent>{}); });
    }
    void attachmentURL(const Attachment&,
                       LibraryCompletion<std::optional<std::filesystem::path>> done) override {
        main_->post([done] { done(std::optional<std::filesystem::path>{}); });
    }
    void closeAll() override {}
    void openWhatsAppExport(const std::vector<std::filesystem::path>&, std::stop_token,
                            LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened>) override {}
    void importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened&,
                              const WhatsApp::WhatsAppParseOptions&, std::optional<std::string>,
                              std::stop_token, LibraryCompletion<SourceEntry>) override {}
    void removeWhatsAppExport(const std::string&, std::function<void()>) override {}
    void exportConversation(const ExportRequest&, ExportProgress, std::stop_token,
                            LibraryCompletion<ExportSummary>) override {}

    // The list the next read hands over.
    void prepareRead() { nextRead_ = messages_; }

private:
    std::shared_ptr<Executor> main_;
    std::vector<Message> messages_;
    std::vector<Message> nextRead_;
    std::vector<SourceEntry> sources_;
    std::vector<LibraryConversation> rows_;
    std::optional<LibraryError> error_;
};

const char* const texts[] = {
    "Can you confirm pickup on Friday at 5?",
    "I will be there at 5:15, traffic is bad. The bridge is closed again and the detour through "
    "the industrial park adds twenty minutes, so please tell the school that I will be late.",
    "The school called about the forms again.",
    "OK. I'll send the money on Monday.",
};

std::vector<Message> conversation(int count) {
    std::vector<Message> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Message::Init init;
        init.id = "m" + std::to_string(i);
        init.guid = "g" + std::to_string(i);
        init.date = Date(1000.0 * i);
        init.isFromMe = i % 3 == 0;
        init.sender.handle = "+1 555 0100";
        init.text = texts[i % 4];
        out.push_back(Message(std::move(init)));
    }
    return out;
}

struct Window {
    explicit Window(int count) {
        main = std::make_shared<ManualExecutor>();
        library = std::make_shared<OneConversationLibrary>(main, conversation(count));
        model = std::make_unique<AppModel>(
            AppModel::Dependencies{library,
                                   main,
                                   main,
                                   std::make_shared<MemorySettingsStore>(),
                                   "/nonexistent/Redactions",
                                   {},
                                   [] {
                                       return std::string("UTC");
                                   }});
        timeline = std::make_unique<TimelineView>(*model);
        timeline->resize(700, 760);
        timeline->show();
    }
    void open() {
        model->setSelectedConversationID("c");
        main->advanceBy(AppModel::loadDebounce);
        while (main->runAll() > 0) {
        }
    }
    // Paints the list's visible screen, as the window does on its next frame.
    void paintScreen() {
        QWidget* viewport = timeline->list()->viewport();
        QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        viewport->render(&painter);
    }
    std::shared_ptr<ManualExecutor> main;
    std::shared_ptr<OneConversationLibrary> library;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<TimelineView> timeline;
};

void BM_ChooseConversationToFirstPaint(benchmark::State& state) {
    Window window(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        window.open();
        window.paintScreen();
        state.PauseTiming();
        window.model->setSelectedConversationID(std::nullopt);
        while (window.main->runAll() > 0) {
        }
        window.library->prepareRead();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChooseConversationToFirstPaint)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_PaintOneScreenScrollingDown(benchmark::State& state) {
    Window window(static_cast<int>(state.range(0)));
    window.open();
    QScrollBar* bar = window.timeline->list()->verticalScrollBar();
    std::int64_t screens = 0;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        else
            bar->setValue(bar->value() + bar->pageStep());
        window.paintScreen();
        ++screens;
    }
    state.counters["screens"] = static_cast<double>(screens);
    state.counters["height_cache_bytes_per_message"] = static_cast<double>(
        MessageListView::bytesPerRow + sizeof(MessageListModel::Entry) + sizeof(int));
}
// About 7,400 screens make the way from the first message to the last.
BENCHMARK(BM_PaintOneScreenScrollingDown)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8000);

} // namespace
} // namespace vellumark

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen platform warns about every window it cannot size; that is not the measurement.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtWarningMsg || !text.contains(QLatin1String("propagateSizeHints")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
