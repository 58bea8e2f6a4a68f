// The clusters of a shaped glyph run, as Pango's cairo renderer hands them over with the run's
// glyphs: the page content groups a run's glyphs the same way, so a PDF reader rebuilds the same
// words from them.
#pragma once

#include <utility>
#include <vector>

typedef struct _PangoGlyphItem PangoGlyphItem;

namespace vellumark::RenderDetail {

// The clusters of a shaped run in its text's order, appended to `out`: for each, its bytes of
// `text` (the layout's text) and the number of glyphs that show it, counting only glyphs that are
// drawn (neither empty nor a character no font has).
void clustersOf(PangoGlyphItem* run, const char* text, std::vector<std::pair<int, int>>& out);

} // namespace vellumark::RenderDetail
