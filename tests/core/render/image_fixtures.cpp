// Image files written in code for the render tests.
#include "image_fixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <zlib.h>

#include "core/render/detail/heif_boxes.h"

namespace vellumark::RenderTest {

namespace {

// A JPEG coder writing into the file: the picture's size and samples, at the quality.
void startJpeg(jpeg_compress_struct& info, jpeg_error_mgr& error, FILE* file, int width, int height,
               int components, J_COLOR_SPACE space, int quality) {
    // libjpeg reports even a failed creation through the error manager, so it has to be set before
    // jpeg_create_compress. The structure keeps a pointer to it and to the FILE, so the caller's
    // three objects must outlive the whole compression.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    // jpeg_set_defaults picks the file's colour space and tables from in_color_space, so the input
    // fields are filled in before it. The quality scales the tables it sets up and therefore comes
    // after; TRUE keeps their entries within baseline's 8-bit range.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
}

} // namespace

// The left half is red and the right half blue, so a turned or mirrored result can be told from
// the stored one. With a width of 5 the split is at 5 / 2 = 2: columns 0 and 1 are red, 2 to 4
// blue. An orientation of 0 writes no Exif block at all.
void writeJpeg(const std::string& path, int width, int height, int orientation, bool progressive) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    FILE* file = std::fopen(path.c_str(), "wb");
    startJpeg(info, error, file, width, height, 3, JCS_RGB, 90);
    if (progressive)
        jpeg_simple_progression(&info);
    // The progressive scan script has to be chosen before this call, which fixes the parameters.
    // TRUE makes libjpeg write its tables too, so the file is complete by itself.
    jpeg_start_compress(&info, TRUE);
    if (orientation) {
        // After the Exif signature comes a big-endian TIFF header whose directory starts at offset
        // 8. It holds one entry: tag 0x0112, a 16-bit value, count 1. A value shorter than four
        // bytes sits at the front of its field, so orientation 6 is stored as 0, 6, 0, 0. The last
        // four zeros say that no further directory follows.
        const unsigned char exif[] = {'E',  'x',
                                      'i',  'f',
                                      0,    0,
                                      'M',  'M',
                                      0,    42,
                                      0,    0,
                                      0,    8,
                                      0,    1,
                                      0x01, 0x12,
                                      0,    3,
                                      0,    0,
                                      0,    1,
                                      0,    static_cast<unsigned char>(orientation),
                                      0,    0,
                                      0,    0,
                                      0,    0};
        // Extra markers can go in only between jpeg_start_compress and the first scanline.
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    // The colour depends on x alone, so one row is built and written for the full height.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        bool left = x < width / 2;
        row[3 * x] = left ? 220 : 20;
        row[3 * x + 1] = 20;
        row[3 * x + 2] = left ? 20 : 220;
    }
    // jpeg_write_scanlines advances next_scanline itself; the loop needs no counter of its own.
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // Finishing flushes the last coded bytes into the FILE, so the file is closed after it and not
    // before.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// The picture is a row of upright bands, each of one ink mixture given as C, M, Y, K with 255 for
// full ink. The options choose how the same inks are stored: converted to YCCK or not, and with or
// without the Adobe marker.
bool writeCmykJpeg(const std::string& path, int width, int height,
                   const std::vector<std::array<std::uint8_t, 4>>& bands, const CmykJpeg& how) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || bands.empty())
        return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    startJpeg(info, error, file, width, height, 4, JCS_CMYK, 95);
    // This replaces the file colour space that the defaults chose, while the input stays CMYK and
    // libjpeg converts it when YCCK is asked for. The call also sets write_Adobe_marker by itself,
    // so the caller's choice has to be assigned after it.
    jpeg_set_colorspace(&info, how.ycck ? JCS_YCCK : JCS_CMYK);
    info.write_Adobe_marker = how.adobe ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        // The column is scaled to a band index, which stays below bands.size() because x is below
        // width. With 3 bands over 10 columns, columns 0 to 3 take band 0, 4 to 6 band 1 and 7 to
        // 9 band 2.
        const auto& ink =
            bands[static_cast<std::size_t>(x) * bands.size() / static_cast<std::size_t>(width)];
        // Files with the Adobe marker hold their CMYK samples inverted, so full ink 255 is written
        // as 0. Without the marker the ink value is stored as it is.
        for (std::size_t c = 0; c < 4; ++c)
            row[4 * static_cast<std::size_t>(x) + c] =
                how.adobe ? static_cast<unsigned char>(255 - ink[c]) : ink[c];
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Closing writes out what stdio still buffers, so a full disk may show up only in this result.
    return std::fclose(file) == 0;
}

