// Thumbnail decoding: scaled to the tile, and nothing for a file that is not an image; decoded at
// the tile's size, never whole, within the memory the process's decodes share.
#include <QImage>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/render/decode_budget.h"

#include "app/ui/thumbnail_loader.h"
#include "tests/core/render/image_fixtures.h"
#include "tests/support/allocation/largest_allocation.h"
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

// A 464-byte HEIC declaring 99 million pixels (within the budget) is a real thumbnail, decoded
// tile by tile into it: nothing near the canvas's size is ever allocated.
TEST(ThumbnailLoader, HeicOverAHugeCanvasIsDecodedTileByTile) {
    ScratchDir scratch;
    const std::string grid = RenderTest::gridHeic({64, 48, 1, 1, 10000, 9900, 10000, 9900});
    if (grid.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    const auto path = scratch.path() / "IMG_0004.HEIC";
    ASSERT_TRUE(RenderTest::writeFile(path.string(), grid));
    QImage decoded;
    std::size_t largest = 0;
    {
        Fixtures::LargestAllocation watch;
        decoded = ThumbnailLoader::decode(path, QSize(280, 210));
        largest = watch.bytes();
    }
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(280, 277));
    EXPECT_LT(largest, 10000u * 9900u / 100u);
    EXPECT_EQ(decoded.pixelColor(279, 276), QColor(Qt::white)) << "no tile covers the corner";
}

// Thumbnails wait for room in the budget every decode of the process shares; a loader that goes
// away stops the waits of its decodes.
TEST(ThumbnailLoader, DecodesWaitForRoomAndAStopEndsTheWait) {
    ScratchDir scratch;
    QImage photo(600, 400, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    const auto png = scratch.path() / "photo.png";
    ASSERT_TRUE(photo.save(QString::fromStdString(png.string()), "PNG"));
    DecodeBudget& shared = DecodeBudget::shared();
    {
        auto everything = shared.acquire(shared.capacity());
        std::stop_source stop;
        auto decoding = std::async(std::launch::async, [&] {
            return ThumbnailLoader::decode(png, QSize(280, 210), stop.get_token());
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shared.waiting() == 0 && std::chrono::steady_clock::now() < until &&
               decoding.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            ;
        EXPECT_EQ(shared.waiting(), 1) << "the decode waits for room";
        stop.request_stop();
        EXPECT_TRUE(decoding.get().isNull());
    }
    const QImage decoded = ThumbnailLoader::decode(png, QSize(280, 210));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(315, 210));
    EXPECT_EQ(shared.inFlight(), 0);
}

} // namespace
} // namespace vellumark::Fixtures
