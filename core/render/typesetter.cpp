// Line breaking over Pango: a text broken into lines at a width, each line's UTF-16 range and
// measures kept; short texts' lines are kept for the next time they are broken.
#include "core/render/typesetter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <unicode/uchar.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/render/detail/line_ends.h"
#include "core/render/detail/pango_text.h"

namespace vellumark {

using RenderDetail::isLineSeparatorScalar;
using RenderDetail::isParagraphEnd;
using RenderDetail::LayoutUnref;
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

namespace {

// Turns a text and a width into lines by letting Pango break a layout, then maps the layout's byte
// positions back to UTF-16 units and measures each line without its trailing white space. Texts of
// at most 512 bytes go through a cache shared by all threads, which is asked before shaping and
// filled after measuring. Texts over 4096 units can be broken in windows, where a line cut off by
// a window's end is thrown away and broken again in the next window, and a window that starts
// inside a paragraph is given that paragraph's direction.
struct LineMetrics {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

// `from` and `to` are units of the source text, while the line's own indices are bytes of the
// shaped text, which also holds direction controls; `unitBytes` leads to source bytes and
// `shaped.unitToByte` to shaped ones, and the two must not be mixed.
LineMetrics measure(PangoLayoutLine* line, const RenderDetail::ShapedText& shaped,
                    const std::string& source, const std::vector<std::uint32_t>& unitBytes,
                    std::int32_t from, std::int32_t to) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    LineMetrics metrics;
    // Pango measures y downwards from the baseline, so the top is negative: y = -10 and height 13,
    // in whole units, give ascent 10 and descent 3.
    metrics.ascent = -static_cast<double>(logical.y) / PANGO_SCALE;
    metrics.descent = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    double width = static_cast<double>(logical.width) / PANGO_SCALE;

