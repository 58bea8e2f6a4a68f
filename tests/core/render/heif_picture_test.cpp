// HEIF photos decoded piece by piece keep their look: the same pixels, within a step or two, as
// libheif's own decode of the whole picture averaged down, whatever the coding, tiling, crop,
// rotation, mirroring and alpha.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/render/heif_demand.h"
#include "core/render/page_image.h"

#include "image_fixtures.h"
#include "render_test_support.h"
#include "tests/support/allocation/largest_allocation.h"

namespace vellumark {
namespace {

TEST(HeifPicture, KeepsTheLookOfTheWholeDecode) {
    using RenderTest::HeicCoding;
    const RenderTest::Picture photo = RenderTest::photo(200, 136);
    const RenderTest::Picture clear = RenderTest::photo(200, 136, true);
    // 8-bit pictures come out as libheif's own conversion gives them; deeper ones are rounded to
    // 8 bits once here and in two steps there, a few steps apart at most.
    struct Case {
        std::string name;
        std::string bytes;
        int target;
        int tolerance = 0;
    };
    const std::vector<Case> cases = {
        {"one picture, 4:2:0", RenderTest::heicOf(photo), 90},
        {"one picture, 4:4:4 10-bit", RenderTest::heicOf(photo, HeicCoding{10, "444"}), 90, 4},
        {"one picture, BT.709 limited range",
         RenderTest::heicOf(photo, HeicCoding{8, "420", 1, false}), 90},
        {"one picture, BT.2020 10-bit limited range",
         RenderTest::heicOf(photo, HeicCoding{10, "420", 9, false}), 90, 4},
        {"one picture, BT.601 full range", RenderTest::heicOf(photo, HeicCoding{8, "420", 6, true}),
         90},
        {"one picture, with alpha", RenderTest::heicOf(clear), 90},
        {"one picture, turned", RenderTest::heicOf(photo, {}, {RenderTest::rotation(1)}), 90},
        {"one picture, full size", RenderTest::heicOf(photo), 400},
        {"grid", RenderTest::gridHeicOf(photo, 64, 64), 90},
        {"grid, 4:2:2 10-bit", RenderTest::gridHeicOf(photo, 64, 64, HeicCoding{10, "422"}), 90, 4},
        {"grid, turned a quarter",
         RenderTest::gridHeicOf(photo, 64, 64, {}, {RenderTest::rotation(1)}), 90},
        {"grid, turned three quarters and mirrored",
         RenderTest::gridHeicOf(photo, 64, 64, {},
                                {RenderTest::rotation(3), RenderTest::mirror(0)}),
         90},
        {"grid, mirrored then turned",
         RenderTest::gridHeicOf(photo, 64, 64, {},
                                {RenderTest::mirror(1), RenderTest::rotation(1)}),
         90},
        {"grid, cropped",
         RenderTest::gridHeicOf(photo, 64, 64, {}, {RenderTest::cleanAperture(150, 100, -10, 6)}),
         90},
        {"grid, turned then cropped",
         RenderTest::gridHeicOf(
             photo, 64, 64, {},
             {RenderTest::rotation(1), RenderTest::cleanAperture(101, 151, 3, -7)}),
         90},
        {"grid, cropped then turned, full",
         RenderTest::gridHeicOf(
             photo, 64, 64, {},
             {RenderTest::cleanAperture(151, 101, 3, -7), RenderTest::rotation(1)}),
         400},
        {"grid, with alpha", RenderTest::gridHeicOf(clear, 64, 64), 90},
        {"grid, full size", RenderTest::gridHeicOf(photo, 64, 64), 400},
        // (libheif reads no extent index, and a length of 0 as nothing, so neither is here.)
        {"one picture in three pieces, 8-byte fields",
         RenderTest::withExtents(RenderTest::heicOf(photo), {8, 8, 8, 0, 3}), 90},
        {"one picture behind a base offset",
         RenderTest::withExtents(RenderTest::heicOf(photo), {0, 4, 4, 0, 1}), 90},
        {"overlay of three pieces", RenderTest::overlayHeicOf(photo, 3), 90},
        {"derived identity, turned",
         RenderTest::identityHeicOf(photo, {RenderTest::rotation(1), RenderTest::mirror(1)}), 90},
        {"AV1, one picture", RenderTest::heicOf(photo, HeicCoding{8, "420", -1, true, true}), 90},
        {"AV1, grid 4:4:4 with alpha",
         RenderTest::gridHeicOf(clear, 64, 64, HeicCoding{8, "444", -1, true, true}), 90},
    };
    const std::string folder = RenderTest::scratchFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty())
            GTEST_SKIP() << "no HEVC encoder to make the fixture";
        const RenderTest::Picture reference = RenderTest::wholeHeifDecode(c.bytes, c.target);
        ASSERT_GT(reference.width, 0);
        ASSERT_TRUE(RenderTest::writeFile(folder + "/photo.heic", c.bytes));
        auto image = PageImages::decode(folder + "/photo.heic", c.target);
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->width, reference.width);
        ASSERT_EQ(image->height, reference.height);
        EXPECT_TRUE(image->alpha.empty()) << "laid over white";
        int largest = 0;
        double total = 0;
        for (std::size_t i = 0; i < image->rgb.size(); ++i) {
            const int difference = std::abs(int(image->rgb[i]) - int(reference.rgb[i]));
            largest = std::max(largest, difference);
            total += difference;
        }
        EXPECT_LE(largest, c.tolerance);
        EXPECT_LE(total / static_cast<double>(image->rgb.size()), c.tolerance / 10.0);
    }
}

