// One lock for every use of cairo's fonts and glyphs. cairo 1.16 keeps its glyphs in one
// process-wide cache whose eviction races with a lookup on another thread (a glyph freed under a
// reader), even when each thread has its own Pango font map; so shaping lines on the cairo font
// map, drawing text and writing or finishing pages that hold text take turns. Breaking lines runs
// on Pango's FreeType font map, which never reaches cairo, and takes no turn. Recursive, since
// the typesetter's entries call one another.
#pragma once

#include <mutex>

namespace vellumark::render_detail {

inline std::recursive_mutex& textLock() {
    static std::recursive_mutex lock;
    return lock;
}

} // namespace vellumark::render_detail