    // Trailing white space of the line, found in the text, measured in the layout.
    std::int32_t trailing = to;
    while (trailing > from) {
        std::size_t byte = unitBytes[static_cast<std::size_t>(trailing - 1)];
        char32_t scalar = Utf8::decode(source, byte).scalar;
        if (!(u_isWhitespace(static_cast<UChar32>(scalar)) || isLineSeparatorScalar(scalar)))
            break;
        // A character beyond U+FFFF takes two units, so both are stepped over together.
        trailing -= (scalar >= 0x10000 && trailing - 2 >= from) ? 2 : 1;
    }
    // Only what lies inside the line: a paragraph end is not part of it, and Pango gives a range
    // past the line's end as reaching the layout's far edge, which would take the whole width.
    const int lineEnd = line->start_index + line->length;
    const int trailingStart = shaped.unitToByte[static_cast<std::size_t>(trailing)];
    const int trailingEnd = std::min(shaped.unitToByte[static_cast<std::size_t>(to)], lineEnd);
    if (trailingStart < trailingEnd) {
        int* ranges = nullptr;
        int count = 0;
        // White space in mixed directions can lie in several places on the line, so each range is
        // taken off. The array holds start and end pairs in Pango units and is the caller's to
        // free.
        pango_layout_line_get_x_ranges(line, trailingStart, trailingEnd, &ranges, &count);
        for (int i = 0; i < count; ++i)
            width -= static_cast<double>(ranges[2 * i + 1] - ranges[2 * i]) / PANGO_SCALE;
        g_free(ranges);
    }
    metrics.width = std::max(0.0, width);
    return metrics;
}

void breakAt(PangoLayout* layout, BreakMode mode, double width) {
    // The floor of 1 keeps a zero or negative width from reaching Pango, where -1 means no
    // wrapping at all.
    pango_layout_set_width(layout, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    // Word mode still breaks inside a word that is wider than the line.
    pango_layout_set_wrap(layout, mode == BreakMode::word ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_CHAR);
}

// The lines short texts broke into, by text, mode and width: a conversation
// repeats its short messages ("ok", "Thanks!", a sticker's caption), and breaking one again costs
// as much as the first time. Shared by every thread; bounded in entries and in each text's size.
class BreakCache {
public:
    // Holds no text, so a hit can be joined to the caller's own text object.
    struct Line {
        std::int32_t location = 0;
        std::int32_t length = 0;
        double width = 0;
        double ascent = 0;
        double descent = 0;
    };
    static constexpr std::size_t maxBytes = 512;
    static constexpr std::size_t maxEntries = 8192;

    static BreakCache& shared() {
        static BreakCache cache;
        return cache;
    }

    static bool holds(const AttributedText& text) { return text.string().size() <= maxBytes; }

    bool find(const AttributedText& text, BreakMode mode, double width, std::vector<Line>& lines) {
        const Key key{text, mode, width};
        // The key copies the text, so it is built before the lock is taken; the lines are copied
        // out under the lock, because another thread may clear the map right after.
        std::lock_guard guard(lock_);
        auto found = entries_.find(key);
        if (found == entries_.end())
            return false;
        lines = found->second;
        return true;
    }

    void add(const AttributedText& text, BreakMode mode, double width, std::vector<Line> lines) {
        Key key{text, mode, width};
        std::lock_guard guard(lock_);
        // A full cache is emptied whole, so no order of use has to be kept.
        if (entries_.size() >= maxEntries)
            entries_.clear();
        // Two threads may break the same text at once; the first result stays and the second is
        // dropped.
        entries_.try_emplace(std::move(key), std::move(lines));
    }

private:
    struct Key {
        AttributedText text;
        BreakMode mode;
        double width;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Hash {
        // Covers only part of what equality compares, such as a font's size, bold and italic.
        // Texts that differ elsewhere may share a hash, and the key's full comparison tells them
        // apart.
        std::size_t operator()(const Key& key) const {
            std::size_t hash = std::hash<std::string>()(key.text.string());
            auto mix = [&](std::size_t value) {
                hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
            };
            mix(std::hash<double>()(key.width));
            mix(static_cast<std::size_t>(key.mode));
            mix(key.text.styles().size());
            for (const auto& run : key.text.styles())
                mix(static_cast<std::size_t>(run.location) ^
                    (std::hash<double>()(run.font.size) << 1) ^ (run.font.bold ? 2u : 0u) ^
                    (run.font.italic ? 4u : 0u));
            return hash;
        }
    };
    std::mutex lock_;
    std::unordered_map<Key, std::vector<Line>, Hash> entries_;
};

// Breaks a text in one piece.
std::vector<LaidLine> typesetWhole(const TextRef& text, BreakMode mode, double width) {
    std::vector<LaidLine> lines;
    if (!text || text->length() == 0)
        return lines;
    const bool cacheable = BreakCache::holds(*text);
    if (cacheable) {
        std::vector<BreakCache::Line> known;
        if (BreakCache::shared().find(*text, mode, width, known)) {
            lines.reserve(known.size());
            for (const BreakCache::Line& line : known)
                lines.push_back(LaidLine{text, line.location, line.length, line.width, line.ascent,
                                         line.descent, 0});
            return lines;
        }
    }
    RenderDetail::ShapedText shaped = RenderDetail::shapeText(*text);
    LayoutPtr layout(RenderDetail::settledLayout(
        *text, shaped, [&](PangoLayout* made) { breakAt(made, mode, width); }));
    const std::vector<std::uint32_t> unitBytes = text->byteOffsets();

    std::vector<std::pair<PangoLayoutLine*, std::int32_t>> starts;
    for (GSList* item = pango_layout_get_lines_readonly(layout.get()); item; item = item->next) {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        // A line may start at a direction control, which maps to the unit of the character after
        // it.
        std::int32_t start = shaped.byteToUnit[static_cast<std::size_t>(line->start_index)];
        starts.emplace_back(line, start);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto [line, from] = starts[i];
        // A line runs to the next line's start, so the paragraph end belongs to the line it ends.
        std::int32_t to = i + 1 < starts.size() ? starts[i + 1].second : text->length();
        // A line without units is left out: after "ab\n" a line starting at unit 3 of 3 would be
        // empty, while the first line keeps all three units.
        if (to <= from)
            continue;
        LineMetrics metrics = measure(line, shaped, text->string(), unitBytes, from, to);
        lines.push_back(
            LaidLine{text, from, to - from, metrics.width, metrics.ascent, metrics.descent, 0});
    }
    if (cacheable) {
        std::vector<BreakCache::Line> known;
        known.reserve(lines.size());
        for (const LaidLine& line : lines)
            known.push_back(BreakCache::Line{line.location, line.length, line.width, line.ascent,
                                             line.descent});
        BreakCache::shared().add(*text, mode, width, std::move(known));
    }
    return lines;
}

} // namespace

// Breaks the text in one piece whatever its length.
std::vector<LaidLine> typesetLines(const TextRef& text, BreakMode mode, double width) {
    return typesetWhole(text, mode, width);
}

// Gives 1 for right to left, 0 for left to right, and 2 when the paragraph ends before a letter
// decides. From the start of "12 ab" the digits and space are passed over and "a" gives 0.
int firstStrongDirection(std::string_view text, std::int32_t index) {
    std::size_t offset = Utf16::byteOffset(text, index);
    while (offset < text.size()) {
        Utf8::DecodedScalar decoded = Utf8::decode(text, offset);
        offset += decoded.byteLength;
        char32_t c = decoded.scalar;
        if (isParagraphEnd(c))
            return 2;
        // Tested before the alphabetic property, which right-to-left letters have as well.
        if (isRightToLeftScalar(c))
            return 1;
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
            return 0;
    }
    return 2;
}

// Gives the lines in text order. Each pass lays out one window, keeps the lines known to be
// complete, and starts the next window where the last kept line ended.
std::vector<LaidLine> breakLines(const TextRef& text, BreakMode mode, double width) {
    if (!text || text->length() == 0)
        return {};
    const std::int32_t total = text->length();
    if (total <= 4096)
        return typesetWhole(text, mode, width);

    const std::vector<std::int64_t> clusters = GraphemeRanges::clusterBoundaries(text->string());
    const std::vector<std::uint32_t> unitBytes = text->byteOffsets();
    auto unitAt = [&](std::int32_t unit) {
        return Utf8::decode(text->string(), unitBytes[static_cast<std::size_t>(unit)]).scalar;
    };
    std::vector<LaidLine> lines;
    std::int32_t start = 0;
    std::int32_t size = 4096;
    std::int32_t paragraphStart = 0;
    std::int32_t rememberedFor = -1;
    int rememberedDirection = 2;
    while (start < total) {
        std::int32_t end = start + size;
        bool last = end >= total;
        if (last) {
            end = total;
        } else {
            // The window ends at the last cluster boundary not beyond `end`, so no cluster is
            // split. When one cluster fills the whole window, the next boundary is taken instead,
            // so the window is never empty.
            auto it = std::upper_bound(clusters.begin(), clusters.end(), end);
            std::int64_t before = *(it - 1);
            end = static_cast<std::int32_t>(before > start ? before
                                                           : (it == clusters.end() ? total : *it));
            last = end >= total;
        }
        // Lines kept from this window name it as their text, and their locations count from its
        // start.
        auto window = std::make_shared<AttributedText>(text->substring(start, end - start));
        // A window starting inside a paragraph would otherwise take its direction from its own
        // first letters, and the paragraph could change sides midway. A direction already set on
        // the window wins.
        if (paragraphStart < start && !window->paragraphDirectionAt(0)) {
            // The search runs once for each paragraph, however many windows it spans.
            if (rememberedFor != paragraphStart) {
                rememberedFor = paragraphStart;
                rememberedDirection = firstStrongDirection(text->string(), paragraphStart);
            }
            if (rememberedDirection != 2) {
                // The direction is set only up to the first paragraph end; later paragraphs in the
                // window find their own.
                std::int32_t firstEnd = window->length();
                for (std::int32_t u = 0; u < window->length(); ++u)
                    if (isParagraphEnd(unitAt(start + u))) {
                        firstEnd = u + 1;
                        break;
                    }
                window->setParagraphDirection(0, firstEnd,
                                              rememberedDirection == 1
                                                  ? WritingDirection::rightToLeft
                                                  : WritingDirection::leftToRight);
            }
        }
        std::vector<LaidLine> windowLines = typesetWhole(window, mode, width);
        // The window's end, not the width, cut the last line, so it is dropped. If a window of
        // 4096 units ends with a line from 4050, the next window starts at 4050. A window ending
        // on a paragraph end keeps its last line, as it is complete.
        if (!last && !isParagraphEnd(unitAt(end - 1))) {
            while (!windowLines.empty() &&
                   windowLines.back().location + windowLines.back().length >= window->length())
                windowLines.pop_back();
        }
        // One line filled the whole window, so the same start is tried again with twice the size.
        if (windowLines.empty()) {
            size *= 2;
            continue;
        }
        std::int32_t consumed = windowLines.back().location + windowLines.back().length;
        // Looks backwards for the last paragraph end among the consumed units; if there is none,
        // the paragraph goes on and its start stays.
        for (std::int32_t u = consumed - 1; u >= 0; --u)
            if (isParagraphEnd(unitAt(start + u))) {
                paragraphStart = start + u + 1;
                break;
            }
        for (LaidLine& line : windowLines)
            lines.push_back(std::move(line));
        start += consumed;
        size = 4096;
    }
    return lines;
}

} // namespace vellumark
