// The export's hot paths against their plain baselines: the workbook against zlib deflating the
// same worksheet XML alone, the hashed attachment copies against copy_file_range plus a separate
// OpenSSL digest, the text copy's throughput, the memory the streamed workbook needs, and an
// export of 100,000 messages up to its PDF step (selecting the messages and handing them to the
// folder run), whole and as an excerpt.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/export/bundle_files.h"
#include "core/export/exhibit_workbook.h"
#include "core/export/export_driver.h"
#include "core/export/text_appendix.h"
#include "core/export/xlsx_writer.h"
#include "core/storage/safe_file.h"

namespace vellumark {
namespace {

// The files are a0.bin to a1999.bin. At 1 MiB each a set takes about 2 GiB, and the folders
// "source", "export" and "plain" can each hold one at the same time, so the temporary directory
// needs room for about 6 GiB.
constexpr std::size_t attachmentCount = 2000;
constexpr std::size_t attachmentSize = 1 << 20;

// The static is initialised on the first call, so every caller in the process gets the same
// folder, and the process id keeps simultaneous runs apart. main deletes the folder after the last
// benchmark.
std::filesystem::path scratch() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("vellumark-export-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

// The fixed seed yields the same messages for the same count, so benchmarks that are compared work
// on identical text. Attachments only name paths below `files`; nothing is created here, so a
// benchmark that reads their bytes has to call makeAttachmentFiles first.
std::vector<Message> conversationOf(std::size_t count, const std::filesystem::path& files) {
    std::mt19937 random(11);
    const char* words[] = {"harbour",   "meeting", "tomorrow", "Grüße",   "ok",   "see",
                           "you",       "at",      "the",      "station", "café", "bring",
                           "documents", "😀",       "please",   "call",    "me",   "later"};
    Participant a{"+44 7700 900123", "Anna Smith", false};
    Participant me{"me", std::nullopt, true};
    std::vector<Message> messages;
    messages.reserve(count);
    // Spreads the attachments over the whole conversation: 100,000 messages give a spacing of 50,
    // so messages 0, 50, 100 and so on up to 99,950 carry one. The minimum of 1 keeps the modulo
    // below from dividing by zero when there are fewer than 2,000 messages.
    std::size_t attachmentsEvery = std::max<std::size_t>(count / attachmentCount, 1);
    for (std::size_t i = 0; i < count; ++i) {
        Message::Init init;
        init.id = "m" + std::to_string(i);
        init.guid = "GUID-" + std::to_string(i);
        // Dates rise strictly with the index, so the list is already in time order. The last of
        // 100,000 messages is at 703,699,963, still before the 7.2e8 passed to the workbook and
        // the appendix.
        init.date = Date(7.0e8 + 37.0 * static_cast<double>(i));
        init.sender = i % 3 == 0 ? me : a;
        init.isFromMe = i % 3 == 0;
        init.service = Service::iMessage;
        std::string text;
        for (int w = 0; w < 14; ++w)
            text += std::string(words[random() % std::size(words)]) + " ";
        init.text = text;
        if (i % 7 == 0)
            init.reactions = {"Loved by Anna"};
        // The second condition keeps file numbers below attachmentCount when the division leaves a
        // remainder. With 2,500 messages the spacing is 1, and messages 2,000 to 2,499 get no
        // attachment instead of naming files that are never made.
        if (i % attachmentsEvery == 0 && i / attachmentsEvery < attachmentCount) {
            Attachment::Init file;
            file.id = "a" + std::to_string(i);
            file.filename = "IMG_" + std::to_string(i) + ".jpg";
            file.mimeType = "image/jpeg";
            file.byteCount = attachmentSize;
            // The path uses the attachment's own number while id and filename use the message's:
            // message 50 has id "a50" but points at a1.bin.
            file.localURL = files / ("a" + std::to_string(i / attachmentsEvery) + ".bin");
            init.attachments.emplace_back(std::move(file));
        }
        messages.emplace_back(std::move(init));
    }
    return messages;
}

ExportSelection selectionOf(std::size_t count) {
    ExportSelection selection;
    selection.conversation.title = "Bench conversation";
    selection.messages = conversationOf(count, scratch() / "source");
    return selection;
}

ExportDocumentInfo infoOf() {
    ExportDocumentInfo info;
    info.version = {"2.1", "57"};
    SourceInfo source;
    source.kind = SourceKind::macMessages;
    source.path = "/home/user/Library/Messages/chat.db";
    info.sources = {source};
    return info;
}

std::vector<XLSXSheet> sheetsOf(const ExportSelection& selection, const ExportDocumentInfo& info) {
    ExhibitOptions options;
    options.timeZone = "Europe/Berlin";
    return ExhibitWorkbook::make(selection, options, {}, {}, {}, PDFRenderOutput{}, info,
                                 Date(7.2e8), "x.pdf");
}

XLSXWriter writerOf() {
    XLSXWriter writer;
    writer.timeZone = "Europe/Berlin";
    writer.modified = Date(7.2e8);
    writer.creator = "Vellumark 2.1 (57)";
    return writer;
}

// The uncompressed bytes of every worksheet part of a workbook, read back with zlib.
std::string worksheetXML(const std::filesystem::path& workbook) {
    std::ifstream in(workbook, std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string xml;
    std::size_t at = 0;
    // ZIP fields are little-endian. Each char goes through uint8_t first, because a negative char
    // would otherwise be sign-extended and spoil the higher bits.
    auto u16 = [&](std::size_t o) {
        return std::uint32_t(std::uint8_t(archive[o])) | std::uint32_t(std::uint8_t(archive[o + 1]))
                                                             << 8;
    };
    auto u32 = [&](std::size_t o) {
        return u16(o) | u16(o + 2) << 16;
    };
    // Steps from one local file header to the next. The fixed part is 30 bytes, with the
    // compressed size at 18, the uncompressed size at 22 and the name length at 26. The central
    // directory has another signature, which ends the loop. This relies on the writer putting the
    // sizes in the local header and adding no extra field, since the data is taken to start right
    // after the name.
    while (at + 30 <= archive.size() && u32(at) == 0x04034B50) {
        std::uint32_t compressed = u32(at + 18), size = u32(at + 22), nameLength = u16(at + 26);
        std::string name = archive.substr(at + 30, nameLength);
        std::size_t data = at + 30 + nameLength;
        if (name.starts_with("xl/worksheets/")) {
            std::string out(size, '\0');
            z_stream z{};
            // Negative window bits select raw deflate, the form ZIP entries use, without zlib's
            // header and checksum. As `out` already has the full uncompressed size, a single
            // inflate call with Z_FINISH can complete the entry.
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(archive.data() + data);
            z.avail_in = compressed;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = size;
            inflate(&z, Z_FINISH);
            inflateEnd(&z);
            xml += out;
        }
        at = data + compressed;
    }
    return xml;
}

void BM_Workbook(benchmark::State& state) {
    auto selection = selectionOf(static_cast<std::size_t>(state.range(0)));
    auto info = infoOf();
    auto writer = writerOf();
    auto target = scratch() / "bench.xlsx";
    for (auto _ : state) {
        // Building the sheets is timed together with writing them; only the messages are prepared
        // beforehand.
        auto sheets = sheetsOf(selection, info);
        if (!writer.write(sheets, target))
            state.SkipWithError("workbook not written");
    }
    // Reads the last workbook back once the loop has stopped the clock. Counting uncompressed
    // worksheet XML gives the same unit as the deflate baseline, so the two rates can be compared
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(worksheetXML(target).size()));
}
BENCHMARK(BM_Workbook)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DeflateWorksheetXMLAlone(benchmark::State& state) {
    auto selection = selectionOf(static_cast<std::size_t>(state.range(0)));
    auto info = infoOf();
    auto target = scratch() / "baseline.xlsx";
    if (!writerOf().write(sheetsOf(selection, info), target)) {
        state.SkipWithError("workbook not written");
        return;
    }
    // The XML comes from a real workbook written before the clock starts, so the loop times
    // compression and nothing else.
    std::string xml = worksheetXML(target);
    std::vector<unsigned char> out(65536);
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(xml.data());
        // The whole input is offered at once, and avail_in is a 32-bit count on the usual
        // platforms, so the XML has to stay below 4 GiB.
        z.avail_in = static_cast<uInt>(xml.size());
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // Each round overwrites the same 64 KiB buffer, since the compressed bytes are not
            // needed. deflate returns Z_OK while output is still pending and Z_STREAM_END when all
            // of it has been delivered, so Z_FINISH is repeated until then.
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, Z_FINISH);
            benchmark::DoNotOptimize(out.data());
        }
        deflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(xml.size()));
}
BENCHMARK(BM_DeflateWorksheetXMLAlone)->Arg(100000)->Unit(benchmark::kMillisecond);

