// JPEG, PNG and HEIC attachments: header sizes, bounded decoding, orientation, a PNG's coverage
// kept beside its colours, and JPEG encoding for the PDF.
#include "core/render/page_image.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/render/heif_demand.h"

namespace vellumark::PageImages {

namespace {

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

struct Pixels {
    int width = 0;
    int height = 0;
    // With `alpha`, the colours are multiplied by their coverage (so that reducing the picture
    // mixes in nothing of what transparent pixels hold) until `unmultiply` undoes it.
    std::vector<std::uint8_t> rgb;
    // Empty when opaque; else one coverage byte a pixel.
    std::vector<std::uint8_t> alpha;
};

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

// Decodes at the smallest libjpeg scale that still covers `target` on the longer side.
std::optional<Pixels> jpegDecode(const std::string& data, int target) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilence;
    Pixels pixels;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&info, TRUE);
    if (static_cast<std::int64_t>(info.image_width) * info.image_height > pixelBudget) {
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
    jpeg_start_decompress(&info);
    pixels.width = static_cast<int>(info.output_width);
    pixels.height = static_cast<int>(info.output_height);
    pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            pixels.rgb.data() + static_cast<std::size_t>(info.output_scanline) * pixels.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

std::optional<std::string> jpegEncode(const Pixels& pixels) {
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
    info.image_width = static_cast<JDIMENSION>(pixels.width);
    info.image_height = static_cast<JDIMENSION>(pixels.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, jpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(
            pixels.rgb.data() + static_cast<std::size_t>(info.next_scanline) * pixels.width * 3);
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

std::optional<Pixels> pngDecode(const std::string& data) {
    auto size = pngSize(data);
    if (!size || !withinPngLimits(*size) || size->width * size->height > pixelBudget)
        return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return std::nullopt;
    Pixels pixels;
    pixels.width = static_cast<int>(image.width);
    pixels.height = static_cast<int>(image.height);
    if (!(image.format & PNG_FORMAT_FLAG_ALPHA)) {
        image.format = PNG_FORMAT_RGB;
        pixels.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) {
            png_image_free(&image);
            return std::nullopt;
        }
        return pixels;
    }
    // An alpha channel or a transparent colour: the coverage is kept for the PDF's soft mask.
    // The four bytes a pixel are packed down to three in the same buffer: pixel i's colour is
    // written at 3i, never past the 4i its bytes are read from.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t>& rgba = pixels.rgb;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    const std::size_t count =
        static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
    pixels.alpha.resize(count);
    bool opaque = true;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned a = rgba[4 * i + 3];
        opaque = opaque && a == 255;
        pixels.alpha[i] = static_cast<std::uint8_t>(a);
        for (std::size_t c = 0; c < 3; ++c)
            rgba[3 * i + c] = static_cast<std::uint8_t>((rgba[4 * i + c] * a + 127) / 255);
    }
    rgba.resize(count * 3);
    if (opaque)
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
    primary.context = HeifDemands::open(data, pixelBudget);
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

std::optional<Pixels> heifDecode(const std::string& data) {
    std::optional<HeifPrimary> primary = heifPrimary(data);
    if (!primary)
        return std::nullopt;
    heif_image* image = nullptr;
    heif_error decoded = heif_decode_image(primary->handle.get(), &image, heif_colorspace_RGB,
                                           heif_chroma_interleaved_RGBA, nullptr);
    primary->handle.reset();
    if (decoded.code != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    Pixels pixels;
    pixels.width = heif_image_get_width(image, heif_channel_interleaved);
    pixels.height = heif_image_get_height(image, heif_channel_interleaved);
    if (!plane || pixels.width <= 0 || pixels.height <= 0) {
        heif_image_release(image);
        return std::nullopt;
    }
    pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* in = plane + static_cast<std::size_t>(y) * stride;
        std::uint8_t* out = pixels.rgb.data() + static_cast<std::size_t>(y) * pixels.width * 3;
        for (int x = 0; x < pixels.width; ++x) {
            unsigned alpha = in[4 * x + 3];
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] =
                    static_cast<std::uint8_t>((in[4 * x + c] * alpha + 255 * (255 - alpha)) / 255);
        }
    }
    heif_image_release(image);
    return pixels;
}

// Area-averaging reduction of planes of `Channels` bytes a pixel to w x h. Each output pixel is
// the mean of the source box it covers: the box's rows are added up column by column once per
// output row, then each output pixel adds up its box's columns.
template <int Channels>
std::vector<std::uint8_t> reduced(const std::vector<std::uint8_t>& source, int width, int height,
                                  int w, int h) {
    constexpr auto C = static_cast<std::size_t>(Channels);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * C);
    const auto sourceWidth = static_cast<std::size_t>(width);
    std::vector<int> xFrom(static_cast<std::size_t>(w));
    std::vector<int> xTo(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        xFrom[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<std::int64_t>(x) * width / w);
        xTo[static_cast<std::size_t>(x)] =
            std::max(xFrom[static_cast<std::size_t>(x)] + 1,
                     static_cast<int>(static_cast<std::int64_t>(x + 1) * width / w));
    }
    std::vector<unsigned> columns(sourceWidth * C);
    for (int y = 0; y < h; ++y) {
        int y0 = static_cast<int>(static_cast<std::int64_t>(y) * height / h);
        int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * height / h));
        // The box's first row sets the sums, so they need no clearing.
        const std::uint8_t* first = source.data() + static_cast<std::size_t>(y0) * sourceWidth * C;
        for (std::size_t i = 0; i < sourceWidth * C; ++i)
            columns[i] = first[i];
        for (int sy = y0 + 1; sy < y1; ++sy) {
            const std::uint8_t* row =
                source.data() + static_cast<std::size_t>(sy) * sourceWidth * C;
            for (std::size_t i = 0; i < sourceWidth * C; ++i)
                columns[i] += row[i];
        }
        std::uint8_t* target =
            out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * C;
        for (int x = 0; x < w; ++x) {
            const int x0 = xFrom[static_cast<std::size_t>(x)];
            const int x1 = xTo[static_cast<std::size_t>(x)];
            unsigned sum[C] = {};
            for (int sx = x0; sx < x1; ++sx)
                for (std::size_t c = 0; c < C; ++c)
                    sum[c] += columns[static_cast<std::size_t>(sx) * C + c];
            const auto count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            for (std::size_t c = 0; c < C; ++c)
                target[static_cast<std::size_t>(x) * C + c] =
                    static_cast<std::uint8_t>(sum[c] / count);
        }
    }
    return out;
}

