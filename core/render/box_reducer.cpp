// Box averaging with one sum per output pixel and channel: every source pixel lies in exactly
// one box, so pieces may arrive in any order and the result is the mean of each box.
#include "core/render/detail/box_reducer.h"

#include <algorithm>

namespace vellumark::RenderDetail {

namespace {

// The boxes' starts along one side: box k covers [k * source / out, (k + 1) * source / out),
// counted from the far edge when mirrored.
std::vector<std::int64_t> starts(std::int64_t source, int out, bool mirrored) {
    std::vector<std::int64_t> result(static_cast<std::size_t>(out) + 1);
    for (int k = 0; k <= out; ++k) {
        // Below 2^31 boxes of a side below 2^32 pixels: the product stays within 64 bits.
        const auto at = [&](int box) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(box) *
                                             static_cast<std::uint64_t>(source) /
                                             static_cast<std::uint64_t>(out));
        };
        result[static_cast<std::size_t>(k)] = mirrored ? source - at(out - k) : at(k);
    }
    return result;
}

std::int64_t longestBox(const std::vector<std::int64_t>& starts) {
    std::int64_t longest = 0;
    for (std::size_t k = 1; k < starts.size(); ++k)
        longest = std::max(longest, starts[k] - starts[k - 1]);
    return longest;
}

// Premultiplied as the reduction needs it, rounded as the unmultiplying expects.
inline std::uint32_t premultiplied(std::uint32_t channel, std::uint32_t coverage) {
    return (channel * coverage + 127) / 255;
}

} // namespace

std::optional<BoxReducer> BoxReducer::make(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                           int width, int height, bool withCoverage,
                                           MirroredSides mirrored) {
    constexpr std::int64_t largestSide = 0xFFFFFFFF;
    if (width <= 0 || height <= 0 || width > sourceWidth || height > sourceHeight ||
        sourceWidth > largestSide || sourceHeight > largestSide)
        return std::nullopt;
    BoxReducer reducer;
    reducer.sourceWidth_ = sourceWidth;
    reducer.sourceHeight_ = sourceHeight;
    reducer.width_ = width;
    reducer.height_ = height;
    reducer.channels_ = withCoverage ? 4 : 3;
    reducer.columnStarts_ = starts(sourceWidth, width, mirrored.columns);
    reducer.rowStarts_ = starts(sourceHeight, height, mirrored.rows);
    // The sums are 32 bits: a box of 2^24 pixels of 255 still fits.
    const std::int64_t columns = longestBox(reducer.columnStarts_);
    const std::int64_t rows = longestBox(reducer.rowStarts_);
    if (columns > (std::int64_t(1) << 24) || rows > (std::int64_t(1) << 24) / columns)
        return std::nullopt;
    const auto boxes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    reducer.sums_.assign(boxes * static_cast<std::size_t>(reducer.channels_), 0);
    reducer.counts_.assign(boxes, 0);
    return reducer;
}

std::int64_t BoxReducer::bytesFor(int width, int height, bool withCoverage) {
    const std::int64_t boxes = std::int64_t(width) * height;
    return boxes * (withCoverage ? 5 : 4) * static_cast<std::int64_t>(sizeof(std::uint32_t));
}

int BoxReducer::columnOf(std::int64_t x) const {
    auto at = std::upper_bound(columnStarts_.begin(), columnStarts_.end(), x);
    return static_cast<int>(at - columnStarts_.begin()) - 1;
}

int BoxReducer::rowOf(std::int64_t y) const {
    auto at = std::upper_bound(rowStarts_.begin(), rowStarts_.end(), y);
    return static_cast<int>(at - rowStarts_.begin()) - 1;
}

void BoxReducer::addRgb(std::int64_t y, std::int64_t x, const std::uint8_t* rgb,
                        std::int64_t count) {
    if (y < 0 || y >= sourceHeight_ || x < 0 || count <= 0 || count > sourceWidth_ - x)
        return;
    const auto row = static_cast<std::size_t>(rowOf(y)) * static_cast<std::size_t>(width_);
    const auto channels = static_cast<std::size_t>(channels_);
    const std::int64_t end = x + count;
    for (int box = columnOf(x); x < end; ++box) {
        const std::int64_t boxEnd = std::min(columnStarts_[static_cast<std::size_t>(box) + 1], end);
        const auto arrived = static_cast<std::uint32_t>(boxEnd - x);
        std::uint32_t r = 0, g = 0, b = 0;
        for (; x < boxEnd; ++x, rgb += 3) {
            r += rgb[0];
            g += rgb[1];
            b += rgb[2];
        }
        const std::size_t at = row + static_cast<std::size_t>(box);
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
    const auto row = static_cast<std::size_t>(rowOf(y)) * static_cast<std::size_t>(width_);
    const auto channels = static_cast<std::size_t>(channels_);
    int box = columnOf(x);
    for (std::int64_t k = 0; k < count; ++k, x += step, rgba += 4) {
        while (columnStarts_[static_cast<std::size_t>(box) + 1] <= x)
            ++box;
        const std::size_t at = row + static_cast<std::size_t>(box);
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

Pixels BoxReducer::finish() const {
    Pixels means{width_, height_, {}, {}};
    const std::size_t boxes = counts_.size();
    const auto channels = static_cast<std::size_t>(channels_);
    means.rgb.resize(boxes * 3);
    if (channels == 4)
        means.alpha.resize(boxes);
    for (std::size_t i = 0; i < boxes; ++i) {
        const std::uint32_t count = counts_[i];
        const std::uint32_t* sum = &sums_[i * channels];
        for (std::size_t c = 0; c < 3; ++c)
            means.rgb[i * 3 + c] =
                count == 0 ? (channels == 4 ? 0 : 255) : static_cast<std::uint8_t>(sum[c] / count);
        if (channels == 4)
            means.alpha[i] = count == 0 ? 0 : static_cast<std::uint8_t>(sum[3] / count);
    }
    return means;
}

} // namespace vellumark::RenderDetail
