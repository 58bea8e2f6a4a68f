// The box that stands for a character no font has: its size once per font, and the room the
// layout makes for it.
#include "core/render/detail/hex_box.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <hb.h>
#include <pango/pango.h>

#include "core/base/utf8.h"
#include "core/render/detail/pango_text.h"

namespace vellumark::RenderDetail {

namespace {
HexBox makeHexBox(PangoFont* font) {
    HexBox box;
    PangoFontDescription* description = pango_font_describe_with_absolute_size(font);
    const double size =
        static_cast<double>(pango_font_description_get_size(description)) / PANGO_SCALE;
    const double miniSize = size / 2.2;
    pango_font_description_set_family_static(description, "monospace");
    pango_font_description_set_absolute_size(description, miniSize * PANGO_SCALE);
    PangoContext* context = measuringContext();
    box.mini = pango_font_map_load_font(pango_context_get_font_map(context), context, description);
    pango_font_description_free(description);
    if (box.mini) {
        keepFont(box.mini);
        hb_font_t* mini = pango_font_get_hb_font(box.mini);
        static constexpr char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < 16; ++i) {
            hb_codepoint_t glyph = 0;
            hb_font_get_nominal_glyph(mini, static_cast<hb_codepoint_t>(hex[i]), &glyph);
            box.digits[i] = glyph;
            PangoRectangle ink{};
            pango_font_get_glyph_extents(box.mini, glyph, &ink, nullptr);
            box.digitWidth = std::max(box.digitWidth, static_cast<double>(ink.width) / PANGO_SCALE);
            box.digitHeight =
                std::max(box.digitHeight, static_cast<double>(ink.height) / PANGO_SCALE);
        }
    }
    hb_font_extents_t extents{};
    hb_font_get_h_extents(pango_font_get_hb_font(font), &extents);
    double ascent = static_cast<double>(extents.ascender) / PANGO_SCALE;
    double descent = -static_cast<double>(extents.descender) / PANGO_SCALE;
    if (ascent + descent <= 0) {
        ascent = 14;
        descent = 0;
    }
    box.pad = std::min((ascent + descent) / 43, miniSize);
    box.lineWidth = box.pad;
    box.boxHeight = 3 * box.pad + box.rows * (box.pad + box.digitHeight);
    if (box.boxHeight <= ascent)
        box.boxDescent = 2 * box.pad;
    else if (box.boxHeight <= ascent + descent - 2 * box.pad)
        box.boxDescent = 2 * box.pad + box.boxHeight - ascent;
    else
        box.boxDescent = descent * box.boxHeight / (ascent + descent);
    return box;
}

// Marks the imposed shapes that make room for a box: the data is the character's code.
gpointer sameCode(gconstpointer data) {
    return const_cast<gpointer>(data);
}
} // namespace

bool HexBox::invalid(std::uint32_t code) {
    return code > 0x10FFFF || (code | PANGO_GLYPH_UNKNOWN_FLAG) == PANGO_GLYPH_INVALID_INPUT;
}

int HexBox::columns(std::uint32_t code) const {
    return invalid(code) ? 1 : ((code > 0xFFFF ? 6 : 4) + rows - 1) / rows;
}

double HexBox::frameWidth(std::uint32_t code) const {
    return 2 * pad + columns(code) * (digitWidth + pad);
}

double HexBox::advance(std::uint32_t code) const {
    return std::round((frameWidth(code) + 3 * pad) * PANGO_SCALE) / PANGO_SCALE;
}

bool showsHexBox(std::uint32_t code) {
    return !(code == 0x2423 || code == '\t' || g_unichar_type(code) == G_UNICODE_SPACE_SEPARATOR);
}

const HexBox& hexBoxOf(PangoFont* font) {
    thread_local std::map<PangoFont*, HexBox> boxes;
    auto found = boxes.find(font);
    if (found == boxes.end())
        found = boxes.emplace(font, makeHexBox(font)).first;
    return found->second;
}

