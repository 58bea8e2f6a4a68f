// Box averaging with one sum per output pixel and channel: every source pixel lies in exactly
// one box, so pieces may arrive in any order and the result is the mean of each box.
#include "core/render/detail/box_reducer.h"

#include <algorithm>

namespace vellumark::RenderDetail {

namespace {

// The boxes' starts along one side: box k covers [k * source / out, (k + 1) * source / out),
// counted from the far edge when mirrored.
std::vector<std::int64_t> starts(std::int64_t source, int out, bool mirrored) {
    // One entry more than there are boxes: the last is the side's own length, so box k ends at
    // entry k + 1 and the last box needs no special case.
    std::vector<std::int64_t> result(static_cast<std::size_t>(out) + 1);
    for (int k = 0; k <= out; ++k) {
        // Below 2^31 boxes of a side below 2^32 pixels: the product stays within 64 bits.
        const auto at = [&](int box) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(box) *
                                             static_cast<std::uint64_t>(source) /
                                             static_cast<std::uint64_t>(out));
        };
        // Rounding down spreads the remainder: 10 pixels in 4 boxes give 0, 2, 5, 7, 10. Mirrored,
        // the same lengths come in reverse: 0, 3, 5, 8, 10. Both lists rise, which the binary
        // searches in columnOf and rowOf rely on.
        result[static_cast<std::size_t>(k)] = mirrored ? source - at(out - k) : at(k);
    }
    return result;
}

// make refuses more boxes than source pixels before it asks, so no box is empty and the result is
// at least 1: it can be divided by.
std::int64_t longestBox(const std::vector<std::int64_t>& starts) {
    std::int64_t longest = 0;
    for (std::size_t k = 1; k < starts.size(); ++k)
        longest = std::max(longest, starts[k] - starts[k - 1]);
    return longest;
}

// Premultiplied as the reduction needs it, rounded as the unmultiplying expects.
inline std::uint32_t premultiplied(std::uint32_t channel, std::uint32_t coverage) {
    // Adding 127 rounds to the nearest: 200 at coverage 128 gives 25727 / 255 = 100. Full coverage
    // returns the channel unchanged, and none returns 0.
    return (channel * coverage + 127) / 255;
}

} // namespace

std::optional<BoxReducer> BoxReducer::make(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                           int width, int height, bool withCoverage,
                                           Arrival arrival, MirroredSides mirrored) {
    constexpr std::int64_t largestSide = 0xFFFFFFFF;
    // Reduction only: with no more boxes than pixels each box holds at least one pixel. An empty
    // source is refused here too, as width is at least 1 by then.
    if (width <= 0 || height <= 0 || width > sourceWidth || height > sourceHeight ||
        sourceWidth > largestSide || sourceHeight > largestSide)
        return std::nullopt;
    BoxReducer reducer;
    reducer.sourceWidth_ = sourceWidth;
    reducer.sourceHeight_ = sourceHeight;
    reducer.channels_ = withCoverage ? 4 : 3;
    reducer.arrival_ = arrival;
    reducer.columnStarts_ = starts(sourceWidth, width, mirrored.columns);
    reducer.rowStarts_ = starts(sourceHeight, height, mirrored.rows);
    // The sums are 32 bits: a box of 2^24 pixels of 255 still fits.
    const std::int64_t columns = longestBox(reducer.columnStarts_);
    const std::int64_t rows = longestBox(reducer.rowStarts_);
    // The limit is divided by the columns instead of multiplying both lengths, and the columns are
    // tested first. At the limit a sum reaches 2^24 * 255 = 4278190080, just under 2^32.
    if (columns > (std::int64_t(1) << 24) || rows > (std::int64_t(1) << 24) / columns)
        return std::nullopt;
    const auto channels = static_cast<std::size_t>(reducer.channels_);
    // Whole rows of a narrow enough source are added up per source column, and the columns are
    // gathered into boxes once per row of boxes. Otherwise each pixel goes straight to its box's
    // sum, with a count beside it.
    if (arrival == Arrival::inRows && sourceWidth <= widestColumnSums) {
        reducer.columnSums_.assign(static_cast<std::size_t>(sourceWidth) * channels, 0);
    } else {
        // Rows in order need the sums of a single row of boxes, used again for the next one. In
        // any order a box can still grow until the end, so the whole picture's sums are held.
        const std::size_t boxes =
            static_cast<std::size_t>(width) *
            (arrival == Arrival::inRows ? 1 : static_cast<std::size_t>(height));
        reducer.sums_.assign(boxes * channels, 0);
        reducer.counts_.assign(boxes, 0);
    }
    Pixels& out = reducer.out_;
    out.width = width;
    out.height = height;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // What no pixel reaches stays white, or with coverage, clear.
    out.rgb.assign(pixels * 3, withCoverage ? 0 : 255);
    if (withCoverage)
        out.alpha.assign(pixels, 0);
    return reducer;
}