void makeAttachmentFiles() {
    auto folder = scratch() / "source";
    // Files are written in ascending order, so the last one's presence means the set is there. The
    // second copy benchmark then reuses the first one's files.
    if (std::filesystem::exists(folder / ("a" + std::to_string(attachmentCount - 1) + ".bin")))
        return;
    std::filesystem::create_directories(folder);
    std::string bytes(attachmentSize, '\0');
    std::mt19937_64 random(5);
    for (std::size_t i = 0; i < attachmentCount; ++i) {
        // The size is a multiple of 8, so 131,072 draws fill the file completely. The generator
        // runs on from file to file, which gives each its own content, and random bytes do not
        // compress.
        for (std::size_t b = 0; b + 8 <= bytes.size(); b += 8) {
            std::uint64_t v = random();
            std::memcpy(bytes.data() + b, &v, 8);
        }
        std::ofstream(folder / ("a" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
}

void BM_CopyAndHashAttachments(benchmark::State& state) {
    makeAttachmentFiles();
    BundleRequest request;
    request.selection = selectionOf(100000);
    request.options.timeZone = "UTC";
    auto folder = scratch() / "export";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Opened anew in each iteration, after the folder is recreated: a descriptor from the
        // previous round would still refer to the deleted directory.
        FileHandle folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        state.ResumeTiming();
        auto copied = BundleExporter::copyAttachments(request, FolderRef{folderFd.fd(), folder});
        // The byte rate below assumes that all 2,000 files were copied, so a smaller result is
        // reported as an error rather than as a faster run.
        if (!copied || copied->size() != attachmentCount)
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * attachmentCount * attachmentSize));
}
BENCHMARK(BM_CopyAndHashAttachments)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyFileRangeThenHash(benchmark::State& state) {
    makeAttachmentFiles();
    auto source = scratch() / "source";
    auto folder = scratch() / "plain";
    std::vector<unsigned char> buffer(1 << 20);
    // Fetched once for all files, so the algorithm lookup is not part of the measurement; freed
    // after the loop.
    EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        state.ResumeTiming();
        for (std::size_t i = 0; i < attachmentCount; ++i) {
            std::string name = "a" + std::to_string(i) + ".bin";
            int in = ::open((source / name).c_str(), O_RDONLY | O_CLOEXEC);
            // O_EXCL refuses an existing file, which works here because the folder is emptied
            // before each iteration.
            int out =
                ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            struct stat status {};
            ::fstat(in, &status);
            off_t left = status.st_size;
            while (left > 0) {
                // The kernel may copy less than asked, so the loop goes on with what is left. Null
                // offsets make it use and advance both descriptors' own positions, which is why
                // `in` is rewound before hashing. Zero or a negative result ends the loop, which
                // could otherwise spin forever.
                ssize_t n =
                    ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
                if (n <= 0)
                    break;
                left -= n;
            }
            ::close(out);
            ::lseek(in, 0, SEEK_SET);
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            EVP_DigestInit_ex(context, sha, nullptr);
            for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
                EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
            unsigned char digest[32];
            EVP_DigestFinal_ex(context, digest, nullptr);
            EVP_MD_CTX_free(context);
            benchmark::DoNotOptimize(digest);
            ::close(in);
        }
        // The same guarantee as the export: the copies are on disk before they are listed.
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::syncfs(fd);
        ::close(fd);
    }
    EVP_MD_free(sha);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * attachmentCount * attachmentSize));
}
BENCHMARK(BM_CopyFileRangeThenHash)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextAppendix(benchmark::State& state) {
    auto selection = selectionOf(100000);
    auto info = infoOf();
    ExhibitOptions options;
    options.timeZone = "Europe/Berlin";
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = TextAppendix::build(selection, options, {}, {}, {}, info, Date(7.2e8));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TextAppendix)->Unit(benchmark::kMillisecond);

