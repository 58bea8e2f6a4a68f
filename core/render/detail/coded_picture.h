// One coded picture of a HEIF file (a grid's tile, a single picture, an alpha picture) decoded
// alone, held as its decoder gives it (its planes at their chroma format and bit depth), and its
// rows converted to 8-bit RGB on demand.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vellumark::HeifBoxes {
struct HeifFile;
}

namespace vellumark::RenderDetail {

struct Plane {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    // Bits a sample: held in one byte up to 8, in two (host order) above.
    int depth = 8;
};

// The planes of a decoded picture and how to read them as colours.
struct Planes {
    enum class Kind { ycbcr, monochrome };
    Kind kind = Kind::ycbcr;
    // Chroma subsampling of YCbCr planes, as shifts of the luma coordinates.
    int shiftX = 1;
    int shiftY = 1;
    std::array<Plane, 3> colour{};
    // ITU-T H.273 matrix coefficients and range.
    int matrix = 6;
    bool fullRange = true;
};

class CodedPicture {
public:
    // The item decoded alone, by its own decoder on this thread, holding only its own picture:
    // HEVC by libde265, AV1 by dav1d. None when it cannot be decoded.
    static std::optional<CodedPicture> decode(const HeifBoxes::HeifFile& file, std::uint32_t id);

    CodedPicture(CodedPicture&&) noexcept;
    CodedPicture& operator=(CodedPicture&&) noexcept;
    ~CodedPicture();

    const Planes& planes() const { return planes_; }
    int width() const { return planes_.colour[0].width; }
    int height() const { return planes_.colour[0].height; }
    // The bytes its planes take.
    std::int64_t bytes() const;

private:
    CodedPicture();
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    Planes planes_;
};

// Rows of decoded planes as 8-bit RGB: YCbCr at any subsampling converted by its matrix (chroma
// taken from the nearest sample) or monochrome, each sample of 8 to 16 bits.
class RowConverter {
public:
    explicit RowConverter(const Planes& planes);

    // Pixels [x, x + count) of row y into `rgb`, three bytes each. With `coverage` (one byte a
    // pixel, for the same pixels), each is laid over white by it.
    void row(int y, int x, int count, std::uint8_t* rgb, const std::uint8_t* coverage) const;
    // Pixels [x, x + count) of row y as coverage: the luma of an alpha picture, in 8 bits.
    void coverageRow(int y, int x, int count, std::uint8_t* out) const;

private:
    const Planes& planes_;
    bool identity_ = false;
    std::vector<std::int32_t> luma_;
    std::vector<std::int32_t> redFromCr_;
    std::vector<std::int32_t> blueFromCb_;
    std::vector<std::int32_t> greenFromCb_;
    std::vector<std::int32_t> greenFromCr_;
    std::vector<std::uint8_t> lumaTo8_;
};

} // namespace vellumark::RenderDetail
