// Folding goes scalar by scalar so that every folded unit keeps the UTF-16 offsets of the scalar
// it came from. ASCII is folded by table; other scalars go through ICU once each and are cached.
#include "core/model/redaction_matcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"

namespace vellumark {
namespace {

constexpr std::array<std::uint8_t, 128> asciiFoldTable = [] {
    std::array<std::uint8_t, 128> table{};
    for (unsigned c = 0; c < 128; ++c)
        table[c] = static_cast<std::uint8_t>(Casing::asciiLowercase(static_cast<char>(c)));
    return table;
}();

const icu::Normalizer2* nfdInstance() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? normalizer : nullptr;
    }();
    return instance;
}

const icu::Normalizer2* nfkdInstance() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
        return U_SUCCESS(status) ? normalizer : nullptr;
    }();
    return instance;
}

icu::UnicodeString decomposed(const icu::UnicodeString& text) {
    const icu::Normalizer2* nfd = nfdInstance();
    if (nfd == nullptr)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = nfd->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

template <class Visitor> void forEachCodePoint(const icu::UnicodeString& text, Visitor&& visit) {
    for (int32_t index = 0; index < text.length();) {
        UChar32 c = text.char32At(index);
        visit(c);
        index += U16_LENGTH(c);
    }
}

bool isCombiningMark(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0;
}

// Full-width and half-width forms map to their normal-width form; nothing else does. Only the
// one mapping step: the full compatibility decomposition would go on past the normal form (the
// half-width Hangul letters to conjoining jamo, the full-width macron to a space and a mark), so
// they would no longer match the characters they stand for.
icu::UnicodeString widthFolded(const icu::UnicodeString& text) {
    const icu::Normalizer2* nfkd = nfkdInstance();
    icu::UnicodeString result;
    forEachCodePoint(text, [&](UChar32 c) {
        int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapping;
        if (nfkd != nullptr && (type == U_DT_WIDE || type == U_DT_NARROW) &&
            nfkd->getRawDecomposition(c, mapping)) {
            result.append(mapping);
            return;
        }
        result.append(c);
    });
    return result;
}

// The case-, diacritic- and width-insensitive folding of a text: width forms mapped, the
// diacritical marks of the canonical decomposition removed, then full case folding. Only marks
// with the Diacritic property are removed: the vowel signs of Indic scripts, for one, spell a
// different word and must not vanish.
icu::UnicodeString foldedForMatching(const icu::UnicodeString& text) {
    icu::UnicodeString withoutMarks;
    forEachCodePoint(decomposed(widthFolded(text)), [&](UChar32 c) {
        if (isCombiningMark(c) && u_hasBinaryProperty(c, UCHAR_DIACRITIC))
            return;
        withoutMarks.append(c);
    });
    return withoutMarks.foldCase(U_FOLD_CASE_DEFAULT);
}

// Whether the folding removes the mark: "a" followed by it folds to a single scalar.
bool foldingRemovesMark(UChar32 mark) {
    icu::UnicodeString probe(UChar32('a'));
    probe.append(mark);
    return decomposed(foldedForMatching(decomposed(probe))).countChar32() == 1;
}

// The fold of one non-ASCII scalar as a text walk uses it: no units for an invisible scalar.
// `breaksAround` says that a cluster boundary lies on both sides of the scalar whenever its
// neighbours say the same, so a text of such scalars needs no break iterator.
struct ScalarFold {
    std::vector<std::uint32_t> units;
    bool breaksAround = false;
};

bool clusterBreaksAround(char32_t scalar) {
    int32_t kind =
        u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_LF;
}

// Per-thread cache of non-ASCII folds, so a shared matcher needs no lock. The cache is bounded
// because texts may hold any number of distinct scalars.
const ScalarFold& cachedFold(char32_t scalar) {
    thread_local std::unordered_map<char32_t, ScalarFold> cache;
    if (auto found = cache.find(scalar); found != cache.end())
        return found->second;
    if (cache.size() >= 8192)
        cache.clear();
    ScalarFold fold;
    if (!RedactionMatcher::isIgnorableScalar(scalar))
        fold.units = RedactionMatcher::foldScalar(scalar);
    fold.breaksAround = clusterBreaksAround(scalar);
    return cache.emplace(scalar, std::move(fold)).first->second;
}

struct ScalarAt {
    char32_t scalar;
    std::size_t offset;
    std::size_t length;
};

std::vector<ScalarAt> scalarsOf(std::string_view text) {
    std::vector<ScalarAt> scalars;
    scalars.reserve(text.size());
    Utf8::forEachScalar(text, [&](char32_t scalar, std::size_t offset, std::size_t length) {
        scalars.push_back({scalar, offset, length});
    });
    return scalars;
}

// Returns whether every scalar boundary of the text is a cluster boundary.
bool foldInto(std::string_view text, RedactionMatcher::FoldedText& folded) {
    folded.units.clear();
    folded.starts.clear();
    folded.ends.clear();
    folded.units.reserve(text.size());
    folded.starts.reserve(text.size());
    folded.ends.reserve(text.size());
    bool simpleClusters = true;
    std::int64_t offset = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x80) {
            folded.units.push_back(asciiFoldTable[byte]);
            folded.starts.push_back(offset);
            folded.ends.push_back(offset + 1);
            simpleClusters = simpleClusters && byte != '\r';
            ++offset;
            ++index;
            continue;
        }
        Utf8::DecodedScalar decoded = Utf8::decode(text, index);
        index += decoded.byteLength;
        std::int64_t width = Utf16::width(decoded.scalar);
        const ScalarFold& fold = cachedFold(decoded.scalar);
        for (std::uint32_t unit : fold.units) {
            folded.units.push_back(unit);
            folded.starts.push_back(offset);
            folded.ends.push_back(offset + width);
        }
        simpleClusters = simpleClusters && fold.breaksAround;
        offset += width;
    }
    return simpleClusters;
}

