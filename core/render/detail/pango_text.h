// Pango layouts of exhibit text: the per-thread Pango context and the mapping between the text's
// UTF-16 units and the bytes Pango shapes (which carry extra isolate controls for direction runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "core/render/attributed_text.h"

namespace vellumark::render_detail {

// This thread's Pango context, on a font map of its own (created on first use).
PangoContext* threadContext();

struct ShapedText {
    std::string bytes;
    std::vector<std::int32_t> unitToByte; // length() + 1 entries
    std::vector<std::int32_t> byteToUnit; // bytes.size() + 1 entries
};

// The text as Pango shapes it; `leadingMark` puts a direction mark first that opens the first
// paragraph in that direction.
ShapedText shapeText(const AttributedText& text);

// A layout of the shaped text with the text's fonts and colours, its paragraph direction applied.
// The caller owns the returned layout.
PangoLayout* makeLayout(const AttributedText& text, const ShapedText& shaped);

struct LayoutUnref {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};

} // namespace vellumark::render_detail
