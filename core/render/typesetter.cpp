// Line breaking and line shaping over Pango. Each thread shapes with font maps of its own, so
// measuring batches and pages run side by side. Lines are broken, and shaped to be written into
// a page, on Pango's FreeType font map, which never reaches cairo, so neither takes a lock; only
// where a line is cut with an ellipsis is asked of Pango's cairo font map, under the font lock.
// Both maps give the same unhinted metrics on every thread, so a line measured on one thread is
// written with the same width on another.
#include "core/render/typesetter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>
#include <unicode/uchar.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/render/color_glyphs.h"
#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"
#include "core/render/page_content.h"

namespace vellumark {

namespace render_detail {

namespace {
// A thread's contexts on one font map, one per base direction. A layout is made on the context of
// its direction instead of setting the direction on a shared context: a context that changes
// makes every layout on it lay itself out anew when next asked, which frees the lines a kept
// layout hands out.
struct ThreadContexts {
    PangoContext* leftToRight = nullptr;
    PangoContext* rightToLeft = nullptr;
};

// The cairo font map, for what is still read through cairo's fonts.
struct ThreadPango {
    PangoFontMap* map = nullptr;
    ThreadContexts contexts;
    ThreadPango() {
        map = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        contexts.leftToRight = makeContext(PANGO_DIRECTION_LTR);
        contexts.rightToLeft = makeContext(PANGO_DIRECTION_RTL);
    }
    PangoContext* makeContext(PangoDirection direction) const {
        PangoContext* context = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
        pango_context_set_base_dir(context, direction);
        return context;
    }
    ~ThreadPango() {
        // Fonts finalized here release their glyphs into cairo's shared cache.
        std::lock_guard textGuard(textLock());
        g_object_unref(contexts.leftToRight);
        g_object_unref(contexts.rightToLeft);
        g_object_unref(map);
    }
    ThreadPango(const ThreadPango&) = delete;
    ThreadPango& operator=(const ThreadPango&) = delete;
};

// Measuring and shaping without cairo: the FreeType font map, unhinted like the cairo map, so a
// font and its cairo twin give the same advances and extents.
struct ThreadMeasuringPango {
    PangoFontMap* map = nullptr;
    ThreadContexts contexts;
    // Fonts of this map that lines let go on another thread use, referenced until the thread ends.
    std::set<PangoFont*> kept;
    ThreadMeasuringPango() {
        map = pango_ft2_font_map_new();
        pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map), 72.0, 72.0);
        pango_fc_font_map_set_default_substitute(
            PANGO_FC_FONT_MAP(map),
            [](FcPattern* pattern, gpointer) {
                FcPatternDel(pattern, FC_HINTING);
                FcPatternAddBool(pattern, FC_HINTING, FcFalse);
                FcPatternDel(pattern, FC_HINT_STYLE);
                FcPatternAddInteger(pattern, FC_HINT_STYLE, FC_HINT_NONE);
            },
            nullptr, nullptr);
        contexts.leftToRight = makeContext(PANGO_DIRECTION_LTR);
        contexts.rightToLeft = makeContext(PANGO_DIRECTION_RTL);
    }
    PangoContext* makeContext(PangoDirection direction) const {
        PangoContext* context = pango_font_map_create_context(map);
        pango_context_set_round_glyph_positions(context, FALSE);
        pango_context_set_base_dir(context, direction);
        return context;
    }
    ~ThreadMeasuringPango() {
        for (PangoFont* font : kept)
            g_object_unref(font);
        g_object_unref(contexts.leftToRight);
        g_object_unref(contexts.rightToLeft);
        g_object_unref(map);
    }
    ThreadMeasuringPango(const ThreadMeasuringPango&) = delete;
    ThreadMeasuringPango& operator=(const ThreadMeasuringPango&) = delete;
};

ThreadPango& cairoPango() {
    thread_local ThreadPango pango;
    return pango;
}

const ThreadContexts& cairoContexts() {
    return cairoPango().contexts;
}

// This thread's measuring fonts, and those it gave up (see settledLayout), held with their
// fonts until the thread ends as lines laid out on them may still be drawn.
struct MeasuringFonts {
    std::unique_ptr<ThreadMeasuringPango> current = std::make_unique<ThreadMeasuringPango>();
    std::vector<std::unique_ptr<ThreadMeasuringPango>> retired;
};

MeasuringFonts& measuringFonts() {
    thread_local MeasuringFonts fonts;
    return fonts;
}

ThreadMeasuringPango& measuringPango() {
    return *measuringFonts().current;
}

const ThreadContexts& measuringContexts() {
    return measuringPango().contexts;
}

// The context of the same font map as `context` whose base direction is right to left.
PangoContext* rightToLeftTwin(PangoContext* context) {
    if (context == cairoContexts().leftToRight)
        return cairoContexts().rightToLeft;
    if (context == measuringContexts().leftToRight)
        return measuringContexts().rightToLeft;
    return context;
}
} // namespace

