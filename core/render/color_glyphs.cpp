// Colour bitmap glyphs read with FreeType from the largest strike of their font, kept once per
// glyph so the PDF embeds each emoji's picture once however often it appears.
#include "core/render/color_glyphs.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"

namespace vellumark::ColorGlyphs {

namespace {

// FreeType faces of our own (cairo's are locked and sized by cairo) and the glyph pictures made
// from them.
class Strikes {
public:
    static Strikes& shared() {
        static Strikes strikes;
        return strikes;
    }

    // Whether the font file holds colour bitmaps only (the emoji font), not outlines.
    bool isColorBitmapFont(const std::string& file, int index) {
        std::lock_guard guard(lock_);
        FT_Face face = faceOf(file, index);
        return face && FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face) && !FT_IS_SCALABLE(face);
    }

    // The glyph from the font's largest strike as a premultiplied ARGB picture (a new reference);
    // none when the font has no colour bitmap for it.
    cairo_surface_t* glyph(const std::string& file, int index, unsigned glyphIndex) {
        std::lock_guard guard(lock_);
        auto key = std::make_tuple(file, index, glyphIndex);
        if (auto found = glyphs_.find(key); found != glyphs_.end())
            return found->second ? cairo_surface_reference(found->second) : nullptr;
        cairo_surface_t* image = load(file, index, glyphIndex);
        // A long conversation meets a few hundred emoji at most; the bound only keeps a process
        // that exports many from growing without end.
        if (glyphs_.size() >= 2048)
            clearGlyphs();
        glyphs_.emplace(key, image);
        return image ? cairo_surface_reference(image) : nullptr;
    }

private:
    Strikes() {
        if (FT_Init_FreeType(&library_) != 0)
            library_ = nullptr;
    }

    FT_Face faceOf(const std::string& file, int index) {
        auto key = std::make_pair(file, index);
        if (auto found = faces_.find(key); found != faces_.end())
            return found->second;
        FT_Face face = nullptr;
        if (library_ && FT_New_Face(library_, file.c_str(), index, &face) != 0)
            face = nullptr;
        faces_.emplace(key, face);
        return face;
    }

    cairo_surface_t* load(const std::string& file, int index, unsigned glyphIndex) {
        FT_Face face = faceOf(file, index);
        if (!face || face->num_fixed_sizes <= 0)
            return nullptr;
        int largest = 0;
        for (int k = 1; k < face->num_fixed_sizes; ++k)
            if (face->available_sizes[k].y_ppem > face->available_sizes[largest].y_ppem)
                largest = k;
        if (FT_Select_Size(face, largest) != 0 ||
            FT_Load_Glyph(face, glyphIndex, FT_LOAD_COLOR) != 0)
            return nullptr;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP ||
            bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0)
            return nullptr;
        const int width = static_cast<int>(bitmap.width);
        const int height = static_cast<int>(bitmap.rows);
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return nullptr;
        }
        cairo_surface_flush(image);
        // FreeType's BGRA is premultiplied, byte for byte cairo's ARGB32 on a little-endian
        // machine; a word at a time keeps it right on any byte order.
        unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < height; ++y) {
            const unsigned char* in = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            auto* out =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int x = 0; x < width; ++x)
                out[x] = (std::uint32_t(in[4 * x + 3]) << 24) |
                         (std::uint32_t(in[4 * x + 2]) << 16) |
                         (std::uint32_t(in[4 * x + 1]) << 8) | in[4 * x];
        }
        cairo_surface_mark_dirty(image);
        return image;
    }

    void clearGlyphs() {
        for (auto& [key, image] : glyphs_)
            if (image)
                cairo_surface_destroy(image);
        glyphs_.clear();
    }

    std::mutex lock_;
    FT_Library library_ = nullptr;
    std::map<std::pair<std::string, int>, FT_Face> faces_;
    std::map<std::tuple<std::string, int, unsigned>, cairo_surface_t*> glyphs_;
};

struct FontFile {
    std::string path;
    int index = 0;
};

std::optional<FontFile> findColorBitmapFont(PangoFont* font) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* file = nullptr;
    int index = 0;
    if (!pattern || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    FontFile found{reinterpret_cast<const char*>(file), index};
    if (!Strikes::shared().isColorBitmapFont(found.path, found.index))
        return std::nullopt;
    return found;
}

// What each font this thread drew with is, found once: every run of a line asks. Each font is
// held so its address is never reused meanwhile.
struct FontKinds {
    std::map<PangoFont*, std::optional<FontFile>> kinds;
    ~FontKinds() {
        // A font finalized here releases its glyphs into cairo's shared cache.
        std::lock_guard textGuard(RenderDetail::textLock());
        for (auto& [font, kind] : kinds)
            g_object_unref(font);
    }
};

