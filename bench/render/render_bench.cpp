// Whole exhibit rendering against Pango alone on the same paragraphs; peak memory as a counter;
// a whole text-only export against its PDF step. Run one size per process (--benchmark_filter)
// to read its own peak; run under `taskset -c 0` for the one-core figure.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "core/export/export_driver.h"
#include "core/render/document_builder.h"

#include "bench/render/exhibit_runs.h"
#include "tests/core/render/image_fixtures.h"

namespace vellumark {
namespace {

using BenchMeasures::peakCounter;

// The message bodies repeat (240 different ones), as short messages do in a conversation; with
// `distinct` each body ends in its own number, so nothing a renderer keeps can be reused.
std::string messageText(int i, bool distinct) {
    // The last four entries are Arabic, Hebrew, Japanese and an emoji, so almost every body mixes
    // writing directions and scripts that one Latin font does not cover.
    static const char* words[] = {"meeting",
                                  "tomorrow",
                                  "about",
                                  "the",
                                  "contract",
                                  "we",
                                  "signed",
                                  "last",
                                  "week",
                                  "please",
                                  "bring",
                                  "copies",
                                  "\u0645\u0631\u062D\u0628\u0627",
                                  "\u05E9\u05DC\u05D5\u05DD",
                                  "\u4ECA\u65E5\u306F",
                                  "\U0001F600"};
    std::string text;
    // Gives 4 to 63 words: message 0 has 4, message 1 has 4 + 7919 % 60 = 63. The product must fit
    // an int, which holds up to i = 271181; the largest run here, 100000 messages, stays below
    // that.
    int count = 4 + (i * 7919) % 60;
    for (int w = 0; w < count; ++w) {
        // Modulo 16 the index equals w - i, so a body walks the table in order and its start moves
        // back by one with each message: message 1 starts at entry 15, then 0. Lengths repeat
        // every 60 messages and starts every 16, which makes the 240 bodies.
        text += words[(i * 31 + w * 17) % 16];
        text += ' ';
    }
    // The loop leaves a trailing space, so the number stands as a word of its own.
    if (distinct)
        text += std::to_string(i);
    return text;
}

// One generated conversation in two forms: the selection for the exhibit and export runs, and
// copies of the same bodies, in the same order, for the run with Pango alone.
struct Sample {
    ExportSelection selection;
    std::vector<std::string> texts;
};

// Builds the messages and spreads the images evenly over them. The folder must already exist when
// images are asked for, since they are written straight into it.
Sample conversation(int messageCount, int imageCount, const std::string& folder,
                    bool distinct = false) {
    Sample out;
    out.selection.conversation.title = "Benchmark conversation";
    // The distance between messages with an image: 1000 messages and 20 images give 50, so
    // messages 0, 50, up to 950 carry one. With more images than messages the quotient is 0 and is
    // raised to 1, as it is used as a divisor below. Zero means no images.
    int every = imageCount > 0 ? std::max(1, messageCount / imageCount) : 0;
    for (int i = 0; i < messageCount; ++i) {
        Message m = BenchMeasures::benchMessage(i, messageText(i, distinct));
        out.texts.push_back(m.text);
        // The first test keeps the modulo from dividing by zero. The last drops the surplus left
        // by rounding: 10 messages and 3 images give a distance of 3, and message 9 would
        // otherwise get a fourth image.
        if (every && i % every == 0 && i / every < imageCount) {
            std::string path = folder + "/image" + std::to_string(i / every) + ".jpg";
            // Image names depend only on their position, so a later run finds the files and skips
            // the encoding.
            if (!std::filesystem::exists(path))
                RenderTest::writeJpeg(path, 1600, 1200);
            Attachment a;
            a.id = "a" + std::to_string(i);
            a.filename = "image.jpg";
            a.mimeType = "image/jpeg";
            a.localURL = std::filesystem::path(path);
            m.attachments.push_back(a);
        }
        out.selection.messages.push_back(std::move(m));
    }
    return out;
}

// The path is the same for every run, which lets the images be reused; creating a folder that
// already exists is no error.
std::string benchFolder() {
    auto folder = std::filesystem::temp_directory_path() / "vellumark-render-bench";
    std::filesystem::create_directories(folder);
    return folder.string();
}

// The first argument is the number of messages, the second the number of images. The sample is
// built before the measuring call, and the page counter is set only when that call gives a result.
void renderExhibit(benchmark::State& state, bool distinct) {
    std::string folder = benchFolder();
    Sample c = conversation(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                            folder, distinct);
    if (auto result = BenchMeasures::renderExhibits(state, c.selection, folder + "/exhibit.pdf"))
        state.counters["pages"] = static_cast<double>(result->pageCount);
}
void BM_RenderExhibit(benchmark::State& state) {
    renderExhibit(state, false);
}
BENCHMARK(BM_RenderExhibit)
    ->Args({1000, 20})
    ->Args({10000, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
void BM_DistinctTextsRenderExhibit(benchmark::State& state) {
    renderExhibit(state, true);
}
BENCHMARK(BM_DistinctTextsRenderExhibit)
    ->Args({10000, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The PDF engine, timed: the export's own PDF step inside the whole run.
class TimedPdfEngine : public ExhibitRenderEngine {
public:
    // Adds up over all calls until the reader divides it by the iterations; mutable because render
    // is const in the interface.
    mutable double seconds = 0;
    Expected<RenderResult, ExhibitRenderError>
    render(const ExhibitPDFRenderer& renderer, const ExportSelection& selection,
           const std::vector<SourceInfo>& sources, const ExhibitOptions& options,
           const std::vector<Redaction>& redactions, const RenderAttachments& attachments,
           const std::filesystem::path& pdf,
           const std::function<void(double)>& progress) const override {
        const auto start = std::chrono::steady_clock::now();
        // Passes everything on unchanged to the ordinary engine, so the output is the same and
        // only the clock readings are added.
        auto result = ExhibitPdfEngine().render(renderer, selection, sources, options, redactions,
                                                attachments, pdf, progress);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
};

// A whole export of a conversation without attachments (PDF, workbook, text copy, checksums)
// against its PDF step alone, inside the same run: `pdf_step_s` and `whole_over_pdf`.
void BM_TextOnlyExport(benchmark::State& state) {
    const std::string folder = benchFolder();
    Sample c = conversation(static_cast<int>(state.range(0)), 0, folder);
    Conversation chat;
    chat.id = "c1";
    chat.title = c.selection.conversation.title;
    chat.participants = {Participant{"+15551234567", "Anna", false},
                         Participant{"me", std::nullopt, true}};
    // Must be read before the messages are moved out of the selection below, or the count would be
    // taken from a moved-from vector.
    chat.messageCount = static_cast<std::int64_t>(c.selection.messages.size());
    MergedMessages merged;
    merged.messages = std::move(c.selection.messages);
    ExportRequest request;
    request.conversationID = chat.id;
    request.options.batesPrefix = "B";
    request.includeTextAppendix = true;
    ExportEnvironment environment;
    environment.cancellation = std::make_shared<ExportCancellation>();
    environment.version = VellumarkVersion{"1.0", "1"};
    TimedPdfEngine engine;
    double whole = 0;
    std::int64_t pages = 0;
    for (auto _ : state) {
        // Removing the previous export and making an empty folder stay outside the benchmark's
        // time, and each iteration starts from the same empty destination.
        state.PauseTiming();
        const auto out = std::filesystem::path(folder) / "export";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        request.destinationFolder = out;
        state.ResumeTiming();
        // A clock of its own around the export call, of the same kind as the engine's, so that the
        // two sums can be divided by each other.
        const auto start = std::chrono::steady_clock::now();
        auto summary = exportConversation(
            request, chat, merged, {}, {}, Date::fromUnixSeconds(1800000000), environment,
            [](double, const std::string&) {}, engine);
        whole += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!summary) {
            state.SkipWithError(description(summary.error()).c_str());
            return;
        }
        pages = summary->pageCount;
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["pdf_step_s"] = engine.seconds / static_cast<double>(state.iterations());
    // If the export takes 12 s and its PDF step 8 s, this is 1.5. Zero stands for an engine that
    // recorded no time.
    state.counters["whole_over_pdf"] = engine.seconds > 0 ? whole / engine.seconds : 0;
    peakCounter(state);
}
BENCHMARK(BM_TextOnlyExport)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same paragraphs laid out by Pango alone at the same width: the floor for any renderer.
void pangoLayoutAlone(benchmark::State& state, bool distinct) {
    Sample c = conversation(static_cast<int>(state.range(0)), 0, benchFolder(), distinct);
    // A font map of its own instead of Pango's shared default one, so it starts without fonts
    // loaded through another map. The map, context and font description are owned here and
    // released after the loop.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans 10.5");
    // For a content width of 500 this gives 360 - 16 = 344. Pango wants it in its own units, so it
    // is multiplied by PANGO_SCALE (1024) below: 352256.
    const double width =
        std::round(0.72 * exhibitGeometry(ExhibitPageSize::usLetter).contentWidth()) - 16;
    for (auto _ : state) {
        int lines = 0;
        for (const std::string& text : c.texts) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            // Pango lays text out lazily; asking for the line count forces the breaking and
            // shaping. Without it the loop would time little more than setting properties.
            lines += pango_layout_get_line_count(layout);
            g_object_unref(layout);
        }
        benchmark::DoNotOptimize(lines);
    }
    pango_font_description_free(font);
    g_object_unref(context);
    g_object_unref(map);
}
void BM_PangoLayoutAlone(benchmark::State& state) {
    pangoLayoutAlone(state, false);
}
BENCHMARK(BM_PangoLayoutAlone)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
// The numbered bodies keep a repeated paragraph from coming up, the counterpart of the distinct
// exhibit run.
void BM_DistinctTextsPangoLayoutAlone(benchmark::State& state) {
    pangoLayoutAlone(state, true);
}
BENCHMARK(BM_DistinctTextsPangoLayoutAlone)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace vellumark

BENCHMARK_MAIN();