// The picture is as wide as the row has values, and that one row is repeated `height` times.
bool writeGreyPng16(const std::string& path, const std::vector<std::uint16_t>& row, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // The header has to be set before png_write_info, which writes it out.
    png_set_IHDR(png, info, static_cast<png_uint_32>(row.size()), static_cast<png_uint_32>(height),
                 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> bytes;
    // PNG stores 16-bit samples with the high byte first. Splitting by hand gives that order on
    // any host: 0x1234 becomes 0x12, 0x34.
    for (std::uint16_t value : row) {
        bytes.push_back(static_cast<png_byte>(value >> 8));
        bytes.push_back(static_cast<png_byte>(value & 0xFF));
    }
    for (int y = 0; y < height; ++y)
        png_write_row(png, bytes.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The result has a frame header and a scan header but no tables and no coded samples. A reader can
// learn the size and the coding mode from it, and a huge picture costs no more bytes than a small
// one. The sides take two bytes each, so they must lie within 65535.
void writeJpegHeaders(const std::string& path, int width, int height, bool progressive) {
    std::string bytes = "\xFF\xD8";
    bytes += progressive ? "\xFF\xC2" : "\xFF\xC0";
    // The length is passed because the literal begins with a zero byte, which would otherwise end
    // it at once. The segment length 0x11 is 17: 2 for itself, 1 for the precision, 4 for the
    // sides, 1 for the component count and 3 for each of three components.
    bytes += std::string("\x00\x11\x08", 3);
    // A frame header states the height before the width. A side of 300 is written as 0x01, 0x2C.
    for (int side : {height, width}) {
        bytes += static_cast<char>(side >> 8);
        bytes += static_cast<char>(side & 0xFF);
    }
    bytes += '\x03';
    // Each component takes three bytes: its id, its sampling factors (1 by 1) and the number of
    // its quantisation table.
    for (char component = 1; component <= 3; ++component)
        bytes += std::string{component, '\x11', '\x00'};
    // The scan header also contains zero bytes, hence the explicit 14: two for the marker and the
    // 12 that its length field 0x000C counts.
    bytes += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 14);
    bytes += "\xFF\xD9";
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the value big-endian in exactly `bytes` bytes: 0x1234 in four is 00 00 12 34. High bits
// that do not fit are dropped, and a width of 0 appends nothing, which withExtents relies on for
// fields it leaves out. Widths over 8 are padded with zeros in front; the test on `i` keeps the
// shift below 64, where it would be undefined.
void appendField(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
}

// The same field as a string of its own, for building a body in one expression.
std::string field(std::uint64_t value, int bytes) {
    std::string out;
    appendField(out, value, bytes);
    return out;
}

// The size field counts its own four bytes and the four of the type, so an empty body gives a box
// of size 8. The type must be exactly four characters, or the size would no longer match what is
// written.
std::string box(std::string_view type, std::string_view body) {
    std::string out;
    appendField(out, body.size() + 8, 4);
    out += type;
    out += body;
    return out;
}

// Version and flags are put in front of the body and count as part of it, so the box is 12 bytes
// longer than `body`.
std::string fullBox(std::string_view type, int version, std::uint32_t flags,
                    std::string_view body) {
    std::string head;
    appendField(head, static_cast<std::uint64_t>(version), 1);
    appendField(head, flags, 3);
    head += body;
    return box(type, head);
}

namespace {

// libheif hands its output to this callback; `out` is the pointer given to heif_context_write,
// here a std::string. Appending lets the output arrive in several portions.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The bytes are made unsigned before they are widened: a char of 0x80 or more could be negative
// and would set the higher bits as well. The caller must make sure that four bytes exist from `at`
// on.
std::uint32_t be32(std::string_view data, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(data[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(data[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(data[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(data[at + 3]));
}

void put(std::string& out, std::uint64_t value, int bytes) {
    appendField(out, value, bytes);
}

// The first box of the type inside `data` (searched at every level libheif's own files nest
// it), whole with its header.
std::string_view findBox(std::string_view data, std::string_view type) {
    // This searches for the four letters and does not parse the nesting, so they may also turn up
    // inside other data. A hit counts only if the four bytes before it are a size of at least 8
    // that fits into `data`; otherwise the search goes on one byte further. The result is a view
    // into `data`, empty when nothing fits.
    for (std::size_t at = data.find(type); at != std::string_view::npos;
         at = data.find(type, at + 1)) {
        // A box type has its size in front of it, so a hit in the first four bytes cannot be one.
        if (at < 4)
            continue;
        std::uint32_t size = be32(data, at - 4);
        if (size >= 8 && at - 4 + size <= data.size())
            return data.substr(at - 4, size);
    }
    return {};
}

// One picture as libheif codes it with x265, in a file of its own; empty without an encoder or
// when it cannot code it so.
std::string encodedFile(const Picture& picture, const HeicCoding& coding, bool alphaOnly) {
    const heif_compression_format format =
        coding.av1 ? heif_compression_AV1 : heif_compression_HEVC;
    // Without an encoder the result is an empty string. codedPieceOnce turns that into nullopt,
    // and the functions that build files then give an empty string.
    if (!heif_have_encoder_for_format(format))
        return {};
    const int width = picture.width;
    const int height = picture.height;
    // Planes deeper than 8 bits hold two bytes for a sample, so they are filled in another way
    // below.
    const bool deep = coding.bitDepth > 8;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    std::string bytes;
    // The alpha channel is coded as a grey picture of its own, the way a HEIF file keeps it in a
    // separate item.
    const heif_colorspace space = alphaOnly ? heif_colorspace_monochrome : heif_colorspace_RGB;
    const heif_chroma chroma = alphaOnly ? heif_chroma_monochrome : heif_chroma_444;
    // Once a step fails, `made` stays false and the later ones are skipped. The encoder and image
    // pointers then may still be null, which the release code at the end allows for.
    bool made =
        heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
        heif_image_create(width, height, space, chroma, &image).code == heif_error_Ok;
    // The picture is given to libheif as separate planes. The position of a channel in this list
    // is also its offset within a pixel of the interleaved `rgb`.
    const std::vector<heif_channel> channels =
        alphaOnly ? std::vector<heif_channel>{heif_channel_Y}
                  : std::vector<heif_channel>{heif_channel_R, heif_channel_G, heif_channel_B};
    for (std::size_t c = 0; made && c < channels.size(); ++c) {
        made = heif_image_add_plane(image, channels[c], width, height, coding.bitDepth).code ==
               heif_error_Ok;
        // libheif may pad its rows, so a row is found through the stride in bytes and not through
        // the width.
        int stride = 0;
        std::uint8_t* plane = made ? heif_image_get_plane(image, channels[c], &stride) : nullptr;
        for (int y = 0; plane && y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                const unsigned value = alphaOnly ? picture.alpha[at] : picture.rgb[at * 3 + c];
                if (deep) {
                    // The top bits of the value are repeated at the bottom, so the full range is
                    // used. At 10 bits, 255 becomes 1020 | 3 = 1023 and 128 becomes 512 | 2 = 514,
                    // while 0 stays 0.
                    const auto sample = static_cast<std::uint16_t>(
                        (value << (coding.bitDepth - 8)) | (value >> (16 - coding.bitDepth)));
                    // The stride counts bytes, so the address is worked out on the byte pointer
                    // and the sample is copied in; no 16-bit pointer into the plane is needed.
                    std::memcpy(plane + y * stride + 2 * x, &sample, 2);
                } else {
                    plane[y * stride + x] = static_cast<std::uint8_t>(value);
                }
            }
    }
    if (made) {
        heif_encoder_set_lossy_quality(encoder, 92);
        if (coding.av1) {
            heif_encoder_set_parameter(encoder, "speed", "9");
        } else {
            heif_encoder_set_parameter(encoder, "preset", "ultrafast");
            // One thread: a pool started for every small picture costs more than the coding.
            heif_encoder_set_parameter(encoder, "x265:pools", "none");
            heif_encoder_set_parameter(encoder, "x265:frame-threads", "1");
        }
        // The alpha picture is monochrome and has no chroma to subsample, so the setting is for
        // colour pictures.
        if (!alphaOnly)
            heif_encoder_set_parameter(encoder, "chroma", coding.chroma);
        // `bytes` is passed through heif_context_write to appendBytes. If coding or writing fails,
        // whatever had arrived is cleared, so a caller never takes part of a file for a whole one.
        heif_writer writer{1, appendBytes};
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code !=
                heif_error_Ok ||
            heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
            bytes.clear();
    }
    // Either pointer is null when an earlier step failed before setting it.
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

// What a single coded picture contributes to a file of our own making: its configuration and
// colour boxes, and its coded data.
struct CodedPiece {
    // The whole box with its header, as findBox cut it out, so it can be used as an item property
    // unchanged.
    std::string configuration;
    // Empty when the coding asks for no colour box; callers then add no such property.
    std::string colour;
    // The payload of the media data box, without its eight header bytes.
    std::string data;
    int width = 0;
    int height = 0;
};

std::optional<CodedPiece> codedPieceOnce(const Picture& picture, const HeicCoding& coding,
                                         bool alphaOnly);

std::optional<CodedPiece> codedPiece(const Picture& picture, const HeicCoding& coding,
                                     bool alphaOnly) {
    // The same tiles are coded for many files (one photo turned, mirrored and cropped): each is
    // coded once.
    static std::mutex lock;
    // A failure is kept as well, as nullopt, so a picture that cannot be coded is not tried again
    // for the same key.
    static std::map<std::string, std::optional<CodedPiece>> coded;
    std::string key(alphaOnly ? picture.alpha.begin() : picture.rgb.begin(),
                    alphaOnly ? picture.alpha.end() : picture.rgb.end());
    key += std::to_string(picture.width) + "x" + std::to_string(picture.height) + "/" +
           std::to_string(coding.bitDepth) + coding.chroma + (alphaOnly ? "a" : "") +
           (coding.av1 ? "av1" : "");
    // The lock is held while coding too. Two threads that want the same tile do not both code it:
    // the second waits and then finds it in the map.
    std::lock_guard guard(lock);
    if (auto found = coded.find(key); found != coded.end())
        return found->second;
    return coded[key] = codedPieceOnce(picture, coding, alphaOnly);
}

std::optional<CodedPiece> codedPieceOnce(const Picture& picture, const HeicCoding& coding,
                                         bool alphaOnly) {
    // libheif writes a complete file first, and the pieces are then cut out of it. That way the
    // configuration box and the coded data come from the same run of the encoder and match each
    // other.
    const std::string file = encodedFile(picture, coding, alphaOnly);
    if (file.empty())
        return std::nullopt;
    CodedPiece piece;
    piece.configuration = std::string(findBox(file, coding.av1 ? "av1C" : "hvcC"));
    // A negative matrix means that the file says nothing about its colours. Alpha pictures never
    // get the box.
    if (coding.nclxMatrix >= 0 && !alphaOnly) {
        std::string body = "nclx";
        put(body, 1, 2);  // BT.709 primaries
        put(body, 13, 2); // sRGB transfer
        put(body, static_cast<std::uint64_t>(coding.nclxMatrix), 2);
        // The full range flag is the top bit of its byte; the seven bits below it stay zero.
        put(body, coding.fullRange ? 0x80 : 0, 1);
        piece.colour = box("colr", body);
    }
    // The file holds a single picture, so the whole payload is taken as its data. The eight bytes
    // dropped are the size and the type.
    piece.data = std::string(findBox(file, "mdat").substr(8));
    piece.width = picture.width;
    piece.height = picture.height;
    return piece;
}

// The type is a zero-terminated string. A std::string made from a literal leaves the terminator
// out, so it is appended here and counted in the box size.
std::string alphaProperty() {
    return fullBox("auxC", 0, 0, std::string("urn:mpeg:hevc:2015:auxid:1") + '\0');
}

// A part of a picture, its edge pixels repeated past the picture's edge.
Picture cut(const Picture& picture, int x0, int y0, int width, int height) {
    // Coordinates past the picture are held at its last column and row. For a picture 100 wide cut
    // into tiles of 64, the second tile starts at 64: its columns 0 to 35 are real and 36 to 63
    // repeat column 99.
    Picture part{width, height, {}, {}};
    part.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // Without alpha in the picture the part's alpha stays empty too, which is how a picture
    // without transparency is recognised here.
    if (!picture.alpha.empty())
        part.alpha.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(x0 + x, picture.width - 1);
            const int sy = std::min(y0 + y, picture.height - 1);
            const std::size_t from = static_cast<std::size_t>(sy) * picture.width + sx;
            const std::size_t to = static_cast<std::size_t>(y) * width + x;
            std::memcpy(&part.rgb[to * 3], &picture.rgb[from * 3], 3);
            if (!picture.alpha.empty())
                part.alpha[to] = picture.alpha[from];
        }
    return part;
}

std::string gridData(std::uint32_t columns, std::uint32_t rows, std::uint32_t width,
                     std::uint32_t height) {
    std::string data;
    // One side above 65535 makes both size fields four bytes wide, and the flag written below
    // tells the reader so.
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    put(data, 0, 1);
    put(data, wide ? 1 : 0, 1);
    // The counts are stored less one, in a byte each, so 1 to 256 rows or columns fit and 0 cannot
    // be said. Rows come first: 2 columns by 3 rows are written as 2, 1.
    put(data, rows - 1, 1);
    put(data, columns - 1, 1);
    put(data, width, wide ? 4 : 2);
    put(data, height, wide ? 4 : 2);
    return data;
}

// Items of a grid of tiles cut from the picture (its coverage, with `alphaOnly`), from id
// `first` on: the tiles, then the grid.
bool addGrid(HeifItems& file, const Picture& picture, int tileWidth, int tileHeight,
             const HeicCoding& coding, bool alphaOnly, std::uint32_t first,
             const std::vector<std::string>& gridProperties) {
    // Rounded up, so that a rest narrower than a tile gets a tile too: 100 pixels with tiles of 64
    // give (100 + 63) / 64 = 2.
    const int columns = (picture.width + tileWidth - 1) / tileWidth;
    const int rows = (picture.height + tileHeight - 1) / tileHeight;
    // The grid takes the id right after its tiles: with `first` 1 and six tiles, the tiles are 1
    // to 6 and the grid is 7. gridHeicOf works out the same numbers in advance, so the two must
    // stay in step.
    const std::uint32_t gridId = first + static_cast<std::uint32_t>(columns * rows);
    std::vector<std::uint32_t> tiles;
    // Row by row from the left: the grid places its inputs in the order they are referred to, so
    // this order decides where each tile appears.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto piece =
                codedPiece(cut(picture, c * tileWidth, r * tileHeight, tileWidth, tileHeight),
                           coding, alphaOnly);
            // Tiles added before the failure remain in `file`, so a caller has to give it up when
            // this returns false.
            if (!piece)
                return false;
            const std::uint32_t id = first + static_cast<std::uint32_t>(tiles.size());
            std::vector<std::string> properties{piece->configuration, ispe(tileWidth, tileHeight)};
            if (!piece->colour.empty())
                properties.push_back(piece->colour);
            file.items.push_back(
                {id, coding.av1 ? "av01" : "hvc1", properties, piece->data, false, true});
            tiles.push_back(id);
        }
    // The grid states the picture's own size, not the sum of its tiles. The pixels that cut
    // repeated past the edge are thereby left outside the picture.
    std::vector<std::string> properties{ispe(picture.width, picture.height)};
    if (alphaOnly)
        properties.push_back(alphaProperty());
    // These properties belong to the grid item, so a rotation or crop among them applies to the
    // assembled picture and not to its tiles.
    properties.insert(properties.end(), gridProperties.begin(), gridProperties.end());
    // The grid's few bytes of description go into the item data box, while the tiles' coded data
    // goes into the media data box.
    file.items.push_back({gridId, "grid", properties,
                          gridData(columns, rows, picture.width, picture.height), true, false});
    // The tile ids in reading order become the grid's references in heifFile.
    file.derived.emplace_back(gridId, tiles);
    return true;
}

// Reads and writes the bits of a syntax structure, most significant first.
class Bits {
public:
    // Only a view is kept, so the string read from must outlive the reader.
    explicit Bits(std::string_view data) : data_(data) {}
    bool more() const { return at_ < data_.size() * 8; }
    // Past the end this gives 0 and does not move, so a payload that is too short reads as zeros
    // and never outside the data.
    unsigned bit() {
        if (!more())
            return 0;
        const auto byte = static_cast<unsigned char>(data_[at_ / 8]);
        // Bit 0 of the stream is the top bit of the first byte, hence the shift by 7 less the
        // position in the byte.
        return (byte >> (7 - at_++ % 8)) & 1u;
    }
    std::uint64_t bits(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }
    // An Exp-Golomb code: n zeros, a one, then n more bits. The loop also takes the one. For 00101
    // there are 2 zeros and the rest is 01, so the value is 3 + 1 = 4; a lone 1 is the value 0.
    // The test for more data ends the run of zeros when the payload does.
    std::uint64_t golomb() {
        int zeros = 0;
        while (more() && bit() == 0)
            ++zeros;
        return (std::uint64_t(1) << zeros) - 1 + bits(zeros);
    }
    // Counted in bits from the start of the payload, so finishedNal can compare it with the place
    // of the stop bit.
    std::size_t at() const { return at_; }

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

class BitWriter {
public:
    // Writes the lowest `count` bits of the value, the highest of them first, so it mirrors
    // Bits::bits.
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1u);
    }
    // The inverse of Bits::golomb. For 4 the coded number is 5, binary 101, whose length beyond
    // its top bit is 2, so 00 and then 101 are written. A value of 0 gives a single 1.
    void golomb(std::uint64_t value) {
        const std::uint64_t coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1)
            ++length;
        bits(0, length);
        bits(coded, length + 1);
    }
    // A zero byte is added whenever the count reaches a whole byte, so a 0 needs nothing more and
    // a 1 is set in the last byte.
    void bit(unsigned value) {
        if (count_ % 8 == 0)
            out_ += '\0';
        if (value)
            out_.back() = static_cast<char>(out_.back() | (0x80 >> (count_ % 8)));
        ++count_;
    }
    // The stop bit, then zeros to a whole byte.
    std::string finished() {
        // This adds to the stream itself, so it is called once, after the last field.
        bit(1);
        while (count_ % 8)
            bit(0);
        return out_;
    }

private:
    std::string out_;
    std::size_t count_ = 0;
};

// In a NAL unit a byte 3 is put in after two zero bytes so that no start code can appear in the
// data. It is no part of the fields and has to go before they are read as bits: 00 00 03 01
// becomes 00 00 01. The count starts again after each one dropped.
std::string unescaped(std::string_view payload) {
    std::string out;
    int zeros = 0;
    for (char c : payload) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        out += c;
    }
    return out;
}

// The inverse of unescaped: 00 00 01 becomes 00 00 03 01. It works on the finished bytes, because
// changed fields shift the bits after them and so create or remove runs of zeros anywhere behind.
std::string escaped(std::string_view payload) {
    std::string out;
    int zeros = 0;
    for (char c : payload) {
        // Bytes 0 to 3 are the ones that need the guard after two zeros. The count is reset before
        // the byte itself is looked at, so a zero that follows the guard begins a new run.
        if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
            out += '\3';
            zeros = 0;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        out += c;
    }
    return out;
}

// An HEVC sequence parameter set (NAL header included) saying another picture size, chroma
// format and bit depth, the rest as it was.
// Copies an HEVC sequence parameter set's fields from its start through its
// profile_tier_level, the sequence parameter set id left to read.
void copySpsHead(Bits& in, BitWriter& out) {
    // Fields are read and written in pairs, so both streams stay together. The number of further
    // sub-layers is kept in a variable because it decides how many of the fields below exist.
    out.bits(in.bits(4), 4);
    const auto subLayers = static_cast<int>(in.bits(3));
    out.bits(static_cast<std::uint64_t>(subLayers), 3);
    out.bits(in.bits(1), 1);
    // profile_tier_level
    for (int i = 0; i < 96; ++i)
        out.bit(in.bit());
    // With sub-layers present their flags always fill 16 bits: two for each, the rest padding. For
    // three of them that is 6 flag bits and 10 bits of padding. Without sub-layers the block is
    // absent.
    int subLayerBits = subLayers > 0 ? 16 : 0;
    // The flags of the sub-layers all come before the data they announce, so they are remembered
    // here until the data is copied.
    std::vector<std::pair<unsigned, unsigned>> present;
    for (int i = 0; i < subLayers; ++i) {
        const unsigned profile = in.bit();
        const unsigned level = in.bit();
        out.bit(profile);
        out.bit(level);
        present.emplace_back(profile, level);
        subLayerBits -= 2;
    }
    for (int i = 0; i < subLayerBits; ++i)
        out.bit(in.bit());
    // A sub-layer has 88 bits of profile and 8 of level, each part there only if its flag was set.
    // A wrong count here would put every later field out of place.
    for (const auto& [profile, level] : present)
        for (int i = 0; i < (profile ? 88 : 0) + (level ? 8 : 0); ++i)
            out.bit(in.bit());
}

// The rest of a payload up to its stop bit (its last set bit), and the stop bit: the NAL unit
// with its header, escaped again.
std::string finishedNal(std::string_view nal, const std::string& payload, Bits& in,
                        BitWriter& out) {
    // `end` becomes the position just after the last set bit. For a payload whose only byte is
    // 10110000 it ends at 4, so the stop bit is bit 3.
    std::size_t end = payload.size() * 8;
    while (end > 0 &&
           !((static_cast<unsigned char>(payload[(end - 1) / 8]) >> (7 - (end - 1) % 8)) & 1u))
        --end;
    // Copying halts before the old stop bit, as BitWriter::finished writes one of its own. In the
    // example bits 0 to 2 are copied.
    while (in.at() + 1 < end)
        out.bit(in.bit());
    // The two header bytes are taken from the unit as they were; they were never part of the bit
    // stream.
    return std::string(nal.substr(0, 2)) + escaped(out.finished());
}

// An HEVC sequence parameter set (NAL header included) saying another picture size, chroma
// format and bit depth, the rest as it was.
std::string rewrittenSps(std::string_view nal, std::uint32_t width, std::uint32_t height,
                         int chromaFormat, int bitDepth) {
    // The two-byte header is set aside and the guard bytes are removed first, since the fields are
    // counted in bits of the bare payload.
    const std::string payload = unescaped(nal.substr(2));
    Bits in(payload);
    BitWriter out;
    copySpsHead(in, out);
    out.golomb(in.golomb()); // sps_seq_parameter_set_id
    // Format 3 is followed by one more bit in the old set. It is read and dropped, and the new
    // format decides separately below whether such a bit is written.
    if (in.golomb() == 3)
        in.bit();
    out.golomb(static_cast<std::uint64_t>(chromaFormat));
    if (chromaFormat == 3)
        out.bit(0);
    // The old width and height are read though their values are not used: the codes vary in
    // length, so reading them is the only way to reach the next field.
    in.golomb();
    in.golomb();
    out.golomb(width);
    out.golomb(height);
    // The four offsets of an old cropping window are skipped. They were meant for the old size and
    // would cut the new one.
    if (in.bit())
        for (int i = 0; i < 4; ++i)
            in.golomb();
    out.bit(0); // no conformance window
    in.golomb();
    in.golomb();
    // Both depths, for luma and chroma, are stored less 8, so 10 bits are written as 2. The depth
    // must be at least 8, because the subtraction is turned into an unsigned number.
    out.golomb(static_cast<std::uint64_t>(bitDepth - 8));
    out.golomb(static_cast<std::uint64_t>(bitDepth - 8));
    return finishedNal(nal, payload, in, out);
}

// An HEVC sequence parameter set (NAL header included) saying that the decoder holds up to
// `buffered` pictures and may reorder `reordered` of them before it gives one out, the rest as it
// was.
std::string reorderedSps(std::string_view nal, int buffered, int reordered) {
    // The two values to change lie behind codes of varying length. The set is therefore copied
    // field by field up to them, and the remainder as plain bits.
    const std::string payload = unescaped(nal.substr(2));
    Bits in(payload);
    BitWriter out;
    copySpsHead(in, out);
    out.golomb(in.golomb()); // sps_seq_parameter_set_id
    const std::uint64_t chromaFormat = in.golomb();
    out.golomb(chromaFormat);
    if (chromaFormat == 3)
        out.bit(in.bit());
    out.golomb(in.golomb());
    out.golomb(in.golomb());
    // The flag says whether four window offsets follow; they are copied only then.
    const unsigned window = in.bit();
    out.bit(window);
    for (int i = 0; window && i < 4; ++i)
        out.golomb(in.golomb());
    out.golomb(in.golomb()); // bit depths
    out.golomb(in.golomb());
    out.golomb(in.golomb()); // log2_max_pic_order_cnt_lsb_minus4
    out.bit(in.bit());       // sps_sub_layer_ordering_info_present_flag
    // x265 codes one layer: one set of values.
    in.golomb();
    in.golomb();
    // The number of pictures held is stored less one and the number reordered as it is: 5 and 2
    // are written as 4 and 2. `buffered` must be at least 1 and larger than `reordered`, as the
    // standard demands. The old values of both were read just before.
    out.golomb(static_cast<std::uint64_t>(buffered - 1));
    out.golomb(static_cast<std::uint64_t>(reordered));
    // The third value of the set, on latency, stays as it was.
    out.golomb(in.golomb());
    return finishedNal(nal, payload, in, out);
}

} // namespace

// Two 32-bit numbers, width first. The box only states a size and nothing here compares it with
// the coded picture, so tests can also state a wrong one.
std::string ispe(std::uint32_t width, std::uint32_t height) {
    std::string body;
    put(body, width, 4);
    put(body, height, 4);
    return fullBox("ispe", 0, 0, body);
}

// The same arguments always give the same picture, as the grain comes from a fixed start value.
// That also lets codedPiece find it again among those already coded.
Picture photo(int width, int height, bool withAlpha) {
    Picture picture{width, height, {}, {}};
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    if (withAlpha)
        picture.alpha.resize(static_cast<std::size_t>(width) * height);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A linear congruential step; the unsigned arithmetic wraps round at 32 bits, which it
            // relies on.
            noise = noise * 1664525u + 1013904223u;
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            // A sky of light that changes slowly, a darker hill with a hard edge, fine grain.
            const bool hill = v > 0.55 + 0.15 * std::sin(u * 6.0);
            // The top four bits give 0 to 15, so the grain runs from -8 to 7.
            const int grain = static_cast<int>(noise >> 28) - 8;
            const std::array<double, 3> colour =
                hill ? std::array<double, 3>{60 + 50 * u, 110 + 40 * v, 40}
                     : std::array<double, 3>{120 + 80 * v, 170 + 60 * v, 235 - 30 * u};
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            // The grain can carry a channel past either end of a byte, so the sum is limited
            // before it is narrowed.
            for (std::size_t c = 0; c < 3; ++c)
                picture.rgb[at * 3 + c] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(colour[c]) + grain, 0, 255));
            if (withAlpha) {
                // The distance is measured in fractions of the sides, so the opaque area is an
                // ellipse when they differ. Within 0.2375 of the centre the product exceeds 255
                // and is cut to opaque; from there it falls to 0 at 0.45, which leaves the corners
                // clear.
                const double dx = u - 0.5, dy = v - 0.5;
                const double distance = std::sqrt(dx * dx + dy * dy);
                picture.alpha[at] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>((0.45 - distance) * 1200), 0, 255));
            }
        }
    return picture;
}

