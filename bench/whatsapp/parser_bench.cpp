// Analysis plus parse of generated chat exports: 1,000,000 messages in three locales (about 80 MB
// in all), with multi-line bodies, attachment markers and system lines. Reports the throughput, the
// process's peak resident memory and the pass's own peak (file included) against the file size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include "core/whatsapp/whatsapp_export_parser.h"

namespace {

using namespace vellumark::WhatsApp;

constexpr int kMessagesPerLocale = 333'334;

enum class Locale { englishUS, germanIOS, korean };

struct Clock {
    int year = 2019, month = 1, day = 1, hour = 8, minute = 0, second = 0;
    void advance(int seconds) {
        second += seconds;
        minute += second / 60;
        second %= 60;
        hour += minute / 60;
        minute %= 60;
        day += hour / 24;
        hour %= 24;
        if (day > 28) {
            day = 1;
            ++month;
        }
        if (month > 12) {
            month = 1;
            ++year;
        }
    }
};

const char* const kTexts[] = {
    "ok see you there",
    "Did you get the documents I sent yesterday? I need them signed by Friday.",
    "haha yes \U0001F602",
    "Können wir das Treffen auf Donnerstag verschieben? Mir passt Mittwoch nicht.",
    "오늘 저녁에 시간 있어요? 같이 밥 먹어요",
    "I'll call you later",
    "The invoice is attached, please check the amounts before paying.",
    "Ja, das passt. Bis später!",
};
const char* const kNames[] = {"Anna Schmidt", "Ben", "Chris Lee", "Dana", "민지"};

std::string twoDigits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string header(Locale locale, const Clock& c) {
    char buffer[96];
    switch (locale) {
    case Locale::englishUS: {
        int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
        std::snprintf(buffer, sizeof buffer, "%d/%d/%02d, %d:%02d\u202F%s - ", c.month, c.day,
                      c.year % 100, h12, c.minute, c.hour < 12 ? "AM" : "PM");
        break;
    }
    case Locale::germanIOS:
        std::snprintf(buffer, sizeof buffer, "[%02d.%02d.%02d, %02d:%02d:%02d] ", c.day, c.month,
                      c.year % 100, c.hour, c.minute, c.second);
        break;
    case Locale::korean: {
        int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
        std::snprintf(buffer, sizeof buffer, "%d. %d. %d. %s %d:%02d - ", c.year, c.month, c.day,
                      c.hour < 12 ? "\uC624\uC804" : "\uC624\uD6C4", h12, c.minute);
        break;
    }
    }
    return buffer;
}

std::string generate(Locale locale, int messages) {
    std::string out;
    out.reserve(static_cast<std::size_t>(messages) * 84);
    Clock clock;
    for (int i = 0; i < messages; ++i) {
        clock.advance(17 + (i * 7919) % 240);
        out += header(locale, clock);
        const char* name = kNames[i % 5];
        int kind = i % 23;
        if (kind == 0) {
            out += locale == Locale::germanIOS ? "\u200EBen hat Dana hinzugef\u00FCgt"
                                               : "Ben added Dana";
        } else if (kind == 5) {
            out += name;
            if (locale == Locale::germanIOS)
                out += ": <Anhang: 000" + std::to_string(i) + "-PHOTO-2024-01-01.jpg>";
            else
                out += ": IMG-2024" + twoDigits(clock.month) + "-WA" + std::to_string(i) +
                       ".jpg (file attached)";
        } else if (kind == 9) {
            out += name;
            out += locale == Locale::germanIOS ? ": \u200EBild weggelassen" : ": <Media omitted>";
        } else if (kind == 13) {
            out += name;
            out += ": First line of a longer message\nsecond line with more detail\nand a third "
                   "line to finish";
        } else {
            out += name;
            out += ": ";
            out += kTexts[(i / 3) % 8];
        }
        out += '\n';
    }
    return out;
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long statusKilobytes(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// Starts a new peak: freed memory goes back to the system and the high-water mark is set to
// what the process holds now. Gives that resident size, or -1 when the mark cannot be reset.
long restartPeak() {
    malloc_trim(0);
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear)
        return -1;
    const bool reset = std::fputs("5", clear) >= 0;
    std::fclose(clear);
    return reset ? statusKilobytes("VmRSS") : -1;
}

long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void analyzeAndParse(benchmark::State& state, Locale locale) {
    // VELLUMARK_BENCH_MESSAGES shrinks the export for a quick look.
    int messages = kMessagesPerLocale;
    if (const char* override = std::getenv("VELLUMARK_BENCH_MESSAGES"))
        messages = std::max(1, std::atoi(override));
    std::size_t fileBytes = 0;
    WhatsAppParseOptions options;
    options.timeZone = "Europe/Berlin";
    options.dateOrder = locale == Locale::englishUS ? WhatsAppDateOrder::monthDayYear
                        : locale == Locale::korean  ? WhatsAppDateOrder::yearMonthDay
                                                    : WhatsAppDateOrder::dayMonthYear;
    long passPeakKilobytes = 0;
    for (auto _ : state) {
        // The file is handed over as a reader of the export would hand it over, so that only one
        // copy of it is ever in memory.
        state.PauseTiming();
        const long before = restartPeak();
        std::string file = generate(locale, messages);
        fileBytes = file.size();
        state.ResumeTiming();
        auto raw = WhatsAppExportParser::analyze(std::move(file));
        if (!raw) {
            state.SkipWithError("analysis failed");
            break;
        }
        // The raw chat is not needed after the parse, so its header lists go back early.
        auto chat = WhatsAppExportParser::parse(std::move(*raw), options, {});
        if (!chat) {
            state.SkipWithError(description(chat.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(chat->items.data());
        state.counters["messages"] = static_cast<double>(chat->items.size());
        // The pass's own peak: the file it was given and everything it made, over what the
        // process held before the file was made.
        if (before >= 0)
            passPeakKilobytes = std::max(passPeakKilobytes, statusKilobytes("VmHWM") - before);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileBytes));
    state.counters["fileMB"] = static_cast<double>(fileBytes) / 1e6;
    state.counters["peakRSS_MB"] = static_cast<double>(peakResidentKilobytes()) / 1e3;
    state.counters["peakRSS_per_fileByte"] =
        static_cast<double>(peakResidentKilobytes()) * 1e3 / static_cast<double>(fileBytes);
    state.counters["passPeak_MB"] = static_cast<double>(passPeakKilobytes) / 1e3;
    state.counters["passPeak_per_fileByte"] =
        static_cast<double>(passPeakKilobytes) * 1e3 / static_cast<double>(fileBytes);
}

void BM_EnglishUS(benchmark::State& state) {
    analyzeAndParse(state, Locale::englishUS);
}
void BM_GermanIOS(benchmark::State& state) {
    analyzeAndParse(state, Locale::germanIOS);
}
void BM_Korean(benchmark::State& state) {
    analyzeAndParse(state, Locale::korean);
}

// Every message's text holds a second colon after a part that differs from message to message:
// the sender questions must stay linear in the number of messages.
void BM_ColonSecondParts(benchmark::State& state) {
    const auto messages = static_cast<int>(state.range(0));
    std::string file;
    for (int i = 0; i < messages; ++i) {
        file += "15/01/2024, 10:" + twoDigits(i % 60) + " - Ann: Part " + std::to_string(i) +
                ": text\n";
    }
    for (auto _ : state) {
        auto raw = WhatsAppExportParser::analyze(std::string_view(file));
        if (!raw) {
            state.SkipWithError("analysis failed");
            break;
        }
        benchmark::DoNotOptimize(raw->analysis.colonNameQuestions.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

BENCHMARK(BM_ColonSecondParts)->Arg(160'000)->Arg(320'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishUS)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GermanIOS)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Korean)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// VELLUMARK_BENCH_KEEP_PAGES=1 keeps freed memory in the process, so that the iterations after the
// first measure the parser's own work rather than the system's cost of handing out fresh pages.
int main(int argc, char** argv) {
    if (std::getenv("VELLUMARK_BENCH_KEEP_PAGES")) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