// Reduction to fit `target` on the longer side; smaller images stay as they are.
Pixels fit(Pixels pixels, int target) {
    int longer = std::max(pixels.width, pixels.height);
    if (longer <= target)
        return pixels;
    double scale = static_cast<double>(target) / longer;
    int w = std::max(1, static_cast<int>(pixels.width * scale));
    int h = std::max(1, static_cast<int>(pixels.height * scale));
    Pixels out{w, h, reduced<3>(pixels.rgb, pixels.width, pixels.height, w, h), {}};
    if (!pixels.alpha.empty())
        out.alpha = reduced<1>(pixels.alpha, pixels.width, pixels.height, w, h);
    return out;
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

std::optional<PageImage> load(const std::string& path, int maxPixelSize) {
    const int target = std::max(16, maxPixelSize);
    auto data = readFile(path);
    if (!data)
        return std::nullopt;
    std::optional<Pixels> pixels;
    int orientation = 1;
    Format format = formatOf(*data);
    switch (format) {
    case Format::jpeg: {
        orientation = exifOrientation(*data);
        pixels = jpegDecode(*data, target);
        break;
    }
    case Format::png:
        pixels = pngDecode(*data);
        break;
    case Format::heif:
        pixels = heifDecode(*data);
        break;
    case Format::unknown:
        return std::nullopt;
    }
    if (!pixels)
        return std::nullopt;
    Pixels ready = orient(fit(std::move(*pixels), target), orientation);
    unmultiply(ready);
    PageImage image;
    image.width = ready.width;
    image.height = ready.height;
    if (auto jpeg = jpegEncode(ready))
        image.jpeg = std::move(*jpeg);
    image.rgb = std::move(ready.rgb);
    image.alpha = std::move(ready.alpha);
    return image;
}

} // namespace vellumark::PageImages
