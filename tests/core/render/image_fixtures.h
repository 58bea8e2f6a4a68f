// Image files written in code for the render tests.
#pragma once

#include <string>

namespace vellumark::render_test {

// A JPEG of the size, left half red and right half blue, with an EXIF orientation when not 0.
void writeJpeg(const std::string& path, int width, int height, int orientation = 0);
// A HEIC image of the size, green; false when this libheif cannot encode HEVC.
bool writeHeic(const std::string& path, int width, int height);
// A PNG whose pixels are fully transparent.
void writeTransparentPng(const std::string& path, int width, int height);
// A PNG header that claims a huge image, with no real pixel data behind it.
void writeBombPng(const std::string& path, unsigned width, unsigned height);

} // namespace vellumark::render_test