PangoContext* threadContext() {
    return cairoContexts().leftToRight;
}

namespace {
// A pattern's transform, the identity when it has none.
FcMatrix matrixOf(FcPattern* pattern) {
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix)
        return *matrix;
    FcMatrix identity;
    FcMatrixInit(&identity);
    return identity;
}

bool sameFace(PangoFont* a, PangoFont* b) {
    FcPattern* first = pango_fc_font_get_pattern(PANGO_FC_FONT(a));
    FcPattern* second = pango_fc_font_get_pattern(PANGO_FC_FONT(b));
    if (!first || !second)
        return false;
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_PIXEL_SIZE, FC_FONT_VARIATIONS, nullptr);
    bool same = FcPatternEqualSubset(first, second, objects);
    FcObjectSetDestroy(objects);
    auto emboldened = [](FcPattern* pattern) {
        FcBool value = FcFalse;
        FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &value);
        return value != FcFalse;
    };
    FcMatrix firstMatrix = matrixOf(first);
    FcMatrix secondMatrix = matrixOf(second);
    return same && emboldened(first) == emboldened(second) && FcMatrixEqual(&firstMatrix, &secondMatrix);
}

// The cairo twins this thread found, each holding both fonts so no address is reused meanwhile.
struct TwinCache {
    std::map<PangoFont*, PangoFont*> twins;
    ~TwinCache() {
        std::lock_guard textGuard(textLock());
        for (auto [font, twin] : twins) {
            if (twin)
                g_object_unref(twin);
            g_object_unref(font);
        }
    }
};

PangoFont* loadTwin(PangoContext* context, PangoFont* font) {
    // A bitmap font scaled to the text is described at its strike's size; it is asked for at the
    // size the text wanted, which the same font configuration scales the same way.
    PangoFontDescription* description = pango_font_describe_with_absolute_size(font);
    const FcMatrix matrix = matrixOf(pango_fc_font_get_pattern(PANGO_FC_FONT(font)));
    if (matrix.xx != 1 && matrix.xx == matrix.yy && matrix.xy == 0 && matrix.yx == 0)
        pango_font_description_set_absolute_size(
            description, pango_font_description_get_size(description) * matrix.xx);
    PangoFont* twin = pango_font_map_load_font(pango_context_get_font_map(context), context, description);
    pango_font_description_free(description);
    if (twin && (!PANGO_IS_FC_FONT(twin) || !sameFace(font, twin))) {
        g_object_unref(twin);
        twin = nullptr;
    }
    return twin;
}
} // namespace

PangoFont* cairoTwin(PangoFont* font) {
    if (!PANGO_IS_FC_FONT(font))
        return nullptr;
    PangoContext* context = threadContext();
    thread_local TwinCache cache;
    if (auto found = cache.twins.find(font); found != cache.twins.end())
        return found->second;
    PangoFont* twin = loadTwin(context, font);
    cache.twins.emplace(PANGO_FONT(g_object_ref(font)), twin);
    return twin;
}

