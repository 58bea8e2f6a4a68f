// Line breaking over Pango: a text is broken into lines at a width, and each line's UTF-16 range
// and typographic measures are kept so a later pass can draw exactly the same lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/render/attributed_text.h"
#include "core/render/layout_types.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;

namespace vellumark {

struct LaidLine {
    // The text the range refers to: the whole text, or for long texts the window it came from.
    TextRef text;
    std::int32_t location = 0;
    std::int32_t length = 0;
    // Typographic width without trailing white space, never below 0.
    double width = 0;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
};

// Lines of the text at the width. Texts above 4096 UTF-16 units are broken in windows.
std::vector<LaidLine> breakLines(const TextRef& text, BreakMode mode, double width);
// Lines of a text of at most 4096 units in one piece.
std::vector<LaidLine> typesetLines(const TextRef& text, BreakMode mode, double width);
// 0 left-to-right, 1 right-to-left, 2 none, from the first strong scalar at or after the UTF-16
// index, stopping at the paragraph's end.
int firstStrongDirection(std::string_view text, std::int32_t index);

class DrawableLine;
class PageContent;
DrawableLine truncatedLine(const AttributedText& text, double width);

// One line of a text ready to write into a page: shaped on the thread that writes it.
class DrawableLine {
public:
    DrawableLine(const AttributedText& text, std::int32_t location, std::int32_t length);
    ~DrawableLine();
    DrawableLine(DrawableLine&&) noexcept;
    DrawableLine& operator=(DrawableLine&&) noexcept;

    double width() const;
    double ascent() const;
    double descent() const;
    // Where the redacted text of the line lies: one entry per visually separate piece, from x0 to
    // x1 relative to the line's left end, and `above` and `below` its baseline, covering the
    // line's height and its glyphs' ink. Ask before the first write, which takes the colour
    // glyphs out of the line.
    struct Extent {
        double x0 = 0;
        double x1 = 0;
        double above = 0;
        double below = 0;
    };
    std::vector<Extent> redactedExtents() const;

    // The line written into a page's content with its left end at (x, baseline), as it was
    // shaped, on the thread that shaped it: no cairo font is involved. Its colour glyphs are
    // taken out the first time and drawn from their bitmaps.
    void write(PageContent& content, double x, double baseline) const;

    // What lines are drawn from: a layout and the text it was made of.
    struct Source;

private:
    friend DrawableLine truncatedLine(const AttributedText& text, double width);
    friend class LineCache;
    DrawableLine();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lines shaped alone that one thread keeps to write again: a line of the same text in the same
// styles and direction is written from the layout already made for it instead of being shaped
// anew. One thread only; the fonts its lines hold are held by that thread until it ends, so the
// cache may be let go on any thread.
class LineCache {
public:
    LineCache();
    ~LineCache();
    LineCache(const LineCache&) = delete;
    LineCache& operator=(const LineCache&) = delete;

    // The units [location, location + length) of the text as a line of its own, as DrawableLine's
    // constructor shapes it, or the line kept for the same text.
    DrawableLine line(const AttributedText& text, std::int32_t location, std::int32_t length);
    // Keeps a line this thread shaped alone and wrote as it was shaped; other lines are not kept.
    void keepWritten(const DrawableLine& line);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A single line of the text, cut at its end with "…" in the same style when wider than the width
// (kept whole when nothing would be left).
DrawableLine truncatedLine(const AttributedText& text, double width);

} // namespace vellumark
