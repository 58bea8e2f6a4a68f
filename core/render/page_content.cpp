// A page's content stream from the layout's operations and Pango's shaped lines. Runs are written
// in visual order, each run's clusters in text order (a right-to-left run walks its glyphs from
// the end), and each cluster's glyphs in the order a reader takes them in along the line, so every
// reader puts the characters back together in the order of the text.
#include "core/render/page_content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pango.h>
#include <pango/pangofc-font.h>

#include "core/base/utf8.h"
#include "core/render/color_glyphs.h"
#include "core/render/detail/hex_box.h"
#include "core/render/detail/pango_text.h"
#include "core/render/pdf_fonts.h"

namespace vellumark {

namespace {
void appendCode(std::string& out, std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back(digits[(value >> 12) & 0xF]);
    out.push_back(digits[(value >> 8) & 0xF]);
    out.push_back(digits[(value >> 4) & 0xF]);
    out.push_back(digits[value & 0xF]);
}

// A premultiplied ARGB picture as the PDF keeps it: straight colour and a coverage plane.
Pdf::Picture pictureOfSurface(cairo_surface_t* image) {
    Pdf::Picture picture;
    cairo_surface_flush(image);
    picture.width = cairo_image_surface_get_width(image);
    picture.height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const std::size_t pixels =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    picture.rgb.resize(3 * pixels);
    picture.alpha.resize(pixels);
    std::size_t at = 0;
    for (int y = 0; y < picture.height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < picture.width; ++x, ++at) {
            const std::uint32_t pixel = row[x];
            const std::uint32_t a = pixel >> 24;
            std::uint32_t channel[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
            for (std::uint32_t& c : channel)
                c = a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
            picture.rgb[3 * at] = static_cast<std::uint8_t>(channel[0]);
            picture.rgb[3 * at + 1] = static_cast<std::uint8_t>(channel[1]);
            picture.rgb[3 * at + 2] = static_cast<std::uint8_t>(channel[2]);
            picture.alpha[at] = static_cast<std::uint8_t>(a);
        }
    }
    return picture;
}

void appendNumbers(std::string& out, std::initializer_list<double> values, int decimals = 3) {
    for (double value : values) {
        Pdf::appendNumber(out, value, decimals);
        out.push_back(' ');
    }
}

// Characters the text layer leaves out: controls, and the direction marks and isolates that only
// steer the layout (the shaped text carries isolates of its own around direction runs).
bool leftOutOfText(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

// How far (in ems) a glyph may be moved onto its run's baseline or into its cluster when it is
// written as text: readers take a glyph off the baseline for text of another line, and order
// glyphs by where they stand. A glyph placed farther off is drawn as its outline instead.
constexpr double placementTolerance = 0.02;
// A cluster with no width of its own (a lone mark) gives its characters this share each (in ems),
// ending where it stands, so readers that measure gaps by the glyphs' size find none.
constexpr double narrowestShare = 0.05;
// An advance this small (in points) is none: the glyph is a mark over its neighbour.
constexpr double noAdvance = 1e-4;
} // namespace

Pdf::PictureObject& SharedPictures::picture(const ColorGlyphs::Placed& glyph) {
    std::lock_guard guard(lock_);
    std::unique_ptr<Pdf::PictureObject>& picture =
        pictures_[std::make_tuple(glyph.file, glyph.faceIndex, glyph.glyph)];
    if (!picture)
        picture = std::make_unique<Pdf::PictureObject>(pictureOfSurface(glyph.image));
    return *picture;
}

PageContent::PageContent(Pdf::Fonts& fonts, SharedPictures& shared, ColorGlyphs::Inks& inks,
                         double pageHeight)
    : fonts_(fonts), shared_(shared), inks_(inks) {
    out_.reserve(16384);
    // The layout's space: y grows downwards from the top edge.
    out_ += "1 0 0 -1 0 ";
    Pdf::appendNumber(out_, pageHeight);
    out_ += " cm\n";
}

void PageContent::Matrix::apply(double& x, double& y) const {
    const double nx = xx * x + xy * y + x0;
    y = yx * x + yy * y + y0;
    x = nx;
}

PageContent::Matrix PageContent::Matrix::inverse() const {
    const double det = xx * yy - xy * yx;
    Matrix m;
    m.xx = yy / det;
    m.yx = -yx / det;
    m.xy = -xy / det;
    m.yy = xx / det;
    m.x0 = -(m.xx * x0 + m.xy * y0);
    m.y0 = -(m.yx * x0 + m.yy * y0);
    return m;
}

PageContent::Matrix PageContent::Matrix::then(const Matrix& after) const {
    Matrix m;
    m.xx = after.xx * xx + after.xy * yx;
    m.yx = after.yx * xx + after.yy * yx;
    m.xy = after.xx * xy + after.xy * yy;
    m.yy = after.yx * xy + after.yy * yy;
    m.x0 = after.xx * x0 + after.xy * y0 + after.x0;
    m.y0 = after.yx * x0 + after.yy * y0 + after.y0;
    return m;
}

int PageContent::fontName(Pdf::Resource& font) {
    auto [name, added] = fontNames_.try_emplace(&font, static_cast<int>(page_.fonts.size()));
    if (added)
        page_.fonts.push_back(&font);
    return name->second;
}

int PageContent::xobjectName(Pdf::Resource& xobject) {
    auto [name, added] =
        xobjectNames_.try_emplace(&xobject, static_cast<int>(page_.xobjects.size()));
    if (added)
        page_.xobjects.push_back(&xobject);
    return name->second;
}

int PageContent::stateName(double alpha) {
    const int thousandths = static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 1000));
    auto [name, added] =
        stateNames_.try_emplace(thousandths, static_cast<int>(page_.opacities.size()));
    if (added)
        page_.opacities.push_back(thousandths);
    return name->second;
}

