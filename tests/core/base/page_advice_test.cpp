// Huge-page advice on a large list is a hint only: whatever range it is given, the bytes
// already written stay as they were and later writes land where they should.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/page_advice.h"

namespace vellumark {
namespace {

TEST(PageAdvice, KeepsTheContents) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::size_t offset; // where the advised range starts inside the buffer
    };
    const std::vector<Case> cases = {
        {"small list", 4096, 0},
        {"large list", std::size_t{24} << 20, 0},
        {"large list at an odd address", std::size_t{24} << 20, 12345},
        {"range shorter than one huge page after alignment", (std::size_t{8} << 20) + 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words((c.bytes + c.offset) / 4 + 1);
        std::iota(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2), 7u);
        auto* start = reinterpret_cast<const char*>(words.data()) + c.offset;
        page_advice::adviseHugePages(start, c.bytes);
        std::iota(words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2), words.end(),
                  static_cast<std::uint32_t>(7 + words.size() / 2));
        for (std::size_t i = 0; i < words.size(); i += 997)
            ASSERT_EQ(words[i], 7 + i) << i;
        EXPECT_EQ(words.back(), 7 + words.size() - 1);
    }
    page_advice::adviseHugePages(nullptr, std::size_t{64} << 20);
}

} // namespace
} // namespace vellumark
