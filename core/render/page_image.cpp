// JPEG, PNG and HEIC attachments: header sizes, bounded decoding, orientation, a PNG's coverage
// kept beside its colours, and JPEG encoding for the PDF.
#include "core/render/page_image.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/render/decode_budget.h"
#include "core/render/detail/box_reducer.h"
#include "core/render/heif_demand.h"
#include "core/render/heif_picture.h"

namespace vellumark::PageImages {

namespace {

using RenderDetail::Arrival;
using RenderDetail::BoxReducer;
using RenderDetail::fitted;
using RenderDetail::Pixels;

// The file's bytes, or only its first `limit` bytes when it is longer.
std::optional<std::string> readFile(const std::string& path, std::int64_t limit = byteBudget) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > byteBudget) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data(static_cast<std::size_t>(std::min<std::int64_t>(info.st_size, limit)), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    return data;
}

enum class Format { jpeg, png, heif, unknown };

Format formatOf(const std::string& data) {
    if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xD8)
        return Format::jpeg;
    if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return Format::png;
    if (data.size() >= 12 && std::memcmp(data.data() + 4, "ftyp", 4) == 0)
        return Format::heif;
    return Format::unknown;
}

int exifOrientation(const std::string& data) {
    ExifData* exif = exif_data_new_from_data(
        reinterpret_cast<const unsigned char*>(data.data()),
        static_cast<unsigned int>(std::min<std::size_t>(data.size(), 1u << 30)));
    if (!exif)
        return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION)) {
        ExifByteOrder order = exif_data_get_byte_order(exif);
        orientation = exif_get_short(entry->data, order);
    }
    exif_data_unref(exif);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

std::optional<PixelSize> jpegSize(const std::string& data) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&info, TRUE);
    PixelSize size{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    return size;
}

// What a decode may spend, and the room it waits for.
struct Spend {
    std::int64_t pixelBudget = PageImages::pixelBudget;
    // Asked for the bytes the decode will hold, once its headers are read; false stops it.
    std::function<bool(std::int64_t)> admit;
    std::int64_t largest = 0;

    void note(std::int64_t bytes) { largest = std::max(largest, bytes); }
};

// The coefficients a progressive (or multi-scan) JPEG is decoded through, for every component
// at full size, before any line comes out.
std::int64_t jpegCoefficientBytes(const jpeg_decompress_struct& info) {
    if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info)))
        return 0;
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += static_cast<std::int64_t>(info.comp_info[c].width_in_blocks) *
                  info.comp_info[c].height_in_blocks;
    return blocks * DCTSIZE2 * static_cast<std::int64_t>(sizeof(JCOEF));
}

// Decodes at the smallest libjpeg scale that still covers `target` on the longer side, each
// line added to the reduced picture as it comes out.
std::optional<Pixels> jpegDecode(const std::string& data, int target, Spend& spend) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilence;
    std::optional<BoxReducer> reducer;
    std::vector<std::uint8_t> line;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&info, TRUE);
    const std::int64_t coefficients = jpegCoefficientBytes(info);
    if (static_cast<std::int64_t>(info.image_width) * info.image_height > spend.pixelBudget ||
        coefficients > decodeByteBudget) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    unsigned longer = std::max(info.image_width, info.image_height);
    unsigned denom = 1;
    while (denom < 8 && longer / (denom * 2) >= static_cast<unsigned>(target))
        denom *= 2;
    info.scale_num = 1;
    info.scale_denom = denom;
    info.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&info);
    const auto [w, h] = fitted(info.output_width, info.output_height, target);
    reducer = BoxReducer::make(info.output_width, info.output_height, w, h, false, Arrival::inRows);
    const std::int64_t lineBytes = static_cast<std::int64_t>(info.output_width) * 3;
    const std::int64_t reduced =
        BoxReducer::bytesFor(info.output_width, w, h, false, Arrival::inRows);
    if (!reducer || !spend.admit(reduced + lineBytes + coefficients)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    spend.note(std::max({reduced, lineBytes, coefficients}));
    line.resize(static_cast<std::size_t>(lineBytes));
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&info, &row, 1);
        reducer->addRgb(y, 0, line.data(), info.output_width);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return reducer->finish();
}