std::int64_t BoxReducer::bytesFor(std::int64_t sourceWidth, int width, int height,
                                  bool withCoverage, Arrival arrival) {
    const std::int64_t pixels = std::int64_t(width) * height;
    std::int64_t summed = arrival == Arrival::inRows ? width : pixels;
    if (arrival == Arrival::inRows && sourceWidth <= widestColumnSums)
        summed = sourceWidth;
    const int channels = withCoverage ? 4 : 3;
    // Four bytes for each channel's sum and for one count. 100 by 50 pixels with coverage in any
    // order: 20000 bytes of picture and 5000 * 5 * 4 = 100000 of sums. Column sums keep no counts,
    // so for them this is an upper figure.
    return pixels * channels +
           summed * (channels + 1) * static_cast<std::int64_t>(sizeof(std::uint32_t));
}

int BoxReducer::columnOf(std::int64_t x) const {
    // The first start beyond x belongs to the next box, so one back is the box holding x: with
    // starts 0, 2, 5, 7, 10, x = 5 finds the 7 at index 3 and gives box 2. x must lie within the
    // source.
    auto at = std::upper_bound(columnStarts_.begin(), columnStarts_.end(), x);
    return static_cast<int>(at - columnStarts_.begin()) - 1;
}

int BoxReducer::rowOf(std::int64_t y) const {
    auto at = std::upper_bound(rowStarts_.begin(), rowStarts_.end(), y);
    return static_cast<int>(at - rowStarts_.begin()) - 1;
}

std::optional<std::size_t> BoxReducer::sumsOf(std::int64_t y) {
    // Gives the index of the first sum of y's row of boxes, or none when that row is already
    // written. In row order, moving to a later band first writes out the current one, so the
    // single row of sums is free again.
    const int band = rowOf(y);
    if (arrival_ == Arrival::anyOrder)
        return static_cast<std::size_t>(band) * static_cast<std::size_t>(out_.width);
    if (band < band_)
        return std::nullopt;
    if (band != band_) {
        flushBand();
        band_ = band;
    }
    return 0;
}

void BoxReducer::addRgb(std::int64_t y, std::int64_t x, const std::uint8_t* rgb,
                        std::int64_t count) {
    // The room left is compared with count, not x + count with the width, so a huge x or count
    // cannot overflow.
    if (y < 0 || y >= sourceHeight_ || x < 0 || count <= 0 || count > sourceWidth_ - x)
        return;
    const auto row = sumsOf(y);
    if (!row)
        return;
    const auto channels = static_cast<std::size_t>(channels_);
    // Row order takes whole rows only: boxColumns divides by the columns times the rows that
    // arrived, which holds only if every column got a value from each row.
    if (arrival_ == Arrival::inRows && (x != 0 || count != sourceWidth_))
        return;
    if (byColumns()) {
        if (channels == 3)
            addColumns(static_cast<std::size_t>(count) * 3,
                       [rgb](std::size_t i) { return std::uint32_t{rgb[i]}; });
        else
            addColumns(static_cast<std::size_t>(count) * 4, [rgb](std::size_t i) {
                // Three source bytes are spread over four sums: i = 4, 5, 6 read bytes 3, 4, 5 of
                // the second pixel, and i = 7 counts it as fully covered.
                return i % 4 == 3 ? 255u : std::uint32_t{rgb[i / 4 * 3 + i % 4]};
            });
        return;
    }
    const std::int64_t end = x + count;
    for (int box = columnOf(x); x < end; ++box) {
        // The piece may stop inside a box; the rest of that box can come with another call, as
        // sums and counts both add up.
        const std::int64_t boxEnd = std::min(columnStarts_[static_cast<std::size_t>(box) + 1], end);
        // Taken before the loop below, which moves x up to boxEnd.
        const auto arrived = static_cast<std::uint32_t>(boxEnd - x);
        std::uint32_t r = 0, g = 0, b = 0;
        for (; x < boxEnd; ++x, rgb += 3) {
            r += rgb[0];
            g += rgb[1];
            b += rgb[2];
        }
        const std::size_t at = *row + static_cast<std::size_t>(box);
        std::uint32_t* sum = &sums_[at * channels];
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
        if (channels == 4)
            sum[3] += 255u * arrived;
        counts_[at] += arrived;
    }
}