void PageContent::setAlpha(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (std::abs(alpha - state_.alpha) < 0.0005)
        return;
    out_ += "/G" + std::to_string(stateName(alpha)) + " gs\n";
    state_.alpha = alpha;
}

void PageContent::useColor(double red, double green, double blue, double alpha) {
    const bool colorChanges =
        !state_.colorSet || red != state_.red || green != state_.green || blue != state_.blue;
    const bool alphaChanges = std::abs(std::clamp(alpha, 0.0, 1.0) - state_.alpha) >= 0.0005;
    if (!colorChanges && !alphaChanges)
        return;
    endText();
    if (colorChanges) {
        appendNumbers(out_, {red, green, blue}, 6);
        out_ += "rg\n";
        state_.red = red;
        state_.green = green;
        state_.blue = blue;
        state_.colorSet = true;
    }
    setAlpha(alpha);
}

void PageContent::fill(Rect rect, const Color& color) {
    endText();
    source_ = color;
    useColor(color.red, color.green, color.blue, color.alpha);
    appendNumbers(out_, {rect.x, rect.y, rect.width, rect.height});
    out_ += "re f\n";
}

void PageContent::stroke(Rect rect, const Color& color) {
    endText();
    source_ = color;
    setAlpha(color.alpha);
    appendNumbers(out_, {color.red, color.green, color.blue}, 6);
    out_ += "RG 1 w ";
    appendNumbers(out_, {rect.x + 0.5, rect.y + 0.5, std::max(0.0, rect.width - 1),
                         std::max(0.0, rect.height - 1)});
    out_ += "re S\n";
}

void PageContent::fillRounded(double x, double top, double width, double bottom, double radius,
                              const Color& color) {
    endText();
    source_ = color;
    useColor(color.red, color.green, color.blue, color.alpha);
    // A quarter circle as one Bézier curve, its control points this far along the tangents.
    const double k = 0.5522847498307936 * radius;
    const double right = x + width;
    auto point = [&](double px, double py, const char* op) {
        appendNumbers(out_, {px, py});
        out_ += op;
    };
    auto curve = [&](double x1, double y1, double x2, double y2, double x3, double y3) {
        appendNumbers(out_, {x1, y1, x2, y2, x3, y3});
        out_ += "c\n";
    };
    point(right - radius, top, "m\n");
    curve(right - radius + k, top, right, top + radius - k, right, top + radius);
    point(right, bottom - radius, "l\n");
    curve(right, bottom - radius + k, right - radius + k, bottom, right - radius, bottom);
    point(x + radius, bottom, "l\n");
    curve(x + radius - k, bottom, x, bottom - radius + k, x, bottom - radius);
    point(x, top + radius, "l\n");
    curve(x, top + radius - k, x + radius - k, top, x + radius, top);
    out_ += "h f\n";
}