std::optional<std::string> jpegEncode(int width, int height, const std::vector<std::uint8_t>& rgb) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, jpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(rgb.data() +
                                         static_cast<std::size_t>(info.next_scanline) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::optional<PixelSize> pngSize(const std::string& data) {
    // IHDR is the first chunk: width and height are big-endian at bytes 16 and 20.
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be = [&](std::size_t at) {
        return (std::int64_t(static_cast<unsigned char>(data[at])) << 24) |
               (std::int64_t(static_cast<unsigned char>(data[at + 1])) << 16) |
               (std::int64_t(static_cast<unsigned char>(data[at + 2])) << 8) |
               std::int64_t(static_cast<unsigned char>(data[at + 3]));
    };
    return PixelSize{be(16), be(20)};
}

// PNG allows at most 2^31 - 1 pixels a side; checked before the sides are multiplied, which for
// two sides near 2^32 would pass the largest 64-bit number.
bool withinPngLimits(const PixelSize& size) {
    constexpr std::int64_t largestSide = 0x7FFFFFFF;
    return size.width > 0 && size.height > 0 && size.width <= largestSide &&
           size.height <= largestSide;
}

struct PngSource {
    std::string_view data;
    std::size_t at = 0;
    std::jmp_buf jump;
};

[[noreturn]] void pngFail(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngSource*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarn(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->data.size() - source->at)
        png_error(png, "read past the end");
    std::memcpy(out, source->data.data() + source->at, length);
    source->at += length;
}

// Reads the rows one at a time (an interlaced file's passes each as its own small picture),
// adding each to the reduced picture as it comes; colours as libpng's simplified reader gives
// them: 8-bit sRGB, a 16-bit file taken as linear unless it says otherwise.
std::optional<Pixels> pngDecode(const std::string& data, int target, Spend& spend) {
    auto size = pngSize(data);
    if (!size || !withinPngLimits(*size) || size->width * size->height > spend.pixelBudget)
        return std::nullopt;
    PngSource source{data, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngFail, pngWarn);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::optional<BoxReducer> reducer;
    std::vector<std::uint8_t> row;
    if (!info || setjmp(source.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    const bool alpha =
        (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, sixteen ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (sixteen)
        png_set_scale_16(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(png, info);
    const auto rowBytes = static_cast<std::int64_t>(png_get_rowbytes(png, info));
    const auto [w, h] = fitted(width, height, target);
    // An interlaced file's passes each cover the whole picture.
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const Arrival arrival = interlaced ? Arrival::anyOrder : Arrival::inRows;
    reducer = BoxReducer::make(width, height, w, h, alpha, arrival);
    const std::int64_t reduced = BoxReducer::bytesFor(width, w, h, alpha, arrival);
    // libpng keeps the row before and the row being read beside the one it gives.
    if (!reducer || rowBytes != static_cast<std::int64_t>(width) * (alpha ? 4 : 3) ||
        !spend.admit(reduced + 3 * rowBytes)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    spend.note(std::max(reduced, rowBytes));
    row.resize(static_cast<std::size_t>(rowBytes));
    for (int pass = 0; pass < (interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1); ++pass) {
        const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        const png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        if (rows == 0 || columns == 0)
            continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, row.data(), nullptr);
            const png_uint_32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            const png_uint_32 x = interlaced ? PNG_COL_FROM_PASS_COL(0, pass) : 0;
            const std::int64_t step = interlaced ? std::int64_t(1) << PNG_PASS_COL_SHIFT(pass) : 1;
            if (alpha)
                reducer->addRgba(y, x, step, row.data(), columns);
            else if (step == 1)
                reducer->addRgb(y, x, row.data(), columns);
            else
                for (png_uint_32 k = 0; k < columns; ++k)
                    reducer->addRgb(y, x + k * step, row.data() + 3 * k, 1);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    Pixels pixels = reducer->finish();
    // An alpha channel that covers everything is no coverage at all.
    if (std::all_of(pixels.alpha.begin(), pixels.alpha.end(),
                    [](std::uint8_t a) { return a == 255; }))
        std::vector<std::uint8_t>().swap(pixels.alpha);
    return pixels;
}

// Colours divided by their coverage again, as the PDF pairs them with a soft mask; a pixel that
// shows nothing is white, which is also what a reader that ignores the mask shows.
void unmultiply(Pixels& pixels) {
    if (pixels.alpha.empty())
        return;
    for (std::size_t i = 0; i < pixels.alpha.size(); ++i) {
        const unsigned a = pixels.alpha[i];
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint8_t& channel = pixels.rgb[3 * i + c];
            channel = a == 0
                          ? 255
                          : static_cast<std::uint8_t>(std::min(255u, (channel * 255u + a / 2) / a));
        }
    }
}

// A HEIF file's primary image, with the context that reads it.
struct HeifPrimary {
    struct HandleRelease {
        void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    };
    HeifDemands::ContextPtr context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

// The file's primary image; none when the file would make the decoder allocate beyond the
// budget, whatever size its primary claims, or has no primary image.
std::optional<HeifPrimary> heifPrimary(const std::string& data) {
    HeifPrimary primary;
    primary.context = HeifDemands::open(data, {pixelBudget, decodeByteBudget});
    if (!primary.context)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(primary.context.get(), &handle).code != heif_error_Ok)
        return std::nullopt;
    primary.handle.reset(handle);
    return primary;
}

// The primary image's size after the file's own rotation, as libheif reports it.
std::optional<PixelSize> heifSize(const std::string& data) {
    std::optional<HeifPrimary> primary = heifPrimary(data);
    if (!primary)
        return std::nullopt;
    return PixelSize{heif_image_handle_get_width(primary->handle.get()),
                     heif_image_handle_get_height(primary->handle.get())};
}

std::optional<Pixels> heifDecode(const std::string& data, int target, Spend& spend,
                                 const std::stop_token& stop, int& orientation) {
    auto plan = HeifPictures::Decode::plan(data, {spend.pixelBudget, decodeByteBudget}, target);
    if (!plan || !spend.admit(plan->bytes()))
        return std::nullopt;
    auto result = plan->run(stop, &spend.largest);
    if (!result)
        return std::nullopt;
    orientation = result->orientation;
    return std::move(result->pixels);
}

// One plane of `Channels` bytes a pixel turned by an EXIF orientation (1 to 8).
template <int Channels>
std::vector<std::uint8_t> oriented(const std::vector<std::uint8_t>& in, int width, int height,
                                   int orientation) {
    constexpr auto C = static_cast<std::size_t>(Channels);
    const int outWidth = orientation >= 5 ? height : width;
    std::vector<std::uint8_t> out(in.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int ox = x;
            int oy = y;
            switch (orientation) {
            case 2:
                ox = width - 1 - x;
                break;
            case 3:
                ox = width - 1 - x;
                oy = height - 1 - y;
                break;
            case 4:
                oy = height - 1 - y;
                break;
            case 5:
                ox = y;
                oy = x;
                break;
            case 6:
                ox = height - 1 - y;
                oy = x;
                break;
            case 7:
                ox = height - 1 - y;
                oy = width - 1 - x;
                break;
            case 8:
                ox = y;
                oy = width - 1 - x;
                break;
            default:
                break;
            }
            std::memcpy(&out[(static_cast<std::size_t>(oy) * static_cast<std::size_t>(outWidth) +
                              static_cast<std::size_t>(ox)) *
                             C],
                        &in[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                            C],
                        C);
        }
    }
    return out;
}

// Applies an EXIF orientation (1 to 8) so the picture stands upright.
Pixels orient(Pixels in, int orientation) {
    if (orientation <= 1 || orientation > 8)
        return in;
    const bool swap = orientation >= 5;
    Pixels out;
    out.width = swap ? in.height : in.width;
    out.height = swap ? in.width : in.height;
    out.rgb = oriented<3>(in.rgb, in.width, in.height, orientation);
    if (!in.alpha.empty())
        out.alpha = oriented<1>(in.alpha, in.width, in.height, orientation);
    return out;
}

} // namespace

bool reads(const std::string& path) {
    auto start = readFile(path, 16);
    return start && formatOf(*start) != Format::unknown;
}

std::optional<PixelSize> pixelSize(const std::string& path) {
    // JPEG and PNG sizes sit near the start; HEIC's may sit anywhere, so it is read whole.
    constexpr std::int64_t headerBytes = 512 * 1024;
    auto data = readFile(path, headerBytes);
    if (!data)
        return std::nullopt;
    if (formatOf(*data) == Format::heif && static_cast<std::int64_t>(data->size()) == headerBytes)
        data = readFile(path);
    if (!data)
        return std::nullopt;
    std::optional<PixelSize> size;
    int orientation = 1;
    switch (formatOf(*data)) {
    case Format::jpeg:
        size = jpegSize(*data);
        if (!size && static_cast<std::int64_t>(data->size()) == headerBytes) {
            // Large segments before the frame header: read the whole file.
            data = readFile(path);
            if (data)
                size = jpegSize(*data);
        }
        if (data)
            orientation = exifOrientation(*data);
        break;
    case Format::png:
        size = pngSize(*data);
        if (size && !withinPngLimits(*size))
            size.reset();
        break;
    case Format::heif:
        size = heifSize(*data);
        break;
    case Format::unknown:
        return std::nullopt;
    }
    if (!size || size->width <= 0 || size->height <= 0)
        return std::nullopt;
    if (orientation > 4)
        std::swap(size->width, size->height);
    return size;
}

std::optional<PageImage> decode(const std::string& path, int maxPixelSize, const Decoding& decoding,
                                DecodeReport* report) {
    const int target = std::max(16, maxPixelSize);
    auto data = readFile(path);
    if (!data)
        return std::nullopt;
    // Held from the moment the decode knows what it will hold until its picture is reduced.
    std::optional<DecodeBudget::Lease> lease;
    Spend spend;
    spend.pixelBudget = decoding.pixelBudget;
    spend.admit = [&](std::int64_t bytes) {
        if (report)
            report->charged = bytes;
        if (!decoding.budget)
            return !decoding.stop.stop_requested();
        auto room = decoding.budget->acquire(bytes, decoding.stop);
        if (room)
            lease.emplace(std::move(*room));
        return lease.has_value();
    };
    std::optional<Pixels> pixels;
    int orientation = 1;
    switch (formatOf(*data)) {
    case Format::jpeg:
        orientation = exifOrientation(*data);
        pixels = jpegDecode(*data, target, spend);
        break;
    case Format::png:
        pixels = pngDecode(*data, target, spend);
        break;
    case Format::heif:
        pixels = heifDecode(*data, target, spend, decoding.stop, orientation);
        break;
    case Format::unknown:
        return std::nullopt;
    }
    data.reset();
    lease.reset();
    if (report)
        report->largestBuffer = spend.largest;
    if (!pixels)
        return std::nullopt;
    Pixels ready = orient(std::move(*pixels), orientation);
    unmultiply(ready);
    PageImage image;
    image.width = ready.width;
    image.height = ready.height;
    image.rgb = std::move(ready.rgb);
    image.alpha = std::move(ready.alpha);
    return image;
}

std::optional<PageImage> load(const std::string& path, int maxPixelSize, const Decoding& decoding,
                              DecodeReport* report) {
    auto image = decode(path, maxPixelSize, decoding, report);
    if (!image)
        return std::nullopt;
    if (auto jpeg = jpegEncode(image->width, image->height, image->rgb))
        image->jpeg = std::move(*jpeg);
    return image;
}

} // namespace vellumark::PageImages