// The prefix-function scan from `offset`. Its state restarts at zero after each occurrence, so
// occurrences never overlap and come left to right.
template <class Unit, class KeyUnit, class Found>
bool searchPrefixFunction(std::span<const Unit> units, std::span<const KeyUnit> key,
                          std::size_t offset, Found&& found) {
    const std::size_t m = key.size();
    std::vector<std::size_t> prefix(m, 0);
    for (std::size_t i = 1, q = 0; i < m; ++i) {
        while (q > 0 && key[i] != key[q])
            q = prefix[q - 1];
        if (key[i] == key[q])
            ++q;
        prefix[i] = q;
    }
    std::size_t q = 0;
    for (std::size_t i = offset; i < units.size(); ++i) {
        while (q > 0 && key[q] != units[i])
            q = prefix[q - 1];
        if (key[q] == units[i])
            ++q;
        if (q == m) {
            if (!found(i + 1 - m))
                return false;
            q = 0;
        }
    }
    return true;
}

template <class Unit>
std::size_t findUnit(std::span<const Unit> units, std::size_t from, std::size_t to, Unit unit) {
    if constexpr (sizeof(Unit) == 1) {
        const void* hit = std::memchr(units.data() + from, unit, to - from);
        return hit == nullptr
                   ? to
                   : static_cast<std::size_t>(static_cast<const Unit*>(hit) - units.data());
    } else {
        return static_cast<std::size_t>(std::find(units.begin() + from, units.begin() + to, unit) -
                                        units.begin());
    }
}