// Writes the file type box, then the metadata, then the media data. The bodies are collected
// first, because the metadata has to state offsets into data that comes after it.
std::string heifFile(const HeifItems& file) {
    // Equal property boxes share one entry, equal data one extent: a grid of one repeated tile
    // stays a few hundred bytes.
    std::vector<std::string> properties;
    // Indices start at 1, because 0 stands for no property in the association box. After an
    // insertion the new size is therefore the index: the first property gets 1.
    auto propertyIndex = [&](const std::string& property) {
        auto at = std::find(properties.begin(), properties.end(), property);
        if (at == properties.end()) {
            properties.push_back(property);
            return properties.size();
        }
        return static_cast<std::size_t>(at - properties.begin()) + 1;
    };
    // One list for each item, in the order of file.items, so the lists can be looked up by
    // position later.
    std::vector<std::vector<std::size_t>> associations;
    for (const HeifItems::Item& item : file.items) {
        associations.emplace_back();
        for (const std::string& property : item.properties)
            associations.back().push_back(propertyIndex(property));
    }
    std::string idat;
    std::string mdat;
    // Offsets are counted from the start of the box content, since the place of the media data in
    // the file is not known yet.
    std::vector<std::pair<std::size_t, bool>> placed; // (offset, in idat)
    std::vector<std::string> blobs;
    std::vector<std::size_t> blobOffsets;
    for (const HeifItems::Item& item : file.items) {
        if (item.inIdat) {
            placed.emplace_back(idat.size(), true);
            idat += item.data;
            continue;
        }
        // An item whose data was already stored is pointed at the earlier copy and adds no bytes.
        auto at = std::find(blobs.begin(), blobs.end(), item.data);
        if (at != blobs.end()) {
            placed.emplace_back(blobOffsets[static_cast<std::size_t>(at - blobs.begin())], false);
            continue;
        }
        blobs.push_back(item.data);
        blobOffsets.push_back(mdat.size());
        placed.emplace_back(mdat.size(), false);
        mdat += item.data;
    }
    // A one-byte association has seven bits for the index beside its top flag bit, so 127 is the
    // highest it can name. Beyond that the entries become two bytes wide and the box says so in
    // its flags.
    const bool wideIndices = properties.size() > 127;
    // The result has the same length for any `mdatStart`, as offsets always take four bytes. That
    // allows it to be built once to measure it and again with the real offset.
    auto meta = [&](std::size_t mdatStart) {
        std::string pitm;
        put(pitm, file.primary, 2);
        std::string infos;
        put(infos, file.items.size(), 2);
        for (const HeifItems::Item& item : file.items) {
            std::string body;
            put(body, item.id, 2);
            put(body, 0, 2);
            body += item.type;
            body += '\0';
            // The lowest flag bit marks an item as hidden, that is, not meant to be shown by
            // itself.
            infos += fullBox("infe", 2, item.hidden ? 1 : 0, body);
        }
        std::string references;
        // The reference goes from the derived item to its inputs and keeps their order, which a
        // grid or an overlay uses to place them.
        for (const auto& [from, to] : file.derived) {
            std::string body;
            put(body, from, 2);
            put(body, to.size(), 2);
            for (std::uint32_t id : to)
                put(body, id, 2);
            references += box("dimg", body);
        }
        // This reference goes from the auxiliary item, such as an alpha picture, to the picture it
        // belongs to.
        for (const auto& [from, to] : file.auxiliary) {
            std::string body;
            put(body, from, 2);
            put(body, 1, 2);
            put(body, to, 2);
            references += box("auxl", body);
        }
        std::string ipco;
        // The boxes are written in the order in which propertyIndex numbered them; another order
        // would give items the wrong properties.
        for (const std::string& property : properties)
            ipco += property;
        std::string ipma;
        put(ipma, file.items.size(), 4);
        for (std::size_t k = 0; k < file.items.size(); ++k) {
            put(ipma, file.items[k].id, 2);
            // The count is a single byte, so an item can have at most 255 properties.
            put(ipma, associations[k].size(), 1);
            for (std::size_t index : associations[k])
                put(ipma, index, wideIndices ? 2 : 1);
        }
        std::string iloc;
        put(iloc, 0x4400, 2); // 4-byte offsets and lengths, no base offset or index
        put(iloc, file.items.size(), 2);
        for (std::size_t k = 0; k < file.items.size(); ++k) {
            put(iloc, file.items[k].id, 2);
            // Method 1 counts the offset within the item data box, method 0 from the start of the
            // file. That is why mdatStart is added below for the latter alone.
            put(iloc, placed[k].second ? 1 : 0, 2);
            put(iloc, 0, 2);
            // Each item lies in one piece, so one extent is stated.
            put(iloc, 1, 2);
            put(iloc, placed[k].first + (placed[k].second ? 0 : mdatStart), 4);
            put(iloc, file.items[k].data.size(), 4);
        }
        std::string children =
            pictureHandler() + fullBox("pitm", 0, 0, pitm) + fullBox("iinf", 0, 0, infos);
        // A reference box and an item data box are written only if they have content.
        if (!references.empty())
            children += fullBox("iref", 0, 0, references);
        children += box("iprp", box("ipco", ipco) + fullBox("ipma", 0, wideIndices ? 1 : 0, ipma));
        if (!idat.empty())
            children += box("idat", idat);
        children += fullBox("iloc", 1, 0, iloc);
        return fullBox("meta", 0, 0, children);
    };
    std::string ftypBody = "heic";
    put(ftypBody, 0, 4);
    ftypBody += "mif1heic";
    const std::string ftyp = box("ftyp", ftypBody);
    // The first call measures the metadata with a start of 0, and the 8 bytes are the header of
    // the media data box. With these the second call can write the real offsets.
    const std::size_t mdatStart = ftyp.size() + meta(0).size() + 8;
    return ftyp + meta(mdatStart) + box("mdat", mdat);
}

