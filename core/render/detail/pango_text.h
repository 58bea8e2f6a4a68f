// Pango layouts of exhibit text: the per-thread Pango context and the mapping between the text's
// UTF-16 units and the bytes Pango shapes (which carry extra isolate controls for direction runs).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "core/render/attributed_text.h"

namespace vellumark::RenderDetail {

// This thread's Pango context on a cairo font map of its own (created on first use), for what is
// still read through cairo's fonts: colour glyphs' ink boxes (see cairoTwin) and where a line
// is cut with an ellipsis. Anything laid out on it reaches cairo's shared glyph cache: only under
// the font lock.
PangoContext* threadContext();

// References, until this thread ends, the fonts the layout (made on this thread's measuring font
// map) uses, so letting the layout go on any thread never finalizes a font inside a font map this
// thread may be using.
void keepFonts(PangoLayout* layout);
// Takes over the reference to a font of this thread's measuring map and holds it until the thread
// ends, as keepFonts does (the reference is let go at once when the font is held already or is
// of another map).
void keepFont(PangoFont* font);
// This thread's Pango context for breaking and shaping lines, on Pango's FreeType font map, which
// never reaches cairo: no lock.
PangoContext* measuringContext();
// The font of this thread's cairo font map with the same face, size and glyphs as a font of the
// measuring map (not a new reference); none when there is no such font. Under the font lock only.
PangoFont* cairoTwin(PangoFont* font);

struct ShapedText {
    std::string bytes;
    std::vector<std::int32_t> unitToByte; // length() + 1 entries
    std::vector<std::int32_t> byteToUnit; // bytes.size() + 1 entries
};

// The text as Pango shapes it; `leadingMark` puts a direction mark first that opens the first
// paragraph in that direction.
ShapedText shapeText(const AttributedText& text);

// A layout of the shaped text with the text's fonts and colours, its paragraph direction applied,
// made on `context` (a context of this thread) or, for a right-to-left text, on its twin of that
// direction. The caller owns the returned layout.
PangoLayout* makeLayout(PangoContext* context, const AttributedText& text,
                        const ShapedText& shaped);

// A layout of the text on this thread's measuring fonts (see makeLayout), set up by `configure`
// (its width and wrapping), in which no character that no font has shows as a box of no width,
// and each such character takes the width of the box drawn for it (widenHexBoxes).
// Pango works out a font's metrics the first time they are asked for, and a process-wide guard in
// that work makes a thread skip the character widths while another thread works out some font's
// metrics; the font then keeps the empty ones. This thread's fonts are then made anew and the
// layout made again.
PangoLayout* settledLayout(const AttributedText& text, const ShapedText& shaped,
                           const std::function<void(PangoLayout*)>& configure);

struct LayoutUnref {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};

} // namespace vellumark::RenderDetail