void PageContent::picture(const Pdf::Picture& picture, Rect rect) {
    endText();
    const Matrix placed =
        Matrix{rect.width, 0, 0, -rect.height, rect.x, rect.y + rect.height}.then(ctm_);
    // A picture scaled to nothing cannot be placed: the page fails as cairo's drawing did.
    if (placed.xx * placed.yy - placed.xy * placed.yx == 0 ||
        !std::isfinite(placed.xx * placed.yy)) {
        if (fault_.empty())
            fault_ = "invalid matrix (not invertible)";
        return;
    }
    page_.own.push_back(std::make_unique<Pdf::PictureObject>(picture));
    const int name = xobjectName(*page_.own.back());
    out_ += "q ";
    appendNumbers(out_, {placed.xx, placed.yx, placed.xy, placed.yy, placed.x0, placed.y0}, 6);
    out_ += "cm /X" + std::to_string(name) + " Do Q\n";
}

void PageContent::setTextMode(TextMode mode) {
    if (mode == mode_)
        return;
    endText();
    // Text that is read but not seen is no part of the page's content: it is marked as an
    // artifact, as a watermark is, for readers that leave those out.
    if (mode_ == TextMode::readOnly)
        out_ += "EMC\n";
    if (mode == TextMode::readOnly)
        out_ += "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC\n";
    mode_ = mode;
}

void PageContent::save() {
    saved_.emplace_back(state_, source_, ctm_);
}

void PageContent::transform(double a, double b, double c, double d, double e, double f) {
    ctm_ = Matrix{a, b, c, d, e, f}.then(ctm_);
}

void PageContent::restore() {
    if (saved_.empty())
        return;
    // The file's colour stays as it is: the next drawing sets its own when it differs.
    source_ = std::get<1>(saved_.back());
    ctm_ = std::get<2>(saved_.back());
    saved_.pop_back();
}

const PageContent::RunFont* PageContent::fontOf(PangoFont* font) {
    if (auto found = runFonts_.find(font); found != runFonts_.end())
        return found->second.face ? &found->second : nullptr;
    RunFont& run = runFonts_[font];
    if (!font || !PANGO_IS_FC_FONT(font))
        return nullptr;
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* file = nullptr;
    int index = 0;
    double size = 0;
    if (!pattern || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &size) != FcResultMatch)
        return nullptr;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    Pdf::FontFace* face = fonts_.face(reinterpret_cast<const char*>(file), index);
    if (!face) {
        if (fault_.empty())
            fault_ = std::string("The font file ") + reinterpret_cast<const char*>(file) +
                     " could not be read.";
        return nullptr;
    }
    run.face = face;
    run.size = size;
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
        run.xx = matrix->xx;
        run.xy = matrix->xy;
        run.yx = matrix->yx;
        run.yy = matrix->yy;
    }
    return &run;
}

void PageContent::endText() {
    if (inText_) {
        flushGlyphs();
        out_ += "ET\n";
        inText_ = false;
    }
    if (!afterText_.empty()) {
        out_ += afterText_;
        afterText_.clear();
    }
}

void PageContent::beginText(const Matrix& scale, double x, double y) {
    if (!inText_) {
        out_ += "BT\n";
        inText_ = true;
        newTextObject_ = true;
    }
    if (newTextObject_ || scale.xx != textMatrix_.xx || scale.yx != textMatrix_.yx ||
        scale.xy != textMatrix_.xy || scale.yy != textMatrix_.yy) {
        flushGlyphs();
        Matrix placed = scale;
        ctm_.apply(x, y);
        placed.x0 = x;
        placed.y0 = y;
        setTextMatrix(placed);
    }
}

void PageContent::setTextMatrix(const Matrix& matrix) {
    textMatrix_ = matrix;
    curX_ = curY_ = bufferX_ = 0;
    appendNumbers(out_, {matrix.xx, matrix.yx, matrix.xy, matrix.yy, matrix.x0, matrix.y0}, 6);
    out_ += "Tm\n";
    toText_ = matrix.inverse();
}

