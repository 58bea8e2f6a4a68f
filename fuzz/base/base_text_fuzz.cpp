// Arbitrary bytes as text: repair must give valid UTF-8 with the same UTF-16 length, offsets
// must round-trip, and widened spans must lie sorted, apart and on cluster boundaries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/grapheme_ranges.h"
#include "core/base/nfc.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"

using namespace vellumark;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose spans; the rest is the text.
    std::vector<Utf16Span> spans;
    std::size_t offset = 0;
    while (offset + 2 <= size && spans.size() < 4) {
        spans.push_back({static_cast<std::int8_t>(data[offset]) % 40,
                         static_cast<std::int8_t>(data[offset + 1]) % 20});
        offset += 2;
    }
    std::string_view text(reinterpret_cast<const char*>(data) + offset, size - offset);

    std::string repaired = utf8::repaired(text);
    require(utf8::isValid(repaired));
    require(utf8::isValid(text) == (repaired == text));
    std::int64_t count = utf16::length(text);
    require(utf16::length(repaired) == count);

    for (std::int64_t unit = 0; unit <= count; ++unit) {
        std::size_t byte = utf16::byteOffset(repaired, unit);
        std::int64_t back = utf16::offsetOfByte(repaired, byte);
        require(back == unit || back == unit - 1);
    }

    std::vector<std::int64_t> boundaries = GraphemeRanges::clusterBoundaries(text);
    require(boundaries.front() == 0 && boundaries.back() == count);
    require(std::is_sorted(boundaries.begin(), boundaries.end()));

    std::vector<Utf16Span> widened = GraphemeRanges::widen(spans, text);
    for (std::size_t i = 0; i < widened.size(); ++i) {
        require(widened[i].length > 0 && widened[i].location >= 0 && widened[i].end() <= count);
        require(std::binary_search(boundaries.begin(), boundaries.end(), widened[i].location));
        require(std::binary_search(boundaries.begin(), boundaries.end(), widened[i].end()));
        require(i == 0 || widened[i - 1].end() < widened[i].location);
    }
    std::string replaced = GraphemeRanges::replace(widened, repaired, "[Redacted]");
    require(utf8::isValid(replaced));

    std::string normal = nfc::normalized(text);
    require(nfc::isNormalized(normal) && nfc::equal(normal, text));
    require(nfc::hash(normal) == nfc::hash(text));
    return 0;
}