void BoxReducer::addRgba(std::int64_t y, std::int64_t x, std::int64_t step,
                         const std::uint8_t* rgba, std::int64_t count) {
    if (y < 0 || y >= sourceHeight_ || x < 0 || step <= 0 || count <= 0 ||
        count - 1 > (sourceWidth_ - 1 - x) / step)
        return;
    const auto row = sumsOf(y);
    if (!row)
        return;
    const auto channels = static_cast<std::size_t>(channels_);
    if (arrival_ == Arrival::inRows && (x != 0 || step != 1 || count != sourceWidth_))
        return;
    if (byColumns()) {
        if (channels == 4)
            addColumns(static_cast<std::size_t>(count) * 4, [rgba](std::size_t i) {
                // i | 3 is the coverage byte of the pixel that i lies in: 4, 5 and 6 all give 7.
                const std::uint32_t coverage = rgba[i | 3];
                return i % 4 == 3 ? coverage : premultiplied(rgba[i], coverage);
            });
        else
            addColumns(static_cast<std::size_t>(count) * 3,
                       [rgba](std::size_t i) { return std::uint32_t{rgba[i / 3 * 4 + i % 3]}; });
        return;
    }
    int box = columnOf(x);
    for (std::int64_t k = 0; k < count; ++k, x += step, rgba += 4) {
        // x only rises, so the box is searched for once and then moved on. It takes a loop because
        // a step can leap over boxes: with starts 0, 2, 5, 7, 10 and a step of 4, x = 0, 4, 8
        // falls in boxes 0, 1 and 3.
        while (columnStarts_[static_cast<std::size_t>(box) + 1] <= x)
            ++box;
        const std::size_t at = *row + static_cast<std::size_t>(box);
        std::uint32_t* sum = &sums_[at * channels];
        const std::uint32_t coverage = rgba[3];
        if (channels == 4) {
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += premultiplied(rgba[c], coverage);
            sum[3] += coverage;
        } else {
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += rgba[c];
        }
        ++counts_[at];
    }
}

template <class Value> void BoxReducer::addColumns(std::size_t values, Value value) {
    std::uint32_t* sum = columnSums_.data();
    // A band's first row overwrites what the last band left, so the column sums are never cleared
    // between bands.
    if (bandRows_++ == 0)
        for (std::size_t i = 0; i < values; ++i)
            sum[i] = value(i);
    else
        for (std::size_t i = 0; i < values; ++i)
            sum[i] += value(i);
}

void BoxReducer::write(std::size_t sums, std::size_t first, std::size_t count) {
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t k = 0; k < count; ++k) {
        // A box nothing reached keeps the background set in make, and the division below never
        // meets a zero.
        const std::uint32_t arrived = counts_[sums + k];
        if (arrived == 0)
            continue;
        const std::uint32_t* sum = &sums_[(sums + k) * channels];
        const std::size_t at = first + k;
        for (std::size_t c = 0; c < 3; ++c)
            out_.rgb[at * 3 + c] = static_cast<std::uint8_t>(sum[c] / arrived);
        if (channels == 4)
            out_.alpha[at] = static_cast<std::uint8_t>(sum[3] / arrived);
    }
}

template <int Channels> void BoxReducer::boxColumns(std::size_t first) {
    constexpr auto C = static_cast<std::size_t>(Channels);
    const std::uint32_t* columns = columnSums_.data();
    for (std::size_t box = 0; box < static_cast<std::size_t>(out_.width); ++box) {
        const auto from = static_cast<std::size_t>(columnStarts_[box]);
        const auto to = static_cast<std::size_t>(columnStarts_[box + 1]);
        std::uint32_t sum[C] = {};
        for (std::size_t column = from; column < to; ++column)
            for (std::size_t c = 0; c < C; ++c)
                sum[c] += columns[column * C + c];
        // The rows that arrived are counted, not the band's height, so a band cut short still
        // gives the mean of what came: 3 columns and 2 rows divide by 6.
        const auto count = static_cast<std::uint32_t>(to - from) * bandRows_;
        std::uint8_t* rgb = &out_.rgb[(first + box) * 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgb[c] = static_cast<std::uint8_t>(sum[c] / count);
        if constexpr (C == 4)
            out_.alpha[first + box] = static_cast<std::uint8_t>(sum[3] / count);
    }
}

void BoxReducer::flushBand() {
    // Before the first row there is no band to write.
    if (band_ < 0)
        return;
    const auto width = static_cast<std::size_t>(out_.width);
    if (byColumns()) {
        // The columns into their boxes; the next row of boxes sets them anew.
        if (bandRows_ > 0) {
            const std::size_t first = static_cast<std::size_t>(band_) * width;
            if (channels_ == 4)
                boxColumns<4>(first);
            else
                boxColumns<3>(first);
        }
        bandRows_ = 0;
        return;
    }
    write(0, static_cast<std::size_t>(band_) * width, width);
    // The next band adds to these same sums, so they must start from zero.
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
}

// Call this once, after the last piece: the picture is moved out. In row order the last band is
// still unwritten until now, and setting band_ to the height makes sumsOf turn away any later row.
Pixels BoxReducer::finish() {
    if (arrival_ == Arrival::inRows) {
        flushBand();
        band_ = out_.height;
    } else {
        write(0, 0, counts_.size());
    }
    return std::move(out_);
}

} // namespace vellumark::RenderDetail
