// Huge-page advice on a large list is a hint only: whatever range it is given, the bytes
// already written stay as they were and later writes land where they should. Released room
// gives back only the whole pages inside its range.
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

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
        PageAdvice::adviseHugePages(start, c.bytes);
        std::iota(words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2), words.end(),
                  static_cast<std::uint32_t>(7 + words.size() / 2));
        for (std::size_t i = 0; i < words.size(); i += 997)
            ASSERT_EQ(words[i], 7 + i) << i;
        EXPECT_EQ(words.back(), 7 + words.size() - 1);
    }
    PageAdvice::adviseHugePages(nullptr, std::size_t{64} << 20);
}

TEST(PageAdvice, ReleasedPagesReadAsZerosAndTheRestIsKept) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        const char* name;
        std::size_t offset; // where the released range starts inside the buffer
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
        {"whole pages", 4 * page, 8 * page},
        {"range starting and ending inside pages", 4 * page + 100, 8 * page + 200},
        {"range inside one page", 4 * page + 10, page - 20},
        {"empty range", 5 * page, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One page beyond either end of the largest range, and room to align to a page.
        std::vector<unsigned char> buffer(16 * page);
        auto aligned = (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
        auto* base = reinterpret_cast<unsigned char*>(aligned);
        const std::size_t length = 14 * page;
        for (std::size_t i = 0; i < length; ++i)
            base[i] = static_cast<unsigned char>(1 + i % 251);
        PageAdvice::releasePages(base + c.offset, c.bytes);
        const std::size_t firstWhole = (c.offset + page - 1) / page * page;
        const std::size_t endWhole = (c.offset + c.bytes) / page * page;
        for (std::size_t i = 0; i < length; ++i) {
            const bool released = endWhole > firstWhole && i >= firstWhole && i < endWhole;
            ASSERT_EQ(base[i], released ? 0 : 1 + i % 251) << i;
        }
        // Released pages take writes again.
        base[c.offset] = 7;
        EXPECT_EQ(base[c.offset], 7);
    }
    PageAdvice::releasePages(nullptr, std::size_t{1} << 20);
}

} // namespace
} // namespace vellumark