namespace {
// The fonts this thread holds for one of its own maps; none for another map.
std::set<PangoFont*>* keptFontsOf(PangoFontMap* map) {
    MeasuringFonts& fonts = measuringFonts();
    if (map == fonts.current->map)
        return &fonts.current->kept;
    for (auto& retired : fonts.retired)
        if (map == retired->map)
            return &retired->kept;
    return nullptr;
}
} // namespace

void keepFont(PangoFont* font) {
    std::set<PangoFont*>* kept = keptFontsOf(pango_font_get_font_map(font));
    if (!kept || !kept->insert(font).second)
        g_object_unref(font);
}

void keepFonts(PangoLayout* layout) {
    PangoFontMap* map = pango_context_get_font_map(pango_layout_get_context(layout));
    std::set<PangoFont*>* kept = keptFontsOf(map);
    if (!kept)
        return;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
        for (GSList* item = static_cast<PangoLayoutLine*>(l->data)->runs; item; item = item->next) {
            PangoFont* font = static_cast<PangoGlyphItem*>(item->data)->item->analysis.font;
            if (font && pango_font_get_font_map(font) == map && kept->insert(font).second)
                g_object_ref(font);
        }
}

PangoContext* measuringContext() {
    return measuringContexts().leftToRight;
}

ShapedText shapeText(const AttributedText& text) {
    ShapedText out;
    const std::string& source = text.string();
    out.bytes.reserve(source.size() + 8);
    out.unitToByte.reserve(static_cast<std::size_t>(text.length()) + 1);
    out.byteToUnit.reserve(source.size() + 9);

    // Direction runs become isolates Pango understands; closers come before openers at one unit.
    struct Mark {
        std::int32_t unit;
        int order; // 0 closer, 1 opener
        const char* bytes;
    };
    std::vector<Mark> marks;
    for (const auto& run : text.directions()) {
        if (run.length <= 0)
            continue;
        marks.push_back({run.location, 1,
                         run.direction == WritingDirection::rightToLeft ? "\u2067" : "\u2066"});
        marks.push_back({run.location + run.length, 0, "\u2069"});
    }
    // A paragraph direction that covers only the first paragraph is kept with a direction mark.
    const auto& paragraphs = text.paragraphs();
    bool whole = !paragraphs.empty() && paragraphs.back().location == 0 &&
                 paragraphs.back().length >= text.length();
    if (!whole && !paragraphs.empty()) {
        if (auto first = text.paragraphDirectionAt(0))
            marks.push_back({0, -1, *first == WritingDirection::rightToLeft ? "\u200F" : "\u200E"});
    }
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
        return a.unit != b.unit ? a.unit < b.unit : a.order < b.order;
    });

    std::size_t nextMark = 0;
    std::int32_t unit = 0;
    auto emitMarks = [&] {
        while (nextMark < marks.size() && marks[nextMark].unit <= unit) {
            std::string_view mark = marks[nextMark].bytes;
            for (std::size_t i = 0; i < mark.size(); ++i)
                out.byteToUnit.push_back(unit);
            out.bytes += mark;
            ++nextMark;
        }
    };
    utf8::forEachScalar(source, [&](char32_t scalar, std::size_t offset, std::size_t size) {
        emitMarks();
        auto at = static_cast<std::int32_t>(out.bytes.size());
        out.unitToByte.push_back(at);
        if (scalar >= 0x10000)
            out.unitToByte.push_back(at);
        for (std::size_t i = 0; i < size; ++i)
            out.byteToUnit.push_back(unit);
        out.bytes.append(source, offset, size);
        unit += static_cast<std::int32_t>(utf16::width(scalar));
    });
    emitMarks();
    out.unitToByte.push_back(static_cast<std::int32_t>(out.bytes.size()));
    out.byteToUnit.push_back(unit);
    return out;
}

