// One page's content stream, written by the thread that made the page ready: rectangles, bubble
// shapes, pictures and lines of shaped text, as PDF operators in the page's own space (points, y
// growing downwards from the top edge, as the layout places everything). Text is written as the
// glyph ids Pango shaped with, in the fonts' files, so no font lock is ever needed; each run's
// text goes into the PDF's text layer through the fonts' ToUnicode maps, or as marked-content
// text where a glyph alone does not say it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/render/attributed_text.h"
#include "core/render/layout_types.h"
#include "core/render/pdf_file.h"

typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _PangoFont PangoFont;
typedef struct _cairo_surface cairo_surface_t;

namespace vellumark {

namespace pdf {
class Fonts;
class FontFace;
} // namespace pdf

namespace color_glyphs {
struct Placed;
class Inks;
} // namespace color_glyphs

// Pictures many pages show (the colour emoji): each is written once, with the first page that
// claims it. Any thread.
class SharedPictures {
public:
    SharedPictures() = default;
    ~SharedPictures();
    SharedPictures(const SharedPictures&) = delete;
    SharedPictures& operator=(const SharedPictures&) = delete;

    // The picture's object number; `first` is set when the caller is the one to write it. The
    // picture is held until the table goes, so its address never stands for another.
    int claim(cairo_surface_t* image, pdf::File& file, bool& first);

private:
    std::mutex lock_;
    std::unordered_map<cairo_surface_t*, int> numbers_;
};

class PageContent {
public:
    // `inks` keeps the colour glyphs' ink boxes for the lines written here (see color_glyphs).
    PageContent(pdf::File& file, pdf::Fonts& fonts, SharedPictures& shared, color_glyphs::Inks& inks,
                double pageHeight);
    color_glyphs::Inks& inks() const { return inks_; }

    void fill(Rect rect, const Color& color);
    // A one-point line just inside the rectangle.
    void stroke(Rect rect, const Color& color);
    // A rectangle with quarter-circle corners of `radius`, filled.
    void fillRounded(double x, double top, double width, double bottom, double radius, const Color& color);
    // A picture scaled into the rectangle.
    void picture(const pdf::Picture& picture, Rect rect);
    // The glyphs of a shaped line with its left end at (x, baseline); colour glyphs already taken
    // out of it are drawn from their bitmaps.
    void line(PangoLayoutLine* line, double x, double baseline, const std::vector<color_glyphs::Placed>* colorGlyphs);

    // Everything drawn between the two is moved by the matrix [a b c d e f] (cairo's order:
    // x' = a x + c y + e, y' = b x + d y + f).
    void save();
    void transform(double a, double b, double c, double d, double e, double f);
    void restore();

    // The page for the file: its content deflated, the objects it names and its pictures.
    pdf::File::Page finish();

    // Why a part of the page could not be written (a font file that cannot be read), if any.
    const std::string& fault() const { return fault_; }

    // An affine matrix in cairo's order.
    struct Matrix {
        double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
        void apply(double& x, double& y) const;
        Matrix inverse() const;
        // This one, then `after`.
        Matrix then(const Matrix& after) const;
    };

private:
    struct RunFont {
        pdf::FontFace* face = nullptr;
        double size = 0;
        // The font's own matrix (a synthetic slant), applied to its glyphs.
        double xx = 1, xy = 0, yx = 0, yy = 1;
        bool embolden = false;
    };
    const RunFont* fontOf(PangoFont* font);
    // The colour shapes and text are filled with, as the file has it set.
    void useColor(double red, double green, double blue, double alpha);
    void setAlpha(double alpha);
    void colorGlyphs(const std::vector<color_glyphs::Placed>& glyphs, double x, double baseline);
    void unknownGlyph(PangoFont* font, std::uint32_t code, double x, double y, double advance);

    // Text is written as a stream of glyphs the way cairo's PDF output writes it: one text
    // object for consecutive text of one colour, its matrix set where it starts or changes
    // scale, lines moved to with Td, glyphs gathered into Tj/TJ strings with their offsets
    // rounded to thousandths of the em. A PDF reader groups the text into words by those
    // strings, so they are kept as cairo made them.
    struct Glyph {
        std::uint32_t id = 0;
        double x = 0;       // in text space, from the line's origin
        double advance = 0; // in text space
    };
    void showGlyph(const RunFont& font, std::uint32_t id, double x, double y);
    void flushGlyphs();
    void endText();
    void setTextMatrix(const Matrix& matrix);
    void setTextPosition(double x, double y);

    pdf::File& file_;
    pdf::Fonts& fonts_;
    SharedPictures& shared_;
    color_glyphs::Inks& inks_;
    std::string out_;
    pdf::File::Page page_;
    std::string fault_;

    // The colour and opacity the file has in force.
    struct State {
        double red = 0, green = 0, blue = 0, alpha = 1;
        bool colorSet = false;
    };
    State state_;
    // The colour a run without one of its own is drawn in: the last one a shape was drawn in.
    Color source_ = Palette::text;
    // From the layout's space to the page's, as the transforms so far make it.
    Matrix ctm_;
    std::vector<std::tuple<State, Color, Matrix>> saved_;
    std::map<PangoFont*, RunFont> runFonts_;
    // The glyphs each face showed on the page.
    std::map<pdf::FontFace*, std::vector<std::uint32_t>> used_;

    bool inText_ = false;
    bool newTextObject_ = false;
    int textFont_ = 0;
    Matrix textMatrix_;
    Matrix toText_;
    double curX_ = 0;
    double curY_ = 0;
    double bufferX_ = 0;
    std::vector<Glyph> buffer_;
};

} // namespace vellumark
