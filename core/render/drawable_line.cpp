// Lines ready to write into a page: each shaped alone on the thread that writes it, a thread's
// cache of the lines it writes again, and a line cut with an ellipsis to fit a width.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

#include <unicode/uchar.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/render/color_glyphs.h"
#include "core/render/detail/line_ends.h"
#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"
#include "core/render/page_content.h"
#include "core/render/typesetter.h"

namespace vellumark {

using RenderDetail::isLineSeparatorScalar;
using RenderDetail::LayoutUnref;
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

// A line shaped on its own, which one or more lines are written from.
struct DrawableLine::Source {
    LayoutPtr layout;
    AttributedText styled;
    RenderDetail::ShapedText shaped;
    // The colour glyphs taken out of the line when it is first written, for every line written
    // from it (a second take would find them gone).
    std::optional<std::vector<ColorGlyphs::Placed>> colorGlyphs;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (colorGlyphs)
            ColorGlyphs::release(*colorGlyphs);
    }
    // Every font the runs hold is also held by the thread that laid them out (its kept fonts)
    // until that thread ends, so letting a source go on any thread never finalizes a font: it
    // needs no lock.
};

namespace {
// The line's text without the paragraph ends it carries.
AttributedText lineText(const AttributedText& text, std::int32_t location, std::int32_t length) {
    AttributedText piece = text.substring(location, length);
    const std::string& s = piece.string();
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        if (!isLineSeparatorScalar(Utf8::decode(s, start).scalar))
            break;
        end = start;
    }
    if (end == s.size())
        return piece;
    return piece.substring(0, static_cast<std::int32_t>(Utf16::offsetOfByte(s, end)));
}

std::int32_t paragraphStartBefore(const AttributedText& text, std::int32_t location) {
    const std::string& s = text.string();
    std::size_t byte = Utf16::byteOffset(s, location);
    while (byte > 0) {
        char c = s[byte - 1];
        if (c == '\n' || c == '\r')
            break;
        --byte;
    }
    return static_cast<std::int32_t>(Utf16::offsetOfByte(s, byte));
}

using SourcePtr = std::shared_ptr<DrawableLine::Source>;

// The units [location, location + length) of the text as a text of their own, in the base
// direction of the paragraph they came from.
AttributedText aloneText(const AttributedText& text, std::int32_t location, std::int32_t length) {
    AttributedText piece = lineText(text, location, length);
    std::optional<WritingDirection> direction = text.paragraphDirectionAt(location);
    if (!direction) {
        int strong = firstStrongDirection(text.string(), paragraphStartBefore(text, location));
        if (strong != 2)
            direction = strong == 1 ? WritingDirection::rightToLeft : WritingDirection::leftToRight;
    }
    if (!direction)
        return piece;
    AttributedText styled;
    styled.append(piece);
    styled.setParagraphDirection(*direction);
    return styled;
}

// A line's text (see aloneText) shaped as a line of its own.
SourcePtr shapedLine(AttributedText styled) {
    auto source = std::make_shared<DrawableLine::Source>();
    source->styled = std::move(styled);
    source->shaped = RenderDetail::shapeText(source->styled);
    source->layout.reset(
        RenderDetail::settledLayout(source->styled, source->shaped, [](PangoLayout* made) {
            pango_layout_set_single_paragraph_mode(made, TRUE);
        }));
    RenderDetail::keepFonts(source->layout.get());
    return source;
}

// The units [location, location + length) of the text as a line of its own.
SourcePtr shapedAlone(const AttributedText& text, std::int32_t location, std::int32_t length) {
    return shapedLine(aloneText(text, location, length));
}
} // namespace

struct DrawableLine::Impl {
    SourcePtr source;
    PangoLayoutLine* line = nullptr;
    std::vector<Extent> redacted;
    double width = 0;
    double ascent = 0;
    double descent = 0;
    bool redactionsFound = false;
    // Written from a source a line cache kept.
    bool fromCache = false;

