// A page's content stream from the layout's operations and Pango's shaped lines. Glyphs are
// written in the order and at the places Pango's cairo renderer hands them to cairo (runs in
// visual order; within a run the clusters in text order, which for a right-to-left run walks its
// glyphs from the end), so a PDF reader rebuilds the same words from them.
#include "core/render/page_content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pango.h>
#include <pango/pangofc-font.h>

#include "core/base/utf8.h"
#include "core/render/color_glyphs.h"
#include "core/render/detail/glyph_runs.h"
#include "core/render/detail/pango_text.h"
#include "core/render/pdf_fonts.h"

namespace vellumark {

SharedPictures::~SharedPictures() {
    for (auto& [image, number] : numbers_)
        cairo_surface_destroy(image);
}

int SharedPictures::claim(cairo_surface_t* image, pdf::File& file, bool& first) {
    std::lock_guard guard(lock_);
    auto found = numbers_.find(image);
    if (found != numbers_.end()) {
        first = false;
        return found->second;
    }
    first = true;
    const int number = file.reserve();
    numbers_.emplace(cairo_surface_reference(image), number);
    return number;
}

namespace {
void appendHex4(std::string& out, std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back(digits[(value >> 12) & 0xF]);
    out.push_back(digits[(value >> 8) & 0xF]);
    out.push_back(digits[(value >> 4) & 0xF]);
    out.push_back(digits[value & 0xF]);
}

// The text of a marked-content span: UTF-16BE with its byte order mark, in hex.
void appendActualText(std::string& out, std::string_view utf8) {
    out += "/Span<</ActualText <FEFF";
    utf8::forEachScalar(utf8, [&](char32_t c, std::size_t, std::size_t) {
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            appendHex4(out, 0xD800 + (v >> 10));
            appendHex4(out, 0xDC00 + (v & 0x3FF));
        } else {
            appendHex4(out, c);
        }
    });
    out += ">>>BDC\n";
}

// A premultiplied ARGB picture as the PDF keeps it: straight colour and a coverage plane.
pdf::Picture pictureOf(cairo_surface_t* image) {
    pdf::Picture picture;
    cairo_surface_flush(image);
    picture.width = cairo_image_surface_get_width(image);
    picture.height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    picture.rgb.resize(3 * pixels);
    picture.alpha.resize(pixels);
    std::size_t at = 0;
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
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
        pdf::appendNumber(out, value, decimals);
        out.push_back(' ');
    }
}
} // namespace

