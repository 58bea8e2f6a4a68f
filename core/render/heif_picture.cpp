// HEIF decoding into a BoxReducer. Each coded picture is decoded alone at its own chroma format
// and bit depth (a grid's tiles one at a time); its rows are converted to RGB and added to the
// reduced picture, so no full-size RGB picture exists.
// The primary's clean aperture, rotation and mirroring are told from its properties and applied
// to the small result: a crop of the decoded picture, then one turn.
#include "core/render/heif_picture.h"

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>

#include <libheif/heif.h>

#include "core/render/detail/coded_picture.h"
#include "core/render/detail/heif_boxes.h"

namespace vellumark::HeifPictures {

using namespace HeifBoxes;
using RenderDetail::BoxReducer;
using RenderDetail::CodedPicture;
using RenderDetail::fitted;
using RenderDetail::Pixels;
using RenderDetail::RowConverter;

namespace {

struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;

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
    // Version, flags, rows, columns, width and height.
    auto data = dataOf(file, item->second, 12);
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
    const auto tile = declaredSize(file, first->second);
    if (!tile || tile->first == 0 || tile->second == 0)
        return std::nullopt;
    grid.tileWidth = static_cast<std::int64_t>(tile->first);
    grid.tileHeight = static_cast<std::int64_t>(tile->second);
    return grid;
}

// One more row of the converted picture's pieces.
class Reduction {
public:
    Reduction(BoxReducer reducer, Rect crop, std::int64_t* largest)
        : reducer_(std::move(reducer)), crop_(crop), largest_(largest) {}

    // Rows of `picture` standing at (x, y) of the decoded canvas, within `part` of the canvas,
    // laid over white by `coverage` (the crop's, one byte a pixel) when there is one.
    void add(const CodedPicture& picture, std::int64_t x, std::int64_t y, const Rect& part,
             const std::vector<std::uint8_t>* coverage) {
        note(picture.bytes());
        const RowConverter converter(picture.planes());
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
            converter.row(static_cast<int>(line - y), static_cast<int>(left - x), count,
                          row_.data(), cover);
            reducer_.addRgb(line - crop_.y, left - crop_.x, row_.data(), count);
        }
    }

    void note(std::int64_t bytes) {
        if (largest_)
            *largest_ = std::max(*largest_, bytes);
    }

