// Attachment images: sizes from headers, orientation, coverage, refused bombs.
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <png.h>

#include "core/render/detail/heif_boxes.h"
#include "core/render/heif_demand.h"
#include "core/render/page_image.h"

#include "image_fixtures.h"
#include "render_test_support.h"
#include "tests/support/allocation/largest_allocation.h"

namespace vellumark {
namespace {

TEST(PageImage, ReadsUprightSizesFromHeaders) {
    std::string folder = RenderTest::scratchFolder();
    RenderTest::writeJpeg(folder + "/plain.jpg", 40, 20);
    RenderTest::writeJpeg(folder + "/rotated.jpg", 40, 20, 6);
    RenderTest::writeTransparentPng(folder + "/clear.png", 30, 10);
    RenderTest::writeBombPng(folder + "/bomb.png", 100000, 100000);
    RenderTest::writeBombPng(folder + "/largest.png", 0x7FFFFFFF, 0x7FFFFFFF);
    RenderTest::writeBombPng(folder + "/too_wide.png", 0x80000000, 1);
    RenderTest::writeBombPng(folder + "/all_ones.png", 0xFFFFFFFF, 0xFFFFFFFF);
    struct Case {
        std::string file;
        std::optional<PixelSize> size;
    };
    const std::vector<Case> cases = {
        {"plain.jpg", PixelSize{40, 20}},
        {"rotated.jpg", PixelSize{20, 40}},
        {"clear.png", PixelSize{30, 10}},
        {"bomb.png", PixelSize{100000, 100000}},
        // PNG's own limit is 2^31 - 1 pixels a side: a header past it is no PNG.
        {"largest.png", PixelSize{0x7FFFFFFF, 0x7FFFFFFF}},
        {"too_wide.png", std::nullopt},
        {"all_ones.png", std::nullopt},
        {"missing.jpg", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageImages::pixelSize(folder + "/" + c.file), c.size) << c.file;
}

TEST(PageImage, LoadsUprightScaledAndAsJpeg) {
    std::string folder = RenderTest::scratchFolder();
    RenderTest::writeJpeg(folder + "/rotated.jpg", 400, 200, 6);
    RenderTest::writeTransparentPng(folder + "/clear.png", 30, 10);

    auto rotated = PageImages::load(folder + "/rotated.jpg", 100);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_EQ(rotated->width, 50);
    EXPECT_EQ(rotated->height, 100);
    EXPECT_FALSE(rotated->jpeg.empty());
    // Orientation 6 turns the picture clockwise: the red left half ends up on top.
    const auto& top = rotated->rgb;
    EXPECT_GT(top[3 * 25], 150);
    EXPECT_GT(rotated->rgb[(99 * 50 + 25) * 3 + 2], 150);

    EXPECT_TRUE(rotated->alpha.empty()) << "a JPEG is opaque";

    // The coverage is kept beside the colours; where nothing shows the colour is white.
    auto clear = PageImages::load(folder + "/clear.png", 100);
    ASSERT_TRUE(clear.has_value());
    ASSERT_EQ(clear->alpha.size(), 30u * 10u);
    for (std::uint8_t coverage : clear->alpha)
        ASSERT_EQ(coverage, 0);
    for (std::uint8_t channel : clear->rgb)
        ASSERT_EQ(channel, 255);
}

// Reducing a picture with transparency mixes coverage, never the colour transparent pixels hold:
// a pixel half over black nothing and half over red is red, half covered.
TEST(PageImage, ReducesCoverageWithoutMixingInHiddenColours) {
    const std::string folder = RenderTest::scratchFolder();
    constexpr int width = 30, height = 2;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 14; x < width; ++x) {
            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = 255;
            pixel[3] = 255;
        }
    ASSERT_TRUE(RenderTest::writeRgbaPng(folder + "/edge.png", width, height, rgba));
    // 30 columns to 16: output column 7 covers source columns 13 (clear) and 14 (red).
    auto reduced = PageImages::load(folder + "/edge.png", 16);
    ASSERT_TRUE(reduced.has_value());
    ASSERT_EQ(reduced->width, 16);
    ASSERT_EQ(reduced->alpha.size(), 16u);
    EXPECT_EQ(reduced->alpha[0], 0);
    EXPECT_EQ(reduced->alpha[7], 127);
    EXPECT_EQ(reduced->alpha[15], 255);
    EXPECT_EQ(reduced->rgb[7 * 3], 255) << "red, not darkened";
    EXPECT_EQ(reduced->rgb[7 * 3 + 1], 0);
    EXPECT_EQ(reduced->rgb[15 * 3], 255);

    // An opaque PNG has no coverage to keep.
    std::vector<std::uint8_t> opaque(rgba.size(), 255);
    ASSERT_TRUE(RenderTest::writeRgbaPng(folder + "/opaque.png", width, height, opaque));
    auto solid = PageImages::load(folder + "/opaque.png", 16);
    ASSERT_TRUE(solid.has_value());
    EXPECT_TRUE(solid->alpha.empty());
}

// A picture larger than the page needs is reduced so each pixel is the mean of the source box
// it covers, its corners as exact as its middle.
TEST(PageImage, ReducesEachPixelToTheMeanOfItsBox) {
    const std::string folder = RenderTest::scratchFolder();
    struct Case {
        int width, height, target;
    };
    for (const Case& c :
         std::vector<Case>{{45, 30, 20}, {37, 19, 25}, {50, 50, 16}, {640, 3, 17}, {12, 8, 40}}) {
        std::vector<std::uint8_t> source(static_cast<std::size_t>(c.width) * c.height * 3);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k)
                    source[(static_cast<std::size_t>(y) * c.width + x) * 3 + k] =
                        static_cast<std::uint8_t>((x * 37 + y * 91 + k * 53) % 256);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(c.width);
        image.height = static_cast<png_uint_32>(c.height);
        image.format = PNG_FORMAT_RGB;
        const std::string file = folder + "/box" + std::to_string(c.width) + ".png";
        ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, source.data(), 0, nullptr));

