// JPEG, PNG and HEIC attachments: header sizes, bounded decoding, orientation, a PNG's coverage
// kept beside its colours, and JPEG encoding for the PDF.
#include "core/render/page_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/render/decode_budget.h"
#include "core/render/detail/box_reducer.h"
#include "core/render/detail/heif_boxes.h"
#include "core/render/heif_demand.h"
#include "core/render/heif_picture.h"

namespace vellumark::PageImages {

namespace {

using RenderDetail::Arrival;
using RenderDetail::BoxReducer;
using RenderDetail::fitted;
using RenderDetail::Pixels;

// An attachment file opened for reading: a regular file no larger than the byte budget, never
// through a link, held open while it is read.
class OpenFile {
public:
    static constexpr std::size_t streamBuffer = 64 * 1024;

    static std::optional<OpenFile> open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        OpenFile file(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > byteBudget)
            return std::nullopt;
        file.size_ = info.st_size;
        return file;
    }
    OpenFile(OpenFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), size_(other.size_), stream_(other.stream_) {
        other.stream_ = nullptr;
    }
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile() {
        if (stream_)
            std::fclose(stream_); // closes the descriptor too
        else if (fd_ >= 0)
            ::close(fd_);
    }

    std::int64_t size() const { return size_; }

    // Up to `count` bytes from `offset`; fewer at the end of the file.
    std::optional<std::string> read(std::int64_t offset, std::int64_t count) const {
        std::string data(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\0');
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(fd_, data.data() + done, data.size() - done,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        data.resize(done);
        return data;
    }
    // The whole file.
    std::optional<std::string> readAll() const { return read(0, size_); }

    // The file as a stream from its start, for a decoder that reads as it goes; none when it
    // cannot be made.
    std::FILE* stream() {
        if (!stream_ && ::lseek(fd_, 0, SEEK_SET) == 0) {
            stream_ = ::fdopen(fd_, "rb");
            // Decoders ask for a few kilobytes at a time: one read of the system serves many.
            if (stream_)
                std::setvbuf(stream_, nullptr, _IOFBF, streamBuffer);
        }
        return stream_;
    }

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_;
    std::int64_t size_ = 0;
    std::FILE* stream_ = nullptr;
};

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

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

// A JPEG decoder's own state: where a failure jumps to, and the first EXIF segment the decoder
// met, the only segment it keeps (a file of many large segments costs no more than one).
struct JpegState {
    std::string exif;
    bool exifSeen = false;
};

// The next byte of the source; -1 at its end.
int nextByte(j_decompress_ptr info) {
    jpeg_source_mgr* source = info->src;
    if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(info))
        return -1;
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// Reads an APP1 segment: the first one that holds EXIF is kept, the others are skipped.
boolean readApp1(j_decompress_ptr info) {
    auto* state = static_cast<JpegState*>(info->client_data);
    const int high = nextByte(info);
    const int low = nextByte(info);
    if (high < 0 || low < 0)
        return TRUE;
    long length = ((high << 8) | low) - 2;
    std::string segment;
    while (length > 0 && !state->exifSeen) {
        const int byte = nextByte(info);
        if (byte < 0)
            return TRUE;
        segment += static_cast<char>(byte);
        --length;
        if (segment.size() == 6 && segment != std::string_view("Exif\0\0", 6))
            break;
    }
    if (length > 0)
        info->src->skip_input_data(info, length);
    if (!state->exifSeen && segment.size() > 6) {
        state->exifSeen = true;
        state->exif = std::move(segment);
    }
    return TRUE;
}

// The EXIF orientation the decoder met; 1 when there is none.
int exifOrientation(const JpegState& state) {
    if (state.exif.empty())
        return 1;
    ExifData* exif =
        exif_data_new_from_data(reinterpret_cast<const unsigned char*>(state.exif.data()),
                                static_cast<unsigned int>(state.exif.size()));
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

// A JPEG decoder over the file as it reads it, from its start.
void startJpeg(jpeg_decompress_struct& info, std::FILE* file, JpegState& state) {
    jpeg_create_decompress(&info);
    info.client_data = &state;
    jpeg_stdio_src(&info, file);
    jpeg_set_marker_processor(&info, JPEG_APP0 + 1, readApp1);
}

// The size its frame header gives, upright by its EXIF orientation; read from the file's start as
// far as the frame header, whatever lies before it.
std::optional<PixelSize> jpegSize(std::FILE* file) {
    jpeg_decompress_struct info{};
    JpegError error{};
    JpegState state;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    startJpeg(info, file, state);
    jpeg_read_header(&info, TRUE);
    PixelSize size{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    if (exifOrientation(state) > 4)
        std::swap(size.width, size.height);
    return size;
}

// What a decode may spend, and the room it holds in the budget, asked for as the decode learns
// what it will hold.
struct Spend {
    const Decoding& decoding;
    DecodeReport* report = nullptr;
    std::vector<DecodeBudget::Lease> room;
    std::int64_t charged = 0;
    std::int64_t largest = 0;

    std::int64_t pixelBudget() const { return decoding.pixelBudget; }

    // Waits for room for `bytes` more; false when the wait is stopped. Never called while room
    // is held, so two decodes never wait for each other's room.
    bool admit(std::int64_t bytes) {
        charged += bytes;
        if (report)
            report->charged = charged;
        if (!decoding.budget)
            return !decoding.stop.stop_requested();
        auto granted = decoding.budget->acquire(bytes, decoding.stop);
        if (granted)
            room.push_back(std::move(*granted));
        return granted.has_value();
    }
    // Room for `bytes` more beside what is held, when it is free now; false when the decode would
    // have to wait for it.
    bool admitNow(std::int64_t bytes) {
        if (decoding.budget) {
            auto granted = decoding.budget->tryAcquire(bytes);
            if (!granted)
                return false;
            room.push_back(std::move(*granted));
        }
        charged += bytes;
        if (report)
            report->charged = charged;
        return !decoding.stop.stop_requested();
    }
    // Gives back all the room held.
    void release() {
        room.clear();
        charged = 0;
    }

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

// CMYK samples (four bytes a pixel) as RGB (three), in place: each colour is what its ink and the
// black leave of white. Adobe's files (and so their YCCK, which libjpeg gives as CMYK) store the
// samples inverted, 255 for no ink.
void cmykToRgb(std::uint8_t* line, std::size_t pixels, bool inverted) {
    for (std::size_t x = 0; x < pixels; ++x) {
        std::array<unsigned, 4> ink{};
        for (std::size_t c = 0; c < 4; ++c)
            ink[c] = inverted ? line[4 * x + c] : 255u - line[4 * x + c];
        for (std::size_t c = 0; c < 3; ++c)
            line[3 * x + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
    }
}

// Decodes at the smallest libjpeg scale that still covers `target` on the longer side, each
// line added to the reduced picture as it comes out of the file as it is read. A CMYK or YCCK
// picture is turned to RGB a line at a time. Sets the EXIF orientation the file gives.
std::optional<Pixels> jpegDecode(std::FILE* file, int target, Spend& spend, int& orientation) {
    jpeg_decompress_struct info{};
    JpegError error{};
    JpegState state;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilence;
    std::optional<BoxReducer> reducer;
    std::vector<std::uint8_t> line;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    startJpeg(info, file, state);
    jpeg_read_header(&info, TRUE);
    orientation = exifOrientation(state);
    const std::int64_t coefficients = jpegCoefficientBytes(info);
    if (static_cast<std::int64_t>(info.image_width) * info.image_height > spend.pixelBudget() ||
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
    // libjpeg turns YCCK into CMYK, but neither into RGB.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(&info);
    const auto [w, h] = fitted(info.output_width, info.output_height, target);
    reducer = BoxReducer::make(info.output_width, info.output_height, w, h, false, Arrival::inRows);
    const std::int64_t lineBytes = static_cast<std::int64_t>(info.output_width) * (cmyk ? 4 : 3);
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
        if (cmyk)
            cmykToRgb(line.data(), info.output_width, info.saw_Adobe_marker != 0);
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

struct PngJump {
    std::jmp_buf jump;
};

[[noreturn]] void pngFail(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngJump*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// Reads the rows one at a time from the file as it is read (an interlaced file's passes each as
// its own small picture), adding each to the reduced picture as it comes; colours as 8-bit sRGB,
// a file that says nothing of its gamma taken as sRGB, as image viewers take it, whatever its
// depth. `header` is the file's first bytes.
std::optional<Pixels> pngDecode(const std::string& header, std::FILE* file, int target,
                                Spend& spend) {
    auto size = pngSize(header);
    if (!size || !withinPngLimits(*size) || size->width * size->height > spend.pixelBudget())
        return std::nullopt;
    PngJump failure{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, pngFail, pngWarn);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::optional<BoxReducer> reducer;
    std::vector<std::uint8_t> row;
    if (!info || setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // The rows as the file codes them: libpng keeps the one before and the one being read.
    const auto codedRowBytes = static_cast<std::int64_t>(png_get_rowbytes(png, info));
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    const bool alpha =
        (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    if (sixteen)
        png_set_scale_16(png);
    png_read_update_info(png, info);
    const auto rowBytes = static_cast<std::int64_t>(png_get_rowbytes(png, info));
    const auto [w, h] = fitted(width, height, target);
    // An interlaced file's passes each cover the whole picture.
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const Arrival arrival = interlaced ? Arrival::anyOrder : Arrival::inRows;
    reducer = BoxReducer::make(width, height, w, h, alpha, arrival);
    const std::int64_t reduced = BoxReducer::bytesFor(width, w, h, alpha, arrival);
    if (!reducer || rowBytes != static_cast<std::int64_t>(width) * (alpha ? 4 : 3) ||
        !spend.admit(reduced + 2 * (codedRowBytes + 1) + rowBytes)) {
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

// A HEIF file's structure (its item table, locations, references and properties) is read whole
// to tell its size; a photo's takes a few kilobytes. One larger is held only with room in the
// shared decode budget, as a decode holds its file, so that layouts on many threads together
// never hold more than the budget.
constexpr std::int64_t structureHeldFreely = 1024 * 1024;

// The primary image's upright size as its decode gives it; none when the file would make the
// decoder allocate beyond the budget, whatever size its primary claims, or has no primary image.
// Read by ranges: the top-level box headers, the meta box's structure, and of the item data what
// the size and the demand depend on (a grid's canvas, a coded item's units' lengths and first
// bytes, its parameter sets), a page at a time, never the file whole.
std::optional<PixelSize> heifSize(const OpenFile& file) {
    const HeifBoxes::Source source(
        [&file](std::uint64_t offset, std::size_t count) {
            return file.read(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count));
        },
        static_cast<std::uint64_t>(file.size()));
    auto structure = HeifBoxes::locate(source);
    if (!structure)
        return std::nullopt;
    const auto held = static_cast<std::int64_t>(structure->heldBytes());
    const std::optional<DecodeBudget::Lease> room =
        held > structureHeldFreely ? DecodeBudget::shared().acquire(held) : std::nullopt;
    auto boxes = HeifBoxes::readFile(source, *structure);
    auto plan =
        boxes ? HeifPictures::Decode::plan(std::move(*boxes), {pixelBudget, decodeByteBudget}, 16)
              : std::nullopt;
    auto size = plan ? plan->uprightSize() : std::nullopt;
    if (!size)
        return std::nullopt;
    return PixelSize{size->first, size->second};
}

std::optional<Pixels> heifDecode(const OpenFile& file, int target, Spend& spend, int& orientation) {
    const HeifDemands::Budget budget{spend.pixelBudget(), decodeByteBudget};
    if (!spend.admit(file.size()))
        return std::nullopt;
    auto data = file.readAll();
    auto plan = data ? HeifPictures::Decode::plan(*data, budget, target) : std::nullopt;
    if (!plan)
        return std::nullopt;
    if (!spend.admitNow(plan->bytes())) {
        const std::int64_t bytes = plan->bytes();
        plan.reset();
        data.reset();
        spend.release();
        if (!spend.admit(file.size() + bytes))
            return std::nullopt;
        data = file.readAll();
        plan = data ? HeifPictures::Decode::plan(*data, budget, target) : std::nullopt;
        // A file that changed while it waited must still fit the room it waited for.
        if (!plan || plan->bytes() > bytes)
            return std::nullopt;
    }
    auto result = plan->run(spend.decoding.stop, &spend.largest);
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

// Enough of a file's start to tell its format and, for a PNG, its size.
constexpr std::int64_t headerBytes = 32;

} // namespace

bool reads(const std::string& path) {
    auto file = OpenFile::open(path);
    auto start = file ? file->read(0, headerBytes) : std::nullopt;
    return start && formatOf(*start) != Format::unknown;
}

std::optional<PixelSize> pixelSize(const std::string& path) {
    auto file = OpenFile::open(path);
    auto header = file ? file->read(0, headerBytes) : std::nullopt;
    if (!header)
        return std::nullopt;
    std::optional<PixelSize> size;
    switch (formatOf(*header)) {
    case Format::jpeg:
        // Read as far as the frame header, whatever segments come before it.
        if (std::FILE* stream = file->stream())
            size = jpegSize(stream);
        break;
    case Format::png:
        size = pngSize(*header);
        if (size && !withinPngLimits(*size))
            size.reset();
        break;
    case Format::heif:
        size = heifSize(*file);
        break;
    case Format::unknown:
        return std::nullopt;
    }
    if (!size || size->width <= 0 || size->height <= 0)
        return std::nullopt;
    return size;
}

std::optional<PageImage> decode(const std::string& path, int maxPixelSize, const Decoding& decoding,
                                DecodeReport* report) {
    const int target = std::max(16, maxPixelSize);
    auto file = OpenFile::open(path);
    auto header = file ? file->read(0, headerBytes) : std::nullopt;
    if (!header)
        return std::nullopt;
    // Room is held from the moment the decode knows what it will hold until its picture is
    // reduced.
    Spend spend{decoding, report};
    std::optional<Pixels> pixels;
    int orientation = 1;
    switch (formatOf(*header)) {
    case Format::jpeg:
        if (std::FILE* stream = file->stream())
            pixels = jpegDecode(stream, target, spend, orientation);
        break;
    case Format::png:
        if (std::FILE* stream = file->stream())
            pixels = pngDecode(*header, stream, target, spend);
        break;
    case Format::heif:
        pixels = heifDecode(*file, target, spend, orientation);
        break;
    case Format::unknown:
        return std::nullopt;
    }
    spend.release();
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
