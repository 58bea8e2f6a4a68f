// The box that stands for a character no font has: a frame with the character's code in hex
// digits of a small monospace font, in two rows. Its size is worked out here once per font and is
// both the advance the layout gives the character, for breaking lines and pages, and the frame the
// page draws there, so a box never reaches over the characters beside it.
#pragma once

#include <cstdint>
#include <optional>

typedef struct _PangoFont PangoFont;
typedef struct _PangoItem PangoItem;
typedef struct _PangoLayout PangoLayout;

namespace vellumark::RenderDetail {

struct HexBox {
    // The digits' font (held by the thread that worked the box out), none when it cannot be had.
    PangoFont* mini = nullptr;
    // The glyphs of "0" to "F" in it.
    std::uint32_t digits[16] = {};
    double digitWidth = 0;
    double digitHeight = 0;
    double pad = 0;
    double lineWidth = 0;
    double boxHeight = 0;
    double boxDescent = 0;
    int rows = 2;

    // A code beyond Unicode, or text that was no character, gets an empty frame.
    static bool invalid(std::uint32_t code);
    // Columns of digits: two for a code of four hex digits, three for six, one for an empty frame.
    int columns(std::uint32_t code) const;
    // The frame's width from the outer edge of its left side to that of its right side.
    double frameWidth(std::uint32_t code) const;
    // The advance of the character: the frame with one and a half pads of space on either side,
    // in whole layout units (a 1024th of a point), so the layout and the page use the very same
    // number.
    double advance(std::uint32_t code) const;
    // The frame's outer top and bottom edges, down from the baseline (the top is above it).
    double frameTop() const { return boxDescent - boxHeight + pad / 2; }
    double frameBottom() const { return boxDescent - pad / 2; }
};

// Whether a character no font has shows as a box: a space, a tab and the visible space show as
// nothing and keep the advance the font gives them.
bool showsHexBox(std::uint32_t code);

// The box for a font of this thread's measuring font map, worked out on first use and kept by the
// thread. The font must stay alive as long as the thread may ask for it again (keepFont).
const HexBox& hexBoxOf(PangoFont* font);

// Gives every character of the layout that no font has and that shows as a box the advance of its
// box, as an imposed shape whose data is the character's code, so the layout's lines are broken
// with that width; the page draws the box where such a shape stands. The combining marks after
// such a character have no base to attach to in their own run: they are moved over the box,
// centred on it and clear of its frame above or below, and a mark wider than the box (an
// enclosing circle) widens it, so no mark reaches over the characters beside the box. A layout
// without such characters is left as it is.
void widenHexBoxes(PangoLayout* layout);

// The code of the character whose box the run of this item makes room for; none for a run
// without a box of widenHexBoxes.
std::optional<std::uint32_t> hexBoxCode(const PangoItem* item);

} // namespace vellumark::RenderDetail
