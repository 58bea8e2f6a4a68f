// Arbitrary bytes as text: repair (copying and taking) must give valid UTF-8 with the same UTF-16
// length, offsets and substrings must round-trip, widened spans must lie sorted, apart and on
// cluster boundaries, replacement must cope with spans in any order, and the case, trimming,
// cluster-count, format-character and hex helpers must keep their promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/handle_normalizer.h"
#include "core/base/hex.h"
#include "core/base/nfc.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"

using namespace vellumark;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Trimming read from the front only, the plain way: what the two-ended trim must agree with.
std::string_view trimmedForwards(std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t offset = 0; offset < text.size();) {
        Utf8::DecodedScalar decoded = Utf8::decode(text, offset);
        if (!decoded.valid || !Unicode::isWhiteSpace(decoded.scalar)) {
            if (!seen)
                begin = offset;
            seen = true;
            end = offset + decoded.byteLength;
        }
        offset += decoded.byteLength;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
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

    std::string repaired = Utf8::repaired(text);
    require(Utf8::isValid(repaired));
    require(Utf8::repaired(std::string(text)) == repaired);
    require(Utf8::isValid(text) == (repaired == text));
    std::int64_t count = Utf16::length(text);
    require(Utf16::length(repaired) == count);

    for (std::int64_t unit = 0; unit <= count; ++unit) {
        std::size_t byte = Utf16::byteOffset(repaired, unit);
        std::int64_t back = Utf16::offsetOfByte(repaired, byte);
        require(back == unit || back == unit - 1);
    }

    for (const Utf16Span& span : spans) {
        std::string_view part = Utf16::substring(repaired, span);
        require(Utf8::isValid(part));
        require(part.data() >= repaired.data() &&
                part.data() + part.size() <= repaired.data() + repaired.size());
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
    require(Utf8::isValid(replaced));
    // Spans as the caller gave them: unsorted, overlapping, reaching outside the text.
    require(Utf8::isValid(GraphemeRanges::replace(spans, repaired, "\u2588")));

    const std::size_t clusters = GraphemeRanges::clusterBoundaries(repaired).size() - 1;
    for (std::size_t limit : {std::size_t{0}, clusters / 2, clusters - (clusters > 0), clusters}) {
        require(GraphemeRanges::hasMoreClustersThan(repaired, limit) == (clusters > limit));
    }

    std::string lower = Casing::lowercased(text);
    require(Utf8::isValid(lower));
    std::string asciiLower = Casing::asciiLowercased(text);
    require(asciiLower.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        require(asciiLower[i] == Casing::asciiLowercase(text[i]));
    require(Unicode::trimWhiteSpace(text) == trimmedForwards(text));

    std::string withoutFormat = HandleNormalizer::removingFormatCharacters(text);
    require(withoutFormat.size() <= text.size());
    // Damaged bytes are kept as they are, so only valid text is sure to end without any.
    if (Utf8::isValid(text)) {
        Utf8::forEachScalar(withoutFormat, [](char32_t scalar, std::size_t, std::size_t) {
            require(!Unicode::isFormatCharacter(scalar));
        });
    }

    std::string hexText = Hex::encode(text);
    require(hexText.size() == 2 * text.size());
    for (char c : hexText)
        require(isHexDigit(c));

    std::string normal = Nfc::normalized(text);
    require(Nfc::isNormalized(normal) && Nfc::equal(normal, text));
    require(Nfc::hash(normal) == Nfc::hash(text));
    return 0;
}
