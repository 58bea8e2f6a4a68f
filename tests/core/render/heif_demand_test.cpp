// HEIF files of a few hundred bytes whose boxes would make a reader or a decoder spend gigabytes or
// minutes: each is refused (or told what it costs) from its boxes, in time and memory in
// proportion to its size, before anything is decoded.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/render/detail/heif_boxes.h"
#include "core/render/heif_demand.h"
#include "core/render/heif_picture.h"
#include "core/render/page_image.h"

#include "hevc_clip.h"
#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

using RenderTest::box;
using RenderTest::field;
using RenderTest::fullBox;
using RenderTest::oneItemWith;
using RenderTest::propertiesOf;

// An item location box (version 1) of one item, its field sizes as given: `offsetSize`,
// `lengthSize`, `baseOffsetSize`, `indexSize` bytes, and `extents` extents each of the offset and
// length (an offset or a length of no bytes reads as 0).
std::string locations(int offsetSize, int lengthSize, int baseOffsetSize, int indexSize,
                      int extents, std::uint64_t offset = 0, std::uint64_t length = 0) {
    std::string body = field(static_cast<std::uint64_t>((offsetSize << 12) | (lengthSize << 8) |
                                                        (baseOffsetSize << 4) | indexSize),
                             2);
    body += field(1, 2); // one item
    body += field(1, 2); // item 1
    body += field(0, 2); // in the file
    body += field(0, 2); // data reference
    body += field(0, baseOffsetSize);
    body += field(static_cast<std::uint64_t>(extents), 2);
    for (int e = 0; e < extents; ++e)
        body += field(0, indexSize) + field(offset, offsetSize) + field(length, lengthSize);
    return fullBox("iloc", 1, 0, body);
}

// The file's primary coded item alone, its data twice over: two pictures in one item.
std::string twicePictured(const std::string& bytes) {
    auto file = HeifBoxes::readFile(bytes);
    if (!file)
        return {};
    const HeifBoxes::Item& item = file->items.at(*file->primary);
    const std::string data = *HeifBoxes::dataOf(*file, item);
    return RenderTest::oneItemHeic(field(item.type, 4), propertiesOf(*file, item), data + data);
}

TEST(HeifDemand, RefusesSmallFilesWhoseBoxesCostGigabytes) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        // 65,535 extents of no bytes each: records without bytes behind them.
        {"extents of no bytes", oneItemWith("grid", locations(0, 0, 0, 0, 65535))},
        // Each extent of length 0 runs to the end of the file: the item would be the file many
        // times over.
        {"extents to the end of the file, again and again",
         oneItemWith("grid", locations(4, 0, 0, 0, 64)) + box("free", std::string(300, '\0'))},
        {"extents longer than the file together",
         oneItemWith("grid", locations(4, 4, 0, 0, 3, 0, 200)) +
             box("free", std::string(300, '\0'))},
        // An image item is one coded picture; a decoder given 17 that may reorder 15 holds 16
        // before it gives out the first.
        {"a coded item of 17 pictures that may reorder 15",
         RenderTest::multiFrameHeic(64, 64, 17, 15)},
        {"a coded item of 2 pictures", RenderTest::multiFrameHeic(64, 64, 2)},
        {"an AV1 item of 2 frames",
         twicePictured(RenderTest::heicOf(RenderTest::photo(64, 48),
                                          RenderTest::HeicCoding{8, "420", -1, true, true}))},
    };
    const std::string folder = RenderTest::scratchFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty()) << "the encoder could not code the fixture";
        EXPECT_EQ(HeifDemands::of(c.bytes), std::nullopt);
        ASSERT_TRUE(RenderTest::writeFile(folder + "/bomb.heic", c.bytes));
        PageImages::DecodeReport report;
        EXPECT_FALSE(PageImages::decode(folder + "/bomb.heic", 300, {}, &report).has_value());
        EXPECT_EQ(report.charged, static_cast<std::int64_t>(c.bytes.size()))
            << "refused before room for decoding was asked for";
        EXPECT_EQ(PageImages::pixelSize(folder + "/bomb.heic"), std::nullopt);
    }
}

// A coded picture that is not an IDR picture may refer to pictures its item does not hold, and
// the decoder makes each up, a whole picture, as many as the parameter set lets it buffer: they
// are held with it.
TEST(HeifDemand, CountsThePicturesAPredictedPictureMakesTheDecoderMakeUp) {
    // Both say the decoder may buffer 16 pictures.
    auto intra = HeifDemands::of(RenderTest::multiFrameHeic(64, 64, 1, 15));
    auto predicted = HeifDemands::of(RenderTest::multiFrameHeic(64, 64, 17, 15, 16));
    ASSERT_TRUE(intra.has_value());
    ASSERT_TRUE(predicted.has_value());
    EXPECT_EQ(intra->heldBytes, 64 * 64 * 3 / 2);
    EXPECT_EQ(predicted->heldBytes, 17 * intra->heldBytes) << "itself and 16 made up";
}