    void measure() {
        PangoRectangle logical{};
        if (line)
            pango_layout_line_get_extents(line, nullptr, &logical);
        width = static_cast<double>(logical.width) / PANGO_SCALE;
        ascent = -static_cast<double>(logical.y) / PANGO_SCALE;
        descent = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    }

    // One box per visually separate piece of redacted text: the pieces of one run (bidi can
    // split "[Redacted]" from its spaces) and neighbouring runs are joined where they touch, so no
    // seam shows between two boxes, and each box also takes in its glyphs' ink.
    void findRedactions() {
        redactionsFound = true;
        if (!line)
            return;
        const AttributedText& text = source->styled;
        const RenderDetail::ShapedText& shaped = source->shaped;
        const int lineStart = line->start_index;
        const int lineEnd = line->start_index + line->length;
        const std::int32_t lineFrom = shaped.byteToUnit[static_cast<std::size_t>(lineStart)];
        const std::int32_t lineTo = shaped.byteToUnit[static_cast<std::size_t>(lineEnd)];
        std::vector<Extent> pieces;
        for (const auto& run : text.styles()) {
            if (!run.redacted || run.length <= 0)
                continue;
            const std::int32_t from = std::max(run.location, lineFrom);
            const std::int32_t to = std::min(run.location + run.length, lineTo);
            // The spaces around "[Redacted]" alone, left on this line by a break, cover nothing:
            // a box there would be a sliver at the line's end.
            if (from >= to || onlyWhiteSpace(text, from, to))
                continue;
            const int start =
                std::max(shaped.unitToByte[static_cast<std::size_t>(from)], lineStart);
            const int end = std::min(shaped.unitToByte[static_cast<std::size_t>(to)], lineEnd);
            if (start >= end)
                continue;
            int* ranges = nullptr;
            int count = 0;
            pango_layout_line_get_x_ranges(line, start, end, &ranges, &count);
            for (int i = 0; i < count; ++i)
                pieces.push_back(Extent{static_cast<double>(ranges[2 * i]) / PANGO_SCALE,
                                        static_cast<double>(ranges[2 * i + 1]) / PANGO_SCALE,
                                        ascent, descent});
            g_free(ranges);
            addInk(start, end, pieces);
        }
        std::sort(pieces.begin(), pieces.end(),
                  [](const Extent& a, const Extent& b) { return a.x0 < b.x0; });
        for (const Extent& piece : pieces) {
            if (!redacted.empty() && piece.x0 <= redacted.back().x1 + 0.5) {
                Extent& joined = redacted.back();
                joined.x1 = std::max(joined.x1, piece.x1);
                joined.above = std::max(joined.above, piece.above);
                joined.below = std::max(joined.below, piece.below);
                continue;
            }
            redacted.push_back(piece);
        }
    }

    static bool onlyWhiteSpace(const AttributedText& text, std::int32_t from, std::int32_t to) {
        bool blank = true;
        std::string_view piece = Utf16::substring(text.string(), Utf16Range{from, to});
        Utf8::forEachScalar(piece, [&](char32_t c, std::size_t, std::size_t) {
            blank = blank && (u_isWhitespace(static_cast<UChar32>(c)) || isLineSeparatorScalar(c));
        });
        return blank;
    }