        auto reduced = PageImages::load(file, c.target);
        ASSERT_TRUE(reduced.has_value());
        const int longer = std::max(c.width, c.height);
        const int w = std::max(
            1, static_cast<int>(c.width * (static_cast<double>(std::max(16, c.target)) / longer)));
        const int h = std::max(
            1, static_cast<int>(c.height * (static_cast<double>(std::max(16, c.target)) / longer)));
        if (longer <= std::max(16, c.target)) {
            EXPECT_EQ(reduced->rgb, source) << c.width << "x" << c.height;
            continue;
        }
        ASSERT_EQ(reduced->width, w);
        ASSERT_EQ(reduced->height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int x0 = x * c.width / w, x1 = std::max(x0 + 1, (x + 1) * c.width / w);
                const int y0 = y * c.height / h, y1 = std::max(y0 + 1, (y + 1) * c.height / h);
                for (int k = 0; k < 3; ++k) {
                    unsigned sum = 0;
                    for (int sy = y0; sy < y1; ++sy)
                        for (int sx = x0; sx < x1; ++sx)
                            sum += source[(static_cast<std::size_t>(sy) * c.width + sx) * 3 + k];
                    ASSERT_EQ(reduced->rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k],
                              sum / static_cast<unsigned>((y1 - y0) * (x1 - x0)))
                        << c.width << "x" << c.height << " pixel " << x << "," << y;
                }
            }
    }
}

struct Reduced {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> alpha;
};