// Greedy search of one key: the leftmost occurrence at or after the end of the previous one,
// which is what the prefix-function scan gives. Candidates are found by their first unit; a key
// whose comparisons keep failing late hands the rest of the text to the prefix function, so the
// search stays linear in the text.
template <class Unit, class KeyUnit, class Found>
bool searchKey(std::span<const Unit> units, std::span<const KeyUnit> key, Found&& found) {
    const std::size_t m = key.size();
    const std::size_t count = units.size();
    if (m == 0 || m > count)
        return true;
    const std::size_t lastStart = count - m;
    const std::size_t budget = 2 * count + 64;
    const auto first = static_cast<Unit>(key[0]);
    std::size_t work = 0;
    std::size_t position = 0;
    while (position <= lastStart) {
        std::size_t candidate = findUnit(units, position, lastStart + 1, first);
        if (candidate > lastStart)
            return true;
        auto mismatch = std::mismatch(key.begin() + 1, key.end(), units.begin() + candidate + 1,
                                      [](KeyUnit k, Unit u) { return k == u; })
                            .first;
        if (mismatch == key.end()) {
            if (!found(candidate))
                return false;
            position = candidate + m;
            continue;
        }
        position = candidate + 1;
        work += static_cast<std::size_t>(mismatch - key.begin());
        if (work > budget)
            return searchPrefixFunction(units, key, position, found);
    }
    return true;
}

// The last text searched on this thread and its folded form: the timeline counts each word on
// its own, so the same text comes back once per word.
struct LastSearched {
    std::string text;
    bool valid = false;
    bool ascii = false;
    std::string lowered;
    RedactionMatcher::FoldedText folded;
    // The folded units as bytes, every non-ASCII unit as 0x80, where ASCII keys are searched
    // with memchr as in ASCII text.
    std::string narrowed;
    bool simpleClusters = false;
    std::optional<std::vector<std::int64_t>> boundaries;
};

LastSearched& searched(std::string_view text) {
    thread_local LastSearched last;
    if (last.valid && last.text == text)
        return last;
    last.valid = false;
    last.text.assign(text);
    last.ascii = Utf8::isAscii(text);
    last.boundaries.reset();
    if (last.ascii) {
        last.lowered.resize(text.size());
        std::transform(text.begin(), text.end(), last.lowered.begin(), [](char c) {
            return static_cast<char>(asciiFoldTable[static_cast<unsigned char>(c)]);
        });
        last.folded = {};
        // In ASCII text only CR followed by LF makes one character of two.
        last.simpleClusters = text.find('\r') == std::string_view::npos;
    } else {
        last.lowered.clear();
        last.simpleClusters = foldInto(text, last.folded);
        last.narrowed.resize(last.folded.units.size());
        std::transform(
            last.folded.units.begin(), last.folded.units.end(), last.narrowed.begin(),
            [](std::uint32_t unit) { return static_cast<char>(unit < 0x80 ? unit : 0x80); });
    }
    last.valid = true;
    return last;
}

// Calls `found(start, length)` with the UTF-16 span of each occurrence of each key; stops when
// it returns false.
template <class Found>
void forEachOccurrence(const LastSearched& last,
                       const std::vector<std::vector<std::uint32_t>>& keys,
                       const std::vector<std::string>& asciiKeys, Found&& found) {
    if (last.ascii) {
        std::span<const char> bytes(last.lowered);
        for (const std::string& key : asciiKeys) {
            auto m = static_cast<std::int64_t>(key.size());
            bool goOn = searchKey(bytes, std::span<const char>(key), [&](std::size_t start) {
                return found(static_cast<std::int64_t>(start), m);
            });
            if (!goOn)
                return;
        }
        return;
    }
    const RedactionMatcher::FoldedText& folded = last.folded;
    std::span<const std::uint32_t> units(folded.units);
    std::span<const char> narrowed(last.narrowed);
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const std::size_t m = keys[index].size();
        auto report = [&](std::size_t first) {
            std::int64_t start = folded.starts[first];
            return found(start, folded.ends[first + m - 1] - start);
        };
        bool goOn = asciiKeys[index].empty()
                        ? searchKey(units, std::span<const std::uint32_t>(keys[index]), report)
                        : searchKey(narrowed, std::span<const char>(asciiKeys[index]), report);
        if (!goOn)
            return;
    }
}

std::vector<Utf16Span> sortedAndMerged(std::vector<Utf16Span> spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const Utf16Span& a, const Utf16Span& b) {
        return a.location < b.location;
    });
    std::size_t kept = 0;
    for (std::size_t index = 0; index < spans.size(); ++index) {
        const Utf16Span span = spans[index];
        if (kept > 0 && spans[kept - 1].end() >= span.location) {
            Utf16Span& previous = spans[kept - 1];
            previous.length = std::max(previous.end(), span.end()) - previous.location;
            continue;
        }
        spans[kept++] = span;
    }
    spans.resize(kept);
    return spans;
}

