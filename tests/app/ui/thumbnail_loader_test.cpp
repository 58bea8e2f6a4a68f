// Thumbnail decoding: scaled to the tile, and nothing for a file that is not an image.
#include <gtest/gtest.h>

#include <QImage>

#include <fstream>

#include "app/ui/thumbnail_loader.h"
#include "tests/support/scratch_dir.h"
#include "ui_fixture.h"

namespace vellumark::fixtures {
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

} // namespace
} // namespace vellumark::fixtures
