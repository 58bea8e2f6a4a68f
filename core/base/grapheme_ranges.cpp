// Cluster boundaries come from ICU's character break iterator. Iterators are not thread-safe and
// costly to create, so each thread keeps one. ASCII text needs none: every ASCII character is a
// cluster of its own except CR followed by LF.
#include "core/base/grapheme_ranges.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "core/base/utf8.h"

namespace vellumark::GraphemeRanges {
namespace {

icu::BreakIterator* threadCharacterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            created.reset();
        return created;
    }();
    return iterator.get();
}

void asciiBoundaries(std::string_view text, std::vector<std::int64_t>& boundaries) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        boundaries.push_back(static_cast<std::int64_t>(i) + 1);
    }
}

// Without an iterator (ICU data missing) each scalar is taken as its own cluster, which still
// never cuts a surrogate pair.
void scalarBoundaries(std::string_view text, std::vector<std::int64_t>& boundaries) {
    std::int64_t units = 0;
    Utf8::forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        units += Utf16::width(scalar);
        boundaries.push_back(units);
    });
}

// `text` must be valid UTF-8. The iterator runs over a UTF-16 copy, so the boundaries it reports
// are already the offsets wanted.
void icuBoundaries(std::string_view text, std::vector<std::int64_t>& boundaries) {
    icu::BreakIterator* iterator = threadCharacterIterator();
    // ICU counts in 32-bit lengths; a text beyond them falls back to scalars as well.
    if (iterator == nullptr || text.size() > std::numeric_limits<int32_t>::max()) {
        scalarBoundaries(text, boundaries);
        return;
    }
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    iterator->setText(units);
    for (int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next())
        boundaries.push_back(next);
    // The iterator keeps a pointer to its text: leave it one that outlives the local copy.
    static const icu::UnicodeString empty;
    iterator->setText(empty);
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    Utf8::forEachScalar(text, [&](char32_t, std::size_t, std::size_t) { ++count; });
    return count;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A span clamped to [0, count]; nullopt-like empty result when nothing is left.
struct Clamped {
    std::int64_t start;
    std::int64_t end;
    bool kept;
};

Clamped clampSpan(Utf16Span span, std::int64_t count) {
    std::int64_t length = std::max<std::int64_t>(span.length, 0);
    std::int64_t end = std::min(saturatingAdd(span.location, length), count);
    std::int64_t start = std::max<std::int64_t>(std::min(span.location, count), 0);
    return {start, end, end >= 0 && start < end};
}

// Merges spans already sorted by location.
std::vector<Utf16Span> mergeSorted(std::vector<Utf16Span> spans) {
    std::vector<Utf16Span> merged;
    merged.reserve(spans.size());
    for (const Utf16Span& span : spans) {
        if (!merged.empty() && merged.back().end() >= span.location) {
            std::int64_t end = std::max(merged.back().end(), span.end());
            merged.back().length = end - merged.back().location;
            continue;
        }
        merged.push_back(span);
    }
    return merged;
}

std::vector<Utf16Span> sortedAndMerged(std::vector<Utf16Span> spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const Utf16Span& a, const Utf16Span& b) {
        return a.location < b.location;
    });
    return mergeSorted(std::move(spans));
}

// ASCII text: a bound only ever moves when it falls between CR and LF.
std::vector<Utf16Span> widenAscii(std::span<const Utf16Span> spans, std::string_view text) {
    auto count = static_cast<std::int64_t>(text.size());
    auto splitsCrLf = [&](std::int64_t offset) {
        return offset > 0 && offset < count && text[offset - 1] == '\r' && text[offset] == '\n';
    };
    std::vector<Utf16Span> kept;
    kept.reserve(spans.size());
    for (const Utf16Span& span : spans) {
        Clamped clamped = clampSpan(span, count);
        if (!clamped.kept)
            continue;
        std::int64_t start = splitsCrLf(clamped.start) ? clamped.start - 1 : clamped.start;
        std::int64_t end = splitsCrLf(clamped.end) ? clamped.end + 1 : clamped.end;
        kept.push_back({start, end - start});
    }
    return sortedAndMerged(std::move(kept));
}

} // namespace

