// The window's thumbnail of a 464-byte HEIC declaring 99 million pixels (within the thumbnail
// budget) and of a 12-Mpx photo: time and peak memory of the whole process. Run one per process
// (--benchmark_filter) to read its own peak. The files are written by a child process first.
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "app/ui/thumbnail_loader.h"
#include "bench/render/process_measures.h"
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

} // namespace
} // namespace vellumark

BENCHMARK_MAIN();
