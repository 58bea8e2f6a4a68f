// WhatsApp export sources at full size: opening a .zip export of 1,000,000 messages with 20,000
// media files and building its source, against hashing the archive and parsing the bare chat
// text; the peak memory of that work; the size of the message record and the heap a built source
// keeps per message; extracting every media entry, against zlib inflating the
// same entries into memory; and reading the directory of a 100,000-entry archive.
//
// The archives are made once by Python's zipfile into $VELLUMARK_BENCH_DIR (default
// /tmp/vellumark-whatsapp-bench) and reused by later runs.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "core/base/file_sha256.h"
#include "core/whatsapp/whatsapp_export_file.h"
#include "core/whatsapp/whatsapp_export_parser.h"
#include "core/whatsapp/whatsapp_export_source.h"
#include "core/whatsapp/whatsapp_zip_archive.h"

namespace {

using namespace vellumark;
using namespace vellumark::WhatsApp;
namespace fs = std::filesystem;

constexpr const char* generator = R"py(
import os, random, sys, zipfile
folder, kind = sys.argv[1], sys.argv[2]
rng = random.Random(7)
if kind == "export":
    words = ("the of and to in is you that it he was for on are as with his they at be this "
             "from have or by one had not but what all were when we there can an your which "
             "their said if do will each about how up out them then she many some so").split()
    names = ["Ann Example", "Bo Sample", "Cy Third"]
    lines = []
    for i in range(1000000):
        day, minute = divmod(i, 1440)
        year, doy = 2021 + day // 360, day % 360
        month, dom = doy // 30 + 1, doy % 30 + 1
        stamp = "%02d/%02d/%d, %02d:%02d" % (dom, month, year, minute // 60, minute % 60)
        if i % 50 == 25:
            body = "IMG-%05d.jpg (file attached)" % (i // 50)
        else:
            body = " ".join(rng.choice(words) for _ in range(rng.randint(12, 25)))
        lines.append("%s - %s: %s\n" % (stamp, names[i % 3], body))
    chat = "".join(lines).encode()
    with open(os.path.join(folder, "chat.txt"), "wb") as f:
        f.write(chat)
    with zipfile.ZipFile(os.path.join(folder, "export.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_chat.txt", chat)
        for n in range(20000):
            z.writestr("IMG-%05d.jpg" % n, rng.randbytes(rng.randint(2048, 8192)))
else:
    with zipfile.ZipFile(os.path.join(folder, "entries.zip"), "w", zipfile.ZIP_STORED) as z:
        for n in range(100000):
            z.writestr("Media/file-%06d.bin" % n, b"x")
)py";

fs::path benchFolder() {
    const char* configured = std::getenv("VELLUMARK_BENCH_DIR");
    fs::path folder = configured ? fs::path(configured) : fs::path("/tmp/vellumark-whatsapp-bench");
    fs::create_directories(folder);
    return folder;
}

fs::path made(const char* kind, const char* fileName) {
    const fs::path folder = benchFolder();
    const fs::path target = folder / fileName;
    if (fs::exists(target))
        return target;
    pid_t child = fork();
    if (child == 0) {
        execlp("python3", "python3", "-c", generator, folder.c_str(), kind, nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(target))
        throw std::runtime_error("could not make the benchmark archive");
    return target;
}

const fs::path& exportZip() {
    static const fs::path path = made("export", "export.zip");
    return path;
}
const fs::path& chatText() {
    exportZip();
    static const fs::path path = benchFolder() / "chat.txt";
    return path;
}
const fs::path& manyEntries() {
    static const fs::path path = made("entries", "entries.zip");
    return path;
}

WhatsAppParseOptions options() {
    WhatsAppParseOptions answers;
    answers.dateOrder = WhatsAppDateOrder::dayMonthYear;
    answers.timeZone = "UTC";
    return answers;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void openAndBuild() {
    auto file = WhatsAppExportFile::open(exportZip());
    if (!file)
        throw std::runtime_error(description(file.error()));
    auto source = WhatsAppExportSource::build(**file, options(), std::nullopt, "wa-bench");
    if (!source)
        throw std::runtime_error(description(source.error()));
    benchmark::DoNotOptimize(source->get());
}

// The whole import road as the user meets it: hash, directory, chat text, analysis, parse and
// the source's records.
void BM_OpenAndBuildZipExport(benchmark::State& state) {
    exportZip();
    for (auto _ : state)
        openAndBuild();
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(exportZip())));
}
BENCHMARK(BM_OpenAndBuildZipExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What that road cannot do without: the archive's digest (the sha256sum program) and the parser
// on the bare chat text, already in memory.
void BM_BaselineHashAndParse(benchmark::State& state) {
    const std::string text = readWhole(chatText());
    const std::string command = "sha256sum '" + exportZip().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sha256sum failed");
        auto raw = WhatsAppExportParser::analyze(std::string_view(text));
        if (!raw) {
            state.SkipWithError("analysis failed");
            break;
        }
        auto parsed = WhatsAppExportParser::parse(*raw, options(), {});
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_BaselineHashAndParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Peak resident memory of one open and build, in a child process of its own, against the size
// of the chat text.
void BM_OpenAndBuildPeakMemory(benchmark::State& state) {
    exportZip();
    const double chatBytes = static_cast<double>(fs::file_size(chatText()));
    double peakBytes = 0;
    for (auto _ : state) {
        pid_t child = fork();
        if (child == 0) {
            try {
                openAndBuild();
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("open and build failed");
        peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    }
    state.counters["peak_MiB"] = peakBytes / 1048576.0;
    state.counters["chat_MiB"] = chatBytes / 1048576.0;
    state.counters["peak_per_chat_byte"] = peakBytes / chatBytes;
}
BENCHMARK(BM_OpenAndBuildPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What the built source keeps: the heap bytes it holds once the open file is closed, per message
// and against the chat text, in a child process of its own so that no earlier run's free lists
// count; and the size of the message record itself.
void BM_BuiltSourceBytesPerMessage(benchmark::State& state) {
    exportZip();
    const double chatBytes = static_cast<double>(fs::file_size(chatText()));
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    double figures[2] = {0, 0};
    for (auto _ : state) {
        pid_t child = fork();
        if (child == 0) {
            // Blocks in use in the arenas, and the large ones malloc maps on their own.
            auto inUse = [] {
                const struct mallinfo2 info = mallinfo2();
                return info.uordblks + info.hblkhd;
            };
            const std::size_t before = inUse();
            std::shared_ptr<WhatsAppExportSource> kept;
            {
                auto file = WhatsAppExportFile::open(exportZip());
                if (!file)
                    _exit(1);
                auto source =
                    WhatsAppExportSource::build(**file, options(), std::nullopt, "wa-bench");
                if (!source)
                    _exit(1);
                kept = std::move(*source);
            }
            malloc_trim(0);
            const double held = static_cast<double>(inUse() - before);
            const double result[2] = {held, static_cast<double>(kept->messageCount())};
            if (write(pipeEnds[1], result, sizeof result) != sizeof result)
                _exit(1);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            read(pipeEnds[0], figures, sizeof figures) != sizeof figures)
            state.SkipWithError("open and build failed");
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    state.counters["sizeof_Message"] = static_cast<double>(sizeof(Message));
    state.counters["messages"] = figures[1];
    state.counters["held_MiB"] = figures[0] / 1048576.0;
    state.counters["held_bytes_per_message"] = figures[1] > 0 ? figures[0] / figures[1] : 0;
    state.counters["held_per_chat_byte"] = figures[0] / chatBytes;
}
BENCHMARK(BM_BuiltSourceBytesPerMessage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

std::vector<WhatsAppZipArchive::Entry> mediaEntries(const WhatsAppZipArchive& archive) {
    std::vector<WhatsAppZipArchive::Entry> media;
    for (const auto& entry : archive.entries())
        if (entry.name != "_chat.txt")
            media.push_back(entry);
    return media;
}

std::int64_t totalSize(const std::vector<WhatsAppZipArchive::Entry>& entries) {
    std::int64_t total = 0;
    for (const auto& entry : entries)
        total += static_cast<std::int64_t>(entry.size);
    return total;
}

// Every media entry extracted to its own new file, as the extraction cache does.
void BM_ExtractAllMediaToFiles(benchmark::State& state) {
    auto archive = WhatsAppZipArchive::open(exportZip());
    const auto media = mediaEntries(**archive);
    const fs::path folder = benchFolder() / "extracted";
    fs::create_directories(folder);
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& entry : media)
            if (!(*archive)->extractToFile(entry, folder / std::to_string(n++ % 64),
                                           WhatsAppZipArchive::attachmentLimit(), {}))
                state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(state.iterations() * totalSize(media));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(media.size()));
}
BENCHMARK(BM_ExtractAllMediaToFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same entries streamed to a consumer: the reader's own work, checks included.
void BM_ExtractAllMediaToMemory(benchmark::State& state) {
    auto archive = WhatsAppZipArchive::open(exportZip());
    const auto media = mediaEntries(**archive);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& entry : media)
            if (!(*archive)->streamEntry(entry, WhatsAppZipArchive::attachmentLimit(), {},
                                         [&](std::span<const std::uint8_t> chunk)
                                             -> Expected<void, WhatsAppSourceError> {
                                             sum += chunk[0];
                                             return {};
                                         }))
                state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * totalSize(media));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(media.size()));
}
BENCHMARK(BM_ExtractAllMediaToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib alone: each entry's compressed bytes read with pread and inflated into memory.
void BM_ZlibInflateMediaToMemory(benchmark::State& state) {
    auto archive = WhatsAppZipArchive::open(exportZip());
    const auto media = mediaEntries(**archive);
    FILE* file = std::fopen(exportZip().c_str(), "rb");
    const int fd = fileno(file);
    std::vector<unsigned char> input, output;
    for (auto _ : state) {
        for (const auto& entry : media) {
            unsigned char local[30];
            if (pread(fd, local, 30, static_cast<off_t>(entry.headerOffset)) != 30)
                state.SkipWithError("read failed");
            const off_t start =
                static_cast<off_t>(entry.headerOffset + 30 + (local[26] | local[27] << 8) +
                                   (local[28] | local[29] << 8));
            input.resize(entry.compressedSize);
            output.resize(entry.size);
            if (pread(fd, input.data(), input.size(), start) != static_cast<ssize_t>(input.size()))
                state.SkipWithError("read failed");
            z_stream stream{};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(input.size());
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
                state.SkipWithError("inflate failed");
            inflateEnd(&stream);
            benchmark::DoNotOptimize(output.data());
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * totalSize(media));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(media.size()));
}
BENCHMARK(BM_ZlibInflateMediaToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the end records and the directory of an archive of 100,000 entries.
void BM_OpenDirectoryOf100000Entries(benchmark::State& state) {
    manyEntries();
    std::size_t count = 0;
    for (auto _ : state) {
        auto archive = WhatsAppZipArchive::open(manyEntries());
        if (!archive) {
            state.SkipWithError("open failed");
            break;
        }
        count = (*archive)->entries().size();
        benchmark::DoNotOptimize(archive);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_OpenDirectoryOf100000Entries)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
