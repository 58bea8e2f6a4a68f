// HEIF pictures brought to the size they are printed at: a grid's tiles are decoded one at a time
// into the smaller picture and a single coded picture is converted from its planes straight to
// it, so neither has a full-size colour copy, and the file's own crop, rotation and mirroring are
// applied to the small result. An overlay or a derived identity is decoded whole by libheif.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "core/render/detail/box_reducer.h"
#include "core/render/detail/heif_boxes.h"
#include "core/render/heif_demand.h"

namespace vellumark::HeifPictures {

class Decode {
public:
    // The decode of the file's primary image to at most `target` pixels on its longer side;
    // none when the file's boxes cannot be read or its demand does not fit the budget. The
    // file's bytes must outlive the decode.
    static std::optional<Decode> plan(std::string_view file, const HeifDemands::Budget& budget,
                                      int target);
    // The same of a file's structure, read from wherever its bytes are as the demand is told
    // (of a coded item only its units' first bytes and its parameter sets). Its size is told
    // without reading more; it runs only over a file in memory.
    static std::optional<Decode> plan(HeifBoxes::HeifFile boxes, const HeifDemands::Budget& budget,
                                      int target);

    // The picture's size as the decode gives it, upright, before it is reduced: a grid's canvas
    // or another image's declared size, cropped to its clean aperture within the picture (as
    // libheif's decode crops it too) and turned. None when it cannot be told.
    std::optional<std::pair<std::int64_t, std::int64_t>> uprightSize() const;

    // What the decode holds at once at its largest: the decoder's pictures, what it converts
    // them through and the reduced picture. Asked of the shared decode budget before it runs.
    std::int64_t bytes() const { return bytes_; }

    struct Result {
        // The primary image over white, at most the target on its longer side.
        RenderDetail::Pixels pixels;
        // The EXIF orientation (1 to 8) that stands it upright, as the file turns it.
        int orientation = 1;
    };
    // None when the picture cannot be decoded, the file is not in memory or `stop` is requested.
    // `largestBuffer`, when given, is told the bytes of the largest buffer the decode held (a
    // decoded tile, a single picture's planes, the reduced picture) when they are larger than it
    // says.
    std::optional<Result> run(const std::stop_token& stop,
                              std::int64_t* largestBuffer = nullptr) const;

private:
    enum class Kind {
        // One coded picture: decoded whole, then converted from its planes.
        single,
        // A grid of coded tiles: each decoded alone.
        grid,
        // Anything else (an overlay, a derived identity) is decoded by libheif whole, and costs
        // its canvas.
        whole,
    };

    explicit Decode(HeifBoxes::HeifFile boxes) : boxes_(std::move(boxes)) {}

    HeifBoxes::HeifFile boxes_;
    Kind kind_ = Kind::single;
    int target_ = 0;
    std::int64_t bytes_ = 0;
};

} // namespace vellumark::HeifPictures
