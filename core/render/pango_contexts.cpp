// This thread's Pango font maps and contexts, and the layouts made on them. Each thread shapes
// with font maps of its own, so measuring batches and pages run side by side. Lines are broken,
// and shaped to be written into a page, on Pango's FreeType font map, which never reaches cairo,
// so neither takes a lock; only where a line is cut with an ellipsis is asked of Pango's cairo
// font map, under the font lock. Both maps give the same unhinted metrics on every thread, so a
// line measured on one thread is written with the same width on another.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include "core/render/detail/hex_box.h"
#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"

namespace vellumark {

namespace RenderDetail {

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
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_PIXEL_SIZE, FC_FONT_VARIATIONS, nullptr);
    bool same = FcPatternEqualSubset(first, second, objects);
    FcObjectSetDestroy(objects);
    auto emboldened = [](FcPattern* pattern) {
        FcBool value = FcFalse;
        FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &value);
        return value != FcFalse;
    };
    FcMatrix firstMatrix = matrixOf(first);
    FcMatrix secondMatrix = matrixOf(second);
    return same && emboldened(first) == emboldened(second) &&
           FcMatrixEqual(&firstMatrix, &secondMatrix);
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
    PangoFont* twin =
        pango_font_map_load_font(pango_context_get_font_map(context), context, description);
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

namespace {
PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.families.c_str());
    pango_font_description_set_weight(description,
                                      font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description,
                                     font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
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
                if ((glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) && glyph.geometry.width == 0 &&
                    run->item->analysis.font) {
                    spoiled.push_back(
                        pango_font_describe_with_absolute_size(run->item->analysis.font));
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
        if (spoiled.empty() || attempt == 3) {
            widenHexBoxes(layout);
            return layout;
        }
        g_object_unref(layout);
        renewMeasuringFonts(spoiled);
        for (PangoFontDescription* description : spoiled)
            pango_font_description_free(description);
    }
}

PangoLayout* makeLayout(PangoContext* context, const AttributedText& text,
                        const ShapedText& shaped) {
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
        auto end = static_cast<guint>(
            shaped.unitToByte[static_cast<std::size_t>(run.location + run.length)]);
        PangoFontDescription* description = describe(run.font);
        PangoAttribute* font = pango_attr_font_desc_new(description);
        pango_font_description_free(description);
        font->start_index = start;
        font->end_index = end;
        pango_attr_list_insert(attributes, font);
        PangoAttribute* color = pango_attr_foreground_new(
            channel(run.color.red), channel(run.color.green), channel(run.color.blue));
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

} // namespace RenderDetail

} // namespace vellumark
