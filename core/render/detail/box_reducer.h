// A picture averaged down to the size it is printed at while its pixels arrive: rows from a PNG
// or JPEG decoder, tiles of a grid in any order, so no full-size copy of it is ever held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vellumark::RenderDetail {

// A decoded picture at the size it is printed at.
struct Pixels {
    int width = 0;
    int height = 0;
    // With `alpha`, the colours are multiplied by their coverage (so that reducing the picture
    // mixes in nothing of what transparent pixels hold) until they are divided by it again.
    std::vector<std::uint8_t> rgb;
    // Empty when opaque; else one coverage byte a pixel.
    std::vector<std::uint8_t> alpha;
};

// The size a picture is reduced to: at most `target` on its longer side, proportions kept, in
// whole pixels; a picture no larger stays as it is.
inline std::pair<int, int> fitted(std::int64_t width, std::int64_t height, int target) {
    const std::int64_t longer = std::max(width, height);
    if (longer <= target)
        return {static_cast<int>(width), static_cast<int>(height)};
    return {static_cast<int>(std::max<std::int64_t>(1, width * target / longer)),
            static_cast<int>(std::max<std::int64_t>(1, height * target / longer))};
}

// The sides of a picture that its boxes are laid along from the far edge.
struct MirroredSides {
    bool columns = false;
    bool rows = false;
};

// How a source's pixels arrive at the reducer.
enum class Arrival {
    // Row after row from the top, each row whole: one row of boxes is added up at a time, and
    // the reducer holds little more than the reduced picture.
    inRows,
    // In any order (a grid's tiles, an interlaced file's passes): every box is added up at once.
    anyOrder,
};

class BoxReducer {
public:
    // A source of sourceWidth x sourceHeight pixels reduced to width x height, neither larger
    // than the source's. With coverage, each pixel comes with its coverage and colours are
    // premultiplied by it, so what transparent pixels hold mixes into nothing. None when a box
    // of the source is too large to add up (more than 16 million pixels), which no picture
    // within the pixel budget reaches at 16 pixels or more on its longer side.
    // With `mirrored` columns (or rows), the boxes are laid from the far edge: the partition a
    // picture turned or mirrored first would have, so reducing and then turning gives what
    // turning and then reducing gives.
    static std::optional<BoxReducer> make(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                          int width, int height, bool withCoverage, Arrival arrival,
                                          MirroredSides mirrored = {});

    // `count` RGB pixels (three bytes each) of source row `y` from column `x` on. In rows, a part
    // of a row, or a row above the row of boxes being added up, is ignored.
    void addRgb(std::int64_t y, std::int64_t x, const std::uint8_t* rgb, std::int64_t count);
    // `count` RGBA pixels (four bytes each) of source row `y`, from column `x` on, `step` columns
    // apart; the coverage is dropped when the reducer keeps none.
    void addRgba(std::int64_t y, std::int64_t x, std::int64_t step, const std::uint8_t* rgba,
                 std::int64_t count);

    int width() const { return out_.width; }
    int height() const { return out_.height; }
    // What the reducer of a source `sourceWidth` wide holds at its largest, for the decode's
    // budget.
    static std::int64_t bytesFor(std::int64_t sourceWidth, int width, int height, bool withCoverage,
                                 Arrival arrival);

    // Each box's mean colour, premultiplied by its mean coverage when there is one, and that
    // coverage. A box none of whose pixels arrived is white, or with coverage, clear.
    Pixels finish();

private:
    BoxReducer() = default;
    // The box of the source column or row.
    int columnOf(std::int64_t x) const;
    int rowOf(std::int64_t y) const;
    // Where the sums of source row y's boxes begin; none for a row that came too late.
    std::optional<std::size_t> sumsOf(std::int64_t y);
    // The means of the boxes of `sums` (a row of them, from box `first`) into the picture.
    void write(std::size_t sums, std::size_t first, std::size_t count);
    void flushBand();
    // In rows, a row no wider than this is added up column by column first, as one run the
    // compiler can vectorise, and its columns into boxes once the row of boxes is complete.
    static constexpr std::int64_t widestColumnSums = 1 << 16;
    bool byColumns() const { return !columnSums_.empty(); }
    // The row's pixels into the column sums: set by the first row of a row of boxes, added to
    // by the rest.
    template <class Value> void addColumns(std::size_t columns, Value value);
    // The column sums of the row of boxes into the picture's row from pixel `first`.
    template <int Channels> void boxColumns(std::size_t first);

    std::int64_t sourceWidth_ = 0;
    std::int64_t sourceHeight_ = 0;
    int channels_ = 3;
    Arrival arrival_ = Arrival::anyOrder;
    // Where each box begins in the source; one entry more for where the last one ends.
    std::vector<std::int64_t> columnStarts_;
    std::vector<std::int64_t> rowStarts_;
    // Per box (in rows, per box of the row being added up): the sums of its channels, and how
    // many of its pixels arrived.
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint32_t> counts_;
    // In rows, by columns: per source column of the row of boxes being added up, the sums of its
    // channels, and how many rows it has.
    std::vector<std::uint32_t> columnSums_;
    std::uint32_t bandRows_ = 0;
    // In rows: the row of boxes being added up.
    int band_ = -1;
    Pixels out_;
};

} // namespace vellumark::RenderDetail