// libpng's simplified reader's whole picture, its colours multiplied by their coverage, averaged
// box by box to `target` on the longer side and divided again: how a PNG looked when it was
// decoded whole before it was reduced, a 16-bit file that says nothing of its gamma taken as
// sRGB as every image viewer takes it.
Reduced wholePng(const std::string& path, int target) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    const int channels = alpha ? 4 : 3;
    const int longer = std::max(width, height);
    Reduced out;
    out.width = longer <= target ? width : std::max(1, width * target / longer);
    out.height = longer <= target ? height : std::max(1, height * target / longer);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int x0 = x * width / out.width, x1 = (x + 1) * width / out.width;
            const int y0 = y * height / out.height, y1 = (y + 1) * height / out.height;
            unsigned sum[4] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p =
                        &pixels[(static_cast<std::size_t>(sy) * width + sx) * channels];
                    const unsigned a = alpha ? p[3] : 255;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += alpha ? (p[c] * a + 127) / 255 : p[c];
                    sum[3] += a;
                }
            const auto count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            const unsigned a = sum[3] / count;
            for (int c = 0; c < 3; ++c) {
                const unsigned mean = sum[c] / count;
                out.rgb.push_back(
                    static_cast<std::uint8_t>(!alpha   ? mean
                                              : a == 0 ? 255
                                                       : std::min(255u, (mean * 255 + a / 2) / a)));
            }
            if (alpha)
                out.alpha.push_back(static_cast<std::uint8_t>(a));
        }
    if (std::all_of(out.alpha.begin(), out.alpha.end(), [](std::uint8_t a) { return a == 255; }))
        out.alpha.clear();
    return out;
}

