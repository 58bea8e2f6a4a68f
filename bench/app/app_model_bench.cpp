// The model's hot paths on the main thread: publishing a long conversation with its group events
// (against sorting the same dates alone), the rows and redactions the export sheet counts each time
// it opens or switches between the excerpt and the whole conversation, the targets of Select All,
// and the redaction-word count that runs in the background while the model's thread stays free,
// with ten words and with thousands, and how soon a count of thousands gives up for a newer list.
#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/model/app_model.h"
#include "app/model/qt_executors.h"

namespace vellumark {
namespace {

class NullLibrary final : public LibraryProviding {
public:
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
                  LibraryCompletion<std::vector<Message>>) override {}
    void events(const MessageQuery&, std::stop_token,
                LibraryCompletion<std::vector<ConversationEvent>>) override {}
    void attachmentURL(const Attachment&,
                       LibraryCompletion<std::optional<std::filesystem::path>>) override {}
    void closeAll() override {}
    void openWhatsAppExport(const std::vector<std::filesystem::path>&, std::stop_token,
                            LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened>) override {}
    void importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened&,
                              const WhatsApp::WhatsAppParseOptions&, std::optional<std::string>,
                              std::stop_token, LibraryCompletion<SourceEntry>) override {}
    void removeWhatsAppExport(const std::string&, std::function<void()>) override {}
    void exportConversation(const ExportRequest&, ExportProgress, std::stop_token,
                            LibraryCompletion<ExportSummary>) override {}

private:
    std::vector<SourceEntry> sources_;
    std::vector<LibraryConversation> rows_;
    std::optional<LibraryError> error_;
};

const char* const texts[] = {
    "Can you confirm pickup on Friday at 5?",   "I will be there at 5:15, traffic is bad.",
    "The school called about the forms again.", "Please stop texting me after 10pm.",
    "Here is the photo of the receipt.",        "OK. I'll send the money on Monday.",
    "That is not what we agreed in March.",     "Thanks for letting me know.",
};

std::vector<Message> conversation(int count) {
    std::vector<Message> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message::Init init;
        init.id = fmt::format("chat:{}", i);
        init.guid = fmt::format("guid-{}", i);
        init.date = Date(600.0 * i);
        init.text = texts[i % 8];
        out.push_back(Message(std::move(init)));
    }
    return out;
}

std::vector<ConversationEvent> groupEvents(int count, int messages) {
    std::mt19937 random(7);
    std::vector<ConversationEvent> out;
    for (int i = 0; i < count; ++i) {
        ConversationEvent e;
        e.id = fmt::format("e{}", i);
        e.date = Date(600.0 * (random() % messages) + 1);
        e.kind = ConversationEvent::Kind::memberAdded;
        out.push_back(std::move(e));
    }
    return out;
}

std::unique_ptr<AppModel> makeModel(std::shared_ptr<Executor> background) {
    auto main = std::make_shared<ManualExecutor>();
    return std::make_unique<AppModel>(AppModel::Dependencies{
        std::make_shared<NullLibrary>(), main, std::move(background),
        std::make_shared<MemorySettingsStore>(), "/nonexistent/Redactions", [] { return Date(0); },
        [] {
            return std::string("UTC");
        }});
}

