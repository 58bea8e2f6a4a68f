// Plain glyph runs of a shaped line and their drawing: the same walk over the line's runs, the
// same positions computed the same way and the same cairo calls in the same order as Pango's
// cairo renderer, so the PDF comes out byte for byte as if Pango had drawn the line.
#include "core/render/detail/glyph_runs.h"

#include <algorithm>

#include <pango/pangocairo.h>

namespace vellumark::render_detail {

void clustersOf(PangoGlyphItem* run, const char* text, std::vector<std::pair<int, int>>& out) {
    const bool backward = (run->item->analysis.level & 1) != 0;
    const PangoGlyphString* glyphs = run->glyphs;
    PangoGlyphItemIter iter;
    if (!pango_glyph_item_iter_init_start(&iter, run, text))
        return;
    do {
        const int bytes = iter.end_index - iter.start_index;
        int count = backward ? iter.start_glyph - iter.end_glyph : iter.end_glyph - iter.start_glyph;
        const int from = std::min(iter.start_glyph, iter.end_glyph + 1);
        const int to = std::max(iter.start_glyph + 1, iter.end_glyph);
        for (int g = from; g < to; ++g) {
            const PangoGlyph glyph = glyphs->glyphs[g].glyph;
            if (glyph == PANGO_GLYPH_EMPTY || (glyph & PANGO_GLYPH_UNKNOWN_FLAG))
                --count;
        }
        out.emplace_back(bytes, count);
    } while (pango_glyph_item_iter_next_cluster(&iter));
}

std::optional<GlyphRuns> glyphRunsOf(PangoLayoutLine* line) {
    GlyphRuns out;
    if (!line || !line->layout)
        return std::nullopt;
    const char* text = pango_layout_get_text(line->layout);
    int lineX = 0;
    for (GSList* item = line->runs; item; item = item->next) {
        auto* run = static_cast<PangoGlyphItem*>(item->data);
        const PangoItem* piece = run->item;
        PangoFont* font = piece->analysis.font;
        if (!font || !PANGO_IS_CAIRO_FONT(font) ||
            (piece->analysis.flags & PANGO_ANALYSIS_FLAG_CENTERED_BASELINE))
            return std::nullopt;
        GlyphRuns::Run drawn;
        drawn.font = font;
        // The colour and alpha of the run are the last of each among its attributes. Which
        // characters show as glyphs (a line of its own shows its line breaks) was settled when the
        // line was shaped; any other attribute (underline, background, shape, ...) is drawn by
        // Pango.
        for (GSList* extra = piece->analysis.extra_attrs; extra; extra = extra->next) {
            auto* attribute = static_cast<PangoAttribute*>(extra->data);
            switch (attribute->klass->type) {
            case PANGO_ATTR_FOREGROUND: {
                const PangoColor& color = reinterpret_cast<PangoAttrColor*>(attribute)->color;
                drawn.red = color.red;
                drawn.green = color.green;
                drawn.blue = color.blue;
                drawn.hasColor = true;
                break;
            }
            case PANGO_ATTR_FOREGROUND_ALPHA:
                drawn.alpha =
                    static_cast<std::uint16_t>(reinterpret_cast<PangoAttrInt*>(attribute)->value);
                break;
            case PANGO_ATTR_SHOW:
                break;
            default:
                return std::nullopt;
            }
        }
        const PangoGlyphString* glyphs = run->glyphs;
        const int width = pango_glyph_string_get_width(run->glyphs);
        lineX += run->start_x_offset;
        drawn.x = lineX;
        drawn.y = -run->y_offset;
        drawn.backward = (piece->analysis.level & 1) != 0;
        drawn.text = text + piece->offset;
        drawn.textLength = piece->length;

        drawn.firstGlyph = static_cast<std::uint32_t>(out.glyphs.size());
        int position = 0;
        for (int g = 0; g < glyphs->num_glyphs; ++g) {
            const PangoGlyphInfo& info = glyphs->glyphs[g];
            if (info.glyph != PANGO_GLYPH_EMPTY) {
                // A glyph its font lacks is drawn as a box with its code in it.
                if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                    return std::nullopt;
                out.glyphs.push_back(GlyphRuns::Glyph{info.glyph, position + info.geometry.x_offset,
                                                      info.geometry.y_offset});
            }
            position += info.geometry.width;
        }
        drawn.glyphCount = static_cast<std::uint32_t>(out.glyphs.size()) - drawn.firstGlyph;

        // One cluster for each run of bytes and the glyphs that show it, counting the glyphs
        // drawn only.
        drawn.firstCluster = static_cast<std::uint32_t>(out.clusters.size());
        thread_local std::vector<std::pair<int, int>> clusters;
        clusters.clear();
        clustersOf(run, text, clusters);
        for (auto [bytes, count] : clusters)
            out.clusters.push_back(cairo_text_cluster_t{bytes, count});
        drawn.clusterCount = static_cast<std::uint32_t>(out.clusters.size()) - drawn.firstCluster;
        out.runs.push_back(drawn);
        lineX += width + run->end_x_offset;
    }
    return out;
}

namespace {
void setColor(cairo_t* cr, const GlyphRuns::Run& run) {
    if (!run.alpha && !run.hasColor)
        return;
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    if (run.hasColor) {
        red = run.red / 65535.;
        green = run.green / 65535.;
        blue = run.blue / 65535.;
        alpha = 1.;
    } else {
        cairo_pattern_t* pattern = cairo_get_source(cr);
        if (pattern && cairo_pattern_get_type(pattern) == CAIRO_PATTERN_TYPE_SOLID)
            cairo_pattern_get_rgba(pattern, &red, &green, &blue, &alpha);
    }
    if (run.alpha)
        alpha = run.alpha / 65535.;
    cairo_set_source_rgba(cr, red, green, blue, alpha);
}
} // namespace

bool drawGlyphRuns(cairo_t* cr, const GlyphRuns& runs, double x, double baseline) {
    // Every run's font first: Pango draws a run whose font cairo cannot use as boxes.
    constexpr std::size_t inPlace = 16;
    cairo_scaled_font_t* fontsInPlace[inPlace];
    std::vector<cairo_scaled_font_t*> fontsElsewhere;
    cairo_scaled_font_t** fonts = fontsInPlace;
    if (runs.runs.size() > inPlace) {
        fontsElsewhere.resize(runs.runs.size());
        fonts = fontsElsewhere.data();
    }
    for (std::size_t r = 0; r < runs.runs.size(); ++r) {
        cairo_scaled_font_t* font =
            pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(runs.runs[r].font));
        if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS)
            return false;
        fonts[r] = font;
    }

    cairo_move_to(cr, x, baseline);
    // cairo keeps the point in fixed point: the glyphs are placed from the point read back.
    const bool hadPoint = cairo_has_current_point(cr);
    double originX = 0;
    double originY = 0;
    cairo_get_current_point(cr, &originX, &originY);
    const bool withText = cairo_surface_has_show_text_glyphs(cairo_get_target(cr));

    thread_local std::vector<cairo_glyph_t> placed;
    for (std::size_t r = 0; r < runs.runs.size(); ++r) {
        const GlyphRuns::Run& run = runs.runs[r];
        const double baseX = originX + static_cast<double>(run.x) / PANGO_SCALE;
        const double baseY = originY + static_cast<double>(run.y) / PANGO_SCALE;
        cairo_save(cr);
        setColor(cr, run);
        cairo_set_scaled_font(cr, fonts[r]);
        placed.resize(run.glyphCount);
        const GlyphRuns::Glyph* glyph = runs.glyphs.data() + run.firstGlyph;
        for (std::uint32_t g = 0; g < run.glyphCount; ++g, ++glyph) {
            placed[g].index = glyph->index;
            placed[g].x = baseX + static_cast<double>(glyph->x) / PANGO_SCALE;
            placed[g].y =
                glyph->y == 0 ? baseY : baseY + static_cast<double>(glyph->y) / PANGO_SCALE;
        }
        if (withText)
            cairo_show_text_glyphs(
                cr, run.text, run.textLength, placed.data(), static_cast<int>(run.glyphCount),
                runs.clusters.data() + run.firstCluster, static_cast<int>(run.clusterCount),
                run.backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
        else
            cairo_show_glyphs(cr, placed.data(), static_cast<int>(run.glyphCount));
        cairo_restore(cr);
    }
    if (hadPoint)
        cairo_move_to(cr, originX, originY);
    else
        cairo_new_sub_path(cr);
    return true;
}

} // namespace vellumark::render_detail
