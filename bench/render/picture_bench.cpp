// What pictures cost to decode for the exhibit: each crafted file of a few hundred bytes that
// declares a picture near the pixel budget, the small files whose boxes would cost gigabytes or
// minutes, a 48-Mpx AV1 photo, a 300 MB PNG of noise, a 48-Mpx photo, an export of twenty crafted
// files on every core, one of the crafted files the budget lets through at their largest, and a
// conversation of ordinary HEIC photos, and the size the layout asks of a 300 MB HEIC photo; peak
// memory of the whole process and CPU of all its threads as counters. Run one benchmark per process
// (--benchmark_filter) to read its own peak. BM_PhotoLook compares 12-Mpx and 48-Mpx photos with
// libheif's own decode of the whole picture averaged down, pixel by pixel. The files are written by
// a child process first, so their making is no part of any peak.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "core/export/export_driver.h"
#include "core/render/document_builder.h"
#include "core/render/page_image.h"

#include "bench/render/exhibit_runs.h"
#include "tests/core/render/hevc_clip.h"
#include "tests/core/render/image_fixtures.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using BenchMeasures::peakCounter;
using BenchMeasures::processCpuSeconds;

fs::path benchFolder() {
    auto folder = fs::temp_directory_path() / "vellumark-picture-bench";
    fs::create_directories(folder);
    return folder;
}

// A PNG written a row at a time, so that writing it holds one row: transparent pixels, or noise,
// which deflate cannot make smaller.
void writeLargePng(const fs::path& path, unsigned width, unsigned height, bool noise) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, noise ? 1 : 6);
    png_set_IHDR(png, info, width, height, 8, noise ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * (noise ? 3 : 4), 0);
    std::uint32_t state = 2463534242u;
    for (unsigned y = 0; y < height; ++y) {
        for (png_byte& channel : row) {
            if (!noise)
                break;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            channel = static_cast<png_byte>(state >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

using RenderTest::field;

// 3,000 items of 65,535 extents whose fields take no bytes: 18 KB.
std::string noByteExtents() {
    std::string body = field(0, 2) + field(3000, 2);
    for (int item = 1; item <= 3000; ++item)
        body += field(static_cast<std::uint64_t>(item), 2) + field(0, 2) + field(65535, 2);
    return RenderTest::oneItemWith("grid", RenderTest::fullBox("iloc", 0, 0, body));
}

// One grid item of 65,535 extents, each an offset of 0 and no length (so to the end of the
// file), in a file of 40 KB more.
std::string extentsToTheEnd() {
    std::string body = field(0x4000, 2) + field(1, 2) + field(1, 2) + field(0, 2) + field(65535, 2);
    body += std::string(4 * 65535, '\0');
    return RenderTest::oneItemWith("grid", RenderTest::fullBox("iloc", 0, 0, body)) +
           RenderTest::box("free", std::string(40000, '\0'));
}

struct Crafted {
    const char* name;
    // Writes the file; false when this libheif cannot.
    bool (*write)(const fs::path&);
};

std::string seed() {
    return RenderTest::heicOf(RenderTest::solid(64, 48, {30, 200, 40}));
}

bool writeBytes(const fs::path& path, const std::string& bytes) {
    return !bytes.empty() && RenderTest::writeFile(path.string(), bytes);
}

const Crafted crafted[] = {
    {"grid_one_tile_120Mpx.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::gridHeic({64, 48, 1, 1, 10954, 10954, 10954, 10954}));
     }},
    {"single_120Mpx_420.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::withCodedPicture(seed(), 10944, 10944, 1, 8));
     }},
    {"grid_21x21_tiles.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::gridHeic({512, 512, 21, 21, 10752, 10752, 10752, 10752}));
     }},
    {"single_120Mpx_444_10bit.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::withCodedPicture(seed(), 10944, 10944, 3, 10));
     }},
    {"clear_120Mpx.png",
     [](const fs::path& p) {
         writeLargePng(p, 10954, 10954, false);
         return true;
     }},
    {"photo_48Mpx_420_10bit.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::gridHeicOf(RenderTest::photo(8064, 6048), 512, 512,
                                                     RenderTest::HeicCoding{10, "420"}));
     }},
    {"single_48Mpx_420_10bit.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::withCodedPicture(seed(), 8064, 6048, 1, 10));
     }},
    {"photo_12Mpx.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::gridHeicOf(RenderTest::photo(4032, 3024), 512, 512));
     }},
    {"photo_single_12Mpx.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::heicOf(RenderTest::photo(4096, 3072)));
     }},
    // At the limits the budget still lets through: the most pixels, and the most bytes a pixel.
    {"single_120Mpx_mono.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::withCodedPicture(seed(), 10944, 10944, 0, 8));
     }},
    {"single_89Mpx_444.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::withCodedPicture(seed(), 9440, 9440, 3, 8));
     }},
    {"progressive_89Mpx.jpg",
     [](const fs::path& p) {
         RenderTest::writeJpeg(p.string(), 9440, 9440, 0, true);
         return true;
     }},
    // Small files whose boxes would cost gigabytes or minutes: a coded item of 17 pictures that
    // may reorder 15, extents of no bytes, extents that each run to the end of the file, a grid
    // made of the grid below it four times over, 12 and 16 deep.
    {"clip_17_pictures_4096.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::multiFrameHeic(4096, 4096, 17, 15));
     }},
    {"extents_of_no_bytes.heic",
     [](const fs::path& p) {
         return writeBytes(p, noByteExtents());
     }},
    {"extents_to_the_end.heic",
     [](const fs::path& p) {
         return writeBytes(p, extentsToTheEnd());
     }},
    {"derived_chain_12.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::derivedChain(12, 4));
     }},
    {"derived_chain_16.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::derivedChain(16, 4));
     }},
    // What decoding holds beside its planes: a 48-Mpx AV1 photo, and a PNG of noise as large as
    // its 100 million pixels (300 MB).
    {"av1_48Mpx.avif",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::heicOf(RenderTest::photo(8000, 6000),
                                                 RenderTest::HeicCoding{8, "420", -1, true, true}));
     }},
    {"noise_100Mpx.png",
     [](const fs::path& p) {
         writeLargePng(p, 10000, 10000, true);
         return true;
     }},
    // The last picture of a clip alone, which refers to 8 pictures the item does not hold.
    {"predicted_picture_4096.heic",
     [](const fs::path& p) {
         return writeBytes(p, RenderTest::multiFrameHeic(4096, 4096, 17, 15, 16));
     }},
};