// The widening of GraphemeRanges::widen for spans that lie inside the text, with the text's
// cluster boundaries looked up once however many words are searched in it.
std::vector<Utf16Span> widened(std::vector<Utf16Span> spans, LastSearched& last) {
    if (last.ascii && !last.simpleClusters)
        return GraphemeRanges::widen(spans, last.text);
    if (last.simpleClusters)
        return sortedAndMerged(std::move(spans));
    if (!last.boundaries)
        last.boundaries = GraphemeRanges::clusterBoundaries(last.text);
    const std::vector<std::int64_t>& boundaries = *last.boundaries;
    for (Utf16Span& span : spans) {
        std::int64_t start =
            *std::prev(std::upper_bound(boundaries.begin(), boundaries.end(), span.location));
        std::int64_t end = *std::lower_bound(boundaries.begin(), boundaries.end(), span.end());
        span = {start, end - start};
    }
    return sortedAndMerged(std::move(spans));
}

// ASCII terms hold no invisible scalar and fold by table; callers build a matcher per word and
// message, so this path matters.
Expected<RedactionMatcher::ValidTerm, RedactionMatcher::TermProblem>
validateAscii(std::string_view term) {
    auto isSpace = [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    };
    std::size_t begin = 0;
    std::size_t end = term.size();
    while (begin < end && isSpace(term[begin]))
        ++begin;
    while (end > begin && isSpace(term[end - 1]))
        --end;
    if (begin == end)
        return Unexpected(RedactionMatcher::TermProblem::empty);
    RedactionMatcher::ValidTerm valid{std::string(term.substr(begin, end - begin)), {}};
    valid.key.reserve(valid.term.size());
    for (char c : valid.term)
        valid.key.push_back(asciiFoldTable[static_cast<unsigned char>(c)]);
    return valid;
}

} // namespace

RedactionMatcher::RedactionMatcher(const std::vector<std::string>& terms) {
    std::vector<ValidTerm> accepted;
    accepted.reserve(terms.size());
    // Word lists are short and matchers are built often, so repeats are looked for in place; a
    // long list gets a set.
    const bool manyTerms = terms.size() > 32;
    std::set<std::vector<std::uint32_t>> seenKeys;
    auto isRepeat = [&](const std::vector<std::uint32_t>& key) {
        if (manyTerms)
            return !seenKeys.insert(key).second;
        return std::any_of(accepted.begin(), accepted.end(),
                           [&](const ValidTerm& earlier) { return earlier.key == key; });
    };
    for (const std::string& term : terms) {
        auto valid = validate(term);
        if (!valid) {
            rejected_.push_back({term, description(valid.error())});
            continue;
        }
        if (isRepeat(valid->key))
            continue;
        accepted.push_back(std::move(*valid));
    }
    std::stable_sort(accepted.begin(), accepted.end(), [](const ValidTerm& a, const ValidTerm& b) {
        return a.key.size() > b.key.size();
    });
    terms_.reserve(accepted.size());
    keys_.reserve(accepted.size());
    asciiKeys_.reserve(accepted.size());
    for (ValidTerm& term : accepted) {
        terms_.push_back(std::move(term.term));
        keys_.push_back(std::move(term.key));
    }
    for (const std::vector<std::uint32_t>& key : keys_) {
        bool ascii = std::all_of(key.begin(), key.end(), [](std::uint32_t u) { return u < 0x80; });
        asciiKeys_.push_back(ascii ? std::string(key.begin(), key.end()) : std::string());
    }
}

std::vector<Utf16Span> RedactionMatcher::ranges(std::string_view text) const {
    if (keys_.empty() || text.empty())
        return {};
    LastSearched& last = searched(text);
    std::vector<Utf16Span> found;
    forEachOccurrence(last, keys_, asciiKeys_, [&](std::int64_t start, std::int64_t length) {
        found.push_back({start, length});
        return true;
    });
    if (found.empty())
        return {};
    return widened(std::move(found), last);
}