// Every extent field size the format has reads the same item: one extent, or the item's data in
// pieces put together in order.
TEST(HeifDemand, ReadsItemDataOfEveryFieldSize) {
    const std::string padding(64, 'x');
    for (int offsetSize : {0, 4, 8})
        for (int lengthSize : {0, 4, 8})
            for (int baseOffsetSize : {0, 4, 8})
                for (int indexSize : {0, 4, 8}) {
                    SCOPED_TRACE(testing::Message()
                                 << offsetSize << lengthSize << baseOffsetSize << indexSize);
                    const std::string file =
                        oneItemWith("grid", locations(offsetSize, lengthSize, baseOffsetSize,
                                                      indexSize, 1, 0, 0)) +
                        padding;
                    auto boxes = HeifBoxes::readFile(file);
                    ASSERT_TRUE(boxes.has_value());
                    // Offset 0 and length 0 (or no length): the whole file.
                    EXPECT_EQ(HeifBoxes::dataOf(*boxes, boxes->items.at(1)), file);
                }
    // Two pieces of a file, in their order, at 8-byte offsets and lengths.
    auto pieces = [&](std::uint64_t first, std::uint64_t second) {
        std::string body = field((8 << 12) | (8 << 8), 2) + field(1, 2) + field(1, 2) +
                           field(0, 2) + field(0, 2) + field(2, 2);
        body += field(first, 8) + field(4, 8) + field(second, 8) + field(4, 8);
        return oneItemWith("grid", fullBox("iloc", 1, 0, body));
    };
    const std::string probe = pieces(0, 0);
    const std::string file = pieces(probe.size() + 4, probe.size()) + "abcdEFGH";
    auto boxes = HeifBoxes::readFile(file);
    ASSERT_TRUE(boxes.has_value());
    EXPECT_EQ(HeifBoxes::dataOf(*boxes, boxes->items.at(1)), "EFGHabcd");
}

// A grid made of the grid below it four times, sixteen deep, in under a kilobyte: its tile is
// decoded 4^16 times, which the demand tells at once, each image walked once.
TEST(HeifDemand, WalksEachDerivedImageOnce) {
    const std::string bytes = RenderTest::derivedChain(16, 4);
    if (bytes.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    auto demand = HeifDemands::of(bytes);
    ASSERT_TRUE(demand.has_value());
    EXPECT_EQ(demand->decodedPixels, (std::int64_t{1} << 32) * 64 * 64);
    EXPECT_FALSE(
        HeifDemands::within(*demand, {PageImages::pixelBudget, PageImages::decodeByteBudget}));
}

// A file read a range at a time tells the same demand, and its decode the same size, as the file
// in memory: whatever its structures, wherever its boxes stand, with item data in pieces that run
// across the windows it is read in, and no read larger than a window.
TEST(HeifDemand, TellsTheSameOfAFileReadByRangesAsInMemory) {
    using namespace RenderTest;
    const Picture photo = RenderTest::photo(96, 64);
    const Picture clear = RenderTest::photo(96, 64, true);
    // Noise, which no coder makes smaller: a coded picture longer than a window.
    const std::string noisy = heicOf(noise(192, 192));
    if (noisy.empty())
        GTEST_SKIP() << "no HEVC encoder to make the fixture";
    ASSERT_GT(noisy.size(), 4 * HeifBoxes::DataReader::window);
    const std::string seed = heicOf(solid(64, 48, {30, 200, 40}));
    struct Case {
        std::string name;
        std::string bytes;
        // Whether the demand can be told.
        bool told;
    };
    const std::vector<Case> cases = {
        {"one picture", heicOf(photo), true},
        {"one picture with alpha, turned", heicOf(clear, {}, {rotation(1)}), true},
        {"one picture, 4:4:4 10-bit", heicOf(photo, HeicCoding{10, "444"}), true},
        {"a grid with alpha, turned, mirrored and cropped",
         gridHeicOf(clear, 32, 32, {}, {rotation(1), mirror(0), cleanAperture(80, 50, -3, 2)}),
         true},
        {"an overlay", overlayHeicOf(photo, 3), true},
        {"a derived identity, turned", identityHeicOf(photo, {rotation(3), mirror(1)}), true},
        {"grids of grids", derivedChain(5, 2), true},
        {"an AV1 picture", heicOf(photo, HeicCoding{8, "420", -1, true, true}), true},
        {"an AV1 grid with alpha", gridHeicOf(clear, 32, 32, HeicCoding{8, "444", -1, true, true}),
         true},
        {"noise in three pieces", withExtents(noisy, {8, 8, 4, 0, 3}), true},
        {"noise twice in one item", twicePictured(noisy), false},
        {"a clip of 17 pictures", multiFrameHeic(64, 64, 17, 15), false},
        {"a picture that refers to others", multiFrameHeic(64, 64, 17, 15, 16), true},
        {"a picture past the budget", withCodedPicture(seed, 10944, 10944, 3, 10), true},
        {"the meta box after the media data, both padded",
         relaid(gridHeicOf(photo, 32, 32), {5000, 5000, true}), true},
        {"its media data cut short", noisy.substr(0, noisy.size() / 2), false},
    };
    const HeifDemands::Budget budget{PageImages::pixelBudget, PageImages::decodeByteBudget};
    auto sizeOf = [](std::optional<HeifPictures::Decode> plan) {
        return plan ? plan->uprightSize() : std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty()) << "the encoder could not code the fixture";
        std::size_t largestRead = 0;
        const HeifBoxes::Source ranges(
            [&](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
                largestRead = std::max(largestRead, count);
                return c.bytes.substr(static_cast<std::size_t>(offset), count);
            },
            c.bytes.size());
        auto inMemory = HeifBoxes::readFile(c.bytes);
        auto byRanges = HeifBoxes::readFile(ranges);
        ASSERT_TRUE(inMemory.has_value());
        ASSERT_TRUE(byRanges.has_value());
        const auto demand = HeifDemands::of(*inMemory);
        EXPECT_EQ(demand.has_value(), c.told);
        EXPECT_EQ(HeifDemands::of(*byRanges), demand);
        EXPECT_EQ(sizeOf(HeifPictures::Decode::plan(std::move(*byRanges), budget, 16)),
                  sizeOf(HeifPictures::Decode::plan(c.bytes, budget, 16)));
        EXPECT_LE(largestRead, HeifBoxes::DataReader::window);
    }
}

} // namespace
} // namespace vellumark