// An xorshift generator with a fixed start gives neighbouring pixels nothing in common, so the
// picture compresses badly. The start must not be 0, which the shifts would turn into 0 for ever.
Picture noise(int width, int height) {
    Picture picture{width, height, {}, {}};
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t state = 2463534242u;
    for (std::uint8_t& channel : picture.rgb) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        channel = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

Picture solid(int width, int height, std::array<std::uint8_t, 3> colour) {
    Picture picture{width, height, {}, {}};
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // The channels are interleaved, so the position modulo 3 picks the channel.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = colour[i % 3];
    return picture;
}

// False both when there is no encoder and when the file cannot be written.
bool writeHeic(const std::string& path, int width, int height) {
    // As libheif writes a file of its own.
    const std::string bytes = encodedFile(solid(width, height, {30, 200, 40}), HeicCoding{}, false);
    return !bytes.empty() && writeFile(path, bytes);
}

// Takes just the shape that heifFile writes, with three boxes in the order type, metadata, media
// data, and gives an empty string for anything else. The pictures stay as they were; boxes are
// moved and padded and the offsets adjusted to that.
std::string relaid(const std::string& heic, const HeifLayout& layout) {
    auto top = HeifBoxes::boxesIn(heic);
    if (!top || top->size() != 3 || (*top)[0].type != HeifBoxes::code("ftyp") ||
        (*top)[1].type != HeifBoxes::code("meta") || (*top)[2].type != HeifBoxes::code("mdat"))
        return {};
    const std::string ftyp = box("ftyp", (*top)[0].body);
    const std::string_view metaBody = (*top)[1].body;
    // The metadata box starts with four bytes of version and flags; its children come after them.
    auto children = HeifBoxes::boxesIn(metaBody.substr(4));
    if (!children)
        return {};
    const std::string padding(layout.itemDataPadding, '\0');
    // The children with the item data box grown (or made, before the locations, where heifFile
    // puts it), and the locations of data in the media data box moved from `from` to `to`.
    auto meta = [&](std::uint64_t from, std::uint64_t to) -> std::optional<std::string> {
        std::string out(metaBody.substr(0, 4));
        bool itemData = false;
        for (const HeifBoxes::Box& child : *children) {
            std::string type;
            // The parsed type is a number; written big-endian in four bytes it is the four letters
            // again.
            put(type, child.type, 4);
            if (type == "idat") {
                itemData = true;
                // The padding goes after the existing content, so offsets into this box still
                // hold.
                out += box(type, std::string(child.body) + padding);
                continue;
            }
            if (type != "iloc") {
                out += box(type, child.body);
                continue;
            }
            // No item data box has come before the locations, so one is made from the padding. It
            // does not disturb any offset, since no item lies in it.
            if (!itemData && !padding.empty())
                out += box("idat", padding);
            // Version 1, 4-byte offsets and lengths, no base offset or index.
            HeifBoxes::ByteReader reader(child.body);
            const auto version = reader.read(1);
            reader.skip(3);
            if (version != 1 || reader.read(2) != 0x4400)
                return std::nullopt;
            // Four bytes of version and flags and two of field sizes. fullBox writes the first
            // four anew, which is why they are cut off again below.
            std::string body(child.body.substr(0, 6));
            const auto count = reader.read(2);
            put(body, count, 2);
            for (std::uint64_t k = 0; reader.ok && k < count; ++k) {
                put(body, reader.read(2), 2);
                const auto method = reader.read(2);
                put(body, method, 2);
                put(body, reader.read(2), 2);
                const auto extents = reader.read(2);
                put(body, extents, 2);
                for (std::uint64_t e = 0; reader.ok && e < extents; ++e) {
                    const auto offset = reader.read(4);
                    // Data in the media data box moves by the difference of its two starts: from
                    // 500 to 540, an offset of 520 becomes 560. Offsets of another method are not
                    // counted from the file's start and stay.
                    put(body, method == 0 ? offset - from + to : offset, 4);
                    put(body, reader.read(4), 4);
                }
            }
            if (!reader.ok)
                return std::nullopt;
            out += fullBox("iloc", 1, 0, body.substr(4));
        }
        return box("meta", out);
    };
    // Where the media data's content begins in the given file: after the type box, the metadata
    // with its 8-byte header, and the header of the media data box.
    const std::uint64_t from = ftyp.size() + 8 + metaBody.size() + 8;
    // Built with both starts equal, the offsets do not change. This call finds out whether the
    // locations can be read and how large the new metadata is.
    auto sized = meta(from, from);
    if (!sized)
        return {};
    // With the metadata last, the media data follows the type box directly and its start does not
    // depend on the metadata's size.
    const std::uint64_t to = layout.metaLast ? ftyp.size() + 8 : ftyp.size() + sized->size() + 8;
    // This padding also goes at the end, so the data before it keeps its place within the box.
    const std::string mdat =
        box("mdat", std::string((*top)[2].body) + std::string(layout.mediaPadding, '\0'));
    // The first call got through the same boxes, and the starts do not affect whether they can be
    // read, so this one has a value as well.
    const std::string moved = *meta(from, to);
    return layout.metaLast ? ftyp + mdat + moved : ftyp + moved + mdat;
}

// An open that failed shows in the result too, as writing to such a stream leaves it in a failed
// state.
bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// The colour picture is item 1 and is shown; its alpha, if the picture has any, is the hidden item
// 2. An empty string means that one of them could not be coded.
std::string heicOf(const Picture& picture, const HeicCoding& coding,
                   const std::vector<std::string>& transforms) {
    auto colour = codedPiece(picture, coding, false);
    if (!colour)
        return {};
    HeifItems file;
    file.primary = 1;
    std::vector<std::string> properties{colour->configuration, ispe(picture.width, picture.height)};
    if (!colour->colour.empty())
        properties.push_back(colour->colour);
    // Transforms are applied in the order in which they are listed, so the caller's order is kept,
    // after the size they start from.
    properties.insert(properties.end(), transforms.begin(), transforms.end());
    const char* type = coding.av1 ? "av01" : "hvc1";
    file.items.push_back({1, type, properties, colour->data, false, false});
    if (!picture.alpha.empty()) {
        auto alpha = codedPiece(picture, coding, true);
        if (!alpha)
            return {};
        file.items.push_back(
            {2,
             "hvc1",
             {alpha->configuration, ispe(picture.width, picture.height), alphaProperty()},
             alpha->data,
             false,
             true});
        // Says that item 2 is auxiliary to item 1; the alphaProperty box on item 2 says that it is
        // alpha.
        file.auxiliary.emplace_back(2, 1);
    }
    return heifFile(file);
}

std::string gridHeicOf(const Picture& picture, int tileWidth, int tileHeight,
                       const HeicCoding& coding, const std::vector<std::string>& transforms) {
    HeifItems file;
    const int tiles = ((picture.width + tileWidth - 1) / tileWidth) *
                      ((picture.height + tileHeight - 1) / tileHeight);
    // The ids run on: with four tiles the colour tiles are 1 to 4, their grid 5, the alpha tiles 6
    // to 9 and the alpha grid 10. The primary item is the colour grid, whose id is worked out here
    // just as addGrid gives it.
    file.primary = static_cast<std::uint32_t>(1 + tiles);
    if (!addGrid(file, picture, tileWidth, tileHeight, coding, false, 1, transforms))
        return {};
    if (!picture.alpha.empty()) {
        const auto first = static_cast<std::uint32_t>(2 + tiles);
        if (!addGrid(file, picture, tileWidth, tileHeight, coding, true, first, {}))
            return {};
        // The link is between the two grids; the single tiles need none.
        file.auxiliary.emplace_back(first + static_cast<std::uint32_t>(tiles), file.primary);
    }
    return heifFile(file);
}

// libheif decodes the whole picture, which is then laid on white and reduced by averaging until
// its longer side is within `target`. A smaller picture keeps its size. Any failure gives a
// Picture without pixels.
Picture wholeHeifDecode(const std::string& bytes, int target) {
    // The context is freed on every way out. It reads `bytes` without copying them, so they must
    // stay in place until then, which the parameter does.
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                   nullptr)
                .code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return {};
    const bool decoded = heif_decode_image(handle, &image, heif_colorspace_RGB,
                                           heif_chroma_interleaved_RGBA, nullptr)
                             .code == heif_error_Ok;
    heif_image_handle_release(handle);
    if (!decoded)
        return {};
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    const int longer = std::max(width, height);
    Picture out;
    // The shorter side is scaled in proportion, so 4000 by 3000 for a target of 1000 becomes 1000
    // by 750. A very narrow picture could round down to nothing, hence the minimum of 1.
    out.width = longer <= target ? width : std::max(1, width * target / longer);
    out.height = longer <= target ? height : std::max(1, height * target / longer);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Each output pixel covers the source columns x0 up to but not including x1. From 10
            // to 4 columns the spans are 0-2, 2-5, 5-7 and 7-10, without gap or overlap. As the
            // picture is never enlarged, no span is empty. The products are taken in 64 bits so
            // that they cannot overflow.
            const int x0 = static_cast<int>(std::int64_t(x) * width / out.width);
            const int x1 = static_cast<int>(std::int64_t(x + 1) * width / out.width);
            const int y0 = static_cast<int>(std::int64_t(y) * height / out.height);
            const int y1 = static_cast<int>(std::int64_t(y + 1) * height / out.height);
            unsigned sum[3] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p = plane + static_cast<std::size_t>(sy) * stride + 4 * sx;
                    // The pixel is blended with white by its alpha before it is added up. For 100
                    // at alpha 128 this is (12800 + 32385) / 255 = 177.
                    for (int c = 0; c < 3; ++c)
                        sum[c] += (p[c] * p[3] + 255 * (255 - p[3])) / 255;
                }
            for (int c = 0; c < 3; ++c)
                out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
                    static_cast<std::uint8_t>(sum[c] /
                                              static_cast<unsigned>((y1 - y0) * (x1 - x0)));
        }
    heif_image_release(image);
    return out;
}

