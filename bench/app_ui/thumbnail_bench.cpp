// The window's thumbnail of a 464-byte HEIC declaring 99 million pixels (within the thumbnail
// budget) and of a 12-Mpx photo: time and peak memory of the whole process; and the loader given
// crafted files at the budget's limits, four of each at once, as a timeline of them asks.
// Run one per process (--benchmark_filter) to read its own peak. The files are written by a
// child process first.
#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/executor.h"

#include "app/ui/thumbnail_loader.h"
#include "bench/render/process_measures.h"
#include "tests/app/model/fake_library.h"
#include "tests/core/render/image_fixtures.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;

struct File {
    const char* name;
    std::string (*bytes)();
};

const File files[] = {
    {"grid_99Mpx.heic",
     [] {
         return RenderTest::gridHeic({64, 48, 1, 1, 10000, 9900, 10000, 9900});
     }},
    {"photo_12Mpx.heic",
     [] {
         return RenderTest::gridHeicOf(RenderTest::photo(4032, 3024), 512, 512);
     }},
    // Coded pictures at the limits the budget still lets through: the most pixels, and the most
    // bytes a pixel.
    {"single_99Mpx_420.heic",
     [] {
         return RenderTest::withCodedPicture(
             RenderTest::heicOf(RenderTest::solid(64, 48, {30, 200, 40})), 9984, 9984, 1, 8);
     }},
    {"single_99Mpx_mono.heic",
     [] {
         return RenderTest::withCodedPicture(
             RenderTest::heicOf(RenderTest::solid(64, 48, {30, 200, 40})), 9984, 9984, 0, 8);
     }},
    {"single_89Mpx_444.heic",
     [] {
         return RenderTest::withCodedPicture(
             RenderTest::heicOf(RenderTest::solid(64, 48, {30, 200, 40})), 9440, 9440, 3, 8);
     }},
};

std::optional<fs::path> fixtures() {
    const fs::path folder = fs::temp_directory_path() / "vellumark-thumbnail-bench";
    fs::create_directories(folder);
    const bool written = BenchMeasures::inChildProcess([&] {
        for (const File& f : files) {
            if (fs::exists(folder / f.name))
                continue;
            const std::string bytes = f.bytes();
            if (bytes.empty() || !RenderTest::writeFile((folder / f.name).string(), bytes))
                return false;
        }
        return true;
    });
    if (!written)
        return std::nullopt;
    return folder;
}

void BM_Thumbnail(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    const File& file = files[state.range(0)];
    state.SetLabel(file.name);
    QImage image;
    for (auto _ : state)
        image = ThumbnailLoader::decode(*folder / file.name, QSize(280, 210));
    BenchMeasures::peakCounter(state);
    state.counters["width"] = image.width();
}
BENCHMARK(BM_Thumbnail)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Four each of the coded pictures at the budget's limits, asked of one loader at once: its
// decodes on the global thread pool within the memory the process's decodes share.
void BM_CraftedThumbnailsAtOnce(benchmark::State& state) {
    auto folder = fixtures();
    if (!folder) {
        state.SkipWithError("no HEVC encoder to make the files");
        return;
    }
    std::vector<Attachment> attachments;
    for (std::size_t k = 2; k < std::size(files); ++k)
        for (int copy = 0; copy < 4; ++copy) {
            const fs::path file = *folder / (std::to_string(copy) + "_" + files[k].name);
            if (!fs::exists(file))
                fs::copy_file(*folder / files[k].name, file);
            Attachment attachment;
            attachment.id = file.filename().string();
            attachment.filename = attachment.id;
            attachment.mimeType = "image/heic";
            attachment.localURL = file;
            attachments.push_back(std::move(attachment));
        }
    int argc = 1;
    char name[] = "bench_thumbnails";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Fixtures::FakeLibrary library(std::make_shared<ManualExecutor>());
    const double cpuBefore = BenchMeasures::processCpuSeconds();
    int shown = 0;
    for (auto _ : state) {
        // One iteration: nothing comes from the process's thumbnail cache.
        ThumbnailLoader loader(library, QSize(140, 105));
        std::size_t answered = 0;
        QObject::connect(&loader, &ThumbnailLoader::thumbnailReady, &app, [&] {
            if (++answered == attachments.size())
                app.quit();
        });
        for (const Attachment& attachment : attachments)
            loader.thumbnail(attachment);
        app.exec();
        shown = 0;
        for (const Attachment& attachment : attachments)
            shown += loader.thumbnail(attachment) ? 1 : 0;
    }
    state.counters["all_threads_cpu_s"] = BenchMeasures::processCpuSeconds() - cpuBefore;
    state.counters["shown"] = shown;
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
    BenchMeasures::peakCounter(state);
}
BENCHMARK(BM_CraftedThumbnailsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace vellumark

BENCHMARK_MAIN();
