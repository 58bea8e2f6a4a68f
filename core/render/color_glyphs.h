// Colour emoji for print. cairo embeds a colour bitmap glyph at the size the text is set in, so a
// 10-point emoji becomes a picture of about 14 pixels that prints blurred; these glyphs are drawn
// instead from the largest bitmap their font holds, scaled into the box cairo would fill. (cairo
// draws colour glyphs as pictures, never as text, so the text layer has no emoji either way.)
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

typedef struct _PangoFont PangoFont;
typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vellumark::color_glyphs {

// One colour glyph of a line: its bitmap and the box it fills, in points from the line's left
// end on its baseline (y grows downwards).
struct Placed {
    cairo_surface_t* image = nullptr;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The opacity of the run's colour (the watermark's is faint).
    double alpha = 1;
};

// The ink boxes of colour glyphs of cairo's fonts, found once under the font lock and then read
// by any thread; the fonts must outlive the table (the drawing thread's twins do).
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
// owns one reference to each image. Without a table of inks the caller holds the font lock; with
// one, the lock is taken only for a glyph the table does not know yet, so a thread that made the
// line ready takes its colour glyphs out itself.
std::vector<Placed> take(PangoLayoutLine* line, Inks* inks = nullptr);

// Draws the line at (x, baseline), then the colour glyphs taken from it in their boxes.
void drawLine(cairo_t* cr, PangoLayoutLine* line, const std::vector<Placed>& glyphs, double x, double baseline);
// Draws the colour glyphs taken from a line drawn at (x, baseline) in their boxes.
void drawGlyphs(cairo_t* cr, const std::vector<Placed>& glyphs, double x, double baseline);

void release(std::vector<Placed>& glyphs);

} // namespace vellumark::color_glyphs
