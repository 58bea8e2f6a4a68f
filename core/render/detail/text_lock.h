// One lock for every use of cairo's fonts and glyphs. cairo 1.16 keeps its glyphs in one
// process-wide cache whose eviction races with a lookup on another thread (a glyph freed under a
// reader), even when each thread has its own Pango font map; so the few reads still made through
// cairo's fonts (a colour glyph's ink box, where a line is cut with an ellipsis) and letting go
// of cairo's fonts take turns. Breaking lines and writing pages run on Pango's FreeType font map,
// which never reaches cairo, and take no turn. Recursive, so a caller that holds it may call what
// takes it.
#pragma once

#include <mutex>

namespace vellumark::RenderDetail {

inline std::recursive_mutex& textLock() {
    static std::recursive_mutex lock;
    return lock;
}

} // namespace vellumark::RenderDetail