void widenHexBoxes(PangoLayout* layout) {
    if (pango_layout_get_unknown_glyphs_count(layout) == 0)
        return;
    const char* text = pango_layout_get_text(layout);
    std::vector<PangoAttribute*> shapes;
    std::vector<std::uint32_t> codes;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
        for (GSList* item = static_cast<PangoLayoutLine*>(l->data)->runs; item; item = item->next) {
            auto* run = static_cast<PangoGlyphItem*>(item->data);
            PangoFont* font = run->item->analysis.font;
            const PangoGlyphString* glyphs = run->glyphs;
            if (!font || std::none_of(glyphs->glyphs, glyphs->glyphs + glyphs->num_glyphs,
                                      [](const PangoGlyphInfo& glyph) {
                                          return (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0;
                                      }))
                continue;
            // The box is worked out once for the font, which this thread then holds.
            keepFont(PANGO_FONT(g_object_ref(font)));
            const HexBox& box = hexBoxOf(font);
            const bool backward = (run->item->analysis.level & 1) != 0;
            PangoGlyphItemIter iter;
            if (!pango_glyph_item_iter_init_start(&iter, run, text))
                continue;
            do {
                // The codes of the cluster's unknown glyphs, each matched with one character of
                // the cluster: a character the font has beside them keeps its glyph.
                codes.clear();
                const int from = backward ? iter.end_glyph + 1 : iter.start_glyph;
                const int to = backward ? iter.start_glyph + 1 : iter.end_glyph;
                for (int g = from; g < to; ++g)
                    if (glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                        codes.push_back(glyphs->glyphs[g].glyph & ~PANGO_GLYPH_UNKNOWN_FLAG);
                if (codes.empty())
                    continue;
                const std::string_view cluster(
                    text + iter.start_index,
                    static_cast<std::size_t>(iter.end_index - iter.start_index));
                Utf8::forEachScalar(cluster, [&](char32_t scalar, std::size_t offset,
                                                 std::size_t size) {
                    const auto code = static_cast<std::uint32_t>(scalar);
                    auto match = std::find(codes.begin(), codes.end(), code);
                    if (match == codes.end())
                        return;
                    codes.erase(match);
                    if (!showsHexBox(code))
                        return;
                    // The line keeps the height the font gives the character.
                    PangoRectangle logical{};
                    pango_font_get_glyph_extents(font, PANGO_GET_UNKNOWN_GLYPH(code), nullptr,
                                                 &logical);
                    logical.x = 0;
                    logical.width = static_cast<int>(std::lround(box.advance(code) * PANGO_SCALE));
                    PangoAttribute* shape = pango_attr_shape_new_with_data(
                        &logical, &logical, GUINT_TO_POINTER(code), sameCode, nullptr);
                    shape->start_index = static_cast<guint>(iter.start_index + offset);
                    shape->end_index = static_cast<guint>(iter.start_index + offset + size);
                    shapes.push_back(shape);
                });
            } while (pango_glyph_item_iter_next_cluster(&iter));
        }
    if (shapes.empty())
        return;
    // Lines hold their runs in visual order; the list takes them fastest in text order.
    std::sort(shapes.begin(), shapes.end(), [](const PangoAttribute* a, const PangoAttribute* b) {
        return a->start_index < b->start_index;
    });
    PangoAttrList* current = pango_layout_get_attributes(layout);
    PangoAttrList* attributes = current ? pango_attr_list_copy(current) : pango_attr_list_new();
    for (PangoAttribute* shape : shapes)
        pango_attr_list_insert(attributes, shape);
    // The layout breaks its lines anew.
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
}

std::optional<std::uint32_t> hexBoxCode(const PangoAttribute* attribute) {
    if (attribute->klass->type != PANGO_ATTR_SHAPE)
        return std::nullopt;
    const auto* shape = reinterpret_cast<const PangoAttrShape*>(attribute);
    if (shape->copy_func != sameCode)
        return std::nullopt;
    return static_cast<std::uint32_t>(GPOINTER_TO_UINT(shape->data));
}

} // namespace vellumark::RenderDetail
