// Attachment images: sizes from headers, orientation, flattening, refused bombs.
#include <gtest/gtest.h>

#include "core/render/page_image.h"
#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

TEST(PageImage, ReadsUprightSizesFromHeaders) {
    std::string folder = render_test::scratchFolder();
    render_test::writeJpeg(folder + "/plain.jpg", 40, 20);
    render_test::writeJpeg(folder + "/rotated.jpg", 40, 20, 6);
    render_test::writeTransparentPng(folder + "/clear.png", 30, 10);
    render_test::writeBombPng(folder + "/bomb.png", 100000, 100000);
    struct Case {
        std::string file;
        std::optional<PixelSize> size;
    };
    const std::vector<Case> cases = {
        {"plain.jpg", PixelSize{40, 20}},
        {"rotated.jpg", PixelSize{20, 40}},
        {"clear.png", PixelSize{30, 10}},
        {"bomb.png", PixelSize{100000, 100000}},
        {"missing.jpg", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(page_image::pixelSize(folder + "/" + c.file), c.size) << c.file;
}

TEST(PageImage, LoadsUprightScaledFlattenedAndAsJpeg) {
    std::string folder = render_test::scratchFolder();
    render_test::writeJpeg(folder + "/rotated.jpg", 400, 200, 6);
    render_test::writeTransparentPng(folder + "/clear.png", 30, 10);

    auto rotated = page_image::load(folder + "/rotated.jpg", 100);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_EQ(rotated->width, 50);
    EXPECT_EQ(rotated->height, 100);
    EXPECT_FALSE(rotated->jpeg.empty());
    // Orientation 6 turns the picture clockwise: the red left half ends up on top.
    const auto& top = rotated->rgb;
    EXPECT_GT(top[3 * 25], 150);
    EXPECT_GT(rotated->rgb[(99 * 50 + 25) * 3 + 2], 150);

    auto clear = page_image::load(folder + "/clear.png", 100);
    ASSERT_TRUE(clear.has_value());
    for (std::uint8_t channel : clear->rgb)
        ASSERT_EQ(channel, 255) << "transparency is drawn on white";
}

TEST(PageImage, ReadsHeic) {
    std::string folder = render_test::scratchFolder();
    if (!render_test::writeHeic(folder + "/photo.heic", 64, 48))
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    EXPECT_EQ(page_image::pixelSize(folder + "/photo.heic"), (PixelSize{64, 48}));
    auto image = page_image::load(folder + "/photo.heic", 32);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 24);
    EXPECT_GT(image->rgb[1], 150) << "green survives decoding";
    EXPECT_FALSE(image->jpeg.empty());
}

TEST(PageImage, RefusesImagesBeyondThePixelBudgetWithoutDecoding) {
    std::string folder = render_test::scratchFolder();
    render_test::writeBombPng(folder + "/bomb.png", 100000, 100000);
    EXPECT_FALSE(page_image::load(folder + "/bomb.png", 200).has_value());
    EXPECT_FALSE(page_image::load(folder + "/absent.png", 200).has_value());
}

} // namespace
} // namespace vellumark