const std::optional<FontFile>& colorBitmapFont(PangoFont* font) {
    static const std::optional<FontFile> none;
    if (!font || !PANGO_IS_FC_FONT(font))
        return none;
    thread_local FontKinds cache;
    if (auto found = cache.kinds.find(font); found != cache.kinds.end())
        return found->second;
    return cache.kinds.emplace(PANGO_FONT(g_object_ref(font)), findColorBitmapFont(font))
        .first->second;
}

} // namespace

std::optional<Inks::Box> Inks::find(PangoFont* font, unsigned glyph) const {
    std::lock_guard guard(lock_);
    auto found = boxes_.find({font, glyph});
    if (found == boxes_.end())
        return std::nullopt;
    return found->second;
}

void Inks::add(PangoFont* font, unsigned glyph, Box box) {
    std::lock_guard guard(lock_);
    boxes_.emplace(std::make_pair(font, glyph), box);
}

namespace {
// The glyph's ink as its cairo font gives it: through cairo's glyph cache, so under the font lock.
Inks::Box inkOf(PangoFont* font, unsigned glyph, Inks& inks) {
    if (auto known = inks.find(font, glyph))
        return *known;
    PangoRectangle ink{};
    {
        // A font of the measuring map gives the box its cairo twin would, which is the box the
        // glyph was always drawn in.
        std::lock_guard textGuard(RenderDetail::textLock());
        PangoFont* measured = font;
        if (!PANGO_IS_CAIRO_FONT(font))
            if (PangoFont* twin = RenderDetail::cairoTwin(font))
                measured = twin;
        pango_font_get_glyph_extents(measured, glyph, &ink, nullptr);
    }
    const Inks::Box box{ink.x, ink.y, ink.width, ink.height};
    inks.add(font, glyph, box);
    return box;
}
} // namespace

std::vector<Placed> take(PangoLayoutLine* line, Inks& inks) {
    std::vector<Placed> placed;
    if (!line)
        return placed;
    // Runs are in visual order from the line's left end, as Pango draws them.
    int x = 0;
    for (GSList* item = line->runs; item; item = item->next) {
        auto* run = static_cast<PangoGlyphItem*>(item->data);
        // The run's logical width is the sum of its glyphs' advances.
        int runWidth = 0;
        for (int g = 0; g < run->glyphs->num_glyphs; ++g)
            runWidth += run->glyphs->glyphs[g].geometry.width;
        const std::optional<FontFile>& file = colorBitmapFont(run->item->analysis.font);
        double alpha = 1;
        for (GSList* extra = run->item->analysis.extra_attrs; extra; extra = extra->next) {
            auto* attribute = static_cast<PangoAttribute*>(extra->data);
            if (attribute->klass->type == PANGO_ATTR_FOREGROUND_ALPHA)
                alpha = reinterpret_cast<PangoAttrInt*>(attribute)->value / 65535.0;
        }
        int at = x;
        for (int g = 0; file && g < run->glyphs->num_glyphs; ++g) {
            PangoGlyphInfo& info = run->glyphs->glyphs[g];
            const int glyphX = at + info.geometry.x_offset;
            at += info.geometry.width;
            if (info.glyph == PANGO_GLYPH_EMPTY || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG))
                continue;
            const Inks::Box ink = inkOf(run->item->analysis.font, info.glyph, inks);
            if (ink.width <= 0 || ink.height <= 0)
                continue;
            cairo_surface_t* image = Strikes::shared().glyph(file->path, file->index, info.glyph);
            if (!image)
                continue;
            placed.push_back(
                Placed{image, file->path, file->index, info.glyph,
                       static_cast<double>(glyphX + ink.x) / PANGO_SCALE,
                       static_cast<double>(info.geometry.y_offset + ink.y) / PANGO_SCALE,
                       static_cast<double>(ink.width) / PANGO_SCALE,
                       static_cast<double>(ink.height) / PANGO_SCALE, alpha});
            // Left in the line, it would be written as a glyph of a font without outlines under
            // its picture.
            info.glyph = PANGO_GLYPH_EMPTY;
        }
        x += runWidth;
    }
    return placed;
}

void release(std::vector<Placed>& glyphs) {
    for (Placed& glyph : glyphs)
        cairo_surface_destroy(glyph.image);
    glyphs.clear();
}

} // namespace vellumark::ColorGlyphs
