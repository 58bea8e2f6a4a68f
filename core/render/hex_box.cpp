// The box that stands for a character no font has: its size once per font, and the room the
// layout makes for it.
#include "core/render/detail/hex_box.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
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

std::optional<std::uint32_t> hexBoxCode(const PangoItem* item) {
    for (GSList* extra = item->analysis.extra_attrs; extra; extra = extra->next) {
        const auto* attribute = static_cast<const PangoAttribute*>(extra->data);
        if (attribute->klass->type != PANGO_ATTR_SHAPE)
            continue;
        const auto* shape = reinterpret_cast<const PangoAttrShape*>(attribute);
        if (shape->copy_func == sameCode)
            return static_cast<std::uint32_t>(GPOINTER_TO_UINT(shape->data));
    }
    return std::nullopt;
}

namespace {
// A character the layout makes room for as a box: its bytes, its code, the line height the font
// gives it and the advance it takes (in layout units).
struct Slot {
    guint start = 0;
    guint end = 0;
    std::uint32_t code = 0;
    PangoRectangle logical{};
};

// The layout with its own attributes and the slots' shapes over them; it breaks its lines anew.
void imposeSlots(PangoLayout* layout, PangoAttrList* own, const std::vector<Slot>& slots) {
    PangoAttrList* attributes = own ? pango_attr_list_copy(own) : pango_attr_list_new();
    for (const Slot& slot : slots) {
        PangoAttribute* shape = pango_attr_shape_new_with_data(
            &slot.logical, &slot.logical, GUINT_TO_POINTER(slot.code), sameCode, nullptr);
        shape->start_index = slot.start;
        shape->end_index = slot.end;
        pango_attr_list_insert(attributes, shape);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
}

// Where a box stands on its line: its advance and its frame's edges, in layout units from the
// line's start and down from its baseline, and the room a mark keeps from the frame.
struct PlacedBox {
    int advance = 0;
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    double gap = 0;
};

// A mark of no advance on a line: its glyph, the font it is drawn in, the byte of its character,
// where the pen stands at it and how far its run is raised.
struct PlacedMark {
    PangoGlyphInfo* glyph = nullptr;
    PangoFont* font = nullptr;
    int byte = 0;
    int order = 0;
    int pen = 0;
    int rise = 0;
};

// The boxes of a line by the byte of their character, and the marks that follow one of them, in
// the order of the text.
struct LineMarks {
    std::map<int, PlacedBox> boxes;
    std::vector<std::pair<int, PlacedMark>> marks; // with the byte of their box
};

// The byte of the character the combining marks before `byte` belong to: the nearest one before
// it that is no mark, or a mark no font has, which stands as a box of its own.
int baseOf(const char* text, int byte, const std::map<int, PlacedBox>& boxes) {
    const char* at = text + byte;
    while (const char* before = g_utf8_find_prev_char(text, at)) {
        at = before;
        const int offset = static_cast<int>(at - text);
        if (!g_unichar_ismark(g_utf8_get_char(at)) || boxes.contains(offset))
            return offset;
    }
    return -1;
}

LineMarks marksOnLine(PangoLayoutLine* line, const char* text) {
    LineMarks found;
    std::vector<PlacedMark> marks;
    int x = 0;
    for (GSList* item = line->runs; item; item = item->next) {
        auto* run = static_cast<PangoGlyphItem*>(item->data);
        x += run->start_x_offset;
        PangoFont* font = run->item->analysis.font;
        const std::optional<std::uint32_t> boxed = font ? hexBoxCode(run->item) : std::nullopt;
        PangoGlyphString* glyphs = run->glyphs;
        for (int g = 0; g < glyphs->num_glyphs; ++g) {
            PangoGlyphInfo& glyph = glyphs->glyphs[g];
            const int byte = run->item->offset + glyphs->log_clusters[g];
            if (boxed && glyph.glyph == PANGO_GLYPH_EMPTY) {
                const HexBox& box = hexBoxOf(font);
                const double inset =
                    (glyph.geometry.width - box.frameWidth(*boxed) * PANGO_SCALE) / 2;
                const double baseline = glyph.geometry.y_offset - run->y_offset;
                found.boxes[byte] =
                    PlacedBox{glyph.geometry.width, x + inset, x + glyph.geometry.width - inset,
                              baseline + box.frameTop() * PANGO_SCALE,
                              baseline + box.frameBottom() * PANGO_SCALE,
                              // The room the digits keep from the frame.
                              1.5 * box.pad * PANGO_SCALE};
            } else if (font && glyph.geometry.width == 0 && glyph.glyph != PANGO_GLYPH_EMPTY &&
                       !(glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) &&
                       g_unichar_ismark(g_utf8_get_char(text + byte))) {
                const bool backward = (run->item->analysis.level & 1) != 0;
                marks.push_back(
                    PlacedMark{&glyph, font, byte, backward ? -g : g, x, run->y_offset});
            }
            x += glyph.geometry.width;
        }
        x += run->end_x_offset;
    }
    std::sort(marks.begin(), marks.end(), [](const PlacedMark& a, const PlacedMark& b) {
        return std::tie(a.byte, a.order) < std::tie(b.byte, b.order);
    });
    for (const PlacedMark& mark : marks) {
        const int base = baseOf(text, mark.byte, found.boxes);
        if (found.boxes.contains(base))
            found.marks.emplace_back(base, mark);
    }
    return found;
}

// Widens the slots (in text order) whose box a mark after it is too wide for, so the mark fits
// between the box's neighbours with the room the frame has on either side; whether any was
// widened.
bool roomForMarks(PangoLayout* layout, std::vector<Slot>& slots) {
    const char* text = pango_layout_get_text(layout);
    bool widened = false;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        const LineMarks found = marksOnLine(static_cast<PangoLayoutLine*>(l->data), text);
        for (const auto& [base, mark] : found.marks) {
            PangoRectangle ink{};
            pango_font_get_glyph_extents(mark.font, mark.glyph->glyph, &ink, nullptr);
            const PlacedBox& box = found.boxes.at(base);
            const auto needed =
                static_cast<int>(std::ceil(ink.width + (box.advance - (box.right - box.left))));
            auto slot =
                std::lower_bound(slots.begin(), slots.end(), static_cast<guint>(base),
                                 [](const Slot& s, guint start) { return s.start < start; });
            if (slot == slots.end() || slot->start != static_cast<guint>(base) ||
                needed <= slot->logical.width)
                continue;
            slot->logical.width = needed;
            widened = true;
        }
    }
    return widened;
}

// Moves each mark that follows a box over it, as a shaper places marks on a base that has no
// anchors for them: centred on the frame; a mark above or below the middle of the frame clear of
// its top or bottom edge, each further mark on that side clear of the one before it; an
// enclosing or overlaid mark stays at its height.
void placeMarks(PangoLayout* layout) {
    const char* text = pango_layout_get_text(layout);
    for (GSList* l = pango_layout_get_lines(layout); l; l = l->next) {
        LineMarks found = marksOnLine(static_cast<PangoLayoutLine*>(l->data), text);
        for (auto& [base, mark] : found.marks) {
            PlacedBox& box = found.boxes.at(base);
            PangoRectangle ink{};
            pango_font_get_glyph_extents(mark.font, mark.glyph->glyph, &ink, nullptr);
            if (ink.width <= 0 || ink.height <= 0)
                continue;
            PangoGlyphGeometry& geometry = mark.glyph->geometry;
            geometry.x_offset = static_cast<int>(
                std::lround((box.left + box.right) / 2 - mark.pen - ink.x - ink.width / 2.0));
            const gunichar character = g_utf8_get_char(text + mark.byte);
            if (g_unichar_type(character) == G_UNICODE_ENCLOSING_MARK ||
                g_unichar_combining_class(character) == 1)
                continue;
            const double top = geometry.y_offset - mark.rise + ink.y;
            const double bottom = top + ink.height;
            if (top + bottom < box.top + box.bottom) {
                const double lift = std::max(0.0, bottom - (box.top - box.gap));
                geometry.y_offset -= static_cast<int>(std::lround(lift));
                box.top = std::min(box.top, top - lift);
            } else {
                const double drop = std::max(0.0, box.bottom + box.gap - top);
                geometry.y_offset += static_cast<int>(std::lround(drop));
                box.bottom = std::max(box.bottom, bottom + drop);
            }
        }
    }
}
} // namespace

