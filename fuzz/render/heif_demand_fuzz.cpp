// Feeds arbitrary bytes to the reader that tells a HEIF file's decoding cost from its boxes: it
// meets every photo attachment before libheif does, so it must refuse what it cannot read, and
// read any file in time and memory in proportion to its size. Start it on a copy of
// seeds/heif_demand (written by write_fuzz_seeds).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/render/heif_demand.h"

#include "fuzz/render/picture_fuzz_limits.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vellumark::Fuzzing::pictureLimits(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellumark;
    std::string_view file(reinterpret_cast<const char*>(data), size);
    auto demand = HeifDemands::of(file);
    if (demand && (demand->largestImage < 0 || demand->decodedPixels < 0 || demand->heldBytes < 0))
        __builtin_trap(); // sums saturate, never wrap
    if (demand && HeifDemands::within(*demand, {1'000'000, 4'000'000}) &&
        (demand->largestImage > 1'000'000 || demand->heldBytes > 4'000'000))
        __builtin_trap();
    return 0;
}
