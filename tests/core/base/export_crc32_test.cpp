// CRC-32 against the published check value and the archive tool's own checksums, in pieces.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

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

} // namespace
} // namespace vellumark