// The files of a few hundred bytes that declare pictures just within the pixel budget: what
// their decode holds is told from their boxes, and past the byte budget the picture is refused
// before anything is decoded. Real photos pass, 48 Mpx at 4:2:0 and 10 bits among them.
TEST(HeifPicture, CostsWhatItsCodedPicturesHold) {
    const std::string seed = RenderTest::heicOf(RenderTest::solid(64, 48, {30, 200, 40}));
    if (seed.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    struct Case {
        std::string name;
        std::string bytes;
        std::int64_t heldBytes;
        bool fits;
    };
    const std::vector<Case> cases = {
        // x265 codes the 64x48 tile as 64x64, as it codes every picture in whole 64-pixel blocks.
        {"one 64x48 tile under a 10954x10954 canvas",
         RenderTest::gridHeic({64, 48, 1, 1, 10954, 10954, 10954, 10954}), 64 * 64 * 3 / 2, true},
        {"21x21 tiles of 512x512",
         RenderTest::gridHeic({512, 512, 21, 21, 10752, 10752, 10752, 10752}), 512 * 512 * 3 / 2,
         true},
        {"one picture of 10944x10944 at 4:2:0",
         RenderTest::withCodedPicture(seed, 10944, 10944, 1, 8), 10944LL * 10944 * 3 / 2, true},
        {"one picture of 8064x6048 at 4:2:0, 10 bits",
         RenderTest::withCodedPicture(seed, 8064, 6048, 1, 10), 8064LL * 6048 * 3, true},
        {"one picture of 10944x10944 at 4:4:4, 10 bits",
         RenderTest::withCodedPicture(seed, 10944, 10944, 3, 10), 10944LL * 10944 * 6, false},
        {"one picture of 10944x10944, monochrome",
         RenderTest::withCodedPicture(seed, 10944, 10944, 0, 8), 10944LL * 10944, true},
    };
    const std::string folder = RenderTest::scratchFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto demand = HeifDemands::of(c.bytes);
        ASSERT_TRUE(demand.has_value());
        EXPECT_EQ(demand->heldBytes, c.heldBytes);
        EXPECT_EQ(
            HeifDemands::within(*demand, {PageImages::pixelBudget, PageImages::decodeByteBudget}),
            c.fits);
        if (c.fits)
            continue;
        ASSERT_TRUE(RenderTest::writeFile(folder + "/bomb.heic", c.bytes));
        PageImages::DecodeReport report;
        EXPECT_FALSE(PageImages::decode(folder + "/bomb.heic", 300, {}, &report).has_value());
        EXPECT_EQ(report.charged, static_cast<std::int64_t>(c.bytes.size()))
            << "refused before room for decoding was asked for: the file's own bytes alone";
        EXPECT_EQ(PageImages::pixelSize(folder + "/bomb.heic"), std::nullopt);
    }
}

