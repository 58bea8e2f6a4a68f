// Attachment images for the PDF: their size read from the file's header, and a decoded copy no
// larger than the page needs, encoded as JPEG, with its coverage when it is not opaque.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vellumark {

class DecodeBudget;

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PageImage {
    int width = 0;
    int height = 0;
    // Packed RGB, row after row; white where nothing shows.
    std::vector<std::uint8_t> rgb;
    // Empty when opaque; else one coverage byte a pixel (0 shows nothing), for the soft mask
    // that lets what lies under the picture show through.
    std::vector<std::uint8_t> alpha;
    // The same picture as JPEG, which the PDF stores as it is.
    std::string jpeg;
};

namespace PageImages {

// Images with more pixels than this are refused before decoding (a decompression bomb).
inline constexpr std::int64_t pixelBudget = 120'000'000;
// What one decode may hold at once, told from the file before decoding: a coded picture's planes
// at their chroma format and bit depth (a grid's tiles are decoded one at a time), a progressive
// JPEG's coefficients. A picture past it is refused. Every camera photo fits (a 48-Mpx 4:2:0
// 10-bit one holds 145 MB); a few hundred bytes declaring a 120-Mpx 4:4:4 10-bit picture do not.
inline constexpr std::int64_t decodeByteBudget = 256LL * 1024 * 1024;
// Files larger than this are not read.
inline constexpr std::int64_t byteBudget = 512LL * 1024 * 1024;
inline constexpr int jpegQuality = 82;

struct Decoding {
    // The memory the decode waits for room in before it starts; none to start at once.
    DecodeBudget* budget = nullptr;
    // Ends a wait for room, and a decode between its tiles; the image is then none.
    std::stop_token stop;
    std::int64_t pixelBudget = PageImages::pixelBudget;
};

// What one decode held, as the decode itself tells it. A test seam: the tests and benchmarks ask
// for it (the last parameter of decode and load); nothing in the program does.
struct DecodeReport {
    // The bytes asked of the decode budget before decoding: the file's own bytes, for a HEIF
    // file read whole, among them.
    std::int64_t charged = 0;
    // The largest buffer held at once: the reduced picture, a row, a decoded tile or picture.
    std::int64_t largestBuffer = 0;
};

// Whether the file starts as a JPEG, PNG or HEIF file does: a file decode reads, or refuses.
bool reads(const std::string& path);

// The upright pixel size (width and height swapped for the rotated EXIF orientations), from the
// header only: of a HEIF file its boxes and what of its item data the size and the decode's cost
// depend on, read by ranges, the size its decode gives, none where the decode would be refused.
// None for a file that is missing, unreadable or not an image.
std::optional<PixelSize> pixelSize(const std::string& path);

// The image upright, at most max(16, maxPixelSize) pixels on its longer side, without its JPEG.
// It is decoded at that size: a JPEG at the smallest scale that covers it and a PNG row by row,
// each read from the file as the decoder goes; a HEIF file read whole (its bytes counted in the
// decode's room), its grid tile by tile and a single coded picture from its planes. No full-size
// colour copy is made, but of a HEIF overlay or derived identity, which libheif decodes whole.
std::optional<PageImage> decode(const std::string& path, int maxPixelSize,
                                const Decoding& decoding = {}, DecodeReport* report = nullptr);

// The same with its JPEG.
std::optional<PageImage> load(const std::string& path, int maxPixelSize,
                              const Decoding& decoding = {}, DecodeReport* report = nullptr);

} // namespace PageImages

} // namespace vellumark
