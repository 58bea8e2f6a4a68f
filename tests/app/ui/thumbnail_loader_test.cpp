// Thumbnail decoding: scaled to the tile, and nothing for a file that is not an image.
#include <QImage>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/thumbnail_loader.h"
#include "tests/core/render/image_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

TEST(ThumbnailLoader, DecodesScaledToTheTileOrNotAtAll) {
    ScratchDir scratch;
    QImage photo(2000, 1000, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    const auto png = scratch.path() / "photo.png";
    ASSERT_TRUE(photo.save(QString::fromStdString(png.string()), "PNG"));
    const auto text = scratch.path() / "notes.png";
    std::ofstream(text) << "not an image";
    const auto fakeHeic = scratch.path() / "IMG_0001.HEIC";
    std::ofstream(fakeHeic) << "ftypheic but nothing else";

    const QImage scaled = ThumbnailLoader::decode(png, QSize(280, 210));
    ASSERT_FALSE(scaled.isNull());
    // Scaled so it covers the tile, keeping its proportions.
    EXPECT_EQ(scaled.size(), QSize(420, 210));
    EXPECT_TRUE(ThumbnailLoader::decode(text, QSize(280, 210)).isNull());
    EXPECT_TRUE(ThumbnailLoader::decode(fakeHeic, QSize(280, 210)).isNull());
    EXPECT_TRUE(ThumbnailLoader::decode(scratch.path() / "missing.jpg", QSize(280, 210)).isNull());
}

// A 16x16 handle over a grid whose canvas is past the budget made libheif allocate the whole
// canvas before anything was shown: such a photo is refused before decoding, a sound grid is not.
TEST(ThumbnailLoader, HeicBeyondThePixelBudgetIsRefusedBeforeDecoding) {
    ScratchDir scratch;
    const std::string grid = RenderTest::gridHeic({64, 64, 2, 2, 128, 128, 128, 128});
    if (grid.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    const auto sound = scratch.path() / "IMG_0002.HEIC";
    ASSERT_TRUE(RenderTest::writeFile(sound.string(), grid));
    const QImage decoded = ThumbnailLoader::decode(sound, QSize(64, 64));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(64, 64));

    const auto bomb = scratch.path() / "IMG_0003.HEIC";
    ASSERT_TRUE(RenderTest::writeFile(bomb.string(),
                                      RenderTest::gridHeic({64, 64, 1, 1, 12000, 12000, 16, 16})));
    EXPECT_TRUE(ThumbnailLoader::decode(bomb, QSize(64, 64)).isNull());
}

} // namespace
} // namespace vellumark::Fixtures