// The coded picture is the hidden item 1, and item 2 stands for it without changing a pixel. Item
// 2 is primary and carries the transforms, so a reader has to follow the reference and apply them
// there.
std::string identityHeicOf(const Picture& picture, const std::vector<std::string>& transforms) {
    auto colour = codedPiece(picture, HeicCoding{}, false);
    if (!colour)
        return {};
    HeifItems file;
    file.primary = 2;
    file.items.push_back({1,
                          "hvc1",
                          {colour->configuration, ispe(picture.width, picture.height)},
                          colour->data,
                          false,
                          true});
    std::vector<std::string> properties{ispe(picture.width, picture.height)};
    properties.insert(properties.end(), transforms.begin(), transforms.end());
    // An identity item has no data of its own; its picture comes entirely from the reference
    // below.
    file.items.push_back({2, "iden", properties, {}, false, false});
    file.derived.emplace_back(2, std::vector<std::uint32_t>{1});
    return heifFile(file);
}

// A count of quarter turns, anticlockwise as this box defines them. Keeping two bits brings any
// count into range: 5 is written as 1 and -1 as 3.
std::string rotation(int quarters) {
    return box("irot", std::string(1, static_cast<char>(quarters & 3)));
}

std::string mirror(int axis) {
    return box("imir", std::string(1, static_cast<char>(axis & 1)));
}

