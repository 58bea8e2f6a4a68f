// Colour emoji for print: a colour bitmap glyph is taken out of its line and drawn as a picture
// from the largest bitmap its font holds, scaled into the glyph's ink box, so a 10-point emoji
// prints sharp instead of as a picture of about 14 pixels.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _PangoFont PangoFont;
typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _cairo_surface cairo_surface_t;

namespace vellumark::ColorGlyphs {

// One colour glyph of a line: its bitmap and the box it fills, in points from the line's left
// end on its baseline (y grows downwards).
struct Placed {
    cairo_surface_t* image = nullptr;
    // Which glyph of which font file it is: the same glyph is the same picture on every page.
    std::string file;
    int faceIndex = 0;
    unsigned glyph = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The opacity of the run's colour (the watermark's is faint).
    double alpha = 1;
};

// The ink boxes of colour glyphs, read once through their fonts' cairo twins under the font lock
// and then by any thread; the fonts must outlive the table (the threads that shaped with them
// hold them until they end).
class Inks {
public:
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Box> find(PangoFont* font, unsigned glyph) const;
    void add(PangoFont* font, unsigned glyph, Box box);

private:
    mutable std::mutex lock_;
    std::map<std::pair<PangoFont*, unsigned>, Box> boxes_;
};

// Takes the glyphs of the line that come from a colour bitmap font out of it (they become empty
// glyphs that keep their advance) and gives them back with their full-size bitmaps. The caller
// owns one reference to each image. The font lock is taken only for a glyph `inks` does not know
// yet, so the thread that shaped the line takes its colour glyphs out itself.
std::vector<Placed> take(PangoLayoutLine* line, Inks& inks);

void release(std::vector<Placed>& glyphs);

} // namespace vellumark::ColorGlyphs