namespace {
PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.families.c_str());
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    return description;
}

guint16 channel(double value) {
    return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}
} // namespace

namespace {
// The fonts whose character no font has shows in the layout as a box of no width.
std::vector<PangoFontDescription*> spoiledFonts(PangoLayout* layout) {
    std::vector<PangoFontDescription*> spoiled;
    if (pango_layout_get_unknown_glyphs_count(layout) == 0)
        return spoiled;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
        for (GSList* item = static_cast<PangoLayoutLine*>(l->data)->runs; item; item = item->next) {
            auto* run = static_cast<PangoGlyphItem*>(item->data);
            for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
                const PangoGlyphInfo& glyph = run->glyphs->glyphs[g];
                if ((glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) && glyph.geometry.width == 0 && run->item->analysis.font) {
                    spoiled.push_back(pango_font_describe_with_absolute_size(run->item->analysis.font));
                    break;
                }
            }
        }
    return spoiled;
}

// Gives up this thread's measuring fonts for a new map whose fonts of the descriptions have their
// metrics worked out one thread at a time, again until no other thread's work got in the way.
void renewMeasuringFonts(const std::vector<PangoFontDescription*>& descriptions) {
    static std::mutex renewing;
    std::lock_guard guard(renewing);
    MeasuringFonts& fonts = measuringFonts();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fonts.retired.push_back(std::move(fonts.current));
        fonts.current = std::make_unique<ThreadMeasuringPango>();
        PangoContext* context = fonts.current->contexts.leftToRight;
        bool whole = true;
        for (PangoFontDescription* description : descriptions) {
            PangoFont* font = pango_font_map_load_font(fonts.current->map, context, description);
            if (!font)
                continue;
            PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
            whole = whole && pango_font_metrics_get_approximate_char_width(metrics) > 0;
            pango_font_metrics_unref(metrics);
            keepFont(font);
        }
        if (whole)
            return;
        std::this_thread::yield();
    }
}
} // namespace

PangoLayout* settledLayout(const AttributedText& text, const ShapedText& shaped,
                           const std::function<void(PangoLayout*)>& configure) {
    for (int attempt = 0;; ++attempt) {
        PangoLayout* layout = makeLayout(measuringContext(), text, shaped);
        configure(layout);
        std::vector<PangoFontDescription*> spoiled = spoiledFonts(layout);
        if (spoiled.empty() || attempt == 3)
            return layout;
        g_object_unref(layout);
        renewMeasuringFonts(spoiled);
        for (PangoFontDescription* description : spoiled)
            pango_font_description_free(description);
    }
}