// A PNG is read row by row, never whole, and looks as it did read whole: every colour type and
// depth, interlaced or not, with or without a gamma of its own. An interlaced file looks as the
// same picture not interlaced did (read whole, libpng's simplified reader loses the coverage of
// nearly clear pixels of an interlaced 16-bit file).
TEST(PageImage, ReadsPngRowByRowAsItLookedWhole) {
    const std::string folder = RenderTest::scratchFolder();
    const RenderTest::Picture opaque = RenderTest::photo(97, 61);
    const RenderTest::Picture clear = RenderTest::photo(97, 61, true);
    struct Case {
        std::string name;
        const RenderTest::Picture& picture;
        RenderTest::PngFile how;
    };
    const std::vector<Case> cases = {
        {"rgb", opaque, {PNG_COLOR_TYPE_RGB, 8, false, 0}},
        {"rgb interlaced", opaque, {PNG_COLOR_TYPE_RGB, 8, true, 0}},
        {"rgba", clear, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 0}},
        {"rgba interlaced", clear, {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, 0}},
        {"grey", opaque, {PNG_COLOR_TYPE_GRAY, 8, false, 0}},
        {"grey and alpha", clear, {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, 0}},
        {"palette", opaque, {PNG_COLOR_TYPE_PALETTE, 8, false, 0}},
        {"palette with a clear entry", clear, {PNG_COLOR_TYPE_PALETTE, 8, true, 0}},
        {"16-bit rgb", opaque, {PNG_COLOR_TYPE_RGB, 16, false, 0}},
        {"16-bit rgba", clear, {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 0}},
        {"16-bit rgba interlaced", clear, {PNG_COLOR_TYPE_RGB_ALPHA, 16, true, 0}},
        {"16-bit grey, sRGB gamma", opaque, {PNG_COLOR_TYPE_GRAY, 16, false, 0.45455}},
        {"rgb, gamma 1.0", opaque, {PNG_COLOR_TYPE_RGB, 8, false, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/picture.png";
        const std::string plain = folder + "/plain.png";
        ASSERT_TRUE(RenderTest::writePng(path, c.picture, c.how));
        RenderTest::PngFile notInterlaced = c.how;
        notInterlaced.interlaced = false;
        ASSERT_TRUE(RenderTest::writePng(plain, c.picture, notInterlaced));
        for (int target : {40, 200}) {
            const Reduced whole = wholePng(plain, target);
            auto image = PageImages::decode(path, target);
            ASSERT_TRUE(image.has_value());
            ASSERT_EQ(image->width, whole.width);
            ASSERT_EQ(image->height, whole.height);
            EXPECT_EQ(image->rgb, whole.rgb) << "at " << target;
            EXPECT_EQ(image->alpha, whole.alpha) << "at " << target;
        }
    }
}

// A progressive JPEG is decoded through coefficients for the whole picture before any line comes
// out: they count against the byte budget, and past it the picture is refused before decoding,
// while a baseline JPEG of the same size holds a few lines at a time.
TEST(PageImage, CountsAProgressiveJpegsCoefficients) {
    const std::string folder = RenderTest::scratchFolder();
    RenderTest::writeJpeg(folder + "/progressive.jpg", 400, 200, 0, true);
    PageImages::DecodeReport small;
    auto photo = PageImages::decode(folder + "/progressive.jpg", 100, {}, &small);
    ASSERT_TRUE(photo.has_value());
    EXPECT_EQ(photo->width, 100);
    EXPECT_GT(photo->rgb[3 * 10], 150) << "red on the left";
    // Blocks of 64 coefficients of two bytes: 50x25 of luma, 25x13 of each chroma at 4:2:0.
    EXPECT_GE(small.charged, (50 * 25 + 2 * 25 * 13) * 64 * 2);

    // 10000x10000 at full resolution: 600 MB of coefficients.
    RenderTest::writeJpegHeaders(folder + "/bomb.jpg", 10000, 10000, true);
    PageImages::DecodeReport refused;
    EXPECT_FALSE(PageImages::decode(folder + "/bomb.jpg", 100, {}, &refused).has_value());
    EXPECT_EQ(refused.charged, 0) << "refused before any room was asked for";
    EXPECT_EQ(PageImages::pixelSize(folder + "/bomb.jpg"), (PixelSize{10000, 10000}));
}

// A CMYK JPEG is drawn in its colours, each what its ink and the black leave of white, however it
// is stored: inverted as Adobe's programs write it, as YCCK, or plain.
TEST(PageImage, DrawsCmykJpegs) {
    const std::vector<std::array<std::uint8_t, 4>> bands = {
        {0, 255, 255, 0}, {255, 0, 255, 0}, {0, 0, 0, 128}, {0, 0, 0, 0}};
    const std::vector<std::array<int, 3>> colours = {
        {255, 0, 0}, {0, 255, 0}, {127, 127, 127}, {255, 255, 255}};
    struct Case {
        std::string name;
        RenderTest::CmykJpeg how;
    };
    const std::string path = RenderTest::scratchFolder() + "/cmyk.jpg";
    for (const Case& c : std::vector<Case>{{"Adobe's inverted CMYK", {true, false}},
                                           {"YCCK", {true, true}},
                                           {"plain CMYK", {false, false}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RenderTest::writeCmykJpeg(path, 64, 16, bands, c.how));
        EXPECT_EQ(PageImages::pixelSize(path), (PixelSize{64, 16}));
        auto image = PageImages::load(path, 64);
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->width, 64);
        for (std::size_t band = 0; band < bands.size(); ++band)
            for (std::size_t channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(image->rgb[(8 * 64 + band * 16 + 8) * 3 + channel],
                            colours[band][channel], 4)
                    << "band " << band << ", channel " << channel;
    }
}

// A 16-bit PNG that says nothing of its gamma looks as it does in an image viewer: a grey ramp
// sampled at 5, 12.5, 25, 37.5 and 45 % of its width (10 to 90 % grey) comes out 25, 63, 127,
// 190 and 229, not lighter as a linear picture would.
TEST(PageImage, DrawsA16BitPngAsImageViewersDo) {
    std::vector<std::uint16_t> ramp(200);
    for (std::size_t x = 0; x < ramp.size(); ++x)
        ramp[x] = static_cast<std::uint16_t>(
            std::min(65535.0, std::round(static_cast<double>(x) * 65535.0 / 100.0)));
    const std::string path = RenderTest::scratchFolder() + "/ramp.png";
    ASSERT_TRUE(RenderTest::writeGreyPng16(path, ramp, 4));
    auto image = PageImages::decode(path, 200);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 200);
    for (const auto& [x, grey] : std::vector<std::pair<std::size_t, int>>{
             {10, 25}, {25, 63}, {50, 127}, {75, 190}, {90, 229}})
        EXPECT_NEAR(image->rgb[3 * x], grey, 1) << "at " << x;
}

// A HEIF file is read whole, so its bytes are counted in the room its decode asks for, beside
// what decoding it holds.
TEST(PageImage, CountsAHeifFilesOwnBytes) {
    const std::string grid = RenderTest::gridHeic({64, 48, 2, 2, 128, 96, 128, 96});
    if (grid.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    const std::string padded = grid + RenderTest::box("free", std::string(1 << 20, '\0'));
    const std::string path = RenderTest::scratchFolder() + "/padded.heic";
    ASSERT_TRUE(RenderTest::writeFile(path, padded));
    PageImages::DecodeReport report;
    auto image = PageImages::decode(path, 100, {}, &report);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 100);
    EXPECT_GT(report.charged, static_cast<std::int64_t>(padded.size()));
}

// A HEIF picture's size is the one its decode gives: a clean aperture wider than the picture
// crops nothing, and the picture is drawn, and sized, as the picture it is.
TEST(PageImage, TellsTheSizeAHeifDecodeGives) {
    const RenderTest::Picture photo = RenderTest::photo(96, 64);
    struct Case {
        std::string name;
        std::string bytes;
        PixelSize size;
    };
    const std::vector<Case> cases = {
        {"an aperture wider than the picture",
         RenderTest::gridHeicOf(photo, 32, 32, {}, {RenderTest::cleanAperture(100000, 50, 0, 0)}),
         {96, 50}},
        {"an aperture within it, turned",
         RenderTest::gridHeicOf(photo, 32, 32, {},
                                {RenderTest::cleanAperture(80, 50, 0, 0), RenderTest::rotation(1)}),
         {50, 80}},
        {"one picture, turned", RenderTest::heicOf(photo, {}, {RenderTest::rotation(3)}), {64, 96}},
        {"a derived identity, cropped wider than the picture",
         RenderTest::identityHeicOf(photo, {RenderTest::cleanAperture(100000, 50, 0, 0)}),
         {96, 50}},
    };
    const std::string path = RenderTest::scratchFolder() + "/cropped.heic";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty())
            GTEST_SKIP() << "no HEVC encoder to make the fixture";
        ASSERT_TRUE(RenderTest::writeFile(path, c.bytes));
        EXPECT_EQ(PageImages::pixelSize(path), c.size);
        auto image = PageImages::decode(path, 400);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ((PixelSize{image->width, image->height}), c.size);
    }
}