PageContent::PageContent(pdf::File& file, pdf::Fonts& fonts, SharedPictures& shared, color_glyphs::Inks& inks,
                         double pageHeight)
    : file_(file), fonts_(fonts), shared_(shared), inks_(inks) {
    out_.reserve(16384);
    // The layout's space: y grows downwards from the top edge.
    out_ += "1 0 0 -1 0 ";
    pdf::appendNumber(out_, pageHeight);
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


void PageContent::setAlpha(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (std::abs(alpha - state_.alpha) < 0.0005)
        return;
    const int state = file_.opacityState(alpha);
    page_.states.push_back(state);
    out_ += "/g" + std::to_string(state) + " gs\n";
    state_.alpha = alpha;
}

void PageContent::useColor(double red, double green, double blue, double alpha) {
    const bool colorChanges = !state_.colorSet || red != state_.red || green != state_.green || blue != state_.blue;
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
    appendNumbers(out_, {rect.x + 0.5, rect.y + 0.5, std::max(0.0, rect.width - 1), std::max(0.0, rect.height - 1)});
    out_ += "re S\n";
}

void PageContent::fillRounded(double x, double top, double width, double bottom, double radius, const Color& color) {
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

void PageContent::picture(const pdf::Picture& picture, Rect rect) {
    endText();
    const Matrix placed = Matrix{rect.width, 0, 0, -rect.height, rect.x, rect.y + rect.height}.then(ctm_);
    // A picture scaled to nothing cannot be placed: the page fails as cairo's drawing did.
    if (placed.xx * placed.yy - placed.xy * placed.yx == 0 || !std::isfinite(placed.xx * placed.yy)) {
        if (fault_.empty())
            fault_ = "invalid matrix (not invertible)";
        return;
    }
    const int number = file_.reserve();
    for (pdf::ReadyObject& object : pdf::pictureObjects(file_, number, picture))
        page_.objects.push_back(std::move(object));
    page_.pictures.push_back(number);
    out_ += "q ";
    appendNumbers(out_, {placed.xx, placed.yx, placed.xy, placed.yy, placed.x0, placed.y0}, 6);
    out_ += "cm /x" + std::to_string(number) + " Do Q\n";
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
    pdf::FontFace* face = fonts_.face(reinterpret_cast<const char*>(file), index);
    if (!face) {
        if (fault_.empty())
            fault_ = std::string("The font file ") + reinterpret_cast<const char*>(file) + " could not be read.";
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
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
        run.embolden = embolden == FcTrue;
    return &run;
}

void PageContent::endText() {
    if (!inText_)
        return;
    flushGlyphs();
    out_ += "ET\n";
    inText_ = false;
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
            appendHex4(out_, glyph.id);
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
            appendHex4(out_, glyph.id);
            curX_ += glyph.advance;
        }
        out_ += ">]TJ\n";
    }
    buffer_.clear();
    bufferX_ = curX_;
}

void PageContent::showGlyph(const RunFont& font, std::uint32_t id, double x, double y) {
    if (newTextObject_ || textFont_ != font.face->number()) {
        flushGlyphs();
        out_ += "/f" + std::to_string(font.face->number()) + " 1 Tf\n";
        textFont_ = font.face->number();
        newTextObject_ = false;
    }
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
    double advance = font.face->width(id) / 1000 * font.xx;
    buffer_.push_back(Glyph{id, tx, advance});
    bufferX_ += advance;
    if (buffer_.size() == 200)
        flushGlyphs();
}

namespace {
// What Pango's cairo renderer draws for a character no font has: a frame with the character's
// code in hex digits of a small monospace font, two rows of them. Worked out once per font.
struct HexBox {
    PangoFont* mini = nullptr;
    std::uint32_t digits[16] = {};
    double digitWidth = 0;
    double digitHeight = 0;
    double pad = 0;
    double lineWidth = 0;
    double boxHeight = 0;
    double boxDescent = 0;
    int rows = 2;
};

HexBox hexBoxOf(PangoFont* font) {
    HexBox box;
    PangoFontDescription* description = pango_font_describe_with_absolute_size(font);
    const double size = static_cast<double>(pango_font_description_get_size(description)) / PANGO_SCALE;
    const double miniSize = size / 2.2;
    pango_font_description_set_family_static(description, "monospace");
    pango_font_description_set_absolute_size(description, miniSize * PANGO_SCALE);
    PangoContext* context = render_detail::measuringContext();
    box.mini = pango_font_map_load_font(pango_context_get_font_map(context), context, description);
    pango_font_description_free(description);
    if (!box.mini)
        return box;
    render_detail::keepFont(box.mini);
    hb_font_t* mini = pango_font_get_hb_font(box.mini);
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        hb_codepoint_t glyph = 0;
        hb_font_get_nominal_glyph(mini, static_cast<hb_codepoint_t>(hex[i]), &glyph);
        box.digits[i] = glyph;
        PangoRectangle ink{};
        pango_font_get_glyph_extents(box.mini, glyph, &ink, nullptr);
        box.digitWidth = std::max(box.digitWidth, static_cast<double>(ink.width) / PANGO_SCALE);
        box.digitHeight = std::max(box.digitHeight, static_cast<double>(ink.height) / PANGO_SCALE);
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
} // namespace

void PageContent::unknownGlyph(PangoFont* font, std::uint32_t code, double x, double y, double advance) {
    // Spaces without a glyph show as nothing; a tab's arrow and a broken character's empty frame
    // carry no text.
    if (code == 0x2423 || g_unichar_type(code) == G_UNICODE_SPACE_SEPARATOR || code == '\t')
        return;
    endText();
    thread_local std::map<PangoFont*, HexBox> boxes;
    auto found = boxes.find(font);
    if (found == boxes.end())
        found = boxes.emplace(font, hexBoxOf(font)).first;
    const HexBox& box = found->second;
    const bool invalid = code > 0x10FFFF || (code | PANGO_GLYPH_UNKNOWN_FLAG) == PANGO_GLYPH_INVALID_INPUT;
    const int cols = invalid ? 1 : ((code > 0xFFFF ? 6 : 4) + box.rows - 1) / box.rows;
    const double width = 3 * box.pad + cols * (box.digitWidth + box.pad);
    double lsb = (advance - width) * .5;
    if (box.pad > 0)
        lsb = std::floor(lsb / box.pad) * box.pad;
    // The frame, in the page's transform (the watermark's turn).
    const bool moved = !(ctm_.xx == 1 && ctm_.yx == 0 && ctm_.xy == 0 && ctm_.yy == 1 && ctm_.x0 == 0 && ctm_.y0 == 0);
    if (moved) {
        out_ += "q ";
        appendNumbers(out_, {ctm_.xx, ctm_.yx, ctm_.xy, ctm_.yy, ctm_.x0, ctm_.y0}, 6);
        out_ += "cm\n";
    }
    appendNumbers(out_, {state_.red, state_.green, state_.blue}, 6);
    out_ += "RG ";
    pdf::appendNumber(out_, box.lineWidth);
    out_ += " w ";
    const double left = x + lsb + .5 * box.pad;
    const double top = y + box.boxDescent - box.boxHeight + box.pad * .5;
    appendNumbers(out_, {left + box.lineWidth / 2, top + box.lineWidth / 2, width - box.pad - box.lineWidth,
                         box.boxHeight - box.pad - box.lineWidth});
    out_ += "re S\n";
    if (moved)
        out_ += "Q\n";
    if (invalid || !box.mini)
        return;
    const RunFont* mini = fontOf(box.mini);
    if (!mini)
        return;
    char digits[8];
    std::snprintf(digits, sizeof digits, code > 0xFFFF ? "%06X" : "%04X", code);
    const double x0 = x + lsb + box.pad * 2;
    const double y0 = y + box.boxDescent - box.pad * 2;
    out_ += "BT\n/f" + std::to_string(mini->face->number()) + " 1 Tf\n";
    page_.fonts.push_back(mini->face->number());
    const char* digit = digits;
    for (int row = 0; row < box.rows; ++row) {
        const double rowY = y0 - (box.rows - 1 - row) * (box.digitHeight + box.pad);
        for (int col = 0; col < cols && *digit; ++col, ++digit) {
            const int value = *digit <= '9' ? *digit - '0' : *digit - 'A' + 10;
            const std::uint32_t glyph = box.digits[value];
            used_[mini->face].push_back(glyph);
            Matrix text{mini->size * ctm_.xx, mini->size * ctm_.yx, -mini->size * ctm_.xy, -mini->size * ctm_.yy,
                        x0 + col * (box.digitWidth + box.pad), rowY};
            ctm_.apply(text.x0, text.y0);
            appendNumbers(out_, {text.xx, text.yx, text.xy, text.yy, text.x0, text.y0}, 6);
            out_ += "Tm <";
            appendHex4(out_, glyph);
            out_ += "> Tj\n";
        }
    }
    out_ += "ET\n";
}

void PageContent::line(PangoLayoutLine* line, double x, double baseline,
                       const std::vector<color_glyphs::Placed>* colorGlyphs) {
    if (!line || !line->layout) {
        if (colorGlyphs)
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
    struct Placed {
        std::uint32_t id;
        double x;
        double y;
    };
    thread_local std::vector<Placed> glyphs;
    thread_local std::vector<std::pair<int, int>> clusters;
    int lineX = 0;
    for (GSList* item = line->runs; item; item = item->next) {
        auto* run = static_cast<PangoGlyphItem*>(item->data);
        const PangoItem* piece = run->item;
        PangoGlyphString* shaped = run->glyphs;
        const int width = pango_glyph_string_get_width(shaped);
        lineX += run->start_x_offset;
        const double baseX = originX + static_cast<double>(lineX) / PANGO_SCALE;
        const double baseY = originY + static_cast<double>(-run->y_offset) / PANGO_SCALE;

        glyphs.clear();
        int position = 0;
        for (int g = 0; g < shaped->num_glyphs; ++g) {
            const PangoGlyphInfo& info = shaped->glyphs[g];
            const double gx = baseX + static_cast<double>(position + info.geometry.x_offset) / PANGO_SCALE;
            const double gy =
                info.geometry.y_offset == 0 ? baseY : baseY + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE;
            if (info.glyph != PANGO_GLYPH_EMPTY) {
                if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                    unknownGlyph(piece->analysis.font, info.glyph & ~PANGO_GLYPH_UNKNOWN_FLAG, gx, gy,
                                 static_cast<double>(info.geometry.width) / PANGO_SCALE);
                else
                    glyphs.push_back(Placed{info.glyph, gx, gy});
            }
            position += info.geometry.width;
        }
        lineX += width + run->end_x_offset;
        if (glyphs.empty())
            continue;
        const RunFont* font = fontOf(piece->analysis.font);
        if (!font)
            continue;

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

        clusters.clear();
        render_detail::clustersOf(run, text, clusters);
        const bool backward = (piece->analysis.level & 1) != 0;

        // The glyphs reach the face once the page is done: one lock a face and page.
        std::vector<std::uint32_t>& used = used_[font->face];
        for (const Placed& glyph : glyphs)
            used.push_back(glyph.id);
        page_.fonts.push_back(font->face->number());

        if (!inText_) {
            out_ += "BT\n";
            inText_ = true;
            newTextObject_ = true;
        }
        // The text matrix: the font's size and matrix, then the page's transform, with y up.
        const Matrix fontMatrix{font->size * font->xx, -font->size * font->yx, -font->size * font->xy,
                                font->size * font->yy, 0, 0};
        Matrix linear = ctm_;
        linear.x0 = linear.y0 = 0;
        const Matrix scale = fontMatrix.then(linear);
        const Matrix textMatrix{scale.xx, scale.yx, -scale.xy, -scale.yy, 0, 0};
        if (newTextObject_ || textMatrix.xx != textMatrix_.xx || textMatrix.yx != textMatrix_.yx ||
            textMatrix.xy != textMatrix_.xy || textMatrix.yy != textMatrix_.yy) {
            flushGlyphs();
            Matrix placed = textMatrix;
            double dx = glyphs.front().x, dy = glyphs.front().y;
            ctm_.apply(dx, dy);
            placed.x0 = dx;
            placed.y0 = dy;
            setTextMatrix(placed);
        }

        // cairo's walk: clusters in text order, a backward run's glyphs taken from its end; a
        // cluster shown by one glyph whose ToUnicode text is its own is written plain, any other
        // in a marked-content span that carries its text.
        std::size_t at = backward ? glyphs.size() : 0;
        const char* bytes = text + piece->offset;
        for (auto [length, count] : clusters) {
            count = std::max(0, std::min<int>(count, static_cast<int>(backward ? at : glyphs.size() - at)));
            if (backward)
                at -= static_cast<std::size_t>(count);
            const std::string_view said(bytes, static_cast<std::size_t>(length));
            bytes += length;
            if (count == 0) {
                if (!backward)
                    at += static_cast<std::size_t>(count);
                continue;
            }
            bool plain = false;
            if (count == 1 && length > 0) {
                const std::u32string_view mapped = font->face->unicode(glyphs[at].id);
                std::size_t k = 0;
                plain = !mapped.empty();
                utf8::forEachScalar(said, [&](char32_t c, std::size_t, std::size_t) {
                    plain = plain && k < mapped.size() && mapped[k] == c;
                    ++k;
                });
                plain = plain && k == mapped.size();
            }
            if (plain) {
                showGlyph(*font, glyphs[at].id, glyphs[at].x, glyphs[at].y);
            } else {
                flushGlyphs();
                appendActualText(out_, said);
                for (int g = 0; g < count; ++g) {
                    const Placed& glyph = glyphs[at + static_cast<std::size_t>(g)];
                    showGlyph(*font, glyph.id, glyph.x, glyph.y);
                }
                flushGlyphs();
                out_ += "EMC\n";
            }
            if (!backward)
                at += static_cast<std::size_t>(count);
        }
        // Translucent text (the watermark) is a text object of its own for each run.
        if (state_.alpha < 1)
            endText();
    }
    if (colorGlyphs)
        this->colorGlyphs(*colorGlyphs, x, baseline);
}

void PageContent::colorGlyphs(const std::vector<color_glyphs::Placed>& glyphs, double x, double baseline) {
    for (const color_glyphs::Placed& glyph : glyphs) {
        if (!glyph.image)
            continue;
        endText();
        bool first = false;
        const int number = shared_.claim(glyph.image, file_, first);
        if (first)
            for (pdf::ReadyObject& object : pdf::pictureObjects(file_, number, pictureOf(glyph.image)))
                page_.objects.push_back(std::move(object));
        page_.pictures.push_back(number);
        const Matrix placed =
            Matrix{glyph.width, 0, 0, -glyph.height, x + glyph.x, baseline + glyph.y + glyph.height}.then(ctm_);
        out_ += "q\n";
        appendNumbers(out_, {placed.xx, placed.yx, placed.xy, placed.yy, placed.x0, placed.y0}, 6);
        out_ += "cm\n";
        const double alpha = state_.alpha;
        setAlpha(glyph.alpha);
        out_ += "/x" + std::to_string(number) + " Do\nQ\n";
        state_.alpha = alpha;
    }
}

pdf::File::Page PageContent::finish() {
    endText();
    for (auto& [face, glyphs] : used_)
        face->use(glyphs);
    used_.clear();
    page_.content = pdf::deflate(out_);
    out_.clear();
    return std::move(page_);
}

} // namespace vellumark
