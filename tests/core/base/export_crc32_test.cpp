// CRC-32 against the published check value and the archive tool's own checksums, in pieces.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/base/export_crc32.h"

namespace vellumark {
namespace {

TEST(ExportCRC32, KnownValuesAndChaining) {
    struct Case {
        std::string input;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u}, // the standard check value
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ExportCRC32::update(0, c.input), c.crc);
        // Any cut gives the same checksum when the pieces are chained.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            std::uint32_t first = ExportCRC32::update(0, std::string_view(c.input).substr(0, cut));
            EXPECT_EQ(ExportCRC32::update(first, std::string_view(c.input).substr(cut)), c.crc);
        }
    }
}

// Long runs take the folded road on processors that have it: every length around its block sizes,
// at every alignment, chained at a cut, must agree with zlib's table.
TEST(ExportCRC32, LongRunsAgreeWithTheTableAtEveryLengthAndAlignment) {
    std::vector<std::uint8_t> data(4096 + 64);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    const std::size_t lengths[] = {63, 64, 65, 79, 80, 127, 128, 129, 191, 255, 256, 1000, 4096};
    for (std::size_t length : lengths) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(testing::Message() << length << " bytes at " << offset);
            std::span<const std::uint8_t> run(data.data() + offset, length);
            const auto table = static_cast<std::uint32_t>(crc32_z(0, run.data(), run.size()));
            EXPECT_EQ(ExportCRC32::update(0, run), table);
            const std::uint32_t head = ExportCRC32::update(0, run.first(length / 3));
            EXPECT_EQ(ExportCRC32::update(head, run.subspan(length / 3)), table);
        }
    }
}

} // namespace
} // namespace vellumark