// Four fractions of 32 bits: width, height and the two offsets, each with the denominator 1 and so
// in whole pixels. The offsets count from the picture's centre and may be negative; they go
// through 32 unsigned bits to keep their two's complement, so -3 is written as FF FF FF FD.
std::string cleanAperture(std::uint32_t width, std::uint32_t height, std::int32_t horizontalOffset,
                          std::int32_t verticalOffset) {
    std::string body;
    for (std::uint64_t value :
         {std::uint64_t{width}, std::uint64_t{1}, std::uint64_t{height}, std::uint64_t{1},
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(horizontalOffset)),
          std::uint64_t{1}, static_cast<std::uint64_t>(static_cast<std::uint32_t>(verticalOffset)),
          std::uint64_t{1}})
        put(body, value, 4);
    return box("clap", body);
}

std::string pictureHandler() {
    std::string body;
    put(body, 0, 4);
    body += "pict";
    // Twelve zero bytes, more than a 64-bit value holds; appendField fills up the rest.
    put(body, 0, 12);
    body += '\0';
    return fullBox("hdlr", 0, 0, body);
}

// The type, properties and data are taken as given and not compared with one another, so items
// that contradict themselves can be built too.
std::string oneItemHeic(const std::string& type, const std::vector<std::string>& properties,
                        const std::string& data) {
    HeifItems file;
    file.primary = 1;
    file.items.push_back({1, type, properties, data, false, false});
    return heifFile(file);
}

// The caller's boxes go at the end of the metadata. What this adds itself names one primary item
// and its type but has no properties, locations or media data; those exist only if `boxes` brings
// them.
std::string oneItemWith(const std::string& type, const std::string& boxes) {
    const std::string infe =
        fullBox("infe", 2, 0, field(1, 2) + field(0, 2) + type + std::string(1, '\0'));
    return box("ftyp", "heic" + field(0, 4) + "mif1heic") +
           fullBox("meta", 0, 0,
                   pictureHandler() + fullBox("pitm", 0, 0, field(1, 2)) +
                       fullBox("iinf", 0, 0, field(1, 2) + infe) + boxes);
}

// `nal` is one whole unit with its two-byte header, without the length field that precedes it in a
// configuration box.
std::string reorderingSps(std::string_view nal, int buffered, int reordered) {
    return reorderedSps(nal, buffered, reordered);
}