    Pixels finish() { return reducer_.finish(); }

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
        auto picture = CodedPicture::decode(file, id);
        if (!picture)
            return std::nullopt;
        if (largest)
            *largest = std::max(*largest, picture->bytes());
        const RowConverter converter(picture->planes());
        const std::int64_t left = std::max(part.x, crop.x);
        const std::int64_t right =
            std::min({part.x + picture->width(), part.x + part.width, crop.x + crop.width});
        const std::int64_t top = std::max(part.y, crop.y);
        const std::int64_t bottom =
            std::min({part.y + picture->height(), part.y + part.height, crop.y + crop.height});
        for (std::int64_t line = top; line < bottom && left < right; ++line)
            converter.coverageRow(static_cast<int>(line - part.y), static_cast<int>(left - part.x),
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
    HeifDemands::HandlePtr handle = HeifDemands::primaryHandle(context.get());
    if (!handle)
        return std::nullopt;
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
    auto reducer = BoxReducer::make(width, height, w, h, false, RenderDetail::Arrival::inRows);
    if (!reducer)
        return std::nullopt;
    if (largest)
        *largest =
            std::max({*largest, static_cast<std::int64_t>(stride) * height,
                      BoxReducer::bytesFor(width, w, h, false, RenderDetail::Arrival::inRows)});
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
    auto boxes = readFile(file);
    if (!boxes)
        return std::nullopt;
    return plan(std::move(*boxes), budget, target);
}

std::optional<Decode> Decode::plan(HeifFile file, const HeifDemands::Budget& budget, int target) {
    auto demand = HeifDemands::of(file);
    if (!demand || !HeifDemands::within(*demand, budget))
        return std::nullopt;
    Decode decode(std::move(file));
    const HeifFile& boxes = decode.boxes_;
    auto primary = boxes.items.find(*boxes.primary);
    if (primary == boxes.items.end())
        return std::nullopt;
    using HeifBoxes::code;
    decode.target_ = target;
    const std::int64_t reduced =
        BoxReducer::bytesFor(0, target, target, false, RenderDetail::Arrival::anyOrder);
    // Beside its planes, a decoder keeps what it knows of each block: libde265 about as much
    // again, dav1d (on the one thread it decodes on here) less.
    const std::int64_t decoder = 2 * demand->heldBytes;
    // An alpha is laid over the picture from a plane of its own, a byte a pixel.
    const std::int64_t coverage = alphaOf(boxes) ? demand->largestImage : 0;
    if (isCoded(primary->second.type)) {
        decode.kind_ = Kind::single;
        decode.bytes_ = decoder + coverage + reduced;
    } else if (gridOf(boxes, *boxes.primary)) {
        decode.kind_ = Kind::grid;
        decode.bytes_ = decoder + coverage + reduced;
    } else {
        // libheif holds the canvas in planes of up to 16 bits and gives it as 8-bit RGBA; of an
        // AV1 picture it holds dav1d's picture and its own copy of it, and that once more.
        decode.kind_ = Kind::whole;
        const bool av1 = std::any_of(boxes.items.begin(), boxes.items.end(), [](const auto& item) {
            return item.second.type == code("av01");
        });
        const std::int64_t canvas = 10 * demand->largestImage;
        if (canvas > budget.bytes)
            return std::nullopt;
        decode.bytes_ = (av1 ? 3 : 2) * demand->heldBytes + canvas + reduced;
    }
    return decode;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Decode::uprightSize() const {
    const Item& primary = boxes_.items.at(*boxes_.primary);
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (kind_ == Kind::grid) {
        auto grid = gridOf(boxes_, *boxes_.primary);
        if (!grid)
            return std::nullopt;
        width = grid->width;
        height = grid->height;
    } else {
        const auto declared = declaredSize(boxes_, primary);
        if (!declared || declared->first == 0 || declared->second == 0)
            return std::nullopt;
        width = static_cast<std::int64_t>(declared->first);
        height = static_cast<std::int64_t>(declared->second);
    }
    auto geometry = geometryOf(width, height, boxes_, primary);
    if (!geometry)
        return std::nullopt;
    const Rect& crop = geometry->crop;
    if (geometry->orientation.transpose)
        return std::pair{crop.height, crop.width};
    return std::pair{crop.width, crop.height};
}

std::optional<Decode::Result> Decode::run(const std::stop_token& stop,
                                          std::int64_t* largestBuffer) const {
    const std::optional<std::string_view> memory = boxes_.source.memory();
    if (!memory || stop.stop_requested())
        return std::nullopt;
    const Item& primary = boxes_.items.at(*boxes_.primary);
    if (kind_ == Kind::whole) {
        auto pixels = wholeDecode(*memory, target_, largestBuffer);
        if (!pixels)
            return std::nullopt;
        return Result{std::move(*pixels), 1};
    }

    std::optional<Grid> grid;
    std::optional<CodedPicture> single;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (kind_ == Kind::grid) {
        grid = gridOf(boxes_, *boxes_.primary);
        if (!grid)
            return std::nullopt;
        width = grid->width;
        height = grid->height;
    } else {
        single = CodedPicture::decode(boxes_, *boxes_.primary);
        if (!single)
            return std::nullopt;
        width = single->width();
        height = single->height();
    }
    auto geometry = geometryOf(width, height, boxes_, primary);
    if (!geometry)
        return std::nullopt;
    const Rect& crop = geometry->crop;
    const auto [w, h] = fitted(crop.width, crop.height, target_);
    // A single picture's rows come in order; a grid's tiles fill the picture piece by piece.
    const RenderDetail::Arrival arrival =
        single ? RenderDetail::Arrival::inRows : RenderDetail::Arrival::anyOrder;
    auto reducer = BoxReducer::make(crop.width, crop.height, w, h, false, arrival,
                                    geometry->orientation.reversed());
    if (!reducer)
        return std::nullopt;
    if (largestBuffer)
        *largestBuffer =
            std::max(*largestBuffer, BoxReducer::bytesFor(crop.width, w, h, false, arrival));
    Reduction reduction(std::move(*reducer), crop, largestBuffer);

    std::optional<std::vector<std::uint8_t>> coverage;
    const std::optional<std::uint32_t> alpha = alphaOf(boxes_);
    if (alpha) {
        coverage = coverageOf(boxes_, *alpha, crop, stop, largestBuffer);
        if (!coverage)
            return std::nullopt;
        reduction.note(static_cast<std::int64_t>(coverage->size()));
    }
    const std::vector<std::uint8_t>* cover = coverage ? &*coverage : nullptr;
    if (single) {
        reduction.add(*single, 0, 0, Rect{0, 0, width, height}, cover);
    } else {
        for (std::size_t k = 0; k < grid->tiles.size(); ++k) {
            const Rect cell = grid->cell(k);
            if (cell.x >= crop.x + crop.width || cell.x + cell.width <= crop.x ||
                cell.y >= crop.y + crop.height || cell.y + cell.height <= crop.y)
                continue;
            if (stop.stop_requested())
                return std::nullopt;
            auto tile = CodedPicture::decode(boxes_, grid->tiles[k]);
            if (!tile)
                return std::nullopt;
            reduction.add(*tile, cell.x, cell.y, cell, cover);
        }
    }
    return Result{reduction.finish(), geometry->orientation.exif()};
}

} // namespace vellumark::HeifPictures
