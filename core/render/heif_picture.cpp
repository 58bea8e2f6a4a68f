// HEIF decoding into a BoxReducer. libheif decodes each coded picture at its own chroma format
// and bit depth (a grid's tiles one at a time, from a file of the tile alone); its rows are
// converted to RGB here and added to the reduced picture, so no full-size RGB picture exists.
// The primary's clean aperture, rotation and mirroring are told from its properties and applied
// to the small result: a crop of the decoded picture, then one turn.
#include "core/render/heif_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

#include "core/render/detail/heif_boxes.h"

namespace vellumark::HeifPictures {

using namespace HeifBoxes;
using RenderDetail::BoxReducer;
using RenderDetail::fitted;
using RenderDetail::Pixels;

namespace {

struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// A rotation or mirroring, as a transposition followed by flips of the transposed picture.
struct Orientation {
    bool transpose = false;
    bool flipX = false;
    bool flipY = false;

    // The same turn as an EXIF orientation.
    int exif() const {
        static constexpr std::array<int, 8> byFlags{1, 2, 4, 3, 5, 6, 8, 7};
        return byFlags[(transpose ? 4u : 0u) | (flipY ? 2u : 0u) | (flipX ? 1u : 0u)];
    }
    // Which sides of the picture come out reversed.
    RenderDetail::MirroredSides reversed() const {
        return {transpose ? flipY : flipX, transpose ? flipX : flipY};
    }
    // A quarter turn anticlockwise after this one.
    void rotateAnticlockwise() {
        transpose = !transpose;
        const bool x = flipX;
        flipX = flipY;
        flipY = !x;
    }
};

// The part of the decoded picture that is shown, and how it is turned.
struct Geometry {
    Rect crop;
    Orientation orientation;
};

// The clean aperture's first and last pixel along a side `size` pixels long, its centre `offset`
// from the side's: the first edge cut toward zero across (`across`) and rounded to the nearest
// down, the last edge the aperture's size further on, as libheif crops the picture. None for a
// zero denominator.
std::optional<std::pair<std::int64_t, std::int64_t>>
apertureEdges(std::int64_t size, std::uint32_t sizeN, std::uint32_t sizeD, std::int32_t offsetN,
              std::uint32_t offsetD, bool across) {
    if (sizeD == 0 || offsetD == 0)
        return std::nullopt;
    // The products of three 32-bit fields.
    __extension__ using Wide = __int128;
    // offset + (size - 1) / 2 - (clean - 1) / 2, over one denominator
    const Wide denominator = Wide(2) * offsetD * sizeD;
    const Wide first = Wide(2) * offsetN * sizeD + Wide(size - 1) * offsetD * sizeD -
                       (Wide(sizeN) - sizeD) * offsetD;
    const Wide start = across ? first / denominator : (first + denominator / 2) / denominator;
    // (clean - 1) + start, rounded to the nearest
    const Wide end = (Wide(sizeN) - sizeD + start * sizeD + sizeD / 2) / sizeD;
    constexpr Wide limit = Wide(1) << 62;
    if (start < -limit || start > limit || end < -limit || end > limit)
        return std::nullopt;
    return std::pair{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

// The picture's crop, rotation and mirroring, applied in the order the file lists them; none
// when one cannot be applied (a clean aperture outside the picture).
std::optional<Geometry> geometryOf(std::int64_t width, std::int64_t height, const HeifFile& file,
                                   const Item& item) {
    Geometry geometry{Rect{0, 0, width, height}, {}};
    for (std::uint32_t index : item.properties) {
        if (index == 0 || index > file.properties.size())
            continue;
        const Box& property = file.properties[index - 1];
        Orientation& turn = geometry.orientation;
        if (property.type == code("irot") && !property.body.empty()) {
            for (int k = 0; k < (static_cast<unsigned char>(property.body[0]) & 3); ++k)
                turn.rotateAnticlockwise();
        } else if (property.type == code("imir") && !property.body.empty()) {
            // Told in the picture as it stands after what came before.
            if (static_cast<unsigned char>(property.body[0]) & 1)
                turn.flipX = !turn.flipX;
            else
                turn.flipY = !turn.flipY;
        } else if (property.type == code("clap")) {
            ByteReader reader(property.body);
            std::array<std::uint64_t, 8> field{};
            for (auto& value : field)
                value = reader.read(4);
            if (!reader.ok)
                return std::nullopt;
            Rect& crop = geometry.crop;
            const std::int64_t shownWidth = turn.transpose ? crop.height : crop.width;
            const std::int64_t shownHeight = turn.transpose ? crop.width : crop.height;
            auto across = apertureEdges(shownWidth, static_cast<std::uint32_t>(field[0]),
                                        static_cast<std::uint32_t>(field[1]),
                                        static_cast<std::int32_t>(field[4]),
                                        static_cast<std::uint32_t>(field[5]), true);
            auto down = apertureEdges(shownHeight, static_cast<std::uint32_t>(field[2]),
                                      static_cast<std::uint32_t>(field[3]),
                                      static_cast<std::int32_t>(field[6]),
                                      static_cast<std::uint32_t>(field[7]), false);
            if (!across || !down)
                return std::nullopt;
            auto [left, right] = *across;
            auto [top, bottom] = *down;
            left = std::max<std::int64_t>(left, 0);
            top = std::max<std::int64_t>(top, 0);
            right = std::min(right, shownWidth - 1);
            bottom = std::min(bottom, shownHeight - 1);
            if (left > right || top > bottom)
                return std::nullopt;
            // Back from the turned picture to the decoded one.
            if (turn.flipX)
                std::tie(left, right) = std::pair{shownWidth - 1 - right, shownWidth - 1 - left};
            if (turn.flipY)
                std::tie(top, bottom) = std::pair{shownHeight - 1 - bottom, shownHeight - 1 - top};
            if (turn.transpose) {
                std::swap(left, top);
                std::swap(right, bottom);
            }
            crop = Rect{crop.x + left, crop.y + top, right - left + 1, bottom - top + 1};
        }
    }
    return geometry;
}

// Kr and Kb of the matrix coefficients (ITU-T H.273); the BT.601 ones for the rest.
std::pair<double, double> lumaWeights(int matrix) {
    switch (matrix) {
    case 1:
        return {0.2126, 0.0722};
    case 4:
        return {0.30, 0.11};
    case 7:
        return {0.212, 0.087};
    case 9:
    case 10:
        return {0.2627, 0.0593};
    default:
        return {0.299, 0.114};
    }
}

// Rows of a decoded picture as 8-bit RGB over white: YCbCr at any subsampling converted by its
// matrix, monochrome, or planar RGB, each sample of 8 to 16 bits; with an alpha plane, each
// pixel laid over white by its coverage.
class RowConverter {
public:
    static std::optional<RowConverter> of(const heif_image* image) {
        RowConverter converter;
        const heif_colorspace space = heif_image_get_colorspace(image);
        const heif_chroma chroma = heif_image_get_chroma_format(image);
        std::array<heif_channel, 3> channels{heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
        if (space == heif_colorspace_RGB && chroma == heif_chroma_444) {
            channels = {heif_channel_R, heif_channel_G, heif_channel_B};
            converter.kind_ = Kind::rgb;
        } else if (space == heif_colorspace_monochrome || chroma == heif_chroma_monochrome) {
            converter.kind_ = Kind::monochrome;
        } else if (space == heif_colorspace_YCbCr &&
                   (chroma == heif_chroma_420 || chroma == heif_chroma_422 ||
                    chroma == heif_chroma_444)) {
            converter.kind_ = Kind::ycbcr;
            converter.shiftX_ = chroma == heif_chroma_444 ? 0 : 1;
            converter.shiftY_ = chroma == heif_chroma_420 ? 1 : 0;
        } else {
            return std::nullopt;
        }
        converter.width_ = heif_image_get_width(image, channels[0]);
        converter.height_ = heif_image_get_height(image, channels[0]);
        if (converter.width_ <= 0 || converter.height_ <= 0)
            return std::nullopt;
        const int planes = converter.kind_ == Kind::monochrome ? 1 : 3;
        for (int p = 0; p < planes; ++p) {
            if (!converter.plane(image, channels[static_cast<std::size_t>(p)],
                                 converter.planes_[static_cast<std::size_t>(p)]))
                return std::nullopt;
        }
        if (heif_image_has_channel(image, heif_channel_Alpha)) {
            converter.hasAlpha_ = converter.plane(image, heif_channel_Alpha, converter.alpha_);
            if (!converter.hasAlpha_)
                return std::nullopt;
        }
        converter.makeTables(image);
        return converter;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAlpha() const { return hasAlpha_; }

    // Pixels [x, x + count) of row y into `rgb`, three bytes each. With `coverage` (one byte a
    // pixel, for the same pixels), each is laid over white by it, as by the picture's own alpha.
    void row(int y, int x, int count, std::uint8_t* rgb, const std::uint8_t* coverage) const {
        for (int k = 0; k < count; ++k, rgb += 3) {
            const int px = x + k;
            std::array<int, 3> out{};
            if (kind_ == Kind::monochrome) {
                const int v = clamp(luma_[sample(planes_[0], px, y)]);
                out = {v, v, v};
            } else if (kind_ == Kind::rgb) {
                for (std::size_t c = 0; c < 3; ++c)
                    out[c] = clamp(luma_[sample(planes_[c], px, y)]);
            } else {
                const int cx = px >> shiftX_;
                const int cy = y >> shiftY_;
                const std::int32_t l = luma_[sample(planes_[0], px, y)];
                const unsigned cb = sample(planes_[1], cx, cy);
                const unsigned cr = sample(planes_[2], cx, cy);
                if (identity_)
                    out = {clamp(redFromCr_[cr]), clamp(l), clamp(blueFromCb_[cb])};
                else
                    out = {clamp(l + redFromCr_[cr]),
                           clamp(l + greenFromCb_[cb] + greenFromCr_[cr]),
                           clamp(l + blueFromCb_[cb])};
            }
            unsigned a = 255;
            if (hasAlpha_)
                a = alphaTo8_[sample(alpha_, px, y)];
            if (coverage)
                a = a * coverage[k] / 255;
            for (std::size_t c = 0; c < 3; ++c)
                rgb[c] = static_cast<std::uint8_t>(
                    (static_cast<unsigned>(out[c]) * a + 255 * (255 - a)) / 255);
        }
    }

    // The coverage of pixels [x, x + count) of row y: the luma of a monochrome alpha picture.
    void coverageRow(int y, int x, int count, std::uint8_t* out) const {
        for (int k = 0; k < count; ++k)
            out[k] = alphaTo8_[std::min<unsigned>(sample(planes_[0], x + k, y),
                                                  static_cast<unsigned>(alphaTo8_.size() - 1))];
    }

    // The bytes of the picture's planes.
    std::int64_t bytes() const {
        std::int64_t sum = 0;
        for (const Plane& plane : planes_)
            sum += static_cast<std::int64_t>(plane.stride) * plane.height;
        return sum + static_cast<std::int64_t>(alpha_.stride) * alpha_.height;
    }

private:
    enum class Kind { ycbcr, monochrome, rgb };
    struct Plane {
        const std::uint8_t* data = nullptr;
        int stride = 0;
        int height = 0;
        int depth = 8;
        unsigned largest = 255;
    };

    static bool plane(const heif_image* image, heif_channel channel, Plane& out) {
        out.data = heif_image_get_plane_readonly(image, channel, &out.stride);
        out.depth = heif_image_get_bits_per_pixel_range(image, channel);
        out.height = heif_image_get_height(image, channel);
        if (!out.data || out.depth < 1 || out.depth > 16 || out.height <= 0)
            return false;
        out.largest = (1u << out.depth) - 1;
        return true;
    }

    // A sample, held in one byte up to 8 bits and in two (host order) above.
    static unsigned sample(const Plane& plane, int x, int y) {
        const std::uint8_t* row = plane.data + static_cast<std::size_t>(y) * plane.stride;
        if (plane.depth <= 8)
            return row[x];
        std::uint16_t value = 0;
        std::memcpy(&value, row + 2 * static_cast<std::size_t>(x), 2);
        return std::min<unsigned>(value, plane.largest);
    }

    static int clamp(std::int32_t fixed) {
        // 16 fraction bits, rounded to the nearest.
        const std::int32_t rounded = (fixed + 32768) >> 16;
        return std::clamp(rounded, 0, 255);
    }

    void makeTables(const heif_image* image) {
        int matrix = heif_matrix_coefficients_ITU_R_BT_601_6;
        bool fullRange = true;
        heif_color_profile_nclx* raw = nullptr;
        if (heif_image_get_nclx_color_profile(image, &raw).code == heif_error_Ok && raw) {
            std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
            matrix = nclx->matrix_coefficients;
            fullRange = nclx->full_range_flag != 0;
        }
        const int depth = planes_[0].depth;
        const double step = std::ldexp(1.0, depth - 8);
        const double lumaOffset = fullRange || kind_ == Kind::rgb ? 0 : 16 * step;
        const double lumaRange =
            fullRange || kind_ == Kind::rgb ? std::ldexp(1.0, depth) - 1 : 219 * step;
        auto fixed = [](double value) {
            return static_cast<std::int32_t>(std::lround(value * 65536.0));
        };
        luma_.resize(std::size_t{1} << depth);
        for (std::size_t v = 0; v < luma_.size(); ++v)
            luma_[v] = fixed(255.0 * (static_cast<double>(v) - lumaOffset) / lumaRange);
        if (kind_ == Kind::ycbcr) {
            const int chromaDepth = planes_[1].depth;
            const double chromaStep = std::ldexp(1.0, chromaDepth - 8);
            const double middle = std::ldexp(1.0, chromaDepth - 1);
            const double chromaRange =
                fullRange ? std::ldexp(1.0, chromaDepth) - 1 : 224 * chromaStep;
            const std::size_t values = std::size_t{1} << chromaDepth;
            redFromCr_.resize(values);
            blueFromCb_.resize(values);
            greenFromCb_.resize(values);
            greenFromCr_.resize(values);
            identity_ = matrix == heif_matrix_coefficients_RGB_GBR;
            const auto [kr, kb] = lumaWeights(matrix);
            const double kg = 1 - kr - kb;
            for (std::size_t v = 0; v < values; ++v) {
                const double c = 255.0 * (static_cast<double>(v) - middle) / chromaRange;
                if (identity_) {
                    // G in the luma plane, B and R in the chroma planes, as they are.
                    const double plain =
                        255.0 * static_cast<double>(v) / (std::ldexp(1.0, chromaDepth) - 1);
                    redFromCr_[v] = fixed(plain);
                    blueFromCb_[v] = fixed(plain);
                    continue;
                }
                redFromCr_[v] = fixed(2 * (1 - kr) * c);
                blueFromCb_[v] = fixed(2 * (1 - kb) * c);
                greenFromCb_[v] = fixed(-2 * kb * (1 - kb) / kg * c);
                greenFromCr_[v] = fixed(-2 * kr * (1 - kr) / kg * c);
            }
        }
        const Plane& coverage = hasAlpha_ ? alpha_ : planes_[0];
        alphaTo8_.resize(std::size_t{1} << coverage.depth);
        for (std::size_t v = 0; v < alphaTo8_.size(); ++v)
            alphaTo8_[v] =
                static_cast<std::uint8_t>((v * 255 + coverage.largest / 2) / coverage.largest);
    }

    Kind kind_ = Kind::ycbcr;
    int width_ = 0;
    int height_ = 0;
    int shiftX_ = 0;
    int shiftY_ = 0;
    bool hasAlpha_ = false;
    bool identity_ = false;
    std::array<Plane, 3> planes_{};
    Plane alpha_{};
    std::vector<std::int32_t> luma_;
    std::vector<std::int32_t> redFromCr_;
    std::vector<std::int32_t> blueFromCb_;
    std::vector<std::int32_t> greenFromCb_;
    std::vector<std::int32_t> greenFromCr_;
    std::vector<std::uint8_t> alphaTo8_;
};

// The primary image of a file whose cost is known, coded as `format` says, in the planes it is
// coded in (asked for any other way, libheif would convert it to them, a full-size copy), its
// transformations left to the caller.
ImagePtr decodePrimary(std::string_view bytes, const HeifDemands::CodedFormat& format) {
    HeifDemands::ContextPtr context = HeifDemands::read(bytes);
    if (!context)
        return nullptr;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return nullptr;
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw);
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return nullptr;
    options->ignore_transformations = 1;
    heif_colorspace space = heif_colorspace_YCbCr;
    heif_chroma chroma = heif_chroma_444;
    if (format.monochrome) {
        space = heif_colorspace_monochrome;
        chroma = heif_chroma_monochrome;
    } else if (format.subsamplingX && format.subsamplingY) {
        chroma = heif_chroma_420;
    } else if (format.subsamplingX) {
        chroma = heif_chroma_422;
    }
    heif_image* image = nullptr;
    if (heif_decode_image(handle.get(), &image, space, chroma, options.get()).code != heif_error_Ok)
        return nullptr;
    return ImagePtr(image);
}

// A coded item alone (a grid's tile, an alpha picture), from a file of its own.
ImagePtr decodeItem(const HeifFile& file, std::uint32_t id) {
    auto single = singleImageFile(file, id);
    auto format = HeifDemands::codedFormat(file, id);
    if (!single || !format)
        return nullptr;
    return decodePrimary(*single, *format);
}

struct Grid {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int rows = 0;
    int columns = 0;
    std::int64_t tileWidth = 0;
    std::int64_t tileHeight = 0;
    std::vector<std::uint32_t> tiles;

    // The part of the canvas tile k fills: its cell, the last row and column to the canvas's
    // edge, so that no two tiles fill the same pixel.
    Rect cell(std::size_t k) const {
        const auto row = static_cast<std::int64_t>(k / static_cast<std::size_t>(columns));
        const auto column = static_cast<std::int64_t>(k % static_cast<std::size_t>(columns));
        const std::int64_t x = column * tileWidth;
        const std::int64_t y = row * tileHeight;
        const std::int64_t right = column == columns - 1 ? width : std::min(width, x + tileWidth);
        const std::int64_t bottom = row == rows - 1 ? height : std::min(height, y + tileHeight);
        return Rect{x, y, std::max<std::int64_t>(0, right - x),
                    std::max<std::int64_t>(0, bottom - y)};
    }
};

// A grid item's canvas and tiles; none when they disagree (fewer or more tiles than cells).
std::optional<Grid> gridOf(const HeifFile& file, std::uint32_t id) {
    auto item = file.items.find(id);
    if (item == file.items.end() || item->second.type != code("grid"))
        return std::nullopt;
    auto data = dataOf(file, item->second);
    if (!data)
        return std::nullopt;
    ByteReader reader(*data);
    reader.read(1);
    const auto flags = reader.read(1);
    Grid grid;
    grid.rows = static_cast<int>(reader.read(1)) + 1;
    grid.columns = static_cast<int>(reader.read(1)) + 1;
    const int fieldSize = (flags & 1) ? 4 : 2;
    grid.width = static_cast<std::int64_t>(reader.read(fieldSize));
    grid.height = static_cast<std::int64_t>(reader.read(fieldSize));
    auto sources = file.derivedFrom.find(id);
    if (!reader.ok || grid.width <= 0 || grid.height <= 0 || sources == file.derivedFrom.end() ||
        sources->second.size() != static_cast<std::size_t>(grid.rows * grid.columns))
        return std::nullopt;
    grid.tiles = sources->second;
    // The tiles stand where the first tile's size puts them, as libheif places them.
    auto first = file.items.find(grid.tiles.front());
    if (first == file.items.end())
        return std::nullopt;
    const Box* ispe = propertyOf(file, first->second, code("ispe"));
    if (!ispe)
        return std::nullopt;
    ByteReader size(ispe->body);
    size.skip(4);
    grid.tileWidth = static_cast<std::int64_t>(size.read(4));
    grid.tileHeight = static_cast<std::int64_t>(size.read(4));
    if (!size.ok || grid.tileWidth <= 0 || grid.tileHeight <= 0)
        return std::nullopt;
    return grid;
}

// The primary's alpha: the auxiliary image that says it is one.
std::optional<std::uint32_t> alphaOf(const HeifFile& file) {
    for (const auto& [auxiliary, target] : file.auxiliaryOf) {
        if (target != *file.primary)
            continue;
        auto item = file.items.find(auxiliary);
        if (item == file.items.end())
            continue;
        const Box* auxC = propertyOf(file, item->second, code("auxC"));
        if (!auxC || auxC->body.size() < 4)
            continue;
        const std::string_view urn = auxC->body.substr(4);
        for (std::string_view alpha : {"urn:mpeg:avc:2015:auxid:1", "urn:mpeg:hevc:2015:auxid:1",
                                       "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"})
            if (urn.substr(0, urn.find('\0')) == alpha)
                return auxiliary;
    }
    return std::nullopt;
}

bool isCoded(std::uint32_t type) {
    return type == code("hvc1") || type == code("av01");
}

// One more row of the converted picture's pieces.
class Reduction {
public:
    Reduction(BoxReducer reducer, Rect crop, std::int64_t* largest)
        : reducer_(std::move(reducer)), crop_(crop), largest_(largest) {}

    // Rows of `picture` standing at (x, y) of the decoded canvas, within `part` of the canvas,
    // laid over white by `coverage` (the crop's, one byte a pixel) when there is one.
    void add(const RowConverter& picture, std::int64_t x, std::int64_t y, const Rect& part,
             const std::vector<std::uint8_t>* coverage) {
        const std::int64_t left = std::max({x, part.x, crop_.x});
        const std::int64_t right =
            std::min({x + picture.width(), part.x + part.width, crop_.x + crop_.width});
        const std::int64_t top = std::max({y, part.y, crop_.y});
        const std::int64_t bottom =
            std::min({y + picture.height(), part.y + part.height, crop_.y + crop_.height});
        if (left >= right || top >= bottom)
            return;
        const auto count = static_cast<int>(right - left);
        row_.resize(static_cast<std::size_t>(count) * 3);
        note(static_cast<std::int64_t>(row_.size()));
        for (std::int64_t line = top; line < bottom; ++line) {
            const std::uint8_t* cover =
                coverage ? coverage->data() + static_cast<std::size_t>(
                                                  (line - crop_.y) * crop_.width + (left - crop_.x))
                         : nullptr;
            picture.row(static_cast<int>(line - y), static_cast<int>(left - x), count, row_.data(),
                        cover);
            reducer_.addRgb(line - crop_.y, left - crop_.x, row_.data(), count);
        }
    }

    void note(std::int64_t bytes) {
        if (largest_)
            *largest_ = std::max(*largest_, bytes);
    }

    Pixels finish() const { return reducer_.finish(); }

private:
    BoxReducer reducer_;
    Rect crop_;
    std::int64_t* largest_;
    std::vector<std::uint8_t> row_;
};

// The alpha image's coverage over the crop, one byte a pixel; none when it cannot be decoded.
std::optional<std::vector<std::uint8_t>> coverageOf(const HeifFile& file, std::uint32_t alpha,
                                                    const Rect& crop, const std::stop_token& stop,
                                                    std::int64_t* largest) {
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(crop.width * crop.height), 255);
    std::vector<std::pair<std::uint32_t, Rect>> pieces;
    if (auto grid = gridOf(file, alpha)) {
        for (std::size_t k = 0; k < grid->tiles.size(); ++k)
            pieces.emplace_back(grid->tiles[k], grid->cell(k));
    } else if (auto item = file.items.find(alpha);
               item != file.items.end() && isCoded(item->second.type)) {
        pieces.emplace_back(alpha, Rect{0, 0, crop.x + crop.width, crop.y + crop.height});
    } else {
        return std::nullopt;
    }
    std::vector<std::uint8_t> row;
    for (const auto& [id, part] : pieces) {
        if (stop.stop_requested())
            return std::nullopt;
        ImagePtr image = decodeItem(file, id);
        auto picture = image ? RowConverter::of(image.get()) : std::nullopt;
        if (!picture)
            return std::nullopt;
        if (largest)
            *largest = std::max(*largest, picture->bytes());
        const std::int64_t left = std::max(part.x, crop.x);
        const std::int64_t right =
            std::min({part.x + picture->width(), part.x + part.width, crop.x + crop.width});
        const std::int64_t top = std::max(part.y, crop.y);
        const std::int64_t bottom =
            std::min({part.y + picture->height(), part.y + part.height, crop.y + crop.height});
        for (std::int64_t line = top; line < bottom && left < right; ++line)
            picture->coverageRow(static_cast<int>(line - part.y), static_cast<int>(left - part.x),
                                 static_cast<int>(right - left),
                                 coverage.data() + (line - crop.y) * crop.width + (left - crop.x));
    }
    return coverage;
}

// An overlay or a derived identity, decoded whole by libheif with its transformations, each row
// laid over white as it is added.
std::optional<Pixels> wholeDecode(std::string_view file, int target, std::int64_t* largest) {
    HeifDemands::ContextPtr context = HeifDemands::read(file);
    if (!context)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw);
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    ImagePtr image(decoded);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return std::nullopt;
    const auto [w, h] = fitted(width, height, target);
    auto reducer = BoxReducer::make(width, height, w, h, false);
    if (!reducer)
        return std::nullopt;
    if (largest)
        *largest = std::max({*largest, static_cast<std::int64_t>(stride) * height,
                             BoxReducer::bytesFor(w, h, false)});
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = plane + static_cast<std::size_t>(y) * stride;
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const unsigned alpha = in[4 * x + 3];
            for (std::size_t c = 0; c < 3; ++c)
                row[3 * x + c] =
                    static_cast<std::uint8_t>((in[4 * x + c] * alpha + 255 * (255 - alpha)) / 255);
        }
        reducer->addRgb(y, 0, row.data(), width);
    }
    return reducer->finish();
}

} // namespace