void PageContent::setTextPosition(double x, double y) {
    // Td moves the line's origin in the current text space.
    double tx = x, ty = y;
    toText_.apply(tx, ty);
    if (std::abs(tx) < 1e-5)
        tx = 0;
    if (std::abs(ty) < 1e-5)
        ty = 0;
    appendNumbers(out_, {tx, ty}, 6);
    out_ += "Td\n";
    textMatrix_.x0 = x;
    textMatrix_.y0 = y;
    curX_ = curY_ = bufferX_ = 0;
    toText_ = textMatrix_.inverse();
}

void PageContent::useTextFont(Pdf::Resource& font) {
    if (!newTextObject_ && textFont_ == &font)
        return;
    flushGlyphs();
    out_ += "/F" + std::to_string(fontName(font)) + " 1 Tf\n";
    textFont_ = &font;
    newTextObject_ = false;
}

void PageContent::flushGlyphs() {
    if (buffer_.empty())
        return;
    constexpr double tolerance = 0.001;
    double x = curX_;
    bool natural = true;
    for (const Glyph& glyph : buffer_) {
        if (std::abs(x - glyph.x) > tolerance) {
            natural = false;
            break;
        }
        x += glyph.advance;
    }
    if (natural) {
        out_ += '<';
        for (const Glyph& glyph : buffer_) {
            appendCode(out_, glyph.id);
            curX_ += glyph.advance;
        }
        out_ += ">Tj\n";
    } else {
        out_ += "[<";
        for (const Glyph& glyph : buffer_) {
            if (glyph.x != curX_) {
                // Offsets are whole thousandths of the em, and a tiny one is none; the position
                // goes on from where the reader will put the glyph.
                long rounded = std::lround(-1000.0 * (glyph.x - curX_));
                if (std::labs(rounded) < 3)
                    rounded = 0;
                if (rounded != 0) {
                    out_ += '>';
                    out_ += std::to_string(rounded);
                    out_ += '<';
                }
                curX_ += static_cast<double>(rounded) / -1000.0;
            }
            appendCode(out_, glyph.id);
            curX_ += glyph.advance;
        }
        out_ += ">]TJ\n";
    }
    buffer_.clear();
    bufferX_ = curX_;
}

void PageContent::noteGlyph(Pdf::TextFont& font, std::uint32_t id) {
    used_[&font].push_back(id);
}

void PageContent::showGlyph(Pdf::TextFont& font, std::uint32_t id, double advance, double x,
                            double y) {
    useTextFont(font);
    noteGlyph(font, id);
    double dx = x, dy = y;
    ctm_.apply(dx, dy);
    double tx = dx, ty = dy;
    toText_.apply(tx, ty);
    // A string places glyphs along its line only: another line, or a jump of more than ten ems,
    // starts from a new origin.
    if (std::abs(tx - bufferX_) > 10 || std::abs(ty - curY_) > 0.001) {
        flushGlyphs();
        setTextPosition(dx, dy);
        tx = 0;
    }
    buffer_.push_back(Glyph{id, tx, advance});
    bufferX_ += advance;
    if (buffer_.size() == 200)
        flushGlyphs();
}

void PageContent::outlineAfterText(const RunFont& font, std::uint32_t id, double x, double y) {
    Pdf::GlyphOutline& outline = font.face->outline(id);
    const double scale = font.size / font.face->unitsPerEm();
    // The outline is in the glyph's units with y up; the layout's y grows downwards.
    const Matrix placed =
        Matrix{scale * font.xx, -scale * font.yx, scale * font.xy, -scale * font.yy, x, y}.then(
            ctm_);
    afterText_ += "q ";
    appendNumbers(afterText_, {placed.xx, placed.yx, placed.xy, placed.yy, placed.x0, placed.y0},
                  6);
    afterText_ += "cm /X" + std::to_string(xobjectName(outline)) + " Do Q\n";
}

