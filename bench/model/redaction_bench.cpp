// Recounting redaction words over a loaded conversation: the timeline does this after every
// change of the word list, one word at a time, so the fold and search of every message text
// must stay cheap. 100,000 generated messages of about 120 characters, half of them with
// accented words, against 20 words.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/model/message.h"
#include "core/model/redaction_locator.h"
#include "core/model/redaction_matcher.h"

namespace {

using namespace vellumark;

const std::vector<std::string> plainWords = {
    "meeting", "tomorrow", "coffee", "station", "running", "late",   "traffic", "window",
    "dinner",  "please",   "call",   "when",    "you",     "can",    "the",     "and",
    "bridge",  "sorry",    "thanks", "tonight", "weekend", "office", "parking", "ticket"};
const std::vector<std::string> accentedWords = {
    "café",    "crème",  "résumé",   "déjà",    "naïve",  "señor",  "mañana", "über",
    "Straße",  "Zoë",    "Ångström", "façade",  "Hélène", "Jürgen", "São",    "Łódź",
    "Øresund", "garçon", "piñata",   "smörgås", "Việt",   "Nguyễn", "été",    "à"};

// Half the words are in the texts; half are not, as when the user redacts a name that occurs
// in a few messages only.
const std::vector<std::string> redactionWords = {
    "coffee", "Station", "résumé", "CAFE",     "mañana",  "Helene",        "juergen",
    "Zoe",    "bridge",  "nguyen", "password", "Annabel", "555-0123",      "Øresund",
    "ticket", "weekend", "Łódź",   "secret",   "garcon",  "Ｔｏｎｉｇｈｔ"};

std::vector<Message> generatedMessages() {
    std::mt19937 random(1216);
    std::vector<Message> messages;
    messages.reserve(100'000);
    for (int n = 0; n < 100'000; ++n) {
        bool accented = n % 2 == 1;
        std::string text;
        while (text.size() < 120) {
            bool pickAccented = accented && random() % 4 == 0;
            const auto& words = pickAccented ? accentedWords : plainWords;
            if (!text.empty())
                text += random() % 8 == 0 ? ", " : " ";
            text += words[random() % words.size()];
        }
        Message::Init init;
        init.id = std::to_string(n);
        init.text = std::move(text);
        messages.emplace_back(std::move(init));
    }
    return messages;
}

const std::vector<Message>& messages() {
    static const std::vector<Message> generated = generatedMessages();
    return generated;
}

// What the timeline does: the hits of each word on its own in every message, then the ranges of
// all words together in the message's text.
void recountWordByWord(benchmark::State& state) {
    const auto& all = messages();
    std::vector<RedactionMatcher> single;
    for (const std::string& word : redactionWords)
        single.emplace_back(std::vector<std::string>{word});
    RedactionMatcher together(redactionWords);
    for (auto _ : state) {
        std::size_t hits = 0;
        std::size_t redacted = 0;
        for (const Message& message : all) {
            for (const RedactionMatcher& matcher : single)
                hits += RedactionLocator::hitCounts(matcher, message).text;
            redacted += together.ranges(message.shownText()).empty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(redacted);
        state.counters["hits"] = static_cast<double>(hits);
        state.counters["messagesRedacted"] = static_cast<double>(redacted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(recountWordByWord)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same word-by-word count, building each word's matcher for every message.
void recountBuildingMatchers(benchmark::State& state) {
    const auto& all = messages();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const Message& message : all) {
            for (const std::string& word : redactionWords)
                hits += RedactionLocator::hitCounts({word}, message).text;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(recountBuildingMatchers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// All 20 words in one matcher over every message text.
void rangesOfAllWords(benchmark::State& state) {
    const auto& all = messages();
    RedactionMatcher together(redactionWords);
    for (auto _ : state) {
        std::size_t ranges = 0;
        for (const Message& message : all)
            ranges += together.ranges(message.text).size();
        benchmark::DoNotOptimize(ranges);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(rangesOfAllWords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Folding alone, ASCII and accented.
void foldMessageText(benchmark::State& state) {
    const Message& message = messages()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(RedactionMatcher::fold(message.text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.text.size()));
}
BENCHMARK(foldMessageText)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
