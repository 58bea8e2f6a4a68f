// Runs the whole export, exhibit PDF drawn by the real engine, workbook, text copy, attachment
// copies and SHA256SUMS.txt, over a small conversation and request decoded from the fuzzer's
// bytes: hostile message texts, names, titles, labels, Bates prefixes and numbers, time zones,
// redaction ranges and words. The case is shaped so that most inputs write an exhibit, and every
// 64th exhibit written (the first among them) has its structure checked by `qpdf --check` when the
// machine has qpdf. Start it on a copy of seeds/whole_export (written by write_fuzz_seeds).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/render/document_builder.h"

#include "fuzz/export/export_case.h"
#include "fuzz/support/fuzz_scratch.h"

namespace {

using namespace vellumark;

// 2024-06-01 09:00 UTC.
constexpr double exportSeconds = 1717232400;
constexpr std::uint64_t qpdfEvery = 64;
std::uint64_t exhibitsWritten = 0;

// `qpdf --check` of the file, qpdf found on PATH and its output thrown away: qpdf's exit status
// (0 sound, 2 errors, 3 warnings), or none when it could not be run (the machine lacks it).
std::optional<int> qpdfCheck(const std::string& pdf) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string check = "--check";
    std::string program = "qpdf";
    char* arguments[] = {program.data(), check.data(), const_cast<char*>(pdf.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "qpdf", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace

// Fontconfig keeps a pattern's elements at an offset from the pattern instead of a pointer, so the
// leak checker takes the patterns Pango caches for the life of a font map as lost; the font
// libraries' own caches are left out of leak reports (our allocations are still checked).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Only the fonts the exhibit is made for, whatever else the machine has.
    setenv("FONTCONFIG_FILE", VELLUMARK_FUZZ_FONTS_CONF, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzzing::ByteReader reader(std::span(data, size));
    Fuzzing::ExportCase exportCase = Fuzzing::readExportCase(reader);

    Fuzzing::clearScratchFolder();
    Fuzzing::ExportInputs inputs = Fuzzing::exportInputs(exportCase, Fuzzing::scratchFolder());
    ExhibitPdfEngine engine;
    auto summary = exportConversation(
        inputs.request, inputs.conversation, inputs.merged, inputs.calls, inputs.sources,
        Date::fromUnixSeconds(exportSeconds), inputs.environment, [](double, const std::string&) {},
        engine);
    if (!summary) {
        const ExportFailure& failure = summary.error();
        if (failure.kind == ExportFailure::Kind::cancelled)
            __builtin_trap(); // nothing cancelled this export
        if (description(failure).empty())
            __builtin_trap(); // every failure has a sentence
    } else if (!std::filesystem::is_regular_file(summary->pdfURL) || summary->pageCount < 1) {
        __builtin_trap(); // a finished export has its exhibit
    } else if (exhibitsWritten++ % qpdfEvery == 0) {
        const std::optional<int> verdict = qpdfCheck(summary->pdfURL.string());
        if (verdict && *verdict != 0) {
            std::fprintf(stderr, "qpdf --check gives %d for %s\n", *verdict,
                         summary->pdfURL.c_str());
            __builtin_trap(); // the exhibit's structure is sound
        }
    }
    Fuzzing::clearScratchFolder();
    return 0;
}
