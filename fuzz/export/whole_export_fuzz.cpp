// Runs the whole export, exhibit PDF drawn by the real engine, workbook, text copy, attachment
// copies and SHA256SUMS.txt, over a small conversation and request decoded from the fuzzer's
// bytes: hostile message texts, names, titles, labels, Bates prefixes and numbers, time zones,
// redaction ranges and words. Start it on a copy of seeds/whole_export (written by
// write_fuzz_seeds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/render/document_builder.h"
#include "fuzz/export/export_case.h"
#include "fuzz/support/fuzz_scratch.h"

namespace {

using namespace vellumark;

// 2024-06-01 09:00 UTC.
constexpr double exportSeconds = 1717232400;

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
    fuzzing::ByteReader reader(std::span(data, size));
    fuzzing::ExportCase exportCase = fuzzing::readExportCase(reader);

    fuzzing::clearScratchFolder();
    fuzzing::ExportInputs inputs = fuzzing::exportInputs(exportCase, fuzzing::scratchFolder());
    ExhibitPdfEngine engine;
    auto summary = exportConversation(inputs.request, inputs.conversation, inputs.merged, inputs.calls,
                                      inputs.sources, Date::fromUnixSeconds(exportSeconds), inputs.environment,
                                      [](double, const std::string&) {}, engine);
    if (!summary) {
        const ExportFailure& failure = summary.error();
        if (failure.kind == ExportFailure::Kind::cancelled)
            __builtin_trap(); // nothing cancelled this export
        if (description(failure).empty())
            __builtin_trap(); // every failure has a sentence
    } else if (!std::filesystem::is_regular_file(summary->pdfURL) || summary->pageCount < 1) {
        __builtin_trap(); // a finished export has its exhibit
    }
    fuzzing::clearScratchFolder();
    return 0;
}
