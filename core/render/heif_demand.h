// What decoding a HEIF file costs, told from its boxes before any pixel is decoded: a 16×16
// handle can stand over a grid canvas of a billion pixels, and a coded image's own parameter
// sets, not the size its file claims, decide what the decoder allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct heif_context;

namespace vellumark {

struct HeifDemand {
    // The largest picture any image of the file makes the decoder allocate: a grid's or an
    // overlay's canvas, or a coded image at the size its parameter sets give.
    std::int64_t largestImage = 0;
    // The pixels of every coded image decoded on the way to the primary image and its alpha
    // (a tile referenced twice is decoded twice).
    std::int64_t decodedPixels = 0;
    friend bool operator==(const HeifDemand&, const HeifDemand&) = default;
};

namespace HeifDemands {

// The demand of the file's bytes; none when its boxes cannot be read, or when an image the
// primary needs has a size or a coding that cannot be told (so its cost is unknown).
std::optional<HeifDemand> of(std::string_view file);

// Whether the demand of the file stays within the budget of pixels, for the largest picture and
// for the decoded tiles alike.
bool fits(std::string_view file, std::int64_t pixelBudget);

struct ContextFree {
    void operator()(heif_context* context) const;
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;

// A libheif context over the file's bytes, which must outlive it, set to decode tiles one at a
// time; none when the file does not fit the budget or libheif cannot read it.
ContextPtr open(std::string_view file, std::int64_t pixelBudget);

} // namespace HeifDemands

} // namespace vellumark
