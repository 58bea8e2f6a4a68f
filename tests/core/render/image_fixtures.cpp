// Image files written in code for the render tests.
#include "image_fixtures.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <zlib.h>

namespace vellumark::RenderTest {

void writeJpeg(const std::string& path, int width, int height, int orientation) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation) {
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
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        bool left = x < width / 2;
        row[3 * x] = left ? 220 : 20;
        row[3 * x + 1] = 20;
        row[3 * x + 2] = left ? 20 : 220;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

namespace {

heif_error appendBytes(heif_context*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// A green HEIC of the size, as libheif writes it; empty without an HEVC encoder.
std::string encodedHeic(int width, int height) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return {};
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    std::string bytes;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
            heif_error_Ok &&
        heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code ==
            heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                plane[y * stride + 3 * x] = 30;
                plane[y * stride + 3 * x + 1] = 200;
                plane[y * stride + 3 * x + 2] = 40;
            }
        heif_writer writer{1, appendBytes};
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code !=
                heif_error_Ok ||
            heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
            bytes.clear();
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

std::uint32_t be32(std::string_view data, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(data[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(data[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(data[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(data[at + 3]));
}

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
}

std::string box(std::string_view type, std::string_view body) {
    std::string out;
    put(out, body.size() + 8, 4);
    out += type;
    out += body;
    return out;
}

std::string fullBox(std::string_view type, int version, std::uint32_t flags,
                    std::string_view body) {
    std::string head;
    put(head, version, 1);
    put(head, flags, 3);
    return box(type, head + std::string(body));
}

// The first box of the type inside `data` (searched at every level libheif's own files nest
// it), whole with its header.
std::string_view findBox(std::string_view data, std::string_view type) {
    for (std::size_t at = data.find(type); at != std::string_view::npos;
         at = data.find(type, at + 1)) {
        if (at < 4)
            continue;
        std::uint32_t size = be32(data, at - 4);
        if (size >= 8 && at - 4 + size <= data.size())
            return data.substr(at - 4, size);
    }
    return {};
}

} // namespace

bool writeHeic(const std::string& path, int width, int height) {
    std::string bytes = encodedHeic(width, height);
    return !bytes.empty() && writeFile(path, bytes);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string gridHeic(const GridHeic& grid) {
    const std::string tile = encodedHeic(grid.tileWidth, grid.tileHeight);
    if (tile.empty())
        return {};
    // The tile's configuration and coded data, as libheif wrote them for a one-image file.
    const std::string hvcC(findBox(tile, "hvcC"));
    const std::string_view mdat = findBox(tile, "mdat");
    const std::string tileData(mdat.substr(8));
    const int tiles = grid.columns * grid.rows;

    std::string gridData;
    const bool wide = grid.canvasWidth > 0xFFFF || grid.canvasHeight > 0xFFFF;
    put(gridData, 0, 1);
    put(gridData, wide ? 1 : 0, 1);
    put(gridData, grid.rows - 1, 1);
    put(gridData, grid.columns - 1, 1);
    put(gridData, grid.canvasWidth, wide ? 4 : 2);
    put(gridData, grid.canvasHeight, wide ? 4 : 2);

    auto meta = [&](std::uint32_t tileOffset) {
        std::string hdlr;
        put(hdlr, 0, 4);
        hdlr += "pict";
        put(hdlr, 0, 12);
        hdlr += '\0';
        std::string pitm;
        put(pitm, 1, 2);
        std::string infos;
        put(infos, 1 + tiles, 2);
        auto infe = [&](int id, std::string_view type) {
            std::string body;
            put(body, id, 2);
            put(body, 0, 2);
            body += type;
            body += '\0';
            return fullBox("infe", 2, 0, body);
        };
        infos += infe(1, "grid");
        for (int k = 0; k < tiles; ++k)
            infos += infe(2 + k, "hvc1");
        std::string dimg;
        put(dimg, 1, 2);
        put(dimg, tiles, 2);
        for (int k = 0; k < tiles; ++k)
            put(dimg, grid.loop && k == 0 ? 1 : 2 + k, 2);
        std::string ispeTile, ispeGrid;
        put(ispeTile, grid.tileClaimedWidth ? grid.tileClaimedWidth : grid.tileWidth, 4);
        put(ispeTile, grid.tileClaimedHeight ? grid.tileClaimedHeight : grid.tileHeight, 4);
        put(ispeGrid, grid.claimedWidth, 4);
        put(ispeGrid, grid.claimedHeight, 4);
        std::string ipco =
            box("ipco", hvcC + fullBox("ispe", 0, 0, ispeTile) + fullBox("ispe", 0, 0, ispeGrid));
        std::string ipma;
        put(ipma, 1 + tiles, 4);
        put(ipma, 1, 2);
        put(ipma, 1, 1);
        put(ipma, 3, 1);
        for (int k = 0; k < tiles; ++k) {
            put(ipma, 2 + k, 2);
            put(ipma, 2, 1);
            put(ipma, 0x81, 1);
            put(ipma, 2, 1);
        }
        std::string iloc;
        put(iloc, 0x4400, 2); // 4-byte offsets and lengths, no base offset or index
        put(iloc, 1 + tiles, 2);
        put(iloc, 1, 2);
        put(iloc, 1, 2); // in the idat box
        put(iloc, 0, 2);
        put(iloc, 1, 2);
        put(iloc, 0, 4);
        put(iloc, gridData.size(), 4);
        for (int k = 0; k < tiles; ++k) {
            put(iloc, 2 + k, 2);
            put(iloc, 0, 2);
            put(iloc, 0, 2);
            put(iloc, 1, 2);
            put(iloc, tileOffset, 4);
            put(iloc, tileData.size(), 4);
        }
        return fullBox("meta", 0, 0,
                       fullBox("hdlr", 0, 0, hdlr) + fullBox("pitm", 0, 0, pitm) +
                           fullBox("iinf", 0, 0, infos) + fullBox("iref", 0, 0, box("dimg", dimg)) +
                           box("iprp", ipco + fullBox("ipma", 0, 0, ipma)) + box("idat", gridData) +
                           fullBox("iloc", 1, 0, iloc));
    };
    std::string ftypBody = "heic";
    put(ftypBody, 0, 4);
    ftypBody += "mif1heic";
    const std::string ftyp = box("ftyp", ftypBody);
    // Every tile item points at the one coded tile in the mdat box after the meta box.
    const auto offset = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(offset) + box("mdat", tileData);
}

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
    chunk += std::string("\x08\x02\x00\x00\x00", 5);
    be(data, 13);
    data += chunk;
    be(data,
       static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace vellumark::RenderTest
