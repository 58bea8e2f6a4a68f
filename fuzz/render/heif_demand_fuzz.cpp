// Feeds arbitrary bytes to the reader that tells a HEIF file's decoding cost from its boxes: it
// meets every photo attachment before libheif does, so it must refuse what it cannot read, and
// read any file in time and memory in proportion to its size. The same bytes read a range at a
// time, as a file is read for its size, must tell the same. Start it on a copy of
// seeds/heif_demand (written by write_fuzz_seeds).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/render/detail/heif_boxes.h"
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
    const HeifBoxes::Source ranges(
        [file](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
            return std::string(file.substr(static_cast<std::size_t>(offset), count));
        },
        size);
    auto inMemory = HeifBoxes::readFile(file);
    auto byRanges = HeifBoxes::readFile(ranges);
    if (inMemory.has_value() != byRanges.has_value())
        __builtin_trap(); // the same structure, wherever the bytes are
    if (byRanges && HeifDemands::of(*byRanges) != demand)
        __builtin_trap();
    return 0;
}
