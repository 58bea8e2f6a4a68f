// Feeds arbitrary bytes to the exhibit's image loading as an attachment file: its pixel size from
// the header, then the decoded, upright, scaled copy the PDF stores, for a size the first byte
// picks. JPEG, PNG and HEIC each start with their own bytes; images over the pixel budget must be
// refused before they are decoded, and no decode may hold more than the decode budget. Start it on
// a copy of seeds/page_image (written by write_fuzz_seeds).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/render/page_image.h"

#include "fuzz/render/picture_fuzz_limits.h"
#include "fuzz/support/fuzz_scratch.h"

namespace {

using namespace vellumark;

// Sizes the renderer asks for (a thumbnail, a column, a page), and ones below its floor.
constexpr std::array<int, 6> sizes{0, 16, 120, 480, 1200, 2400};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzzing::pictureLimits(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int maxPixelSize = sizes[data[0] % sizes.size()];
    const std::string path = (Fuzzing::scratchFolder() / "attachment").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }

    auto header = PageImages::pixelSize(path);
    if (header && (header->width <= 0 || header->height <= 0 || header->width > 0x7FFFFFFF ||
                   header->height > 0x7FFFFFFF))
        __builtin_trap(); // a size read from a header is a real size, no side past 2^31 - 1
    auto image = PageImages::load(path, maxPixelSize);
    if (image) {
        if (image->width <= 0 || image->height <= 0 ||
            std::max(image->width, image->height) > std::max(16, maxPixelSize))
            __builtin_trap(); // never larger than asked
        if (image->rgb.size() != static_cast<std::size_t>(image->width) * image->height * 3)
            __builtin_trap(); // three bytes a pixel
        if (!image->alpha.empty() &&
            image->alpha.size() != static_cast<std::size_t>(image->width) * image->height)
            __builtin_trap(); // a coverage byte a pixel, or none for an opaque picture
        if (image->jpeg.empty())
            __builtin_trap(); // the PDF stores the JPEG
        if (header && header->width * header->height > PageImages::pixelBudget)
            __builtin_trap(); // the budget is kept
    }
    Fuzzing::clearScratchFolder();
    return 0;
}
