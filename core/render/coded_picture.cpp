// Coded pictures decoded alone, each straight by its own decoder: HEVC by libde265, AV1 by dav1d
// on one thread. Through libheif each would be copied into a picture of libheif's (and for 10
// bits converted once more), held two or three times over, and dav1d would decode on every core
// at once. Colours are converted as libheif converts them: the item's colour box, else what the
// coded stream says, else BT.601 at full range.
#include "core/render/detail/coded_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include <dav1d/dav1d.h>
#include <libde265/de265.h>

#include "core/render/detail/heif_boxes.h"

namespace vellumark::RenderDetail {

using namespace HeifBoxes;

// Owns the memory that the planes point into, so the planes are valid only as long as this lives.
// It sits behind a pointer, so moving a CodedPicture leaves those addresses as they were.
struct CodedPicture::Decoder {
    // libde265's pictures belong to its decoder; dav1d's picture outlives its decoder, which is
    // closed as soon as the picture is out.
    de265_decoder_context* hevc = nullptr;
    Dav1dPicture av1{};
    bool hasAv1 = false;
    ~Decoder() {
        if (hevc)
            de265_free_decoder(hevc);
        if (hasAv1)
            dav1d_picture_unref(&av1);
    }
};

// The decoder holder exists from the start, so decode can hand over what it opens at once. The
// moves and the destructor are defined here because deleting a Decoder needs its full definition.
CodedPicture::CodedPicture() : decoder_(std::make_unique<Decoder>()) {}
CodedPicture::CodedPicture(CodedPicture&&) noexcept = default;
CodedPicture& CodedPicture::operator=(CodedPicture&&) noexcept = default;
CodedPicture::~CodedPicture() = default;

std::int64_t CodedPicture::bytes() const {
    std::int64_t sum = 0;
    const int planes = planes_.kind == Planes::Kind::monochrome ? 1 : 3;
    // Stride times height counts the padding at the end of rows too. A monochrome picture has only
    // its first plane filled in.
    for (int p = 0; p < planes; ++p)
        sum += static_cast<std::int64_t>(planes_.colour[static_cast<std::size_t>(p)].stride) *
               planes_.colour[static_cast<std::size_t>(p)].height;
    return sum;
}

namespace {

// The matrix and range of the item's colour box, when it has one of that kind.
std::optional<std::pair<int, bool>> colourBoxOf(const HeifFile& file, const Item& item) {
    for (std::uint32_t index : item.properties) {
        // Property numbers count from 1 and 0 means none, hence the index - 1 below. A number past
        // the list is passed over.
        if (index == 0 || index > file.properties.size())
            continue;
        const Box& property = file.properties[index - 1];
        if (property.type != code("colr"))
            continue;
        ByteReader reader(property.body);
        // A colour box of another kind, such as an ICC profile, does not end the search: a later
        // one may still carry the numbers.
        if (reader.read(4) != code("nclx"))
            continue;
        // Colour primaries and transfer curve are read past; only matrix and range matter for
        // turning YCbCr into RGB.
        reader.read(2);
        reader.read(2);
        const auto matrix = static_cast<int>(reader.read(2));
        const bool fullRange = (reader.read(1) & 0x80) != 0;
        // A box cut short is ignored, and the search goes on.
        if (reader.ok)
            return std::pair{matrix, fullRange};
    }
    return std::nullopt;
}

// A plane as a decoder described it; none when it is not one the rows can be read from.
std::optional<Plane> checked(const Plane& plane) {
    // The depth limit keeps samples within two bytes and the tables of RowConverter, one entry per
    // sample value, within 65536 entries.
    if (!plane.data || plane.width <= 0 || plane.height <= 0 || plane.depth < 1 || plane.depth > 16)
        return std::nullopt;
    return plane;
}

std::optional<Plane> hevcPlane(const de265_image* image, int channel) {
    Plane plane;
    plane.data = de265_get_image_plane(image, channel, &plane.stride);
    plane.width = de265_get_image_width(image, channel);
    plane.height = de265_get_image_height(image, channel);
    // Asked per channel, since HEVC allows luma and chroma different depths.
    plane.depth = de265_get_bits_per_pixel(image, channel);
    return checked(plane);
}

std::optional<Plane> av1Plane(const Dav1dPicture& picture, int channel) {
    const bool chroma = channel > 0;
    // 4:2:0 halves chroma both ways, 4:2:2 only across, 4:4:4 not at all.
    const int shiftX = chroma && picture.p.layout != DAV1D_PIXEL_LAYOUT_I444 ? 1 : 0;
    const int shiftY = chroma && picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
    // dav1d gives two strides, one for luma and one shared by both chroma planes.
    const ptrdiff_t stride = picture.stride[chroma ? 1 : 0];
    if (stride <= 0 || stride > 0x7FFFFFFF)
        return std::nullopt;
    Plane plane;
    plane.data = static_cast<const std::uint8_t*>(picture.data[channel]);
    plane.stride = static_cast<int>(stride);
    // Halves round up: 101 luma columns have 51 of chroma, so the last one, 100 >> 1 = 50, still
    // finds its sample.
    plane.width = (picture.p.w + shiftX) >> shiftX;
    plane.height = (picture.p.h + shiftY) >> shiftY;
    plane.depth = picture.p.bpc;
    return checked(plane);
}

// Takes the place of dav1d's own logger, which would write to stderr.
void silence(void*, const char*, va_list) {}

// The first picture of an AV1 stream, decoded on this thread alone; none when it has none.
std::optional<Dav1dPicture> firstAv1Picture(std::string_view stream) {
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = 1;
    // With a delay of one frame the decoder hands out a picture without waiting for later frames.
    settings.max_frame_delay = 1;
    settings.all_layers = 0;
    settings.logger.callback = silence;
    Dav1dContext* context = nullptr;
    if (dav1d_open(&context, &settings) != 0)
        return std::nullopt;
    Dav1dData data{};
    Dav1dPicture picture{};
    bool got = false;
    // The bytes are wrapped, not copied, so the stream must outlive the decoder. The release
    // callback is empty because the caller owns them.
    if (dav1d_data_wrap(
            &data, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
            [](const std::uint8_t*, void*) {}, nullptr) == 0) {
        // Not a failure: from sending it means a picture must be taken first, from taking it means
        // more data is needed. That is why each round does both.
        const int again = DAV1D_ERR(EAGAIN);
        bool failed = false;
        while (data.sz > 0 && !got && !failed) {
            const int sent = dav1d_send_data(context, &data);
            const int result = dav1d_get_picture(context, &picture);
            got = result == 0;
            // Neither taking data nor giving a picture is a decoder that cannot go on.
            failed = (sent < 0 && sent != again) || (result < 0 && result != again) ||
                     (sent == again && result == again);
        }
        // Everything is sent: what the decoder still holds comes out now, or never.
        if (!got && !failed)
            got = dav1d_get_picture(context, &picture) == 0;
        // The loop can stop with data unsent, once a picture is out or the decoder fails; this
        // lets go of the rest.
        dav1d_data_unref(&data);
    }
    dav1d_close(&context);
    if (!got)
        return std::nullopt;
    // The caller takes over the picture's reference and has to release it; decode gives it to the
    // Decoder.
    return picture;
}

// The coded data's NAL units, each behind its length.
bool pushUnits(de265_decoder_context* decoder, std::string_view units, int lengthSize) {
    ByteReader reader(units);
    while (reader.ok && !reader.atEnd()) {
        // With a length size of 4, a unit of 5 bytes takes 9. If the length or the unit cannot be
        // read in full, nothing is pushed and the whole call fails.
        const std::string_view nal = reader.take(static_cast<std::size_t>(reader.read(lengthSize)));
        if (reader.ok && !de265_isOK(de265_push_NAL(decoder, nal.data(),
                                                    static_cast<int>(nal.size()), 0, nullptr)))
            return false;
    }
    return reader.ok;
}

} // namespace

std::optional<CodedPicture> CodedPicture::decode(const HeifFile& file, std::uint32_t id) {
    auto found = file.items.find(id);
    if (found == file.items.end())
        return std::nullopt;
    const Item& item = found->second;
    CodedPicture picture;
    Planes& planes = picture.planes_;
    const auto colourBox = colourBoxOf(file, item);

    if (item.type == code("hvc1")) {
        const Box* hvcC = propertyOf(file, item, code("hvcC"));
        auto data = dataOf(file, item);
        // libde265 takes sizes as int; with the whole data within that limit, so is each unit cut
        // from it.
        if (!hvcC || !data || data->size() > 0x7FFFFFFF)
            return std::nullopt;
        de265_decoder_context* decoder = de265_new_decoder();
        if (!decoder)
            return std::nullopt;
        // Handed over at once, so every early return below frees the decoder.
        picture.decoder_->hevc = decoder;
        // The parameter sets in the configuration, then the picture's own units.
        ByteReader configuration(hvcC->body);
        configuration.skip(21);
        // The low two bits hold the length size less one: 3 means lengths of 4 bytes.
        const int lengthSize = static_cast<int>(configuration.read(1) & 3) + 1;
        const auto arrays = configuration.read(1);
        for (std::uint64_t a = 0; configuration.ok && a < arrays; ++a) {
            // The array's unit type is passed over: each NAL unit names its type in its own
            // header.
            configuration.read(1);
            const auto count = configuration.read(2);
            for (std::uint64_t n = 0; configuration.ok && n < count; ++n) {
                const std::string_view nal =
                    configuration.take(static_cast<std::size_t>(configuration.read(2)));
                if (configuration.ok)
                    de265_push_NAL(decoder, nal.data(), static_cast<int>(nal.size()), 0, nullptr);
            }
        }
        // The flush tells the decoder that nothing follows, so it does not hold the picture back
        // for later ones.
        if (!configuration.ok || !pushUnits(decoder, *data, lengthSize) ||
            !de265_isOK(de265_flush_data(decoder)))
            return std::nullopt;
        const de265_image* image = nullptr;
        int more = 1;
        while (more && !image) {
            more = 0;
            const de265_error error = de265_decode(decoder, &more);
            // Asked for before the error is looked at, so a picture that is ready is kept even if
            // the same step reports an error.
            image = de265_get_next_picture(decoder);
            // Everything was pushed: waiting for more data means there is no picture.
            if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA || !de265_isOK(error))
                break;
        }
        if (!image)
            return std::nullopt;
        const de265_chroma chroma = de265_get_chroma_format(image);
        planes.kind = chroma == de265_chroma_mono ? Planes::Kind::monochrome : Planes::Kind::ycbcr;
        planes.shiftX = chroma == de265_chroma_420 || chroma == de265_chroma_422 ? 1 : 0;
        planes.shiftY = chroma == de265_chroma_420 ? 1 : 0;
        for (int c = 0; c < (planes.kind == Planes::Kind::monochrome ? 1 : 3); ++c) {
            auto plane = hevcPlane(image, c);
            if (!plane)
                return std::nullopt;
            planes.colour[static_cast<std::size_t>(c)] = *plane;
        }
        // What the stream says holds only until the end of decode, where a colour box of the item
        // replaces both values.
        planes.matrix = de265_get_image_matrix_coefficients(image);
        planes.fullRange = de265_get_image_full_range_flag(image) != 0;
    } else if (item.type == code("av01")) {
        // The configuration's OBUs (the sequence header) ahead of the item's own, as one stream.
        std::string stream;
        // The OBUs start after four bytes of fixed fields. Without this box, or with nothing after
        // those fields, the item's own data has to bring the sequence header.
        if (const Box* av1C = propertyOf(file, item, code("av1C")); av1C && av1C->body.size() > 4)
            stream = av1C->body.substr(4);
        auto data = dataOf(file, item);
        if (!data)
            return std::nullopt;
        stream += *data;
        auto decoded = firstAv1Picture(stream);
        if (!decoded)
            return std::nullopt;
        // The struct is copied without a new reference, so there is still one to release; hasAv1
        // makes the destructor do it.
        picture.decoder_->av1 = *decoded;
        picture.decoder_->hasAv1 = true;
        const Dav1dPicture& image = picture.decoder_->av1;
        const bool monochrome = image.p.layout == DAV1D_PIXEL_LAYOUT_I400;
        planes.kind = monochrome ? Planes::Kind::monochrome : Planes::Kind::ycbcr;
        // Monochrome gets a shift of 1 here too, without effect, as RowConverter reads no chroma
        // for it.
        planes.shiftX = image.p.layout == DAV1D_PIXEL_LAYOUT_I444 ? 0 : 1;
        planes.shiftY = image.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
        for (int c = 0; c < (monochrome ? 1 : 3); ++c) {
            auto plane = av1Plane(image, c);
            if (!plane)
                return std::nullopt;
            planes.colour[static_cast<std::size_t>(c)] = *plane;
        }
        // Without a sequence header the planes keep the values they were made with.
        if (image.seq_hdr) {
            planes.matrix = image.seq_hdr->mtrx;
            planes.fullRange = image.seq_hdr->color_range != 0;
        }
    } else {
        return std::nullopt;
    }
    // Matrix and range are replaced together, never one from the box and one from the stream.
    if (colourBox)
        std::tie(planes.matrix, planes.fullRange) = *colourBox;
    return picture;
}

