// The text helpers every message passes through: UTF-16 length, cluster widening, NFC equality
// and the text digest, on ASCII text (which must stay on the fast paths) and on mixed text.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/nfc.h"
#include "core/base/sha256.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"

namespace {

using namespace vellumark;

// About 120 characters, like a typical message.
const std::string asciiMessage =
    "Running about ten minutes late, traffic on the bridge is terrible. Save me a seat near the "
    "window and order me a coffee";
// In UTF-8 each accented letter takes two bytes and each emoji four. The family is three emoji
// joined by U+200D and the flag is two regional indicators, so byte, UTF-16 and cluster counts all
// differ here.
const std::string mixedMessage =
    "On arrive vers 19h \u00e0 la gare, d\u00e9sol\u00e9 pour le retard \U0001F605 "
    "\u2014 Jos\u00e9 & Ren\u00e9e \U0001F468\u200d\U0001F469\u200d\U0001F467 \U0001F1EB"
    "\U0001F1F7 caf\u00e9 cr\u00e8me";

// Returns a reference to a namespace-scope string, so no benchmark pays for a copy. Argument 0
// picks the ASCII text, any other value the mixed one.
const std::string& messageFor(const benchmark::State& state) {
    return state.range(0) == 0 ? asciiMessage : mixedMessage;
}

void lengthInUtf16(benchmark::State& state) {
    const std::string& text = messageFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf16::length(text));
    // The rate counts UTF-8 input bytes, not the UTF-16 units that were found.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(lengthInUtf16)->Arg(0)->Arg(1);

void repairValidText(benchmark::State& state) {
    const std::string& text = messageFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf8::repaired(std::string_view(text)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(repairValidText)->Arg(0)->Arg(1);

void widenThreeSpans(benchmark::State& state) {
    const std::string& text = messageFor(state);
    // The spans are unsorted and two overlap: 40 to 46 and 44 to 54, with 3 to 8 listed between
    // them.
    const std::vector<Utf16Span> spans = {{40, 6}, {3, 5}, {44, 10}};
    for (auto _ : state)
        benchmark::DoNotOptimize(GraphemeRanges::widen(spans, text));
}
BENCHMARK(widenThreeSpans)->Arg(0)->Arg(1);

void nfcEqualNames(benchmark::State& state) {
    // The ASCII pair has equal lengths and first differs at the twelfth of 13 characters. The
    // accented pair is canonically equal but differs in bytes: 12 composed against 14 decomposed.
    const std::string lhs = state.range(0) == 0 ? "Alice Johnson" : "Ren\u00e9e Jos\u00e9";
    const std::string rhs = state.range(0) == 0 ? "Alice Johnsen" : "Rene\u0301e Jose\u0301";
    for (auto _ : state)
        benchmark::DoNotOptimize(Nfc::equal(lhs, rhs));
}
BENCHMARK(nfcEqualNames)->Arg(0)->Arg(1);

void textDigest(benchmark::State& state) {
    const std::string& text = messageFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256Hex(text));
}
BENCHMARK(textDigest)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
