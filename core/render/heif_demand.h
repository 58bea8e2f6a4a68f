// What decoding a HEIF file costs, told from its boxes before any pixel is decoded: a 16×16
// handle can stand over a grid canvas of a billion pixels, and a coded image's own parameter
// sets, not the size its file claims, decide what the decoder allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct heif_context;
struct heif_image_handle;

namespace vellumark {

namespace HeifBoxes {
struct HeifFile;
} // namespace HeifBoxes

struct HeifDemand {
    // The largest picture any image of the file describes: a grid's or an overlay's canvas, or a
    // coded image at the size its parameter sets give.
    std::int64_t largestImage = 0;
    // The pixels of every coded image decoded on the way to the primary image and its alpha
    // (a tile referenced twice is decoded twice).
    std::int64_t decodedPixels = 0;
    // The bytes the decoder holds at once for the largest coded picture among them (a grid's
    // tiles are decoded one after another): its planes at their chroma format and bit depth,
    // with the largest of the alpha's beside them.
    std::int64_t heldBytes = 0;
    friend bool operator==(const HeifDemand&, const HeifDemand&) = default;
};

namespace HeifDemands {

// The demand of the file's bytes; none when its boxes cannot be read, or when an image the
// primary needs has a size or a coding that cannot be told (so its cost is unknown), or is a
// coded item of more than one picture. A test seam: the tests and the cost reader's fuzz target
// ask it of bytes; the program asks the file's structure below, through HeifPictures::Decode.
std::optional<HeifDemand> of(std::string_view file);
// The same of a file's structure, its item data read as it is walked: of a coded item only its
// units' lengths and first bytes, and its parameter sets.
std::optional<HeifDemand> of(const HeifBoxes::HeifFile& file);

struct Budget {
    // For the largest picture and for the decoded tiles alike.
    std::int64_t pixels = 0;
    // For what the decoder holds at once.
    std::int64_t bytes = 0;
};

// Whether the demand stays within the budget.
bool within(const HeifDemand& demand, const Budget& budget);

struct ContextFree {
    void operator()(heif_context* context) const;
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
struct HandleRelease {
    void operator()(heif_image_handle* handle) const;
};
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;

// A libheif context over the file's bytes, which must outlive it, set to decode tiles one at a
// time, for a file whose cost is already known to fit; none when libheif cannot read it.
ContextPtr read(std::string_view file);
// The context's primary image; none when it has none.
HandlePtr primaryHandle(heif_context* context);

} // namespace HeifDemands

} // namespace vellumark
