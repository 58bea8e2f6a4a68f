// Whole exhibit rendering against Pango alone on the same paragraphs; peak memory as a counter.
// Run one size per process (--benchmark_filter) to read its own peak; run under `taskset -c 0`
// for the one-core figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <pango/pangocairo.h>
#include <sys/resource.h>

#include "core/render/exhibit_renderer.h"

namespace vellumark {
namespace {

std::string messageText(int i) {
    static const char* words[] = {"meeting", "tomorrow", "about", "the", "contract", "we", "signed", "last",
                                  "week", "please", "bring", "copies", "\u0645\u0631\u062D\u0628\u0627",
                                  "\u05E9\u05DC\u05D5\u05DD", "\u4ECA\u65E5\u306F", "\U0001F600"};
    std::string text;
    int count = 4 + (i * 7919) % 60;
    for (int w = 0; w < count; ++w) {
        text += words[(i * 31 + w * 17) % 16];
        text += ' ';
    }
    return text;
}

void writeJpeg(const std::string& path, int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x)
            row[3 * x] = static_cast<unsigned char>(x ^ info.next_scanline), row[3 * x + 1] = 90, row[3 * x + 2] = 160;
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

class BenchContent : public ExhibitContent {
public:
    BenchContent(int messageCount, int imageCount, std::string folder) : folder_(std::move(folder)) {
        for (int i = 0; i < messageCount; ++i)
            texts_.push_back(messageText(i));
        for (int i = 0; i < imageCount; ++i) {
            std::string path = folder_ + "/image" + std::to_string(i) + ".jpg";
            if (!std::filesystem::exists(path))
                writeJpeg(path, 1600, 1200);
            images_.push_back(path);
        }
    }
    const std::vector<std::string>& texts() const { return texts_; }

    LayoutTape& tape() override { return tape_; }
    std::vector<Row> coverRows() override { return {}; }
    bool messagesSection(const std::function<void(double)>&, const RowSink& sink) override {
        const double width = geometry_.contentWidth() * 0.7 - 16;
        std::size_t every = images_.empty() ? 0 : texts_.size() / images_.size();
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            auto text = std::make_shared<AttributedText>(attributedText(texts_[i], fonts_.body, Palette::text));
            std::vector<Row> rows;
            for (const LaidLine& line : tape_.layout(text, BreakMode::word, width)) {
                Row row;
                row.height = std::ceil(line.ascent + line.descent + 2);
                row.ops.emplace_back(TextOp{line.text, {LineSpec{line.location, line.length, geometry_.marginX + 8,
                                                                 line.ascent + 1, 0, row.height}}});
                row.bubble = Bubble{static_cast<std::int64_t>(i), geometry_.marginX, width + 16, Palette::incomingBubble, nullptr};
                rows.push_back(std::move(row));
            }
            if (every && i % every == 0 && i / every < images_.size()) {
                Row image;
                image.height = 160;
                image.ops.emplace_back(ImageOp{images_[i / every], Rect{geometry_.marginX + 8, 0, 200, 150}, "a"});
                rows.push_back(std::move(image));
            }
            rows.push_back(spacerRow(12));
            if (!sink(std::move(rows)))
                return false;
        }
        return true;
    }
    bool hasCalls() const override { return false; }
    std::vector<Row> callsRows() override { return {}; }
    Section verificationSection(std::int64_t total) override {
        Section section;
        auto text = std::make_shared<AttributedText>("Pages: " + std::to_string(total), fonts_.heading, Palette::text);
        for (const LaidLine& line : tape_.layout(text, BreakMode::word, 400)) {
            Row row;
            row.height = 20;
            row.ops.emplace_back(TextOp{line.text, {LineSpec{line.location, line.length, 54, 15, 0, 20}}});
            section.rows.push_back(std::move(row));
        }
        return section;
    }
    std::map<std::int64_t, std::string> monthStarts() const override { return {}; }
    std::optional<std::string> anchorKey(std::int64_t) const override { return std::nullopt; }
    bool isExcerpt() const override { return false; }
    std::string headerTitle() const override { return "Benchmark"; }
    DocumentInfo documentInfo() const override { return DocumentInfo{"Benchmark", "Vellumark", "Messages", {}, {}}; }
    std::set<std::string> missingAttachmentIDs() const override { return {}; }
    Fonts fonts() const override { return fonts_; }

private:
    std::string folder_;
    PageGeometry geometry_ = exhibitGeometry(ExhibitPageSize::usLetter);
    Fonts fonts_ = Fonts::make();
    LayoutTape tape_;
    std::vector<std::string> texts_;
    std::vector<std::string> images_;
};

std::string benchFolder() {
    auto folder = std::filesystem::temp_directory_path() / "vellumark-render-bench";
    std::filesystem::create_directories(folder);
    return folder.string();
}

void peakCounter(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RenderExhibit(benchmark::State& state) {
    BenchContent content(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), benchFolder());
    std::string out = benchFolder() + "/exhibit.pdf";
    std::int64_t pages = 0;
    for (auto _ : state) {
        auto result = renderExhibit(content, RenderRun{}, out);
        if (!result) {
            state.SkipWithError(description(result.error()).c_str());
            return;
        }
        pages = result->pageCount;
    }
    state.counters["pages"] = static_cast<double>(pages);
    peakCounter(state);
}
BENCHMARK(BM_RenderExhibit)->Args({1000, 20})->Args({10000, 200})->Unit(benchmark::kMillisecond)->Iterations(1);

// The same paragraphs laid out by Pango alone at the same width: the floor for any renderer.
void BM_PangoLayoutAlone(benchmark::State& state) {
    BenchContent content(static_cast<int>(state.range(0)), 0, benchFolder());
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans 10.5");
    const double width = exhibitGeometry(ExhibitPageSize::usLetter).contentWidth() * 0.7 - 16;
    for (auto _ : state) {
        int lines = 0;
        for (const std::string& text : content.texts()) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            lines += pango_layout_get_line_count(layout);
            g_object_unref(layout);
        }
        benchmark::DoNotOptimize(lines);
    }
    pango_font_description_free(font);
    g_object_unref(context);
    g_object_unref(map);
}
BENCHMARK(BM_PangoLayoutAlone)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace vellumark

BENCHMARK_MAIN();
