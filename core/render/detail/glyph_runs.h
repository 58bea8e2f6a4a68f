// A shaped line as plain glyph runs: what Pango's cairo renderer hands cairo for it, worked out
// on the thread that shaped the line, so the thread that writes the PDF only replays the cairo
// calls instead of walking the layout.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <cairo.h>

typedef struct _PangoFont PangoFont;
typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _PangoGlyphItem PangoGlyphItem;

namespace vellumark::render_detail {

struct GlyphRuns {
    struct Glyph {
        std::uint32_t index = 0;
        // From the run's origin, in Pango units, as Pango places it.
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    struct Run {
        // A font of Pango's cairo font map; the line's layout holds it.
        PangoFont* font = nullptr;
        // The run's own bytes of the layout's text, for the PDF's text layer.
        const char* text = nullptr;
        int textLength = 0;
        // The run's origin from the line's, in Pango units.
        int x = 0;
        int y = 0;
        std::uint32_t firstGlyph = 0;
        std::uint32_t glyphCount = 0;
        std::uint32_t firstCluster = 0;
        std::uint32_t clusterCount = 0;
        // The colour as Pango keeps it (16 bits a channel); alpha 0 when the run sets none.
        std::uint16_t red = 0;
        std::uint16_t green = 0;
        std::uint16_t blue = 0;
        std::uint16_t alpha = 0;
        bool hasColor = false;
        bool backward = false;
    };
    std::vector<Run> runs;
    std::vector<Glyph> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
};

// The clusters of a shaped run in its text's order, appended to `out`: for each, its bytes of
// `text` (the layout's text) and the number of glyphs that show it, counting only glyphs that are
// drawn (neither empty nor a character no font has), as Pango's cairo renderer hands them over.
void clustersOf(PangoGlyphItem* run, const char* text, std::vector<std::pair<int, int>>& out);

// The line's runs; none when Pango would draw something of it otherwise than as plain glyphs of
// cairo fonts (a glyph without a font drawn as a box, a vertical run, an attribute other than
// the colour and its alpha). Touches no cairo font: any thread may ask once the line's fonts are
// cairo's, as long as nothing changes the line meanwhile.
std::optional<GlyphRuns> glyphRunsOf(PangoLayoutLine* line);

// Draws the runs with the line's left end at (x, baseline), making the very cairo calls Pango's
// cairo renderer makes for the line; false, having drawn nothing, when a run's font has no usable
// cairo font (Pango would draw boxes instead). Under the font lock only.
bool drawGlyphRuns(cairo_t* cr, const GlyphRuns& runs, double x, double baseline);

} // namespace vellumark::render_detail
