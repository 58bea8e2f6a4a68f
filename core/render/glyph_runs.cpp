// Clusters of a shaped run, walked as Pango's cairo renderer walks them.
#include "core/render/detail/glyph_runs.h"

#include <algorithm>

#include <pango/pango.h>

namespace vellumark::RenderDetail {

// Appends one pair per cluster to out, its byte length in text and its count of glyphs that are
// drawn. Clusters come in the order the iterator gives them, and empty or unknown glyphs are not
// counted.
void clustersOf(PangoGlyphItem* run, const char* text, std::vector<std::pair<int, int>>& out) {
    const bool backward = (run->item->analysis.level & 1) != 0;
    const PangoGlyphString* glyphs = run->glyphs;
    PangoGlyphItemIter iter;
    if (!pango_glyph_item_iter_init_start(&iter, run, text))
        return;
    do {
        const int bytes = iter.end_index - iter.start_index;
        int count =
            backward ? iter.start_glyph - iter.end_glyph : iter.end_glyph - iter.start_glyph;
        // A backward cluster runs down from start_glyph: start 5 and end 3 hold glyphs 4 and 5, so
        // from is 4 and to is 6.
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

} // namespace vellumark::RenderDetail