// The key must include its colon, because parsing starts right after it: strtol skips the blanks
// and stops at the unit, so "VmRSS:   2048 kB" gives 2048. Returns -1 if no line starts with the
// key.
long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key))
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return -1;
}

// Peak memory of writing the workbook over what the records already take: the resident
// high-water mark is reset once the records exist, then read after the write.
void BM_WorkbookPeakMemory(benchmark::State& state) {
    auto selection = selectionOf(static_cast<std::size_t>(state.range(0)));
    auto info = infoOf();
    auto writer = writerOf();
    auto target = scratch() / "memory.xlsx";
    double growth = 0;
    for (auto _ : state) {
        // The temporary stream is destroyed at the end of this statement, which flushes the "5" to
        // the kernel before the next line reads the starting level.
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = statusKilobytes("VmRSS:");
        auto sheets = sheetsOf(selection, info);
        if (!writer.write(sheets, target))
            state.SkipWithError("workbook not written");
        // `sheets` is still alive here, so the peak covers the built sheets as well as the writer.
        // A start of 512,000 kB and a peak of 563,200 kB give 50 MiB.
        growth = static_cast<double>(statusKilobytes("VmHWM:") - before) / 1024.0;
    }
    state.counters["peakGrowthMiB"] = growth;
    state.counters["recordsMiB"] = static_cast<double>(statusKilobytes("VmRSS:")) / 1024.0;
}
BENCHMARK(BM_WorkbookPeakMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Refuses at once, so an export stops where its PDF would be made and nothing after it is timed.
class RefusingRenderer final : public ExhibitRenderEngine {
public:
    Expected<RenderResult, ExhibitRenderError>
    render(const ExhibitPDFRenderer&, const ExportSelection&, const std::vector<SourceInfo>&,
           const ExhibitOptions&, const std::vector<Redaction>&, const RenderAttachments&,
           const std::filesystem::path&, const std::function<void(double)>&) const override {
        // Touches none of its arguments: no file is written and the progress callback is not
        // called.
        return Unexpected(ExhibitRenderError{ExhibitRenderError::Kind::cannotCreatePDFContext});
    }
};

// The library hands the driver the merged list it read for the export and is done with it.
void BM_ExportUpToThePDF(benchmark::State& state) {
    MergedMessages merged;
    merged.messages = conversationOf(100'000, scratch() / "source");
    // This benchmark does not create the attachment files, so the messages must not refer to them.
    for (Message& m : merged.messages)
        m.attachments.clear();
    ExportRequest request;
    request.conversationID = "c";
    request.destinationFolder = scratch() / "up-to-pdf";
    std::filesystem::create_directories(request.destinationFolder);
    const bool excerpt = state.range(0) == 1;
    if (excerpt) {
        // Picks m0, m1000 and so on up to m99000, which makes the 100 picks named in the label.
        for (std::size_t i = 0; i < merged.messages.size(); i += 1'000)
            request.pickedMessageIDs.insert(merged.messages[i].id);
        request.context = 50;
    }
    Conversation conversation;
    conversation.id = "c";
    conversation.title = "Bench conversation";
    const ExportEnvironment environment;
    const RefusingRenderer renderer;
    for (auto _ : state) {
        state.PauseTiming();
        // The driver takes the list by move, so each iteration needs a fresh copy of `merged`,
        // made while the clock is paused.
        MergedMessages handed = merged;
        state.ResumeTiming();
        auto result = exportConversation(request, conversation, std::move(handed), {}, {},
                                         Date(7.0e8), environment, {}, renderer);
        // Success is the failure case here: with a renderer that always refuses, a result would
        // mean the export went past the point being measured.
        if (result) {
            state.SkipWithError("the export did not stop at its PDF");
            break;
        }
        state.PauseTiming();
        handed = {}; // the records are freed outside the measurement
        state.ResumeTiming();
    }
    state.SetLabel(excerpt ? "excerpt of 100 picks" : "whole conversation");
}
BENCHMARK(BM_ExportUpToThePDF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace vellumark

// Written out instead of using BENCHMARK_MAIN so that the scratch folder can be removed after the
// last benchmark. The error_code overload does not throw on a file system error, so a failed
// clean-up leaves the exit code at 0.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(vellumark::scratch(), ignored);
    return 0;
}
