// The timeline with a 100,000-message conversation, offscreen: from choosing the conversation to
// the first painted screen, one screen painted while scrolling from top to bottom, the bytes the
// list keeps per message, and the pointer over a message's text: a move that extends a text
// selection (with the screen painted after it) and a move that only picks the pointer's shape. The
// stand-in library hands over a read made before the clock runs, as the real library hands over the
// list its read built: the read's own cost is measured with the library, and copying the stand-in's
// records is no part of what the window does.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "app/model/app_model.h"
#include "app/ui/message_list.h"
#include "app/ui/thumbnail_loader.h"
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

// The pointer over the second message's text (the long one, which wraps), in a list scrolled
// a third of the way down.
struct PointerOverText {
    explicit PointerOverText(int count) : window(count) {
        window.open();
        MessageListView* list = window.timeline->list();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 3);
        window.paintScreen();
        const auto row = list->rowAt(QPoint(10, list->viewport()->height() / 2));
        ThumbnailLoader thumbnails(window.model->library(), QSize(140, 105));
        MessageDelegate delegate(list->rows(), thumbnails);
        // The first long message at or below the middle of the screen.
        for (std::size_t at = *row; at < list->rows().entries().size(); ++at) {
            delegate.layoutRow(nullptr, list->rowRect(at), at, list->palette(), list->font(),
                               nullptr, &text);
            if (text.text.size() > 100)
                break;
        }
    }
    void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QWidget* viewport = window.timeline->list()->viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    Window window;
    RowText text;
};

void BM_DragAcrossAMessagesText(benchmark::State& state) {
    PointerOverText pointer(static_cast<int>(state.range(0)));
    const QRect bounds = pointer.text.bounds;
    const QPointF from(bounds.left() + 2, bounds.top() + 4);
    pointer.send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        // Back and forth over the text's lines, each move a new end of the selection.
        step = (step + 7) % 100;
        const QPointF at(bounds.left() + bounds.width() * step / 100.0,
                         bounds.top() + bounds.height() * ((step * 37) % 100) / 100.0);
        pointer.send(QEvent::MouseMove, at, Qt::LeftButton);
        pointer.window.paintScreen();
    }
    pointer.send(QEvent::MouseButtonRelease, from, Qt::NoButton);
}
BENCHMARK(BM_DragAcrossAMessagesText)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PointerMovesOverTheList(benchmark::State& state) {
    PointerOverText pointer(static_cast<int>(state.range(0)));
    const QRect bounds = pointer.text.bounds;
    int step = 0;
    for (auto _ : state) {
        // In and out of the text, so the pointer's shape changes now and then.
        step = (step + 7) % 100;
        const QPointF at(bounds.left() + bounds.width() * 1.5 * step / 100.0,
                         bounds.top() + bounds.height() * ((step * 37) % 100) / 100.0);
        pointer.send(QEvent::MouseMove, at, Qt::NoButton);
    }
}
BENCHMARK(BM_PointerMovesOverTheList)->Arg(100'000)->Unit(benchmark::kMicrosecond);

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