    // The ink of the glyphs of the bytes [start, end), placed as Pango draws the line's runs.
    void addInk(int start, int end, std::vector<Extent>& pieces) const {
        int x = 0;
        for (GSList* item = line->runs; item; item = item->next) {
            auto* run = static_cast<PangoGlyphItem*>(item->data);
            PangoRectangle logical{};
            pango_glyph_string_extents(run->glyphs, run->item->analysis.font, nullptr, &logical);
            int at = x;
            for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
                const PangoGlyphInfo& info = run->glyphs->glyphs[g];
                const int glyphX = at + info.geometry.x_offset;
                at += info.geometry.width;
                const int byte = run->item->offset + run->glyphs->log_clusters[g];
                if (byte < start || byte >= end || info.glyph == PANGO_GLYPH_EMPTY)
                    continue;
                PangoRectangle ink{};
                pango_font_get_glyph_extents(run->item->analysis.font, info.glyph, &ink, nullptr);
                if (ink.width <= 0 || ink.height <= 0)
                    continue;
                const int top = info.geometry.y_offset + ink.y;
                pieces.push_back(
                    Extent{static_cast<double>(glyphX + ink.x) / PANGO_SCALE,
                           static_cast<double>(glyphX + ink.x + ink.width) / PANGO_SCALE,
                           -static_cast<double>(top) / PANGO_SCALE,
                           static_cast<double>(top + ink.height) / PANGO_SCALE});
            }
            x += logical.width;
        }
    }
};

DrawableLine::DrawableLine() : impl_(std::make_unique<Impl>()) {}

DrawableLine::DrawableLine(const AttributedText& text, std::int32_t location, std::int32_t length)
    : impl_(std::make_unique<Impl>()) {
    impl_->source = shapedAlone(text, location, length);
    impl_->line = pango_layout_get_line_readonly(impl_->source->layout.get(), 0);
    impl_->measure();
}

// A line's fonts outlive it (see Source) and its colour glyphs are pictures, not glyphs of
// cairo's cache: it is let go on any thread without the lock.
DrawableLine::~DrawableLine() = default;
DrawableLine::DrawableLine(DrawableLine&&) noexcept = default;
DrawableLine& DrawableLine::operator=(DrawableLine&&) noexcept = default;

double DrawableLine::width() const {
    return impl_->width;
}
double DrawableLine::ascent() const {
    return impl_->ascent;
}
double DrawableLine::descent() const {
    return impl_->descent;
}

std::vector<DrawableLine::Extent> DrawableLine::redactedExtents() const {
    if (!impl_->redactionsFound)
        impl_->findRedactions();
    return impl_->redacted;
}

void DrawableLine::write(PageContent& content, double x, double baseline) const {
    Impl& line = *impl_;
    if (!line.line || !line.source) {
        content.line(nullptr, x, baseline, nullptr);
        return;
    }
    auto& colorGlyphs = line.source->colorGlyphs;
    if (!colorGlyphs)
        colorGlyphs = ColorGlyphs::take(line.line, content.inks());
    content.line(line.line, x, baseline, &*colorGlyphs);
}

// Two generations of lines: a line found in the older one moves to the newer, and the older is
// let go when the newer is full, so lines written again and again stay while lines written once
// (a message's own header) pass through.
struct LineCache::Impl {
    struct Entry {
        SourcePtr source;
        PangoLayoutLine* line = nullptr;
        double width = 0;
        double ascent = 0;
        double descent = 0;
    };
    struct Hash {
        std::size_t operator()(const AttributedText& text) const {
            return std::hash<std::string>()(text.string()) ^ (text.styles().size() << 1) ^
                   (text.paragraphs().size() << 7);
        }
    };
    using Generation = std::unordered_map<AttributedText, Entry, Hash>;
    static constexpr std::size_t generationSize = 256;
    // Texts above this size are rarely the same twice and hold much.
    static constexpr std::size_t maxBytes = 256;

    Generation current;
    Generation previous;

    const Entry* find(const AttributedText& text) {
        if (auto found = current.find(text); found != current.end())
            return &found->second;
        auto old = previous.find(text);
        if (old == previous.end())
            return nullptr;
        auto node = previous.extract(old);
        return &add(std::move(node.key()), std::move(node.mapped()));
    }

    const Entry& add(AttributedText text, Entry entry) {
        if (current.size() >= generationSize) {
            previous = std::move(current);
            current = Generation();
        }
        return current.try_emplace(std::move(text), std::move(entry)).first->second;
    }
};

LineCache::LineCache() : impl_(std::make_unique<Impl>()) {}
LineCache::~LineCache() = default;