std::optional<Decode> Decode::plan(std::string_view file, const HeifDemands::Budget& budget,
                                   int target) {
    auto demand = HeifDemands::of(file);
    auto boxes = readFile(file);
    if (!demand || !boxes || !HeifDemands::fits(file, budget))
        return std::nullopt;
    auto primary = boxes->items.find(*boxes->primary);
    if (primary == boxes->items.end())
        return std::nullopt;
    Decode decode;
    decode.file_ = file;
    decode.target_ = target;
    const std::int64_t reduced = BoxReducer::bytesFor(target, target, false);
    // The decoder's own picture and libheif's copy of it are held at once.
    const std::int64_t decoder = 2 * demand->heldBytes;
    if (isCoded(primary->second.type)) {
        decode.kind_ = Kind::single;
        decode.bytes_ = decoder + reduced;
    } else if (auto grid = gridOf(*boxes, *boxes->primary)) {
        decode.kind_ = Kind::grid;
        const std::int64_t coverage = alphaOf(*boxes) ? grid->width * grid->height : 0;
        decode.bytes_ = decoder + coverage + reduced;
    } else {
        // libheif holds the canvas in planes of up to 16 bits and gives it as 8-bit RGBA.
        decode.kind_ = Kind::whole;
        const std::int64_t canvas = 10 * demand->largestImage;
        if (canvas > budget.bytes)
            return std::nullopt;
        decode.bytes_ = decoder + canvas + reduced;
    }
    return decode;
}