void PageContent::unknownGlyph(PangoFont* font, std::uint32_t code, double x, double y,
                               double advance) {
    // Spaces without a glyph show as nothing; a tab's arrow and a broken character's empty frame
    // carry no text.
    if (!RenderDetail::showsHexBox(code))
        return;
    // The layout gave the character the box's advance (widenHexBoxes): the frame stands in its
    // middle, clear of either end.
    const RenderDetail::HexBox& box = RenderDetail::hexBoxOf(font);
    const bool invalid = RenderDetail::HexBox::invalid(code);
    const int cols = box.columns(code);
    const double frameWidth = box.frameWidth(code);
    const double left = x + (advance - frameWidth) * .5;
    // The frame, in the page's transform (the watermark's turn), in the colour of the text.
    const bool moved = !(ctm_.xx == 1 && ctm_.yx == 0 && ctm_.xy == 0 && ctm_.yy == 1 &&
                         ctm_.x0 == 0 && ctm_.y0 == 0);
    afterText_ += "q ";
    if (moved) {
        appendNumbers(afterText_, {ctm_.xx, ctm_.yx, ctm_.xy, ctm_.yy, ctm_.x0, ctm_.y0}, 6);
        afterText_ += "cm ";
    }
    appendNumbers(afterText_, {state_.red, state_.green, state_.blue}, 6);
    afterText_ += "RG ";
    Pdf::appendNumber(afterText_, box.lineWidth);
    afterText_ += " w ";
    const double top = y + box.frameTop();
    appendNumbers(afterText_,
                  {left + box.lineWidth / 2, top + box.lineWidth / 2, frameWidth - box.lineWidth,
                   box.frameBottom() - box.frameTop() - box.lineWidth});
    afterText_ += "re S Q\n";
    if (invalid || !box.mini)
        return;
    const RunFont* mini = fontOf(box.mini);
    if (!mini)
        return;
    // The digits are a picture of the code, not text: the character itself goes into the text
    // layer.
    char digits[8];
    std::snprintf(digits, sizeof digits, code > 0xFFFF ? "%06X" : "%04X", code);
    const double x0 = left + box.pad * 1.5;
    const double y0 = y + box.boxDescent - box.pad * 2;
    const char* digit = digits;
    for (int row = 0; row < box.rows; ++row) {
        const double rowY = y0 - (box.rows - 1 - row) * (box.digitHeight + box.pad);
        for (int col = 0; col < cols && *digit; ++col, ++digit) {
            const int value = *digit <= '9' ? *digit - '0' : *digit - 'A' + 10;
            outlineAfterText(*mini, box.digits[value], x0 + col * (box.digitWidth + box.pad), rowY);
        }
    }
}

// A run as the cluster walk needs it: its font, its colour's text matrix, its glyphs placed.
struct PageContent::RunText {
    PangoGlyphItem* run = nullptr;
    const RunFont* font = nullptr;
    PangoFont* pangoFont = nullptr;
    bool backward = false;
    double baseline = 0;
    // The text matrix of the run's font: its size and matrix, then the page's transform, y up.
    Matrix scale;
    // The font's size as the text is set in it (a bitmap font's strike is scaled to it).
    double em = 0;
    std::vector<RunGlyph> glyphs;
};