// A HEIF picture's size is told from its boxes read by their ranges, and of its item data only
// what the size and the decode's cost depend on: never the whole file, wherever its meta box
// stands and however large its media or item data.
TEST(PageImage, TellsAHeifSizeWithoutHoldingTheFile) {
    const std::string grid =
        RenderTest::gridHeicOf(RenderTest::photo(96, 64), 32, 32, {}, {RenderTest::rotation(1)});
    if (grid.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    constexpr std::size_t large = 4 << 20;
    struct Case {
        std::string name;
        RenderTest::HeifLayout layout;
    };
    const std::vector<Case> cases = {
        {"the meta box before the media data", {large}},
        {"the meta box after the media data", {large, 0, true}},
        {"a large item data box", {0, large}},
    };
    const std::string path = RenderTest::scratchFolder() + "/large.heic";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = RenderTest::relaid(grid, c.layout);
        ASSERT_GT(bytes.size(), large);
        ASSERT_TRUE(RenderTest::writeFile(path, bytes));
        std::optional<PixelSize> size;
        std::size_t largest = 0;
        {
            Fixtures::LargestAllocation watch;
            size = PageImages::pixelSize(path);
            largest = watch.bytes();
        }
        EXPECT_EQ(size, (PixelSize{64, 96}));
        EXPECT_LE(largest, 2 * HeifBoxes::DataReader::window) << "a window of the file at most";
        auto image = PageImages::decode(path, 400);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ((PixelSize{image->width, image->height}), size);
    }
}

TEST(PageImage, ReadsHeic) {
    std::string folder = RenderTest::scratchFolder();
    if (!RenderTest::writeHeic(folder + "/photo.heic", 64, 48))
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    EXPECT_EQ(PageImages::pixelSize(folder + "/photo.heic"), (PixelSize{64, 48}));
    auto image = PageImages::load(folder + "/photo.heic", 32);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 24);
    EXPECT_GT(image->rgb[1], 150) << "green survives decoding";
    EXPECT_FALSE(image->jpeg.empty());
}