namespace {

// Kr and Kb of the matrix coefficients (ITU-T H.273); the BT.601 ones for the rest.
std::pair<double, double> lumaWeights(int matrix) {
    // Green's weight is not listed, as the three add up to 1: for matrix 1 it is 1 - 0.2126 -
    // 0.0722 = 0.7152.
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

unsigned sample(const Plane& plane, int x, int y) {
    const std::uint8_t* row = plane.data + static_cast<std::size_t>(y) * plane.stride;
    if (plane.depth <= 8)
        return row[x];
    // Copied byte by byte, since the row's address need not be aligned for 16 bits.
    std::uint16_t value = 0;
    std::memcpy(&value, row + 2 * static_cast<std::size_t>(x), 2);
    // A stray high bit must not index past the tables: at 10 bits 5000 becomes 1023, the last
    // entry.
    return std::min<unsigned>(value, (1u << plane.depth) - 1);
}

// 16 fraction bits, rounded to the nearest 8-bit value.
int clamped(std::int32_t fixed) {
    // 32768 is one half: 100.5 becomes 101. Sums may leave the range before this, so -3 ends as 0
    // and 300 as 255.
    return std::clamp((fixed + 32768) >> 16, 0, 255);
}

std::int32_t fixed(double value) {
    return static_cast<std::int32_t>(std::lround(value * 65536.0));
}

// Samples of `depth` bits to 8 bits, rounded.
std::vector<std::uint8_t> toEightBits(int depth) {
    const unsigned largest = (1u << depth) - 1;
    std::vector<std::uint8_t> table(std::size_t{1} << depth);
    for (std::size_t v = 0; v < table.size(); ++v)
        table[v] = static_cast<std::uint8_t>((v * 255 + largest / 2) / largest);
    return table;
}

} // namespace

RowConverter::RowConverter(const Planes& planes) : planes_(planes) {
    using Kind = Planes::Kind;
    const int depth = planes.colour[0].depth;
    // Limited range is defined at 8 bits and scaled up: at 10 bits the step is 4, so black is 64
    // and white 64 + 876 = 940. Entries beyond these fall below 0 or above 255 and are clamped
    // only after chroma is added.
    const double step = std::ldexp(1.0, depth - 8);
    const double lumaOffset = planes.fullRange ? 0 : 16 * step;
    const double lumaRange = planes.fullRange ? std::ldexp(1.0, depth) - 1 : 219 * step;
    luma_.resize(std::size_t{1} << depth);
    for (std::size_t v = 0; v < luma_.size(); ++v)
        luma_[v] = fixed(255.0 * (static_cast<double>(v) - lumaOffset) / lumaRange);
    if (planes.kind == Kind::ycbcr) {
        const int chromaDepth = planes.colour[1].depth;
        const double chromaStep = std::ldexp(1.0, chromaDepth - 8);
        const double middle = std::ldexp(1.0, chromaDepth - 1);
        const double largest = std::ldexp(1.0, chromaDepth) - 1;
        const double chromaRange = planes.fullRange ? largest : 224 * chromaStep;
        const std::size_t values = std::size_t{1} << chromaDepth;
        redFromCr_.resize(values);
        blueFromCb_.resize(values);
        greenFromCb_.resize(values);
        greenFromCr_.resize(values);
        // Matrix 0 means the planes hold RGB already, so row adds nothing up and the two green
        // tables stay unused.
        identity_ = planes.matrix == 0;
        const auto [kr, kb] = lumaWeights(planes.matrix);
        const double kg = 1 - kr - kb;
        for (std::size_t v = 0; v < values; ++v) {
            if (identity_) {
                // Green in the luma plane, blue and red in the chroma planes, as they are.
                redFromCr_[v] = blueFromCb_[v] = fixed(255.0 * static_cast<double>(v) / largest);
                continue;
            }
            // Chroma is centred on the middle value, which adds no colour. At 8 bits and limited
            // range 240 gives 255 * 112 / 224 = 127.5, and with the BT.601 weights red then gains
            // 1.402 * 127.5, about 178.8.
            const double c = 255.0 * (static_cast<double>(v) - middle) / chromaRange;
            redFromCr_[v] = fixed(2 * (1 - kr) * c);
            blueFromCb_[v] = fixed(2 * (1 - kb) * c);
            // Green follows from luma being the weighted sum of all three: what red and blue gain
            // is taken off green, in proportion to their weights over its own.
            greenFromCb_[v] = fixed(-2 * kb * (1 - kb) / kg * c);
            greenFromCr_[v] = fixed(-2 * kr * (1 - kr) / kg * c);
        }
    }
    // Coverage has its own table, scaled over the full range whatever the picture's range flag
    // says.
    lumaTo8_ = toEightBits(depth);
}

// The caller keeps y and x to x + count within the luma plane. With coverage the colours are laid
// over white, otherwise they are written as they are.
void RowConverter::row(int y, int x, int count, std::uint8_t* rgb,
                       const std::uint8_t* coverage) const {
    using Kind = Planes::Kind;
    const auto& [lumaPlane, cbPlane, crPlane] = planes_.colour;
    for (int k = 0; k < count; ++k, rgb += 3) {
        const int px = x + k;
        std::array<int, 3> out{};
        if (planes_.kind == Kind::monochrome) {
            const int v = clamped(luma_[sample(lumaPlane, px, y)]);
            out = {v, v, v};
        } else {
            // Each pixel takes the chroma sample it falls in, with no blending between neighbours:
            // at a shift of 1, pixels 6 and 7 share sample 3.
            const int cx = px >> planes_.shiftX;
            const int cy = y >> planes_.shiftY;
            const std::int32_t l = luma_[sample(lumaPlane, px, y)];
            const unsigned cb = sample(cbPlane, cx, cy);
            const unsigned cr = sample(crPlane, cx, cy);
            if (identity_)
                out = {clamped(redFromCr_[cr]), clamped(l), clamped(blueFromCb_[cb])};
            else
                out = {clamped(l + redFromCr_[cr]),
                       clamped(l + greenFromCb_[cb] + greenFromCr_[cr]),
                       clamped(l + blueFromCb_[cb])};
        }
        // 255 leaves the colour unchanged and 0 gives white. A channel of 100 at coverage 128
        // becomes (12800 + 255 * 127) / 255 = 177.
        const unsigned a = coverage ? coverage[k] : 255;
        for (std::size_t c = 0; c < 3; ++c)
            rgb[c] = static_cast<std::uint8_t>(
                (static_cast<unsigned>(out[c]) * a + 255 * (255 - a)) / 255);
    }
}

// For a picture whose luma is itself the coverage: only the first plane is read, and luma_ is
// passed by so that no black offset is taken off.
void RowConverter::coverageRow(int y, int x, int count, std::uint8_t* out) const {
    for (int k = 0; k < count; ++k)
        out[k] = lumaTo8_[sample(planes_.colour[0], x + k, y)];
}

} // namespace vellumark::RenderDetail