void PageContent::writeRun(PangoGlyphItem* run, const char* text, double originX, double originY,
                           int lineX) {
    const PangoItem* piece = run->item;
    PangoGlyphString* shaped = run->glyphs;
    thread_local RunText placed;
    placed.run = run;
    placed.pangoFont = piece->analysis.font;
    placed.font = fontOf(piece->analysis.font);
    placed.backward = (piece->analysis.level & 1) != 0;
    placed.baseline = originY + static_cast<double>(-run->y_offset) / PANGO_SCALE;
    placed.glyphs.clear();
    const double baseX = originX + static_cast<double>(lineX) / PANGO_SCALE;
    // A run the layout made room for a character no font has in: the box goes there.
    const std::optional<std::uint32_t> boxed = RenderDetail::hexBoxCode(piece);
    int position = 0;
    for (int g = 0; g < shaped->num_glyphs; ++g) {
        const PangoGlyphInfo& info = shaped->glyphs[g];
        RunGlyph glyph;
        glyph.id = info.glyph;
        if (boxed && info.glyph == PANGO_GLYPH_EMPTY) {
            glyph.id = PANGO_GET_UNKNOWN_GLYPH(*boxed);
            glyph.kind = RunGlyph::unknown;
        } else if (info.glyph == PANGO_GLYPH_EMPTY)
            glyph.kind = RunGlyph::empty;
        else if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)
            glyph.kind = RunGlyph::unknown;
        else if (!placed.font)
            glyph.kind = RunGlyph::empty;
        glyph.pen = baseX + static_cast<double>(position) / PANGO_SCALE;
        glyph.x = baseX + static_cast<double>(position + info.geometry.x_offset) / PANGO_SCALE;
        glyph.y = placed.baseline + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE;
        glyph.advance = static_cast<double>(info.geometry.width) / PANGO_SCALE;
        placed.glyphs.push_back(glyph);
        position += info.geometry.width;
    }

    // The run's colour and opacity are the last of each among its attributes; a run without
    // them is drawn in the colour in force, as cairo would.
    double red = source_.red, green = source_.green, blue = source_.blue, alpha = source_.alpha;
    for (GSList* extra = piece->analysis.extra_attrs; extra; extra = extra->next) {
        auto* attribute = static_cast<PangoAttribute*>(extra->data);
        if (attribute->klass->type == PANGO_ATTR_FOREGROUND) {
            const PangoColor& color = reinterpret_cast<PangoAttrColor*>(attribute)->color;
            red = color.red / 65535.;
            green = color.green / 65535.;
            blue = color.blue / 65535.;
            alpha = 1;
        }
    }
    for (GSList* extra = piece->analysis.extra_attrs; extra; extra = extra->next) {
        auto* attribute = static_cast<PangoAttribute*>(extra->data);
        if (attribute->klass->type == PANGO_ATTR_FOREGROUND_ALPHA)
            alpha = reinterpret_cast<PangoAttrInt*>(attribute)->value / 65535.;
    }
    useColor(red, green, blue, alpha);

    placed.em = 0;
    if (placed.font) {
        const RunFont& font = *placed.font;
        placed.em = font.size * std::sqrt(std::abs(font.xx * font.yy - font.xy * font.yx));
        const Matrix fontMatrix{font.size * font.xx,
                                -font.size * font.yx,
                                -font.size * font.xy,
                                font.size * font.yy,
                                0,
                                0};
        Matrix linear = ctm_;
        linear.x0 = linear.y0 = 0;
        const Matrix scale = fontMatrix.then(linear);
        placed.scale = Matrix{scale.xx, scale.yx, -scale.xy, -scale.yy, 0, 0};
    }

    PangoGlyphItemIter iter;
    if (pango_glyph_item_iter_init_start(&iter, run, text)) {
        thread_local std::u32string characters;
        do {
            characters.clear();
            Utf8::forEachScalar(
                std::string_view(text + iter.start_index,
                                 static_cast<std::size_t>(iter.end_index - iter.start_index)),
                [](char32_t c, std::size_t, std::size_t) {
                    if (!leftOutOfText(c))
                        characters.push_back(c);
                });
            // A backward run's cluster holds the glyphs after end_glyph up to start_glyph.
            const int from = placed.backward ? iter.end_glyph + 1 : iter.start_glyph;
            const int to = placed.backward ? iter.start_glyph + 1 : iter.end_glyph;
            writeCluster(placed, from, to, characters);
        } while (pango_glyph_item_iter_next_cluster(&iter));
    }
    // Translucent text (the watermark) is a text object of its own for each run.
    if (state_.alpha < 1)
        endText();
}