// However large the picture a file declares, a decode holds the picture it prints and one piece
// of the file's at a time: a grid tile by tile, a PNG row by row as the file is read. A single
// coded picture is held as the decoder gives it, its planes (a byte and a half a pixel at 4:2:0),
// and converted from them, where a full-size RGB copy takes three bytes a pixel or more.
TEST(HeifPicture, NeverHoldsAFullSizeCopy) {
    const std::string folder = RenderTest::scratchFolder();
    const std::string bomb = RenderTest::gridHeic({64, 48, 1, 1, 10954, 10954, 10954, 10954});
    const std::string photo = RenderTest::gridHeic({128, 128, 8, 6, 1024, 768, 1024, 768});
    const std::string seed = RenderTest::heicOf(RenderTest::solid(64, 48, {30, 200, 40}));
    if (bomb.empty() || photo.empty() || seed.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    ASSERT_TRUE(RenderTest::writeFile(folder + "/bomb.heic", bomb));
    ASSERT_TRUE(RenderTest::writeFile(folder + "/photo.heic", photo));
    ASSERT_TRUE(RenderTest::writeFile(folder + "/single.heic",
                                      RenderTest::withCodedPicture(seed, 2048, 1536, 1, 8)));
    RenderTest::writeTransparentPng(folder + "/large.png", 2400, 1800);
    // Noise: a file as large as its pixels, read as the decoder goes, never whole.
    ASSERT_TRUE(RenderTest::writePng(folder + "/noise.png", RenderTest::noise(600, 450), {}));
    struct Case {
        std::string file;
        std::int64_t pixels;
        // The most a buffer may take, in bytes a pixel of the whole picture.
        double bytesPerPixel;
    };
    for (const Case& c : std::vector<Case>{{"bomb.heic", 10954LL * 10954, 0.25},
                                           {"photo.heic", 1024 * 768, 0.25},
                                           {"single.heic", 2048 * 1536, 1.5},
                                           {"large.png", 2400 * 1800, 0.25},
                                           {"noise.png", 600 * 450, 0.25}}) {
        SCOPED_TRACE(c.file);
        PageImages::DecodeReport report;
        std::optional<PageImage> image;
        std::size_t largest = 0;
        {
            Fixtures::LargestAllocation watch;
            image = PageImages::decode(folder + "/" + c.file, 60, {}, &report);
            largest = watch.bytes();
        }
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(std::max(image->width, image->height), 60);
        // (libheif pads each plane by a few bytes.)
        const auto bound =
            static_cast<std::int64_t>(c.bytesPerPixel * static_cast<double>(c.pixels)) + 64;
        EXPECT_LE(static_cast<std::int64_t>(largest), bound);
        EXPECT_LE(report.largestBuffer, bound);
        EXPECT_GT(report.charged, 0);
    }
}

// What nothing covers of a grid's canvas (its tiles stop short of it) is white; the one tile is
// where it stands.
TEST(HeifPicture, PaintsWhatNoTileCoversWhite) {
    const std::string bytes = RenderTest::gridHeic({64, 48, 1, 1, 10954, 10954, 10954, 10954});
    if (bytes.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    const std::string path = RenderTest::scratchFolder() + "/canvas.heic";
    ASSERT_TRUE(RenderTest::writeFile(path, bytes));
    // 10954 pixels to 1369: boxes of 8, so the tile (coded 64x64) fills the first 8x8 boxes.
    auto image = PageImages::decode(path, 1369);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 1369);
    auto at = [&](int x, int y, int c) {
        return image->rgb[(static_cast<std::size_t>(y) * image->width + x) * 3 + c];
    };
    EXPECT_GT(at(3, 3, 1), 150) << "green tile";
    EXPECT_LT(at(3, 3, 0), 100);
    EXPECT_EQ(at(7, 7, 1), at(3, 3, 1));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(at(8, 3, c), 255);
        EXPECT_EQ(at(3, 8, c), 255);
        EXPECT_EQ(at(1368, 1368, c), 255);
    }
}

} // namespace
} // namespace vellumark