void BM_PublishConversationWithEvents(benchmark::State& state) {
    auto model = makeModel(std::make_shared<ManualExecutor>());
    const std::vector<Message> messages = conversation(200'000);
    const std::vector<ConversationEvent> events = groupEvents(5'000, 200'000);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Message> copy = messages;
        std::vector<ConversationEvent> eventCopy = events;
        state.ResumeTiming();
        model->placeEvents(std::move(eventCopy), copy);
        model->setMessages(std::move(copy));
        state.PauseTiming();
        model->setMessages({}); // the old list is freed outside the measurement
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PublishConversationWithEvents)->Unit(benchmark::kMillisecond);

// A redaction every hundredth message, as the sheet's count of redacted messages finds them.
std::unique_ptr<AppModel> modelWithRedactions(int count) {
    auto model = makeModel(std::make_shared<ManualExecutor>());
    model->setMessages(conversation(count));
    std::vector<Message> redacted;
    for (int i = 0; i < count; i += 100)
        redacted.push_back(model->messages()[static_cast<std::size_t>(i)]);
    model->redactText(redacted);
    return model;
}

void BM_ExportSheetCounts(benchmark::State& state) {
    auto model = modelWithRedactions(100'000);
    model->setContext(50);
    for (int i = 0; i < 100'000; i += 1'000)
        model->togglePick(model->messages()[static_cast<std::size_t>(i)].evidenceID());
    const bool whole = state.range(0) == 1;
    for (auto _ : state) {
        const auto rows = model->exportMessages(whole);
        benchmark::DoNotOptimize(rows.size());
        benchmark::DoNotOptimize(model->redactionsForExport(rows).size());
    }
    state.counters["rows"] = static_cast<double>(model->exportMessages(whole).size());
    state.counters["redacted"] =
        static_cast<double>(model->redactionsForExport(model->exportMessages(whole)).size());
    state.SetLabel(whole ? "whole conversation" : "excerpt of 100 picks");
}
BENCHMARK(BM_ExportSheetCounts)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TargetsOfSelectAll(benchmark::State& state) {
    auto model = modelWithRedactions(100'000);
    model->selectAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(model->targetMessages().size());
}
BENCHMARK(BM_TargetsOfSelectAll)->Unit(benchmark::kMillisecond);

void BM_SortDatesAlone(benchmark::State& state) {
    std::vector<Date> dates;
    for (int i = 0; i < 200'000; ++i)
        dates.push_back(Date(600.0 * i));
    std::mt19937 random(3);
    std::shuffle(dates.begin(), dates.end(), random);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Date> copy = dates;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortDatesAlone)->Unit(benchmark::kMillisecond);

const std::vector<std::string> tenWords = {"pickup", "traffic", "school", "texting", "receipt",
                                           "money",  "March",   "Friday", "forms",   "agreed"};

void BM_CountTenWordsOver100kMessages(benchmark::State& state) {
    const std::vector<Message> messages = conversation(100'000);
    for (auto _ : state) {
        auto counted = RedactionLogic::countTermHits(messages, {}, tenWords);
        benchmark::DoNotOptimize(counted);
    }
}
BENCHMARK(BM_CountTenWordsOver100kMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

// A long word list (a list of names pasted in) over a short conversation: the words are told
// apart and counted once each. One word in ten repeats an earlier one in capitals, as edited
// files do. Time should grow with the words, not with their square.
std::vector<std::string> manyWords(std::int64_t count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        out.push_back(i % 10 == 9 ? fmt::format("NAME{:05d}X", i - 9)
                                  : fmt::format("name{:05d}x", i));
    return out;
}

void BM_CountManyWordsOver50Messages(benchmark::State& state) {
    const std::vector<Message> messages = conversation(50);
    const std::vector<std::string> words = manyWords(state.range(0));
    for (auto _ : state) {
        auto counted = RedactionLogic::countTermHits(messages, {}, words);
        benchmark::DoNotOptimize(counted);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CountManyWordsOver50Messages)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A word edit while a long list is being counted: the time from the stop request of the newer
// list until the older count gives up (the count's 5 ms head start is not measured).
void BM_StopCountingManyWords(benchmark::State& state) {
    const std::vector<Message> messages = conversation(50);
    const std::vector<std::string> words = manyWords(state.range(0));
    for (auto _ : state) {
        std::stop_source stop;
        auto counting = std::async(std::launch::async, [&] {
            return RedactionLogic::countTermHits(messages, {}, words, stop.get_token());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto start = std::chrono::steady_clock::now();
        stop.request_stop();
        auto counted = counting.get();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(counted);
    }
}
BENCHMARK(BM_StopCountingManyWords)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The model's side of a count: the time the word edit holds the model's thread while the count
// itself runs on a worker. `counter main_ms` is the main-thread time per edit.
void BM_WordEditKeepsTheModelThreadFree(benchmark::State& state) {
    auto workers = std::make_shared<WorkerExecutor>(1);
    auto model = makeModel(workers);
    model->setMessages(conversation(100'000));
    double mainSeconds = 0;
    std::int64_t stillCounting = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const std::string& word : tenWords)
            benchmark::DoNotOptimize(model->redactWordEverywhere(word));
        mainSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stillCounting += model->termCounting() ? 1 : 0;
        state.PauseTiming();
        for (const std::string& word : tenWords)
            model->removeRedactionTerm(word);
        // Wait for the worker to drain before the next round.
        std::promise<void> drained;
        workers->post([&] { drained.set_value(); });
        drained.get_future().wait();
        state.ResumeTiming();
    }
    state.counters["main_ms"] = benchmark::Counter(1000.0 * mainSeconds / state.iterations());
    state.counters["returned_while_counting"] =
        benchmark::Counter(static_cast<double>(stillCounting) / state.iterations());
}
BENCHMARK(BM_WordEditKeepsTheModelThreadFree)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellumark

BENCHMARK_MAIN();
