// Spans of UTF-16 offsets fitted to whole user-perceived characters (extended grapheme
// clusters), so that a blacked-out or replaced span never cuts a character in half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf16.h"

namespace vellumark::GraphemeRanges {

// 0, then the UTF-16 end offset of each grapheme cluster in order; [0] for an empty text.
std::vector<std::int64_t> clusterBoundaries(std::string_view text);

// True when the text has more than `limit` user-perceived characters (extended grapheme
// clusters). Limits given in characters count these: a letter with its vowel signs is one. Text
// no longer in bytes or scalars than the limit, and ASCII, never reach ICU; the iterator stops at
// the first cluster past the limit. Damaged bytes count as U+FFFD.
bool hasMoreClustersThan(std::string_view text, std::size_t limit);

// Clamps each span to the text, drops the empty ones, widens the rest outwards to cluster
// boundaries, sorts them stably by location and merges spans that overlap or touch. Accepts any
// values in any order.
std::vector<Utf16Span> widen(std::span<const Utf16Span> spans, std::string_view text);

// The text with each span replaced by `replacement`. Spans are expected sorted and apart, as
// widen gives them; a span that reaches back before the previous one's end or past the text is
// cut to fit, and a bound between the halves of a surrogate pair moves to the pair's start.
std::string replace(std::span<const Utf16Span> spans, std::string_view text,
                    std::string_view replacement);

} // namespace vellumark::GraphemeRanges