PangoLayout* makeLayout(PangoContext* context, const AttributedText& text, const ShapedText& shaped) {
    const auto& paragraphs = text.paragraphs();
    bool whole = !paragraphs.empty() && paragraphs.back().location == 0 &&
                 paragraphs.back().length >= text.length();
    if (whole && paragraphs.back().direction == WritingDirection::rightToLeft)
        context = rightToLeftTwin(context);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_auto_dir(layout, whole ? FALSE : TRUE);
    pango_layout_set_text(layout, shaped.bytes.data(), static_cast<int>(shaped.bytes.size()));

    PangoAttrList* attributes = pango_attr_list_new();
    if (!text.styles().empty()) {
        // The style of the first run also covers any controls before it.
        PangoFontDescription* base = describe(text.styles().front().font);
        pango_layout_set_font_description(layout, base);
        pango_font_description_free(base);
    }
    for (const auto& run : text.styles()) {
        auto start = static_cast<guint>(shaped.unitToByte[static_cast<std::size_t>(run.location)]);
        auto end = static_cast<guint>(shaped.unitToByte[static_cast<std::size_t>(run.location + run.length)]);
        PangoFontDescription* description = describe(run.font);
        PangoAttribute* font = pango_attr_font_desc_new(description);
        pango_font_description_free(description);
        font->start_index = start;
        font->end_index = end;
        pango_attr_list_insert(attributes, font);
        PangoAttribute* color = pango_attr_foreground_new(channel(run.color.red), channel(run.color.green),
                                                          channel(run.color.blue));
        color->start_index = start;
        color->end_index = end;
        pango_attr_list_insert(attributes, color);
        if (run.color.alpha < 1) {
            PangoAttribute* alpha = pango_attr_foreground_alpha_new(channel(run.color.alpha));
            alpha->start_index = start;
            alpha->end_index = end;
            pango_attr_list_insert(attributes, alpha);
        }
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

} // namespace render_detail

using render_detail::LayoutUnref;
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

namespace {

bool isParagraphEnd(char32_t c) {
    return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2029;
}

bool isLineSeparatorScalar(char32_t c) {
    return isParagraphEnd(c) || c == 0x2028 || c == 0x0B || c == 0x0C;
}

struct LineMetrics {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

LineMetrics measure(PangoLayoutLine* line, const render_detail::ShapedText& shaped, const std::string& source,
                    const std::vector<std::uint32_t>& unitBytes, std::int32_t from, std::int32_t to) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    LineMetrics metrics;
    metrics.ascent = -static_cast<double>(logical.y) / PANGO_SCALE;
    metrics.descent = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    double width = static_cast<double>(logical.width) / PANGO_SCALE;

    // Trailing white space of the line, found in the text, measured in the layout.
    std::int32_t trailing = to;
    while (trailing > from) {
        std::size_t byte = unitBytes[static_cast<std::size_t>(trailing - 1)];
        char32_t scalar = utf8::decode(source, byte).scalar;
        if (!(u_isWhitespace(static_cast<UChar32>(scalar)) || isLineSeparatorScalar(scalar)))
            break;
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
        pango_layout_line_get_x_ranges(line, trailingStart, trailingEnd, &ranges, &count);
        for (int i = 0; i < count; ++i)
            width -= static_cast<double>(ranges[2 * i + 1] - ranges[2 * i]) / PANGO_SCALE;
        g_free(ranges);
    }
    metrics.width = std::max(0.0, width);
    return metrics;
}

void breakAt(PangoLayout* layout, BreakMode mode, double width) {
    pango_layout_set_width(layout, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, mode == BreakMode::word ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_CHAR);
}

// The lines short texts broke into, by text, mode and width: a conversation
// repeats its short messages ("ok", "Thanks!", a sticker's caption), and breaking one again costs
// as much as the first time. Shared by every thread; bounded in entries and in each text's size.
class BreakCache {
public:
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
        if (entries_.size() >= maxEntries)
            entries_.clear();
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
        std::size_t operator()(const Key& key) const {
            std::size_t hash = std::hash<std::string>()(key.text.string());
            auto mix = [&](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
            mix(std::hash<double>()(key.width));
            mix(static_cast<std::size_t>(key.mode));
            mix(key.text.styles().size());
            for (const auto& run : key.text.styles())
                mix(static_cast<std::size_t>(run.location) ^ (std::hash<double>()(run.font.size) << 1) ^
                    (run.font.bold ? 2u : 0u) ^ (run.font.italic ? 4u : 0u));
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
                lines.push_back(LaidLine{text, line.location, line.length, line.width, line.ascent, line.descent, 0});
            return lines;
        }
    }
    render_detail::ShapedText shaped = render_detail::shapeText(*text);
    LayoutPtr layout(render_detail::settledLayout(*text, shaped, [&](PangoLayout* made) { breakAt(made, mode, width); }));
    const std::vector<std::uint32_t> unitBytes = text->byteOffsets();

    std::vector<std::pair<PangoLayoutLine*, std::int32_t>> starts;
    for (GSList* item = pango_layout_get_lines_readonly(layout.get()); item; item = item->next) {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        std::int32_t start = shaped.byteToUnit[static_cast<std::size_t>(line->start_index)];
        starts.emplace_back(line, start);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto [line, from] = starts[i];
        // A line runs to the next line's start, so the paragraph end belongs to the line it ends.
        std::int32_t to = i + 1 < starts.size() ? starts[i + 1].second : text->length();
        if (to <= from)
            continue;
        LineMetrics metrics = measure(line, shaped, text->string(), unitBytes, from, to);
        lines.push_back(LaidLine{text, from, to - from, metrics.width, metrics.ascent, metrics.descent, 0});
    }
    if (cacheable) {
        std::vector<BreakCache::Line> known;
        known.reserve(lines.size());
        for (const LaidLine& line : lines)
            known.push_back(BreakCache::Line{line.location, line.length, line.width, line.ascent, line.descent});
        BreakCache::shared().add(*text, mode, width, std::move(known));
    }
    return lines;
}

} // namespace

std::vector<LaidLine> typesetLines(const TextRef& text, BreakMode mode, double width) {
    return typesetWhole(text, mode, width);
}

int firstStrongDirection(std::string_view text, std::int32_t index) {
    std::size_t offset = utf16::byteOffset(text, index);
    while (offset < text.size()) {
        utf8::DecodedScalar decoded = utf8::decode(text, offset);
        offset += decoded.byteLength;
        char32_t c = decoded.scalar;
        if (isParagraphEnd(c))
            return 2;
        if (isRightToLeftScalar(c))
            return 1;
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
            return 0;
    }
    return 2;
}

std::vector<LaidLine> breakLines(const TextRef& text, BreakMode mode, double width) {
    if (!text || text->length() == 0)
        return {};
    const std::int32_t total = text->length();
    if (total <= 4096)
        return typesetWhole(text, mode, width);

    const std::vector<std::int64_t> clusters = GraphemeRanges::clusterBoundaries(text->string());
    const std::vector<std::uint32_t> unitBytes = text->byteOffsets();
    auto unitAt = [&](std::int32_t unit) {
        return utf8::decode(text->string(), unitBytes[static_cast<std::size_t>(unit)]).scalar;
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
            auto it = std::upper_bound(clusters.begin(), clusters.end(), end);
            std::int64_t before = *(it - 1);
            end = static_cast<std::int32_t>(before > start ? before : (it == clusters.end() ? total : *it));
            last = end >= total;
        }
        auto window = std::make_shared<AttributedText>(text->substring(start, end - start));
        if (paragraphStart < start && !window->paragraphDirectionAt(0)) {
            if (rememberedFor != paragraphStart) {
                rememberedFor = paragraphStart;
                rememberedDirection = firstStrongDirection(text->string(), paragraphStart);
            }
            if (rememberedDirection != 2) {
                std::int32_t firstEnd = window->length();
                for (std::int32_t u = 0; u < window->length(); ++u)
                    if (isParagraphEnd(unitAt(start + u))) {
                        firstEnd = u + 1;
                        break;
                    }
                window->setParagraphDirection(0, firstEnd,
                                              rememberedDirection == 1 ? WritingDirection::rightToLeft
                                                                       : WritingDirection::leftToRight);
            }
        }
        std::vector<LaidLine> windowLines = typesetWhole(window, mode, width);
        if (!last && !isParagraphEnd(unitAt(end - 1))) {
            while (!windowLines.empty() &&
                   windowLines.back().location + windowLines.back().length >= window->length())
                windowLines.pop_back();
        }
        if (windowLines.empty()) {
            size *= 2;
            continue;
        }
        std::int32_t consumed = windowLines.back().location + windowLines.back().length;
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

// A line shaped on its own, which one or more lines are written from.
struct DrawableLine::Source {
    LayoutPtr layout;
    AttributedText styled;
    render_detail::ShapedText shaped;
    // The colour glyphs taken out of the line when it is first written, for every line written
    // from it (a second take would find them gone).
    std::optional<std::vector<color_glyphs::Placed>> colorGlyphs;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (colorGlyphs)
            color_glyphs::release(*colorGlyphs);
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
        if (!isLineSeparatorScalar(utf8::decode(s, start).scalar))
            break;
        end = start;
    }
    if (end == s.size())
        return piece;
    return piece.substring(0, static_cast<std::int32_t>(utf16::offsetOfByte(s, end)));
}

std::int32_t paragraphStartBefore(const AttributedText& text, std::int32_t location) {
    const std::string& s = text.string();
    std::size_t byte = utf16::byteOffset(s, location);
    while (byte > 0) {
        char c = s[byte - 1];
        if (c == '\n' || c == '\r')
            break;
        --byte;
    }
    return static_cast<std::int32_t>(utf16::offsetOfByte(s, byte));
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
    source->shaped = render_detail::shapeText(source->styled);
    source->layout.reset(render_detail::settledLayout(source->styled, source->shaped, [](PangoLayout* made) {
        pango_layout_set_single_paragraph_mode(made, TRUE);
    }));
    render_detail::keepFonts(source->layout.get());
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
        const render_detail::ShapedText& shaped = source->shaped;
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
            const int start = std::max(shaped.unitToByte[static_cast<std::size_t>(from)], lineStart);
            const int end = std::min(shaped.unitToByte[static_cast<std::size_t>(to)], lineEnd);
            if (start >= end)
                continue;
            int* ranges = nullptr;
            int count = 0;
            pango_layout_line_get_x_ranges(line, start, end, &ranges, &count);
            for (int i = 0; i < count; ++i)
                pieces.push_back(Extent{static_cast<double>(ranges[2 * i]) / PANGO_SCALE,
                                        static_cast<double>(ranges[2 * i + 1]) / PANGO_SCALE, ascent,
                                        descent});
            g_free(ranges);
            addInk(start, end, pieces);
        }
        std::sort(pieces.begin(), pieces.end(), [](const Extent& a, const Extent& b) { return a.x0 < b.x0; });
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
        std::string_view piece = utf16::substring(text.string(), Utf16Range{from, to});
        utf8::forEachScalar(piece, [&](char32_t c, std::size_t, std::size_t) {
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
                pieces.push_back(Extent{static_cast<double>(glyphX + ink.x) / PANGO_SCALE,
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

double DrawableLine::width() const { return impl_->width; }
double DrawableLine::ascent() const { return impl_->ascent; }
double DrawableLine::descent() const { return impl_->descent; }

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
        colorGlyphs = color_glyphs::take(line.line, content.inks());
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
            return std::hash<std::string>()(text.string()) ^ (text.styles().size() << 1) ^ (text.paragraphs().size() << 7);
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

DrawableLine LineCache::line(const AttributedText& text, std::int32_t location, std::int32_t length) {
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
    if (kept.fromCache || !kept.line || !kept.source || kept.source->styled.string().size() > Impl::maxBytes ||
        kept.source->styled.hasRedaction())
        return;
    if (impl_->current.contains(kept.source->styled) || impl_->previous.contains(kept.source->styled))
        return;
    impl_->add(kept.source->styled, Impl::Entry{kept.source, kept.line, kept.width, kept.ascent, kept.descent});
}

namespace {
// The units Pango's end ellipsis left of the text at the width; none when it left all of it.
std::optional<std::int32_t> keptByEllipsis(const AttributedText& text, double width) {
    std::lock_guard textGuard(render_detail::textLock());
    render_detail::ShapedText shaped = render_detail::shapeText(text);
    LayoutPtr layout(render_detail::makeLayout(render_detail::threadContext(), text, shaped));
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
        AttributedText ellipsis("\u2026", style ? style->font : Font{}, style ? style->color : Palette::text);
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