DrawableLine LineCache::line(const AttributedText& text, std::int32_t location,
                             std::int32_t length) {
    AttributedText styled = aloneText(text, location, length);
    DrawableLine out;
    if (const Impl::Entry* entry = impl_->find(styled)) {
        out.impl_->source = entry->source;
        out.impl_->line = entry->line;
        out.impl_->width = entry->width;
        out.impl_->ascent = entry->ascent;
        out.impl_->descent = entry->descent;
        out.impl_->fromCache = true;
        return out;
    }
    out.impl_->source = shapedLine(std::move(styled));
    out.impl_->line = pango_layout_get_line_readonly(out.impl_->source->layout.get(), 0);
    out.impl_->measure();
    return out;
}

void LineCache::keepWritten(const DrawableLine& line) {
    const DrawableLine::Impl& kept = *line.impl_;
    // A redacted line's boxes take in its glyphs' ink, which taking its colour glyphs out changes.
    if (kept.fromCache || !kept.line || !kept.source ||
        kept.source->styled.string().size() > Impl::maxBytes || kept.source->styled.hasRedaction())
        return;
    if (impl_->current.contains(kept.source->styled) ||
        impl_->previous.contains(kept.source->styled))
        return;
    impl_->add(kept.source->styled,
               Impl::Entry{kept.source, kept.line, kept.width, kept.ascent, kept.descent});
}

namespace {
// The units Pango's end ellipsis left of the text at the width; none when it left all of it.
std::optional<std::int32_t> keptByEllipsis(const AttributedText& text, double width) {
    std::lock_guard textGuard(RenderDetail::textLock());
    RenderDetail::ShapedText shaped = RenderDetail::shapeText(text);
    LayoutPtr layout(RenderDetail::makeLayout(RenderDetail::threadContext(), text, shaped));
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_width(layout.get(), static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    if (!line)
        return std::nullopt;
    for (GSList* run = line->runs; run; run = run->next) {
        const PangoItem* item = static_cast<PangoGlyphItem*>(run->data)->item;
        if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)
            return shaped.byteToUnit[static_cast<std::size_t>(item->offset)];
    }
    return std::nullopt;
}
} // namespace

DrawableLine truncatedLine(const AttributedText& text, double width) {
    DrawableLine whole(text, 0, text.length());
    if (whole.width() <= width)
        return whole;
    // Pango finds where to cut, but its ellipsis glyph would carry every character it replaces
    // into the PDF's text layer, so search and copy would find words nobody can see. The line is
    // drawn from the kept text and an ellipsis of its own instead.
    auto kept = keptByEllipsis(text, width);
    if (!kept || *kept <= 0)
        return whole;
    const std::vector<std::int64_t> clusters = GraphemeRanges::clusterBoundaries(text.string());
    auto cluster = std::upper_bound(clusters.begin(), clusters.end(), *kept);
    while (cluster != clusters.begin()) {
        auto end = static_cast<std::int32_t>(*(cluster - 1));
        --cluster;
        if (end <= 0)
            break;
        AttributedText cut = text.substring(0, end);
        // The ellipsis takes the style of the first character it stands for.
        const AttributedText::StyleRun* style = nullptr;
        for (const auto& run : text.styles())
            if (run.location <= end && end < run.location + run.length)
                style = &run;
        if (!style && !text.styles().empty())
            style = &text.styles().back();
        AttributedText ellipsis("\u2026", style ? style->font : Font{},
                                style ? style->color : Palette::text);
        cut.append(ellipsis);
        for (const auto& paragraph : text.paragraphs())
            if (paragraph.location == 0 && paragraph.length >= text.length())
                cut.setParagraphDirection(paragraph.direction);
        DrawableLine line(cut, 0, cut.length());
        // Shaping the cut text alone can differ a little at the cut; a cluster less then fits.
        if (line.width() <= width + 0.01)
            return line;
    }
    return whole;
}

} // namespace vellumark