bool hasMoreClustersThan(std::string_view text, std::size_t limit) {
    // Every cluster takes at least one byte and one scalar.
    if (text.size() <= limit)
        return false;
    if (Utf8::isAscii(text)) {
        std::size_t pairs = 0;
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            pairs += text[i] == '\r' && text[i + 1] == '\n';
        return text.size() - pairs > limit;
    }
    std::size_t scalars = scalarCount(text);
    if (scalars <= limit)
        return false;
    icu::BreakIterator* iterator = threadCharacterIterator();
    if (iterator == nullptr || text.size() > std::numeric_limits<int32_t>::max())
        return true;
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    iterator->setText(units);
    std::size_t clusters = 0;
    while (clusters <= limit && iterator->next() != icu::BreakIterator::DONE)
        ++clusters;
    static const icu::UnicodeString empty;
    iterator->setText(empty);
    return clusters > limit;
}

std::vector<std::int64_t> clusterBoundaries(std::string_view text) {
    std::vector<std::int64_t> boundaries{0};
    if (text.empty())
        return boundaries;
    if (Utf8::isAscii(text)) {
        boundaries.reserve(text.size() + 1);
        asciiBoundaries(text, boundaries);
        return boundaries;
    }
    if (Utf8::isValid(text)) {
        icuBoundaries(text, boundaries);
        return boundaries;
    }
    // Each invalid subpart counts as one U+FFFD in UTF-16 offsets, so the repaired text has the
    // same offsets and gives the clusters.
    icuBoundaries(Utf8::repaired(text), boundaries);
    return boundaries;
}

std::vector<Utf16Span> widen(std::span<const Utf16Span> spans, std::string_view text) {
    if (text.empty() || spans.empty())
        return {};
    if (Utf8::isAscii(text))
        return widenAscii(spans, text);

    std::vector<std::int64_t> boundaries = clusterBoundaries(text);
    std::int64_t count = boundaries.back();
    std::vector<Utf16Span> kept;
    kept.reserve(spans.size());
    for (const Utf16Span& span : spans) {
        Clamped clamped = clampSpan(span, count);
        if (!clamped.kept)
            continue;
        // Largest boundary <= start, smallest boundary >= end.
        auto startIt = std::upper_bound(boundaries.begin(), boundaries.end(), clamped.start);
        std::int64_t start = *std::prev(startIt);
        std::int64_t end = *std::lower_bound(boundaries.begin(), boundaries.end(), clamped.end);
        kept.push_back({start, end - start});
    }
    return sortedAndMerged(std::move(kept));
}

std::string replace(std::span<const Utf16Span> spans, std::string_view text,
                    std::string_view replacement) {
    if (spans.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size() + spans.size() * replacement.size());
    // Cursor in both units so that each span's bounds are found by walking on from the last one.
    std::int64_t cursorUnit = 0;
    std::size_t cursorByte = 0;
    for (const Utf16Span& span : spans) {
        std::int64_t location = std::max(span.location, cursorUnit);
        std::int64_t end = std::max(
            saturatingAdd(span.location, std::max<std::int64_t>(span.length, 0)), location);
        std::string_view rest = text.substr(cursorByte);
        Utf16::ByteRange bytes = Utf16::byteRange(rest, {location - cursorUnit, end - cursorUnit});
        out.append(rest.substr(0, bytes.begin));
        out.append(replacement);
        cursorByte += bytes.end;
        cursorUnit += Utf16::offsetOfByte(rest, bytes.end);
        if (cursorByte >= text.size())
            return out;
    }
    out.append(text.substr(cursorByte));
    return out;
}

} // namespace vellumark::GraphemeRanges
