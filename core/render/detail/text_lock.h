// One lock for every use of fonts and glyphs. cairo 1.16 keeps its glyphs in one process-wide cache
// whose eviction races with a lookup on another thread (a glyph freed under a reader), even when
// each thread has its own Pango font map; so shaping, measuring, drawing text and writing pages
// that hold text take turns. Recursive, since the typesetter's entries call one another.
#pragma once

#include <mutex>

namespace vellumark::render_detail {

inline std::recursive_mutex& textLock() {
    static std::recursive_mutex lock;
    return lock;
}

} // namespace vellumark::render_detail