bool RedactionMatcher::containsMatch(std::string_view text) const {
    if (keys_.empty() || text.empty())
        return false;
    bool any = false;
    forEachOccurrence(searched(text), keys_, asciiKeys_, [&](std::int64_t, std::int64_t) {
        any = true;
        return false;
    });
    return any;
}

std::vector<Utf16Range> RedactionMatcher::rangesForTerms(const std::vector<std::string>& terms,
                                                         std::string_view text) {
    std::vector<Utf16Range> result;
    for (Utf16Span span : RedactionMatcher(terms).ranges(text))
        result.push_back({span.location, span.end()});
    return result;
}

Expected<RedactionMatcher::ValidTerm, RedactionMatcher::TermProblem>
RedactionMatcher::validate(std::string_view term) {
    if (Utf8::isAscii(term))
        return validateAscii(term);
    if (Unicode::trimWhiteSpace(term).empty())
        return Unexpected(TermProblem::empty);
    std::string cleaned = cleanedTerm(term);
    if (cleaned.empty())
        return Unexpected(TermProblem::onlyInvisible);
    std::vector<std::uint32_t> key = fold(cleaned).units;
    bool onlyWhitespace = std::all_of(key.begin(), key.end(), [](std::uint32_t unit) {
        return u_hasBinaryProperty(static_cast<UChar32>(unit), UCHAR_WHITE_SPACE);
    });
    if (onlyWhitespace)
        return Unexpected(TermProblem::onlyMarks);
    return ValidTerm{std::move(cleaned), std::move(key)};
}

std::optional<std::string> RedactionMatcher::rejectionReason(std::string_view term) {
    auto valid = validate(term);
    if (valid)
        return std::nullopt;
    return description(valid.error());
}

std::string description(RedactionMatcher::TermProblem problem) {
    using TermProblem = RedactionMatcher::TermProblem;
    switch (problem) {
    case TermProblem::empty:
        return "the word is empty";
    case TermProblem::onlyInvisible:
        return "the word has only invisible characters (such as zero-width spaces or direction "
               "marks)";
    case TermProblem::onlyMarks:
        return "the word has only accents or combining marks, which matching ignores";
    }
    return "the word is empty";
}

std::string RedactionMatcher::cleanedTerm(std::string_view term) {
    std::string visible;
    visible.reserve(term.size());
    for (const ScalarAt& s : scalarsOf(term)) {
        if (!isIgnorableScalar(s.scalar))
            visible.append(term.substr(s.offset, s.length));
    }
    return std::string(Unicode::trimWhiteSpace(visible));
}

bool RedactionMatcher::isIgnorableScalar(char32_t scalar) {
    if (scalar < 0xAD)
        return false;
    return scalar == 0x061C ||
           u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

RedactionMatcher::FoldedText RedactionMatcher::fold(std::string_view text) {
    FoldedText folded;
    foldInto(text, folded);
    return folded;
}

std::vector<std::uint32_t> RedactionMatcher::foldScalar(char32_t scalar) {
    if (scalar < 0x80)
        return {asciiFoldTable[scalar]};
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = Utf8::replacementCharacter;
    icu::UnicodeString text(static_cast<UChar32>(scalar));
    std::vector<std::uint32_t> units;
    forEachCodePoint(decomposed(foldedForMatching(decomposed(text))), [&](UChar32 c) {
        auto value = static_cast<char32_t>(c);
        if (isIgnorableScalar(value))
            return;
        if (isCombiningMark(c) && foldingRemovesMark(c))
            return;
        units.push_back(value);
    });
    return units;
}

std::vector<std::size_t> RedactionMatcher::findAll(std::span<const std::uint32_t> key,
                                                   std::span<const std::uint32_t> units) {
    std::vector<std::size_t> starts;
    if (key.empty() || key.size() > units.size())
        return starts;
    searchPrefixFunction(units, key, 0, [&](std::size_t start) {
        starts.push_back(start);
        return true;
    });
    return starts;
}

} // namespace vellumark
