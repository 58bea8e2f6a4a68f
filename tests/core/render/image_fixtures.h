// Image files written in code for the render tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellumark::RenderTest {

// A JPEG of the size, left half red and right half blue, with an EXIF orientation when not 0.
void writeJpeg(const std::string& path, int width, int height, int orientation = 0);
// A HEIC image of the size, green; false when this libheif cannot encode HEVC.
bool writeHeic(const std::string& path, int width, int height);
// A HEIC whose primary image is a grid of copies of one green HEVC tile: `canvas` is the size
// the grid's own data gives (what the decoder allocates), `claimed` the size its item says.
struct GridHeic {
    int tileWidth = 64;
    int tileHeight = 48;
    int columns = 1;
    int rows = 1;
    std::uint32_t canvasWidth = 64;
    std::uint32_t canvasHeight = 48;
    std::uint32_t claimedWidth = 64;
    std::uint32_t claimedHeight = 48;
    // The tile's own size as its item claims it; its coded size when 0.
    std::uint32_t tileClaimedWidth = 0;
    std::uint32_t tileClaimedHeight = 0;
    // The grid names itself among its tiles.
    bool loop = false;
};
// The file's bytes; empty when this libheif cannot encode HEVC.
std::string gridHeic(const GridHeic& grid);
bool writeFile(const std::string& path, const std::string& bytes);
// A PNG of the given RGBA pixels, four bytes a pixel, row by row; false when it was not written.
bool writeRgbaPng(const std::string& path, int width, int height,
                  const std::vector<std::uint8_t>& rgba);
// A PNG whose pixels are fully transparent.
void writeTransparentPng(const std::string& path, int width, int height);
// A PNG header that claims a huge image, with no real pixel data behind it.
void writeBombPng(const std::string& path, unsigned width, unsigned height);

} // namespace vellumark::RenderTest
