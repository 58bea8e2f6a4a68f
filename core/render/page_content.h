// One page's content stream, written by the thread that made the page ready: rectangles, bubble
// shapes, pictures and lines of shaped text, as PDF operators in the page's own space (points, y
// growing downwards from the top edge, as the layout places everything). Text is written as the
// glyph ids Pango shaped with, in the fonts' files, so no font lock is ever needed.
//
// The text layer says each cluster's characters in text order, in every reader: each glyph of a
// cluster carries one of its characters, in the order readers put the glyphs in (along the line,
// the way the text runs), through fonts whose ToUnicode maps say that character; where the glyphs
// cannot carry the text one character each (a ligature, a mark above the line, an emoji drawn as
// a picture, a character no font has), the glyphs are drawn as outlines and the characters are
// written in an invisible carrier font across the cluster's width.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
typedef struct _PangoGlyphItem PangoGlyphItem;

namespace vellumark {

namespace Pdf {
class CarrierFont;
class Fonts;
class FontFace;
class TextFont;
} // namespace Pdf

namespace ColorGlyphs {
struct Placed;
class Inks;
} // namespace ColorGlyphs

// Pictures many pages show (the colour emoji): each is made once, on the first thread that needs
// it, and written with the first page in the file that shows it. Any thread.
class SharedPictures {
public:
    Pdf::PictureObject& picture(const ColorGlyphs::Placed& glyph);

private:
    std::mutex lock_;
    std::map<std::tuple<std::string, int, unsigned>, std::unique_ptr<Pdf::PictureObject>> pictures_;
};

class PageContent {
public:
    // `inks` keeps the colour glyphs' ink boxes for the lines written here (see ColorGlyphs).
    PageContent(Pdf::Fonts& fonts, SharedPictures& shared, ColorGlyphs::Inks& inks,
                double pageHeight);
    ColorGlyphs::Inks& inks() const { return inks_; }

    void fill(Rect rect, const Color& color);
    // A one-point line just inside the rectangle.
    void stroke(Rect rect, const Color& color);
    // A rectangle with quarter-circle corners of `radius`, filled.
    void fillRounded(double x, double top, double width, double bottom, double radius,
                     const Color& color);
    // A picture scaled into the rectangle.
    void picture(const Pdf::Picture& picture, Rect rect);
    // The glyphs of a shaped line with its left end at (x, baseline); colour glyphs already taken
    // out of it are drawn from their bitmaps.
    void line(PangoLayoutLine* line, double x, double baseline,
              const std::vector<ColorGlyphs::Placed>* colorGlyphs);
    // How lines go onto the page: drawn and read (text), drawn as outlines that readers do not
    // read, or read without being drawn (in the invisible carrier font, with no pictures).
    enum class TextMode { drawnAndRead, drawnOnly, readOnly };
    void setTextMode(TextMode mode);

    // Everything drawn between the two is moved by the matrix [a b c d e f] (cairo's order:
    // x' = a x + c y + e, y' = b x + d y + f).
    void save();
    void transform(double a, double b, double c, double d, double e, double f);
    void restore();

    // The page for the file: its content deflated and the objects it names.
    Pdf::File::Page finish();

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
        Pdf::FontFace* face = nullptr;
        double size = 0;
        // The font's own matrix (a synthetic slant), applied to its glyphs.
        double xx = 1, xy = 0, yx = 0, yy = 1;
    };
    const RunFont* fontOf(PangoFont* font);
    // The page's own names for what it draws with.
    int fontName(Pdf::Resource& font);
    int xobjectName(Pdf::Resource& xobject);
    int stateName(double alpha);
    // The colour shapes and text are filled with, as the file has it set.
    void useColor(double red, double green, double blue, double alpha);
    void setAlpha(double alpha);
    void colorGlyphs(const std::vector<ColorGlyphs::Placed>& glyphs, double x, double baseline);

    // A glyph of a run and where the line puts it, in the layout's space.
    struct RunGlyph {
        std::uint32_t id = 0;
        enum Kind : std::uint8_t { shown, empty, unknown } kind = shown;
        double x = 0; // where its outline is drawn
        double y = 0;
        double pen = 0; // where the pen stood before it
        double advance = 0;
    };
    struct RunText;
    void writeRun(PangoGlyphItem* run, const char* text, double originX, double originY, int lineX);
    void writeCluster(const RunText& run, int fromGlyph, int toGlyph,
                      std::u32string_view characters);
    // The cluster's characters in the carrier font, spread over [from, to] along the line.
    void writeCarriers(const RunText& run, std::u32string_view characters, double from, double to);
    // A glyph drawn as its outline once the text object in progress ends.
    void outlineAfterText(const RunFont& font, std::uint32_t id, double x, double y);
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
    void beginText(const Matrix& scale, double x, double y);
    void useTextFont(Pdf::Resource& font);
    void showGlyph(Pdf::TextFont& font, std::uint32_t id, double advance, double x, double y);
    void flushGlyphs();
    void endText();
    void setTextMatrix(const Matrix& matrix);
    void setTextPosition(double x, double y);
    // Glyphs the page's fonts show, handed to them when the page is done (one lock a font).
    void noteGlyph(Pdf::TextFont& font, std::uint32_t id);

    Pdf::Fonts& fonts_;
    SharedPictures& shared_;
    ColorGlyphs::Inks& inks_;
    std::string out_;
    Pdf::File::Page page_;
    std::string fault_;
    TextMode mode_ = TextMode::drawnAndRead;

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
    std::unordered_map<Pdf::Resource*, int> fontNames_;
    std::unordered_map<Pdf::Resource*, int> xobjectNames_;
    std::map<int, int> stateNames_;
    std::unordered_map<Pdf::TextFont*, std::vector<std::uint32_t>> used_;
    std::unordered_map<Pdf::CarrierFont*, std::vector<std::uint16_t>> carried_;

    bool inText_ = false;
    bool newTextObject_ = false;
    Pdf::Resource* textFont_ = nullptr;
    Matrix textMatrix_;
    Matrix toText_;
    double curX_ = 0;
    double curY_ = 0;
    double bufferX_ = 0;
    std::vector<Glyph> buffer_;
    // What is drawn once the text object in progress ends: outlines and frames of glyphs that
    // carry no text, in the colour of their run.
    std::string afterText_;
};

} // namespace vellumark