// The coded data is passed on untouched. Only what the file says about it changes, in the
// configuration box, in the sequence parameter set inside that and in the stated size, and these
// three agree with one another.
std::string withCodedPicture(const std::string& heic, std::uint32_t width, std::uint32_t height,
                             int chromaFormat, int bitDepth) {
    const std::string_view hvcC = findBox(heic, "hvcC");
    // Eight bytes of box header, 22 of fixed fields and one with the number of arrays; below that
    // the bytes read here would not exist.
    if (hvcC.size() < 31)
        return {};
    // Header bytes as they were but for the chroma format and bit depths, then the arrays with
    // the sequence parameter set rewritten.
    std::string body(hvcC.substr(8, 22));
    // The chroma format takes the two lowest bits of its byte, and the bits above are reserved
    // ones, so format 1 gives 0xFD. The depths take three bits in the same way and are stored less
    // 8: 10 bits give 0xFA.
    body[16] = static_cast<char>(0xFC | chromaFormat);
    body[17] = static_cast<char>(0xF8 | (bitDepth - 8));
    body[18] = static_cast<char>(0xF8 | (bitDepth - 8));
    // The first array starts right after the byte with their number.
    std::string_view rest = hvcC.substr(31);
    const auto arrays = static_cast<unsigned char>(hvcC[30]);
    body += static_cast<char>(arrays);
    for (unsigned a = 0; a < arrays; ++a) {
        // An array begins with its unit type and a 16-bit count of units; each unit then has a
        // 16-bit length in front.
        const auto type = static_cast<unsigned char>(rest[0]);
        const auto count = static_cast<unsigned>((static_cast<unsigned char>(rest[1]) << 8) |
                                                 static_cast<unsigned char>(rest[2]));
        body += rest.substr(0, 3);
        rest.remove_prefix(3);
        for (unsigned n = 0; n < count; ++n) {
            const auto length = static_cast<std::size_t>(
                (static_cast<unsigned char>(rest[0]) << 8) | static_cast<unsigned char>(rest[1]));
            std::string nal(rest.substr(2, length));
            rest.remove_prefix(2 + length);
            // Type 33 is the sequence parameter set, in the low six bits. Units of the other types
            // are copied as they are.
            if ((type & 0x3F) == 33)
                nal = rewrittenSps(nal, width, height, chromaFormat, bitDepth);
            // The length is written from the new unit, as a rewritten set can be longer or shorter
            // than the old one.
            put(body, nal.size(), 2);
            body += nal;
        }
    }
    return oneItemHeic("hvc1", {box("hvcC", body), ispe(width, height)},
                       std::string(findBox(heic, "mdat").substr(8)));
}

// One plain tile is coded and used for every place in the grid, and heifFile stores its data once.
// The sizes that the tiles, the canvas and the grid claim are set separately, so a file can
// contradict itself.
std::string gridHeic(const GridHeic& grid) {
    auto tile =
        codedPiece(solid(grid.tileWidth, grid.tileHeight, {30, 200, 40}), HeicCoding{}, false);
    if (!tile)
        return {};
    HeifItems file;
    file.primary = 1;
    const int tiles = grid.columns * grid.rows;
    std::vector<std::uint32_t> references;
    for (int k = 0; k < tiles; ++k) {
        // The grid is item 1, so the tiles are numbered from 2.
        const auto id = static_cast<std::uint32_t>(2 + k);
        file.items.push_back(
            {id,
             "hvc1",
             {tile->configuration,
              ispe(grid.tileClaimedWidth ? grid.tileClaimedWidth : grid.tileWidth,
                   grid.tileClaimedHeight ? grid.tileClaimedHeight : grid.tileHeight)},
             tile->data,
             false,
             true});
        // With `loop` the first input of the grid is the grid itself, which makes the references
        // circular.
        references.push_back(grid.loop && k == 0 ? 1 : id);
    }
    // Put at the front, so that the items stand in the order of their ids.
    file.items.insert(file.items.begin(), {1,
                                           "grid",
                                           {ispe(grid.claimedWidth, grid.claimedHeight)},
                                           gridData(static_cast<std::uint32_t>(grid.columns),
                                                    static_cast<std::uint32_t>(grid.rows),
                                                    grid.canvasWidth, grid.canvasHeight),
                                           true,
                                           false});
    file.derived.emplace_back(1, references);
    return heifFile(file);
}

std::vector<std::string> propertiesOf(const HeifBoxes::HeifFile& file,
                                      const HeifBoxes::Item& item) {
    std::vector<std::string> properties;
    for (std::uint32_t index : item.properties) {
        // An item names its properties counting from 1, the list counts from 0.
        const HeifBoxes::Box& property = file.properties[index - 1];
        properties.push_back(box(field(property.type, 4), property.body));
    }
    return properties;
}

// A chain of `depth` grids, each of which uses the next one `fanOut` times. The last one uses a
// coded tile. A reader that follows every reference meets the tile fanOut to the power of depth
// times: with depth 3 and fanOut 10 that is 1000 times, from a file of four items.
std::string derivedChain(int depth, int fanOut) {
    const std::string tile = gridHeic({64, 64, 1, 1, 64, 64, 64, 64});
    auto boxes = tile.empty() ? std::nullopt : HeifBoxes::readFile(tile);
    if (!boxes)
        return {};
    // gridHeic numbers its tiles from 2, so this is the coded tile and not the grid.
    const HeifBoxes::Item& coded = boxes->items.at(2);
    HeifItems file;
    file.primary = 1;
    const auto width = static_cast<std::uint32_t>(64 * fanOut);
    for (int k = 1; k <= depth; ++k) {
        const auto id = static_cast<std::uint32_t>(k);
        file.items.push_back({id,
                              "grid",
                              {ispe(width, 64)},
                              gridData(static_cast<std::uint32_t>(fanOut), 1, width, 64),
                              true,
                              k > 1});
        // All inputs are the same next item. For the last grid that id is depth + 1, which the
        // coded tile gets below.
        file.derived.emplace_back(
            id, std::vector<std::uint32_t>(static_cast<std::size_t>(fanOut), id + 1));
    }
    file.items.push_back({static_cast<std::uint32_t>(depth + 1), "hvc1",
                          propertiesOf(*boxes, coded), *HeifBoxes::dataOf(*boxes, coded), false,
                          true});
    return heifFile(file);
}

// The picture is cut into upright strips of equal width, which an overlay item lays side by side
// again. `pieces` must be at least 1. Columns left by the division belong to no strip: 100 columns
// in 3 pieces give strips of 33, and the last column shows the white background.
std::string overlayHeicOf(const Picture& picture, int pieces) {
    HeifItems file;
    file.primary = 1;
    std::string overlay;
    put(overlay, 0, 1); // version
    put(overlay, 0, 1); // flags: 16-bit fields
    for (int c = 0; c < 4; ++c)
        put(overlay, 0xFFFF, 2); // white, opaque
    // The canvas and the offsets have 16 bits here, as the flags say, so neither side may be above
    // 65535.
    put(overlay, static_cast<std::uint64_t>(picture.width), 2);
    put(overlay, static_cast<std::uint64_t>(picture.height), 2);
    std::vector<std::uint32_t> inputs;
    const int pieceWidth = picture.width / pieces;
    for (int k = 0; k < pieces; ++k) {
        auto piece =
            codedPiece(cut(picture, k * pieceWidth, 0, pieceWidth, picture.height), {}, false);
        if (!piece)
            return {};
        const auto id = static_cast<std::uint32_t>(2 + k);
        file.items.push_back(
            {id,
             "hvc1",
             {piece->configuration, ispe(static_cast<std::uint32_t>(pieceWidth),
                                         static_cast<std::uint32_t>(picture.height))},
             piece->data,
             false,
             true});
        inputs.push_back(id);
        // The offsets stand in the order of the references, one pair for each strip: k strip
        // widths to the right, and at the top.
        put(overlay, static_cast<std::uint64_t>(k * pieceWidth), 2);
        put(overlay, 0, 2);
    }
    // The overlay's data is complete only after the loop, so its item is made last and put at the
    // front.
    file.items.insert(file.items.begin(), {1,
                                           "iovl",
                                           {ispe(static_cast<std::uint32_t>(picture.width),
                                                 static_cast<std::uint32_t>(picture.height))},
                                           overlay,
                                           true,
                                           false});
    file.derived.emplace_back(1, inputs);
    return heifFile(file);
}

