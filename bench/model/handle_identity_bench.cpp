// Canonical forms of a large mixed set of handles, as the conversation list computes them for
// every participant and sender of every open source.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/model/handle_identity.h"

namespace {

// A small deterministic generator, so every run measures the same handles.
struct Generator {
    // The seed must not be zero: shifts and XORs of zero give zero, so every later draw would be
    // zero too.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Returns text, not a number, so leading zeros stay and the length is exactly `count`.
    std::string digits(int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text.push_back(static_cast<char>('0' + next() % 10));
        }
        return text;
    }
};

std::string makeHandle(Generator& random, bool allowNonASCII) {
    // The parts are drawn before the form is chosen, so each handle takes eleven draws (3 + 3 + 4
    // + 1) whichever form uses them. Separate statements also fix the order of the draws, which
    // the operands of one `+` expression would not.
    const auto a = random.digits(3);
    const auto b = random.digits(3);
    const auto c = random.digits(4);
    // Modulo 10 never reaches the last two forms, the ones beyond ASCII. The same draw can pick
    // different forms in the two sets: 22 gives form 10 of 12, but form 2 of 10.
    const auto kind = random.next() % (allowNonASCII ? 12 : 10);
    switch (kind) {
    case 0:
        return "+1 (" + a + ") " + b + "-" + c;
    case 1:
        return "+44" + a + b + c;
    case 2:
        return "0044 " + a + " " + b + c;
    case 3:
        return "tel:+49" + a + b + c;
    case 4:
        return "07" + a + " " + b + c;
    case 5:
        return a + "." + b + "." + c;
    case 6:
        return "Jane.Doe" + a + "@Example.com";
    case 7:
        return "mailto:someone" + b + "@mail.example.org";
    case 8:
        return " p:+33 6 " + a + " " + b + " " + c + "\n";
    case 9:
        return "user" + c + "@example.net";
    case 10:
        return "\u200E+44\u00A0" + a + "\u00A0" + b + c + "\u200F";
    default:
        return "J\u00F6rg.M\u00FCller" + a + "@Example.de";
    }
}

std::vector<std::string> makeHandles(std::size_t count, bool allowNonASCII) {
    // Each call starts from the same seed, so with the same flag a shorter list is the beginning
    // of a longer one.
    Generator random;
    std::vector<std::string> handles;
    handles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        handles.push_back(makeHandle(random, allowNonASCII));
    }
    return handles;
}

void runCanonical(benchmark::State& state, const std::vector<std::string>& handles) {
    for (auto _ : state) {
        for (const auto& handle : handles) {
            auto canonical = vellumark::HandleIdentity::canonical(handle);
            // Without this the compiler could drop the unused result and the work being timed.
            benchmark::DoNotOptimize(canonical);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handles.size()));
}

// One million phone numbers and e-mail addresses in the forms sources write them; one in six
// carries direction marks, no-break spaces or accented letters.
void canonicalMixed(benchmark::State& state) {
    // Static, because the library may call this function several times while settling the
    // iteration count; the list is built once, outside the timed loop.
    static const auto handles = makeHandles(1'000'000, true);
    runCanonical(state, handles);
}
BENCHMARK(canonicalMixed)->Unit(benchmark::kMillisecond);

void canonicalASCII(benchmark::State& state) {
    static const auto handles = makeHandles(1'000'000, false);
    runCanonical(state, handles);
}
BENCHMARK(canonicalASCII)->Unit(benchmark::kMillisecond);

void sameHandleMixed(benchmark::State& state) {
    static const auto handles = makeHandles(100'000, false);
    for (auto _ : state) {
        // Compares neighbours, so 100,000 handles make 99,999 pairs, the count reported as items
        // below.
        for (std::size_t i = 1; i < handles.size(); ++i) {
            benchmark::DoNotOptimize(
                vellumark::HandleIdentity::sameHandle(handles[i - 1], handles[i], "44"));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handles.size() - 1));
}
BENCHMARK(sameHandleMixed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