void PageContent::writeCluster(const RunText& run, int fromGlyph, int toGlyph,
                               std::u32string_view characters) {
    thread_local std::vector<int> shown;
    shown.clear();
    bool unknown = false;
    double from = 0, to = 0;
    bool any = false;
    for (int g = fromGlyph; g < toGlyph; ++g) {
        const RunGlyph& glyph = run.glyphs[static_cast<std::size_t>(g)];
        if (glyph.kind == RunGlyph::shown)
            shown.push_back(g);
        unknown = unknown || glyph.kind == RunGlyph::unknown;
        const double start = std::min(glyph.pen, glyph.pen + glyph.advance);
        const double end = std::max(glyph.pen, glyph.pen + glyph.advance);
        from = any ? std::min(from, start) : start;
        to = any ? std::max(to, end) : end;
        any = true;
    }
    if (!any)
        return;

    // In the order readers take the glyphs in: along the line in the run's direction.
    std::sort(shown.begin(), shown.end(), [&](int a, int b) {
        const double ax = run.glyphs[static_cast<std::size_t>(a)].x,
                     bx = run.glyphs[static_cast<std::size_t>(b)].x;
        if (ax != bx)
            return run.backward ? ax > bx : ax < bx;
        return run.backward ? a > b : a < b;
    });

    // Readers order glyphs by where they stand and take a glyph off the baseline for another
    // line's, so a glyph that carries text stands on its run's baseline within its cluster: a mark
    // its font places a hair past the next letter (its ink reaching back over its own letter) is
    // written where that letter starts, and one a hair above the line on it.
    const double tolerance = placementTolerance * run.em;
    auto within = [&](const RunGlyph& glyph) {
        return std::clamp(glyph.x, from, to);
    };
    bool carried = mode_ == TextMode::drawnAndRead && !unknown && run.font &&
                   run.font->face->drawable() && shown.size() >= characters.size();
    for (int g : shown) {
        const RunGlyph& glyph = run.glyphs[static_cast<std::size_t>(g)];
        carried = carried && std::abs(glyph.y - run.baseline) <= tolerance &&
                  std::abs(within(glyph) - glyph.x) <= tolerance;
    }
    // Glyphs beyond the characters are left without text; only marks can be, or a reader would
    // find a gap in the word where the glyph's advance lies.
    thread_local std::vector<int> silent;
    silent.clear();
    if (carried && shown.size() > characters.size()) {
        const std::size_t needed = shown.size() - characters.size();
        // Those whose own character the cluster does not say go first, then the later ones.
        for (int pass = 0; pass < 2 && silent.size() < needed; ++pass)
            for (auto it = shown.rbegin(); it != shown.rend() && silent.size() < needed; ++it) {
                const RunGlyph& glyph = run.glyphs[static_cast<std::size_t>(*it)];
                if (std::abs(glyph.advance) > noAdvance ||
                    std::find(silent.begin(), silent.end(), *it) != silent.end())
                    continue;
                const std::u32string_view own = run.font->face->unicode(glyph.id);
                const bool said =
                    own.size() == 1 && characters.find(own.front()) != std::u32string_view::npos;
                if (pass == 0 && said)
                    continue;
                silent.push_back(*it);
            }
        carried = silent.size() == needed;
    }

    if (carried) {
        const RunFont& font = *run.font;
        std::size_t next = 0;
        for (int g : shown) {
            const RunGlyph& glyph = run.glyphs[static_cast<std::size_t>(g)];
            if (std::find(silent.begin(), silent.end(), g) != silent.end()) {
                outlineAfterText(font, glyph.id, glyph.x, glyph.y);
                continue;
            }
            const char32_t character = characters[next++];
            const std::u32string_view own = font.face->unicode(glyph.id);
            Pdf::TextFont& textFont = own.size() == 1 && own.front() == character
                                          ? font.face->plain()
                                          : font.face->standingFor(character);
            beginText(run.scale, within(glyph), run.baseline);
            showGlyph(textFont, glyph.id, font.face->width(glyph.id) / 1000 * font.xx,
                      within(glyph), run.baseline);
        }
        return;
    }

    // The glyphs as pictures of themselves, the characters carried across the cluster.
    for (int g = fromGlyph; g < toGlyph && mode_ != TextMode::readOnly; ++g) {
        const RunGlyph& glyph = run.glyphs[static_cast<std::size_t>(g)];
        if (glyph.kind == RunGlyph::shown && run.font->face->drawable())
            outlineAfterText(*run.font, glyph.id, glyph.x, glyph.y);
        else if (glyph.kind == RunGlyph::unknown)
            unknownGlyph(run.pangoFont, glyph.id & ~PANGO_GLYPH_UNKNOWN_FLAG, glyph.x, glyph.y,
                         glyph.advance);
    }
    if (mode_ != TextMode::drawnOnly && !characters.empty() && run.font)
        writeCarriers(run, characters, from, to);
    if (!inText_)
        endText();
}