void widenHexBoxes(PangoLayout* layout) {
    if (pango_layout_get_unknown_glyphs_count(layout) == 0)
        return;
    const char* text = pango_layout_get_text(layout);
    std::vector<Slot> slots;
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
                Utf8::forEachScalar(
                    cluster, [&](char32_t scalar, std::size_t offset, std::size_t size) {
                        const auto code = static_cast<std::uint32_t>(scalar);
                        auto match = std::find(codes.begin(), codes.end(), code);
                        if (match == codes.end())
                            return;
                        codes.erase(match);
                        if (!showsHexBox(code))
                            return;
                        // The line keeps the height the font gives the character.
                        Slot slot;
                        pango_font_get_glyph_extents(font, PANGO_GET_UNKNOWN_GLYPH(code), nullptr,
                                                     &slot.logical);
                        slot.logical.x = 0;
                        slot.logical.width =
                            static_cast<int>(std::lround(box.advance(code) * PANGO_SCALE));
                        slot.code = code;
                        slot.start = static_cast<guint>(iter.start_index + offset);
                        slot.end = static_cast<guint>(iter.start_index + offset + size);
                        slots.push_back(slot);
                    });
            } while (pango_glyph_item_iter_next_cluster(&iter));
        }
    if (slots.empty())
        return;
    // Lines hold their runs in visual order; the list takes them fastest in text order.
    std::sort(slots.begin(), slots.end(),
              [](const Slot& a, const Slot& b) { return a.start < b.start; });
    PangoAttrList* own = pango_layout_get_attributes(layout);
    if (own)
        pango_attr_list_ref(own);
    imposeSlots(layout, own, slots);
    if (roomForMarks(layout, slots))
        imposeSlots(layout, own, slots);
    if (own)
        pango_attr_list_unref(own);
    placeMarks(layout);
}

} // namespace vellumark::RenderDetail