// The file, written by a child process when missing; none when it cannot be written.
std::optional<fs::path> fixture(const Crafted& c) {
    const fs::path file = benchFolder() / c.name;
    if (!fs::exists(file) && !BenchMeasures::inChildProcess([&] { return c.write(file); }))
        return std::nullopt;
    return file;
}

// The folder of all the files; none when one cannot be written.
std::optional<fs::path> fixtures() {
    for (const Crafted& c : crafted)
        if (!fixture(c))
            return std::nullopt;
    return benchFolder();
}

// A 12-Mpx photo grown to 300 MB by media data it does not use, its meta box before the media
// data or after it.
std::optional<fs::path> largePhoto(bool metaLast) {
    auto photo12 = fixture(crafted[7]);
    if (!photo12)
        return std::nullopt;
    const fs::path file =
        benchFolder() / (metaLast ? "photo_300MB_meta_last.heic" : "photo_300MB.heic");
    if (!fs::exists(file) && !BenchMeasures::inChildProcess([&] {
            std::ifstream in(*photo12, std::ios::binary);
            const std::string photo((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            return writeBytes(file, RenderTest::relaid(photo, {300u << 20, 0, metaLast}));
        }))
        return std::nullopt;
    return file;
}

// The size the layout asks of the 300 MB photo, for each of the picture's boxes on the page: the
// time of one ask, and the peak memory of the process (run one case per process to read its own).
void BM_LargeHeicSize(benchmark::State& state) {
    const bool metaLast = state.range(0) == 1;
    auto file = largePhoto(metaLast);
    if (!file) {
        state.SkipWithError("no HEVC encoder to make the file");
        return;
    }
    state.SetLabel(file->filename().string());
    std::optional<PixelSize> size;
    for (auto _ : state)
        size = PageImages::pixelSize(file->string());
    state.counters["bytes"] = static_cast<double>(fs::file_size(*file));
    state.counters["width"] = size ? static_cast<double>(size->width) : 0;
    peakCounter(state);
}
BENCHMARK(BM_LargeHeicSize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The exhibit's decode of one crafted file at the size a page column prints it.
void BM_CraftedPicture(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    const Crafted& c = crafted[state.range(0)];
    state.SetLabel(c.name);
    const double cpuBefore = processCpuSeconds();
    bool decoded = false;
    PageImages::DecodeReport report;
    for (auto _ : state)
        decoded = PageImages::load((*folder / c.name).string(), 800, {}, &report).has_value();
    state.counters["bytes"] = static_cast<double>(fs::file_size(*folder / c.name));
    state.counters["charged_MiB"] = static_cast<double>(report.charged) / (1024.0 * 1024.0);
    state.counters["picture"] = decoded ? 1 : 0;
    state.counters["all_threads_cpu_s"] = processCpuSeconds() - cpuBefore;
    peakCounter(state);
}
BENCHMARK(BM_CraftedPicture)
    ->DenseRange(0, static_cast<int>(std::size(crafted)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// An ordinary 1600x1200 photo, JPEG or PNG, as a page column prints it: the cost of one decode.
void BM_OrdinaryPicture(benchmark::State& state) {
    const fs::path folder = benchFolder();
    const bool png = state.range(0) == 1;
    const fs::path file = folder / (png ? "ordinary.png" : "ordinary.jpg");
    if (!fs::exists(file)) {
        if (png)
            RenderTest::writePng(file.string(), RenderTest::photo(1600, 1200), {});
        else
            RenderTest::writeJpeg(file.string(), 1600, 1200);
    }
    state.SetLabel(file.filename().string());
    for (auto _ : state)
        benchmark::DoNotOptimize(PageImages::load(file.string(), 500));
}
BENCHMARK(BM_OrdinaryPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A conversation whose attachments are the files, each attachment a copy of its own.
ExportSelection conversationOf(const std::vector<fs::path>& files, int messages) {
    ExportSelection selection;
    selection.conversation.title = "Pictures";
    const int every = std::max<int>(1, messages / std::max<int>(1, static_cast<int>(files.size())));
    for (int i = 0; i < messages; ++i) {
        Message m = BenchMeasures::benchMessage(i, "Message " + std::to_string(i));
        const auto k = static_cast<std::size_t>(i / every);
        if (i % every == 0 && k < files.size()) {
            Attachment a;
            a.id = "a" + std::to_string(i);
            a.filename = files[k].filename().string();
            a.mimeType = "image/heic";
            a.localURL = files[k];
            m.attachments.push_back(a);
        }
        selection.messages.push_back(std::move(m));
    }
    return selection;
}

// Copies of a file, one per attachment, as an export holds them.
std::vector<fs::path> copies(const fs::path& file, int count, const std::string& stem) {
    std::vector<fs::path> out;
    for (int k = 0; k < count; ++k) {
        fs::path copy = file.parent_path() / (stem + std::to_string(k) + file.extension().string());
        if (!fs::exists(copy))
            fs::copy_file(file, copy);
        out.push_back(copy);
    }
    return out;
}

void renderConversation(benchmark::State& state, const ExportSelection& selection) {
    if (auto result = BenchMeasures::renderExhibits(state, selection,
                                                    (benchFolder() / "exhibit.pdf").string()))
        state.counters["pictures"] = static_cast<double>(result->embeddedImageCount);
}

// Twelve of the one-tile 120-Mpx grids and eight of the 4:4:4 10-bit pictures in one exhibit,
// drawn on every core.
void BM_CraftedExport(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    std::vector<fs::path> files = copies(*folder / crafted[0].name, 12, "grid_copy_");
    for (const fs::path& f : copies(*folder / crafted[3].name, 8, "deep_copy_"))
        files.push_back(f);
    renderConversation(state, conversationOf(files, 200));
}
BENCHMARK(BM_CraftedExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// Four each of the crafted files the budget lets through at their largest, in one exhibit drawn
// on every core: what the decodes in flight and what they leave behind on the workers cost.
void BM_AcceptedCraftedExport(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    std::vector<fs::path> files;
    for (int k : {1, 6, 9, 10, 11})
        for (const fs::path& f :
             copies(*folder / crafted[k].name, 4, "accepted_" + std::to_string(k) + "_"))
            files.push_back(f);
    renderConversation(state, conversationOf(files, 200));
}
BENCHMARK(BM_AcceptedCraftedExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// Eight of the 300 MB PNGs of noise, or eight of the 48-Mpx AV1 photos, in one exhibit drawn on
// every core (each attachment a link to the one file, so that no disk holds eight).
void BM_LargeFilesExport(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no encoder to make the files");
        return;
    }
    const fs::path file = *folder / (state.range(0) == 0 ? "noise_100Mpx.png" : "av1_48Mpx.avif");
    state.SetLabel(file.filename().string());
    std::vector<fs::path> files;
    for (int k = 0; k < 8; ++k) {
        fs::path link = *folder / ("large_" + std::to_string(k) + "_" + file.filename().string());
        if (!fs::exists(link))
            fs::create_hard_link(file, link);
        files.push_back(link);
    }
    renderConversation(state, conversationOf(files, 80));
}
BENCHMARK(BM_LargeFilesExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A conversation of ordinary 12-Mpx HEIC photos, as a phone takes them.
void BM_HeicConversation(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    const int photos = static_cast<int>(state.range(0));
    renderConversation(
        state,
        conversationOf(copies(*folder / crafted[7].name, photos, "photo_copy_"), photos * 10));
}
BENCHMARK(BM_HeicConversation)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1);

// The exhibit's picture of a 12-Mpx (8-bit) and a 48-Mpx (10-bit) photo, and of a 12-Mpx photo
// coded as one picture, against the whole decode:
// the largest difference of a channel and the mean one, in steps of 255.
void BM_PhotoLook(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    const fs::path file = *folder / crafted[state.range(0)].name;
    state.SetLabel(crafted[state.range(0)].name);
    std::optional<PageImage> decoded;
    for (auto _ : state)
        decoded = PageImages::load(file.string(), 800);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const RenderTest::Picture whole = RenderTest::wholeHeifDecode(bytes, 800);
    if (!decoded || decoded->width != whole.width || decoded->height != whole.height) {
        state.SkipWithError("the pictures differ in size");
        return;
    }
    int largest = 0;
    double total = 0;
    for (std::size_t i = 0; i < decoded->rgb.size(); ++i) {
        const int difference = std::abs(int(decoded->rgb[i]) - int(whole.rgb[i]));
        largest = std::max(largest, difference);
        total += difference;
    }
    state.counters["largest_difference"] = largest;
    state.counters["mean_difference"] = total / static_cast<double>(decoded->rgb.size());
    state.counters["width"] = decoded->width;
}
BENCHMARK(BM_PhotoLook)->Arg(7)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace vellumark

BENCHMARK_MAIN();