void PageContent::writeCarriers(const RunText& run, std::u32string_view characters, double from,
                                double to) {
    const double count = static_cast<double>(characters.size());
    // Each character takes an equal share of the cluster's width, so a reader finds no gap before
    // the next cluster.
    double share = (to - from) / count;
    if (share < narrowestShare * run.em) {
        share = narrowestShare * run.em;
        if (run.backward)
            to = from + share * count;
        else
            from = to - share * count;
    }
    beginText(run.scale, run.backward ? to - share : from, run.baseline);
    flushGlyphs();
    // The share in the text's own units: a carrier glyph is one em wide, scaled to it.
    double ax = share, ay = 0;
    Matrix linear = ctm_;
    linear.x0 = linear.y0 = 0;
    linear.apply(ax, ay);
    Matrix back = toText_;
    back.x0 = back.y0 = 0;
    back.apply(ax, ay);
    const double textShare = std::abs(ax);

    const double alpha = state_.alpha;
    setAlpha(0);
    bool scaled = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        Pdf::CarrierFont& carrier = fonts_.carrier(character);
        const std::uint16_t code = Pdf::CarrierFont::codeOf(character);
        carried_[&carrier].push_back(code);
        const double at = run.backward ? to - share * static_cast<double>(i + 1)
                                       : from + share * static_cast<double>(i);
        double px = at, py = run.baseline;
        ctm_.apply(px, py);
        if (run.backward || i == 0)
            setTextPosition(px, py);
        useTextFont(carrier);
        if (!scaled) {
            Pdf::appendNumber(out_, 100 * textShare, 4);
            out_ += " Tz\n";
            scaled = true;
        }
        out_ += '<';
        appendCode(out_, code);
        out_ += ">Tj\n";
        curX_ += textShare;
    }
    out_ += "100 Tz\n";
    setAlpha(alpha);
    bufferX_ = curX_;
}

void PageContent::line(PangoLayoutLine* line, double x, double baseline,
                       const std::vector<ColorGlyphs::Placed>* colorGlyphs) {
    if (!line || !line->layout) {
        if (colorGlyphs && mode_ != TextMode::readOnly)
            this->colorGlyphs(*colorGlyphs, x, baseline);
        return;
    }
    // cairo keeps the current point in fixed point on the page: the glyphs are placed from the
    // point as it rounds it.
    double originX = x, originY = baseline;
    {
        double dx = x, dy = baseline;
        ctm_.apply(dx, dy);
        dx = std::nearbyint(dx * 256) / 256;
        dy = std::nearbyint(dy * 256) / 256;
        ctm_.inverse().apply(dx, dy);
        originX = dx;
        originY = dy;
    }
    const char* text = pango_layout_get_text(line->layout);
    int lineX = 0;
    for (GSList* item = line->runs; item; item = item->next) {
        auto* run = static_cast<PangoGlyphItem*>(item->data);
        lineX += run->start_x_offset;
        writeRun(run, text, originX, originY, lineX);
        lineX += pango_glyph_string_get_width(run->glyphs) + run->end_x_offset;
    }
    if (!inText_)
        endText();
    if (colorGlyphs && mode_ != TextMode::readOnly)
        this->colorGlyphs(*colorGlyphs, x, baseline);
}

void PageContent::colorGlyphs(const std::vector<ColorGlyphs::Placed>& glyphs, double x,
                              double baseline) {
    for (const ColorGlyphs::Placed& glyph : glyphs) {
        if (!glyph.image)
            continue;
        endText();
        const int name = xobjectName(shared_.picture(glyph));
        const Matrix placed =
            Matrix{glyph.width, 0, 0, -glyph.height, x + glyph.x, baseline + glyph.y + glyph.height}
                .then(ctm_);
        out_ += "q\n";
        appendNumbers(out_, {placed.xx, placed.yx, placed.xy, placed.yy, placed.x0, placed.y0}, 6);
        out_ += "cm\n";
        const double alpha = state_.alpha;
        setAlpha(glyph.alpha);
        out_ += "/X" + std::to_string(name) + " Do\nQ\n";
        state_.alpha = alpha;
    }
}

Pdf::File::Page PageContent::finish() {
    setTextMode(TextMode::drawnAndRead);
    endText();
    for (auto& [font, glyphs] : used_)
        font->use(glyphs);
    used_.clear();
    for (auto& [carrier, codes] : carried_)
        carrier->use(codes);
    carried_.clear();
    page_.content = Pdf::deflate(out_);
    out_.clear();
    return std::move(page_);
}

} // namespace vellumark