TEST(PageImage, RefusesImagesBeyondThePixelBudgetWithoutDecoding) {
    std::string folder = RenderTest::scratchFolder();
    // Sides whose product passes the largest 64-bit number are refused before they are multiplied.
    for (const auto& [name, width, height] :
         std::vector<std::tuple<std::string, unsigned, unsigned>>{
             {"bomb", 100000, 100000},
             {"largest", 0x7FFFFFFF, 0x7FFFFFFF},
             {"too_wide", 0x80000000, 1},
             {"all_ones", 0xFFFFFFFF, 0xFFFFFFFF}}) {
        RenderTest::writeBombPng(folder + "/" + name + ".png", width, height);
        EXPECT_FALSE(PageImages::load(folder + "/" + name + ".png", 200).has_value()) << name;
    }
    EXPECT_FALSE(PageImages::load(folder + "/absent.png", 200).has_value());
}

// What decoding a HEIF file allocates is told from its boxes: the grid's canvas, not the size its
// primary item claims, and each tile at the size its parameter sets give.
TEST(HeifDemand, TellsTheDecodersAllocationsFromTheBoxes) {
    struct Case {
        std::string name;
        RenderTest::GridHeic grid;
        std::optional<HeifDemand> demand;
    };
    // Tiles are whole multiples of the encoder's coding block, so their coded size is their size;
    // a 4:2:0 8-bit tile holds a byte a pixel and half a byte more for its two chroma planes.
    const std::vector<Case> cases = {
        {"2x2 grid",
         {64, 64, 2, 2, 128, 128, 128, 128},
         HeifDemand{128 * 128, 4 * 64 * 64, 64 * 64 * 3 / 2}},
        {"16x16 handle over a huge canvas",
         {64, 64, 1, 1, 32767, 32767, 16, 16},
         HeifDemand{32767LL * 32767, 64 * 64, 64 * 64 * 3 / 2}},
        {"64 tiles",
         {64, 64, 8, 8, 512, 512, 512, 512},
         HeifDemand{512 * 512, 64 * 64 * 64, 64 * 64 * 3 / 2}},
        {"tile coded larger than it claims",
         {512, 512, 1, 1, 16, 16, 16, 16, 16, 16},
         HeifDemand{512 * 512, 512 * 512, 512 * 512 * 3 / 2}},
        {"grid made of itself", {64, 64, 2, 1, 128, 64, 128, 64, 0, 0, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = RenderTest::gridHeic(c.grid);
        if (bytes.empty())
            GTEST_SKIP() << "no HEVC encoder to make the fixture";
        EXPECT_EQ(HeifDemands::of(bytes), c.demand);
        // Damaged files have no demand that can be told.
        EXPECT_EQ(HeifDemands::of(bytes.substr(0, bytes.size() / 2)), std::nullopt);
    }
    EXPECT_EQ(HeifDemands::of("not a HEIF file at all"), std::nullopt);
}

TEST(PageImage, ReadsGridHeicAndRefusesOneBeyondTheBudgetBeforeDecoding) {
    std::string folder = RenderTest::scratchFolder();
    std::string grid = RenderTest::gridHeic({64, 48, 2, 2, 128, 96, 128, 96});
    if (grid.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    ASSERT_TRUE(RenderTest::writeFile(folder + "/grid.heic", grid));
    EXPECT_EQ(PageImages::pixelSize(folder + "/grid.heic"), (PixelSize{128, 96}));
    auto image = PageImages::load(folder + "/grid.heic", 256);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 128);
    EXPECT_EQ(image->height, 96);
    EXPECT_GT(image->rgb[(95 * 128 + 127) * 3 + 1], 150) << "the last tile is decoded too";

    // A 16x16 handle over a canvas of 12000x12000 pixels (past the budget): the decoder would
    // allocate the whole canvas whatever the handle says.
    std::string bomb = RenderTest::gridHeic({64, 64, 1, 1, 12000, 12000, 16, 16});
    ASSERT_TRUE(RenderTest::writeFile(folder + "/bomb.heic", bomb));
    ASSERT_EQ(PageImages::pixelSize(folder + "/bomb.heic"), std::nullopt);
    EXPECT_FALSE(PageImages::load(folder + "/bomb.heic", 256).has_value());
}

} // namespace
} // namespace vellumark