// Rebuilds a file of one item with its data in several extents and with field widths of the
// caller's choice for the locations. The picture itself stays the same. Files of more items or
// with unreadable data give an empty string.
std::string withExtents(const std::string& heic, const ItemLocation& location) {
    auto boxes = HeifBoxes::readFile(heic);
    if (!boxes || boxes->items.size() != 1)
        return {};
    const HeifBoxes::Item& item = boxes->items.begin()->second;
    auto data = HeifBoxes::dataOf(*boxes, item);
    if (!data)
        return {};
    std::string type;
    put(type, item.type, 4);
    const std::vector<std::string> properties = propertiesOf(*boxes, item);
    // The data in `pieces` pieces, laid in the file last piece first, so that each extent points
    // back; a piece of no length runs to the end of the file, so the last piece is laid last.
    const int pieces = location.lengthSize == 0 || location.offsetSize == 0 ? 1 : location.pieces;
    std::vector<std::string> parts;
    // Rounded up, so that no rest is left over: 10 bytes in 3 pieces give parts of 4, 4 and 2.
    // Short data can give fewer parts than asked for, such as 4 bytes in two parts of 2, which is
    // why the number of parts is used from here on.
    const std::size_t step =
        (data->size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    for (std::size_t at = 0; at < data->size(); at += step)
        parts.push_back(data->substr(at, step));
    // As in heifFile, the length does not depend on `mdatStart`, so a first call can measure it.
    auto meta = [&](std::uint64_t mdatStart) {
        std::string pitm;
        put(pitm, 1, 2);
        std::string infe;
        put(infe, 1, 2);
        put(infe, 0, 2);
        infe += type;
        infe += '\0';
        std::string iinf;
        put(iinf, 1, 2);
        iinf += fullBox("infe", 2, 0, infe);
        std::string ipco;
        std::string ipma;
        put(ipma, 1, 4);
        put(ipma, 1, 2);
        put(ipma, properties.size(), 1);
        for (std::size_t k = 0; k < properties.size(); ++k) {
            ipco += properties[k];
            // One byte for each index with its flag bit left clear, which is enough for up to 127
            // properties.
            put(ipma, k + 1, 1);
        }
        std::string iloc;
        // Four widths in bytes of four bits each: offset, length, base offset and extent index.
        // Widths of 4, 4, 0 and 0 give 0x4400.
        put(iloc,
            static_cast<std::uint64_t>((location.offsetSize << 12) | (location.lengthSize << 8) |
                                       (location.baseOffsetSize << 4) | location.indexSize),
            2);
        put(iloc, 1, 2);
        put(iloc, 1, 2);
        put(iloc, 0, 2);
        put(iloc, 0, 2);
        // The base offset is where the data begins; each extent's offset is counted from it.
        const std::uint64_t base = location.baseOffsetSize ? mdatStart : 0;
        // With a width of 0 nothing is written and the base counts as 0, so the extents then state
        // offsets from the start of the file.
        put(iloc, base, location.baseOffsetSize);
        put(iloc, parts.size(), 2);
        // Laid in reverse: part k stands where the parts after it end.
        std::uint64_t at = mdatStart;
        std::vector<std::uint64_t> laid(parts.size());
        // The index is tested before it is lowered, as an unsigned one cannot fall below 0. With
        // parts of 4, 4 and 2 bytes and a start of 100, part 2 lies at 100, part 1 at 102 and part
        // 0 at 106.
        for (std::size_t k = parts.size(); k-- > 0;) {
            laid[k] = at;
            at += parts[k].size();
        }
        // The extents are listed in reading order, whatever their place in the file, since a
        // reader joins them as listed.
        for (std::size_t k = 0; k < parts.size(); ++k) {
            put(iloc, k + 1, location.indexSize);
            put(iloc, laid[k] - base, location.offsetSize);
            put(iloc, parts[k].size(), location.lengthSize);
        }
        return fullBox("meta", 0, 0,
                       pictureHandler() + fullBox("pitm", 0, 0, pitm) +
                           fullBox("iinf", 0, 0, iinf) +
                           box("iprp", box("ipco", ipco) + fullBox("ipma", 0, 0, ipma)) +
                           fullBox("iloc", 1, 0, iloc));
    };
    std::string ftypBody = "heic";
    put(ftypBody, 0, 4);
    ftypBody += "mif1heic";
    const std::string ftyp = box("ftyp", ftypBody);
    const std::uint64_t mdatStart = ftyp.size() + meta(0).size() + 8;
    std::string mdat;
    // The same reverse order as in the offsets above; the two loops have to agree.
    for (std::size_t k = parts.size(); k-- > 0;)
        mdat += parts[k];
    return ftyp + meta(mdatStart) + box("mdat", mdat);
}

// `rgba` holds four bytes a pixel, row after row without padding, which is what the row stride of
// 0 tells libpng.
bool writeRgbaPng(const std::string& path, int width, int height,
                  const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

void writeTransparentPng(const std::string& path, int width, int height) {
    writeRgbaPng(path, width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0));
}

bool writePng(const std::string& path, const Picture& picture, const PngFile& how) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // `info` is tested first, so png_jmpbuf is reached only with a valid `png`. Later errors in
    // libpng jump back to this point, where both structures and the file are released.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    const int type = how.colorType;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), how.bitDepth, type,
                 how.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A palette of a 6x6x6 colour cube, and one clear entry for what is mostly transparent.
    std::vector<png_color> palette;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // Blue runs fastest, so the colour (r, g, b) has the index 36r + 6g + b; the pixels below
        // are looked up with the same formula. Steps of 51 lead from 0 to 255.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    palette.push_back({static_cast<png_byte>(r * 51), static_cast<png_byte>(g * 51),
                                       static_cast<png_byte>(b * 51)});
        // This is entry 216, right after the cube. It becomes clear only when the picture has
        // alpha.
        palette.push_back({0, 0, 0});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!picture.alpha.empty()) {
            // One opacity for each palette entry, all opaque but the last.
            std::vector<png_byte> clear(palette.size(), 255);
            clear.back() = 0;
            png_set_tRNS(png, info, clear.data(), static_cast<int>(clear.size()), nullptr);
        }
    }
    if (how.gamma > 0)
        png_set_gAMA(png, info, how.gamma);
    // The palette, its transparency and the gamma are written by this call, so they have to be set
    // before it.
    png_write_info(png, info);
    if (how.bitDepth == 16)
        png_set_swap(png); // rows below are written in host order
    // The palette type has the colour bit set too, though its pixels are single indices, so it is
    // excluded by name.
    const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0 && type != PNG_COLOR_TYPE_PALETTE;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    // 1 for a palette or grey, 2 for grey with alpha, 3 for colour and 4 for colour with alpha.
    const int channels = type == PNG_COLOR_TYPE_PALETTE ? 1 : (colour ? 3 : 1) + (alpha ? 1 : 0);
    const int bytes = how.bitDepth == 16 ? 2 : 1;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * channels * bytes);
    std::vector<png_bytep> rows;
    // All rows are kept until the end, because an interlaced file goes over the picture several
    // times.
    std::vector<std::vector<std::uint8_t>> image(static_cast<std::size_t>(picture.height), row);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* out = image[static_cast<std::size_t>(y)].data();
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * picture.width + x;
            const std::uint8_t* rgb = &picture.rgb[at * 3];
            const unsigned a = picture.alpha.empty() ? 255 : picture.alpha[at];
            std::vector<unsigned> values;
            if (type == PNG_COLOR_TYPE_PALETTE) {
                // Adding 25 before the division rounds to the nearest level: (200, 100, 30) gives
                // levels 4, 2 and 1 and so the index 144 + 12 + 1 = 157. Pixels less than half
                // opaque take the clear entry.
                values.push_back(a < 128 ? 216u
                                         : static_cast<unsigned>((rgb[0] + 25) / 51 * 36 +
                                                                 (rgb[1] + 25) / 51 * 6 +
                                                                 (rgb[2] + 25) / 51));
            } else {
                // The grey weights add up to 256, so the shift by 8 brings white back to exactly
                // 255.
                if (colour)
                    values.insert(values.end(), {rgb[0], rgb[1], rgb[2]});
                else
                    values.push_back((rgb[0] * 77u + rgb[1] * 150u + rgb[2] * 29u) >> 8);
                if (alpha)
                    values.push_back(a);
            }
            for (std::size_t c = 0; c < values.size(); ++c) {
                // Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB. The pattern mixed
                // in reaches only the low seven bits and leaves the high byte as it was.
                if (bytes == 2) {
                    // The low byte varies too, so that taking 16 bits to 8 shows.
                    const auto wide =
                        static_cast<std::uint16_t>(values[c] * 257u ^ ((x * 7u + y) & 0x7Fu));
                    std::memcpy(out + (static_cast<std::size_t>(x) * channels + c) * 2, &wide, 2);
                } else {
                    out[static_cast<std::size_t>(x) * channels + c] =
                        static_cast<std::uint8_t>(values[c]);
                }
            }
        }
        // `image` has its full size from the start, so these pointers stay valid until the rows
        // are written.
        rows.push_back(image[static_cast<std::size_t>(y)].data());
    }
    // This call makes the passes of an interlaced file by itself, which is why it needs all rows
    // at once.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The file is the PNG signature and a header chunk with the given size, 33 bytes in all, with no
// pixel data after it. A reader that trusts the header would make room for a picture that is not
// there.
void writeBombPng(const std::string& path, unsigned width, unsigned height) {
    auto be = [](std::string& out, unsigned value) {
        out += static_cast<char>(value >> 24);
        out += static_cast<char>(value >> 16);
        out += static_cast<char>(value >> 8);
        out += static_cast<char>(value);
    };
    std::string data = "\x89PNG\r\n\x1a\n";
    std::string chunk = "IHDR";
    be(chunk, width);
    be(chunk, height);
    // The length is given because of the zero bytes: 8 bits a channel, colour type 2 for RGB, then
    // compression, filter and interlace methods of 0.
    chunk += std::string("\x08\x02\x00\x00\x00", 5);
    // The length counts the 13 bytes of data without the type, while the checksum covers both. So
    // `chunk` starts with the type and the length is written apart from it.
    be(data, 13);
    data += chunk;
    be(data,
       static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace vellumark::RenderTest
