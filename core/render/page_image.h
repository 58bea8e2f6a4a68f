// Attachment images for the PDF: their size read from the file's header, and a decoded copy no
// larger than the page needs, encoded as JPEG, with its coverage when it is not opaque.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumark {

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
// Files larger than this are not read.
inline constexpr std::int64_t byteBudget = 512LL * 1024 * 1024;
inline constexpr int jpegQuality = 82;

// The upright pixel size (width and height swapped for the rotated EXIF orientations), from the
// header only; none for a file that is missing, unreadable or not an image.
std::optional<PixelSize> pixelSize(const std::string& path);

// The image upright, at most max(16, maxPixelSize) pixels on its longer side.
std::optional<PageImage> load(const std::string& path, int maxPixelSize);

} // namespace PageImages

} // namespace vellumark