std::optional<Decode::Result> Decode::run(const std::stop_token& stop,
                                          std::int64_t* largestBuffer) const {
    auto boxes = readFile(file_);
    if (!boxes || stop.stop_requested())
        return std::nullopt;
    const Item& primary = boxes->items.at(*boxes->primary);
    if (kind_ == Kind::whole) {
        auto pixels = wholeDecode(file_, target_, largestBuffer);
        if (!pixels)
            return std::nullopt;
        return Result{std::move(*pixels), 1};
    }

    std::optional<Grid> grid;
    ImagePtr single;
    std::optional<RowConverter> singlePicture;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (kind_ == Kind::grid) {
        grid = gridOf(*boxes, *boxes->primary);
        if (!grid)
            return std::nullopt;
        width = grid->width;
        height = grid->height;
    } else {
        if (auto format = HeifDemands::codedFormat(*boxes, *boxes->primary))
            single = decodePrimary(file_, *format);
        if (single)
            singlePicture = RowConverter::of(single.get());
        if (!singlePicture)
            return std::nullopt;
        width = singlePicture->width();
        height = singlePicture->height();
    }
    auto geometry = geometryOf(width, height, *boxes, primary);
    if (!geometry)
        return std::nullopt;
    const Rect& crop = geometry->crop;
    const auto [w, h] = fitted(crop.width, crop.height, target_);
    auto reducer =
        BoxReducer::make(crop.width, crop.height, w, h, false, geometry->orientation.reversed());
    if (!reducer)
        return std::nullopt;
    if (largestBuffer)
        *largestBuffer = std::max(*largestBuffer, BoxReducer::bytesFor(w, h, false));
    Reduction reduction(std::move(*reducer), crop, largestBuffer);

    std::optional<std::vector<std::uint8_t>> coverage;
    const std::optional<std::uint32_t> alpha = alphaOf(*boxes);
    if (alpha && !(singlePicture && singlePicture->hasAlpha())) {
        coverage = coverageOf(*boxes, *alpha, crop, stop, largestBuffer);
        if (!coverage)
            return std::nullopt;
        reduction.note(static_cast<std::int64_t>(coverage->size()));
    }
    const std::vector<std::uint8_t>* cover = coverage ? &*coverage : nullptr;
    if (singlePicture) {
        reduction.note(singlePicture->bytes());
        reduction.add(*singlePicture, 0, 0, Rect{0, 0, width, height}, cover);
    } else {
        for (std::size_t k = 0; k < grid->tiles.size(); ++k) {
            const Rect cell = grid->cell(k);
            if (cell.x >= crop.x + crop.width || cell.x + cell.width <= crop.x ||
                cell.y >= crop.y + crop.height || cell.y + cell.height <= crop.y)
                continue;
            if (stop.stop_requested())
                return std::nullopt;
            ImagePtr tile = decodeItem(*boxes, grid->tiles[k]);
            auto picture = tile ? RowConverter::of(tile.get()) : std::nullopt;
            if (!picture)
                return std::nullopt;
            reduction.note(picture->bytes());
            reduction.add(*picture, cell.x, cell.y, cell, cover);
        }
    }
    return Result{reduction.finish(), geometry->orientation.exif()};
}

} // namespace vellumark::HeifPictures
