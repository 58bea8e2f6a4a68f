// The PDF's subset fonts, checked through what PDF readers make of small files that use them.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <hb.h>

#include "core/render/pdf_file.h"
#include "core/render/pdf_fonts.h"

#include "render_test_support.h"

namespace vellumark {
namespace {

struct FontFile {
    std::string path;
    int index = 0;
};

// The file fontconfig gives for `family`, when the machine has that family.
std::optional<FontFile> findFont(const std::string& family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::optional<FontFile> found;
    if (!match)
        return found;
    FcChar8* matched = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch &&
        family == reinterpret_cast<const char*>(matched))
        found = FontFile{reinterpret_cast<const char*>(file), index};
    FcPatternDestroy(match);
    return found;
}

// The glyphs the face's character map gives the text's characters; empty when one is missing.
std::vector<std::uint32_t> nominalGlyphs(const FontFile& font, const std::u32string& text) {
    hb_blob_t* blob = hb_blob_create_from_file(font.path.c_str());
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(font.index));
    hb_font_t* hbFont = hb_font_create(face);
    std::vector<std::uint32_t> glyphs;
    for (char32_t c : text) {
        hb_codepoint_t glyph = 0;
        if (!hb_font_get_nominal_glyph(hbFont, c, &glyph)) {
            glyphs.clear();
            break;
        }
        glyphs.push_back(glyph);
    }
    hb_font_destroy(hbFont);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return glyphs;
}

std::string hexGlyphs(const std::vector<std::uint32_t>& glyphs) {
    std::string out = "<";
    char buffer[8];
    for (std::uint32_t glyph : glyphs) {
        std::snprintf(buffer, sizeof buffer, "%04X", glyph);
        out += buffer;
    }
    return out + ">";
}

// One line of text on the page: glyphs of a face at 24 points with their baseline at `y`.
struct Line {
    Pdf::FontFace* face = nullptr;
    std::vector<std::uint32_t> glyphs;
    double y = 0;
};

constexpr double pageWidth = 612;
constexpr double pageHeight = 792;

// Writes a one-page PDF showing the lines, with every face registered in `fonts` written; the
// faces' glyphs are noted by the caller. Gives finish()'s result and error.
struct Written {
    bool fontsFinished = false;
    bool fileFinished = false;
    std::string error;
};
Written writePdf(Pdf::File& file, Pdf::Fonts& fonts, const std::vector<Line>& lines) {
    Pdf::File::Page page;
    std::string content;
    for (const Line& line : lines) {
        content += "BT /F" + std::to_string(page.fonts.size()) + " 24 Tf 1 0 0 1 72 " +
                   std::to_string(line.y) + " Tm " + hexGlyphs(line.glyphs) + " Tj ET\n";
        page.fonts.push_back(&line.face->plain());
    }
    page.content = Pdf::deflate(content);
    file.addPage(page);
    Written written;
    written.fontsFinished = fonts.finish(written.error);
    written.fileFinished = file.finish();
    return written;
}

struct PdfOnDisk {
    std::string path;
    std::ofstream out;
    Pdf::File file;
    explicit PdfOnDisk(std::string where)
        : path(std::move(where)), out(path, std::ios::binary),
          file(
              [this](const unsigned char* data, std::size_t length) {
                  out.write(reinterpret_cast<const char*>(data),
                            static_cast<std::streamsize>(length));
                  out.flush();
                  return static_cast<bool>(out);
              },
              pageWidth, pageHeight) {}
};

// Rows of the page rendered in grey at 72 dots an inch (a dot a point), top row first.
std::vector<std::string> renderGrey(const std::string& pdfPath) {
    std::string stem = pdfPath + "-page";
    RenderTest::CommandResult result =
        RenderTest::run("pdftoppm -r 72 -gray -singlefile '" + pdfPath + "' '" + stem + "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    std::ifstream in(stem + ".pgm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    std::vector<std::string> rows(static_cast<std::size_t>(std::max(height, 0)),
                                  std::string(static_cast<std::size_t>(std::max(width, 0)), '\0'));
    for (std::string& row : rows)
        in.read(row.data(), static_cast<std::streamsize>(row.size()));
    return rows;
}

// Dark dots in the band of rows from `top` to `bottom` (points from the page's top).
int inkBetween(const std::vector<std::string>& rows, int top, int bottom) {
    int dark = 0;
    for (int y = std::max(top, 0); y < std::min<int>(bottom, static_cast<int>(rows.size())); ++y)
        for (char dot : rows[static_cast<std::size_t>(y)])
            if (static_cast<unsigned char>(dot) < 128)
                ++dark;
    return dark;
}

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A file written into memory, and its fonts.
struct InMemory {
    std::string bytes;
    Pdf::File file{[this](const unsigned char* data, std::size_t length) {
                       bytes.append(reinterpret_cast<const char*>(data), length);
                       return true;
                   },
                   pageWidth, pageHeight};
    Pdf::Fonts fonts{file};
};

TEST(PdfFonts, ReadersListShowAndCopyTheEmbeddedSubsets) {
    struct Case {
        const char* family;
        std::u32string text;
        const char* type; // as pdffonts names it
    };
    const std::vector<Case> cases = {
        {"DejaVu Sans", U"Hello", "CID TrueType"},
        // A character above U+FFFF needs a surrogate pair in the ToUnicode map. (Ideographs whose
        // glyph a radical shares copy as the radical: the page content says them otherwise.)
        {"Noto Sans CJK JP", U"\u672C\u8A9E\U00020B9F", "CID Type 0C "},
        {"Noto Sans Arabic", U"\u0661\u0662\u0663", "CID TrueType"},
    };
    std::string folder = RenderTest::scratchFolder();
    PdfOnDisk pdf(folder + "/fonts.pdf");
    Pdf::Fonts fonts(pdf.file);
    std::vector<Line> lines;
    std::vector<const Case*> shown;
    std::uintmax_t fontBytes = 0;
    for (const Case& c : cases) {
        std::optional<FontFile> font = findFont(c.family);
        if (!font) {
            std::printf("skipped %s: not installed\n", c.family);
            continue;
        }
        std::vector<std::uint32_t> glyphs = nominalGlyphs(*font, c.text);
        ASSERT_FALSE(glyphs.empty()) << c.family;
        Pdf::FontFace* face = fonts.face(font->path, font->index);
        ASSERT_NE(face, nullptr) << c.family;
        face->plain().use(glyphs);
        lines.push_back(
            {face, glyphs, pageHeight - 100 - 80.0 * static_cast<double>(lines.size())});
        shown.push_back(&c);
        fontBytes += std::filesystem::file_size(font->path);
    }
    if (lines.empty())
        GTEST_SKIP() << "none of the fonts is installed";
    Written written = writePdf(pdf.file, fonts, lines);
    ASSERT_TRUE(written.fontsFinished) << written.error;
    ASSERT_TRUE(written.fileFinished) << pdf.file.fault();
    pdf.out.close();

    RenderTest::CommandResult check = RenderTest::run("qpdf --check '" + pdf.path + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;

    RenderTest::CommandResult listed = RenderTest::run("pdffonts '" + pdf.path + "' 2>&1");
    ASSERT_EQ(listed.status, 0) << listed.output;
    RenderTest::CommandResult text = RenderTest::run("pdftotext '" + pdf.path + "' - 2>&1");
    ASSERT_EQ(text.status, 0) << text.output;
    std::vector<std::string> rows = renderGrey(pdf.path);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(pageHeight));

    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Case& c = *shown[i];
        // pdffonts: "ABCDEF+Name  CID TrueType  Identity-H  yes yes yes  <object> 0".
        std::istringstream listing(listed.output);
        std::string row;
        bool found = false;
        std::string number = " " + std::to_string(lines[i].face->plain().number()) + "  0";
        while (std::getline(listing, row)) {
            if (row.find(number) == std::string::npos)
                continue;
            found = true;
            EXPECT_EQ(row[6], '+') << row;
            EXPECT_NE(row.find(c.type), std::string::npos) << row;
            EXPECT_NE(row.find("Identity-H"), std::string::npos) << row;
            EXPECT_NE(row.find("yes yes yes"), std::string::npos)
                << "embedded, subset, ToUnicode: " << row;
        }
        EXPECT_TRUE(found) << c.family << "\n" << listed.output;

        EXPECT_NE(text.output.find(utf8(c.text)), std::string::npos)
            << c.family << ": " << text.output;

        int baseline = static_cast<int>(pageHeight - lines[i].y);
        EXPECT_GT(inkBetween(rows, baseline - 20, baseline + 2), 40) << c.family;
    }
    // Nothing but the lines is drawn.
    EXPECT_EQ(inkBetween(rows, 0, 60), 0);
    EXPECT_EQ(inkBetween(rows, 400, static_cast<int>(pageHeight)), 0);

    // The subsets keep a handful of glyphs of fonts of hundreds of kilobytes and more.
    EXPECT_LT(std::filesystem::file_size(pdf.path) * 20, fontBytes);
}

TEST(PdfFonts, GlyphIdsAreTheFontsOwnAfterSubsetting) {
    // Glyphs far apart in the font, shown in the order opposite to their ids: each must still
    // draw and copy as its own character.
    std::optional<FontFile> font = findFont("DejaVu Sans");
    if (!font)
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const std::u32string text = U"\u0416z\u03A9A";
    std::vector<std::uint32_t> glyphs = nominalGlyphs(*font, text);
    ASSERT_EQ(glyphs.size(), text.size());
    std::string folder = RenderTest::scratchFolder();
    PdfOnDisk pdf(folder + "/ids.pdf");
    Pdf::Fonts fonts(pdf.file);
    Pdf::FontFace* face = fonts.face(font->path, font->index);
    ASSERT_NE(face, nullptr);
    face->plain().use(glyphs);
    Written written = writePdf(pdf.file, fonts, {{face, glyphs, 700}});
    ASSERT_TRUE(written.fontsFinished) << written.error;
    ASSERT_TRUE(written.fileFinished);
    pdf.out.close();
    RenderTest::CommandResult out = RenderTest::run("pdftotext '" + pdf.path + "' - 2>&1");
    EXPECT_NE(out.output.find(utf8(text)), std::string::npos) << out.output;
}

// The box that holds the page's ink: left, top, right, bottom in dots (points).
struct InkBox {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};
InkBox inkBox(const std::vector<std::string>& rows) {
    InkBox box;
    for (int y = 0; y < static_cast<int>(rows.size()); ++y)
        for (int x = 0; x < static_cast<int>(rows[static_cast<std::size_t>(y)].size()); ++x)
            if (static_cast<unsigned char>(
                    rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) < 128) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

TEST(PdfFonts, EachGlyphDrawsAsItself) {
    // Glyphs whose shapes tell them apart from any other: a horizontal and a vertical stroke.
    // A subset that lost track of glyph ids draws another glyph or the missing-glyph box.
    struct Case {
        const char* family;
        char32_t character;
        bool wide; // ink wider than tall
    };
    const std::vector<Case> cases = {
        {"Noto Sans CJK JP", U'\u4E00', true}, {"Noto Sans CJK JP", U'\u4E28', false},
        {"DejaVu Sans", U'\u2014', true},      {"DejaVu Sans", U'|', false},
        {"Nimbus Sans", U'\u2014', true},      {"Nimbus Sans", U'|', false},
    };
    for (const Case& c : cases) {
        std::optional<FontFile> font = findFont(c.family);
        // A CFF font that is not CID-keyed, outside the fonts the tests pin.
        const std::string nameKeyed = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
        if (!font && std::string(c.family) == "Nimbus Sans" && std::filesystem::exists(nameKeyed))
            font = FontFile{nameKeyed, 0};
        if (!font) {
            std::printf("skipped %s: not installed\n", c.family);
            continue;
        }
        std::vector<std::uint32_t> glyphs = nominalGlyphs(*font, std::u32string(1, c.character));
        ASSERT_EQ(glyphs.size(), 1u) << c.family;
        std::string folder = RenderTest::scratchFolder();
        PdfOnDisk pdf(folder + "/glyph.pdf");
        Pdf::Fonts fonts(pdf.file);
        Pdf::FontFace* face = fonts.face(font->path, font->index);
        ASSERT_NE(face, nullptr) << c.family;
        face->plain().use(glyphs);
        Written written = writePdf(pdf.file, fonts, {{face, glyphs, 600}});
        ASSERT_TRUE(written.fontsFinished) << written.error;
        ASSERT_TRUE(written.fileFinished) << pdf.file.fault();
        pdf.out.close();
        // One glyph of one face: a few kilobytes, whatever the font's size.
        EXPECT_LT(std::filesystem::file_size(pdf.path), 16u * 1024) << c.family;
        InkBox box = inkBox(renderGrey(pdf.path));
        ASSERT_GE(box.right, box.left) << c.family << ": no ink";
        int width = box.right - box.left + 1;
        int height = box.bottom - box.top + 1;
        if (c.wide)
            EXPECT_GT(width, 4 * height)
                << c.family << " U+" << std::hex << static_cast<unsigned>(c.character);
        else
            EXPECT_GT(height, 4 * width)
                << c.family << " U+" << std::hex << static_cast<unsigned>(c.character);
    }
}

TEST(PdfFonts, FacesAreReadOnceAndUnreadableOnesAreNull) {
    std::optional<FontFile> font = findFont("DejaVu Sans");
    if (!font)
        GTEST_SKIP() << "DejaVu Sans is not installed";
    std::string folder = RenderTest::scratchFolder();
    std::ofstream(folder + "/notafont.ttf") << "This is a letter, not a font.";
    std::ofstream(folder + "/empty.ttf");
    InMemory memory;
    Pdf::Fonts& fonts = memory.fonts;
    Pdf::File& file = memory.file;

    struct Case {
        const char* name;
        std::string path;
        int index;
    };
    const std::vector<Case> unreadable = {
        {"missing file", folder + "/missing.ttf", 0}, {"not a font", folder + "/notafont.ttf", 0},
        {"empty file", folder + "/empty.ttf", 0},     {"a folder", folder, 0},
        {"face past the file's last", font->path, 5}, {"negative index", font->path, -1},
    };
    for (const Case& c : unreadable) {
        EXPECT_EQ(fonts.face(c.path, c.index), nullptr) << c.name;
        EXPECT_EQ(fonts.face(c.path, c.index), nullptr) << c.name << ", asked again";
    }

    Pdf::FontFace* face = fonts.face(font->path, font->index);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(fonts.face(font->path, font->index), face);
    EXPECT_EQ(face->path(), font->path);
    EXPECT_EQ(face->index(), font->index);
    EXPECT_EQ(face->unitsPerEm(), 2048u);
    EXPECT_EQ(face->plain().number(), 0) << "numbered only once a page names it";
    EXPECT_EQ(&face->standingFor(U'x'), &face->standingFor(U'x'));
    EXPECT_NE(&face->standingFor(U'x'), &face->plain());

    // The faces of one collection are faces of their own.
    if (std::optional<FontFile> cjk = findFont("Noto Sans CJK JP")) {
        Pdf::FontFace* first = fonts.face(cjk->path, 0);
        Pdf::FontFace* second = fonts.face(cjk->path, 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_NE(&first->plain(), &second->plain());
        EXPECT_EQ(second->index(), 1);
    }
    // Faces no page named are left out of the file.
    std::string error;
    EXPECT_TRUE(fonts.finish(error)) << error;
    file.addPage({});
    EXPECT_TRUE(file.finish()) << file.fault();
    EXPECT_EQ(memory.bytes.find("/FontDescriptor"), std::string::npos);
}

TEST(PdfFonts, UnicodeAndWidthComeFromTheFace) {
    std::optional<FontFile> font = findFont("DejaVu Sans");
    if (!font)
        GTEST_SKIP() << "DejaVu Sans is not installed";
    InMemory memory;
    Pdf::Fonts& fonts = memory.fonts;
    Pdf::FontFace* face = fonts.face(font->path, font->index);
    ASSERT_NE(face, nullptr);

    std::vector<std::uint32_t> glyphs = nominalGlyphs(*font, U"Ai ");
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(face->unicode(glyphs[0]), U"A");
    EXPECT_EQ(face->unicode(glyphs[1]), U"i");
    EXPECT_EQ(face->unicode(glyphs[2]), U" ");
    // DejaVu Sans: A is 1401 units of 2048, i is 569.
    EXPECT_DOUBLE_EQ(face->width(glyphs[0]), 1401 * 1000.0 / 2048);
    EXPECT_DOUBLE_EQ(face->width(glyphs[1]), 569 * 1000.0 / 2048);
    // Out of range.
    EXPECT_TRUE(face->unicode(0xFFFFFFu).empty());
    EXPECT_EQ(face->width(0xFFFFFFu), 0.0);
    // The glyph no character maps to.
    EXPECT_TRUE(face->unicode(0).empty());

    // Several characters on one glyph: the one that is no form of another speaks for it, never a
    // radical or a compatibility ideograph sharing the glyph of a unified ideograph, whether it
    // lies below or above it.
    if (std::optional<FontFile> cjk = findFont("Noto Sans CJK JP")) {
        Pdf::FontFace* cjkFace = fonts.face(cjk->path, cjk->index);
        ASSERT_NE(cjkFace, nullptr);
        struct Sharing {
            std::u32string pair;
            char32_t plain;
        };
        const std::vector<Sharing> sharing = {
            {U"\u2F47\u65E5", U'\u65E5'}, // Kangxi radical sun, below the ideograph
            {U"\u2F42\u6587", U'\u6587'}, // Kangxi radical script
            {U"\uF900\u8C48", U'\u8C48'}, // compatibility ideograph, above it
        };
        int checked = 0;
        for (const Sharing& c : sharing) {
            std::vector<std::uint32_t> both = nominalGlyphs(*cjk, c.pair);
            if (both.size() == 2 && both[0] == both[1]) {
                EXPECT_EQ(cjkFace->unicode(both[0]), std::u32string(1, c.plain));
                ++checked;
            }
        }
        EXPECT_GT(checked, 0) << "the font shares a glyph between an ideograph and its radical";
        // A space and a no-break space on one glyph: the space.
        std::vector<std::uint32_t> spaces = nominalGlyphs(*cjk, U" \u00A0");
        if (spaces.size() == 2 && spaces[0] == spaces[1]) {
            EXPECT_EQ(cjkFace->unicode(spaces[0]), U" ");
        }
        std::vector<std::uint32_t> far = nominalGlyphs(*cjk, U"\U00020B9F");
        if (!far.empty()) {
            EXPECT_EQ(cjkFace->unicode(far[0]), U"\U00020B9F");
        }
    }
    std::string error;
    EXPECT_TRUE(fonts.finish(error)) << error;
}

TEST(PdfFonts, GlyphsNotedByManyThreadsAtOnceAreAllKept) {
    std::optional<FontFile> font = findFont("DejaVu Sans");
    if (!font)
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const std::u32string text = U"Quick brown fox";
    std::vector<std::uint32_t> glyphs = nominalGlyphs(*font, text);
    ASSERT_EQ(glyphs.size(), text.size());
    std::string folder = RenderTest::scratchFolder();
    PdfOnDisk pdf(folder + "/threads.pdf");
    Pdf::Fonts fonts(pdf.file);

    // Every thread asks for the face and notes each glyph, one at a time, many times over.
    std::atomic<Pdf::FontFace*> seen{nullptr};
    std::atomic<bool> same{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Pdf::FontFace* face = fonts.face(font->path, font->index);
            Pdf::FontFace* expected = nullptr;
            if (!seen.compare_exchange_strong(expected, face) && expected != face)
                same = false;
            for (int round = 0; round < 200; ++round)
                for (std::size_t i = 0; i < glyphs.size(); ++i) {
                    std::uint32_t glyph = glyphs[(i + static_cast<std::size_t>(t)) % glyphs.size()];
                    face->plain().use(std::span<const std::uint32_t>(&glyph, 1));
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(same);
    ASSERT_NE(seen.load(), nullptr);

    Written written = writePdf(pdf.file, fonts, {{seen.load(), glyphs, 700}});
    ASSERT_TRUE(written.fontsFinished) << written.error;
    ASSERT_TRUE(written.fileFinished);
    pdf.out.close();
    RenderTest::CommandResult out = RenderTest::run("pdftotext '" + pdf.path + "' - 2>&1");
    EXPECT_NE(out.output.find(utf8(text)), std::string::npos) << out.output;
}

TEST(PdfFonts, AFontWithoutOutlinesFailsNamingItsFile) {
    // The colour emoji font has bitmaps only: its glyphs cannot be embedded as text.
    std::optional<FontFile> font = findFont("Noto Color Emoji");
    if (!font)
        GTEST_SKIP() << "Noto Color Emoji is not installed";
    InMemory memory;
    Pdf::Fonts& fonts = memory.fonts;
    Pdf::FontFace* face = fonts.face(font->path, font->index);
    ASSERT_NE(face, nullptr);
    std::vector<std::uint32_t> glyphs = nominalGlyphs(*font, U"\U0001F600");
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_FALSE(face->drawable());
    face->plain().use(glyphs);
    Pdf::File::Page page;
    page.fonts = {&face->plain()};
    memory.file.addPage(page);
    std::string error;
    EXPECT_FALSE(fonts.finish(error));
    EXPECT_NE(error.find(font->path), std::string::npos) << error;
}

} // namespace
} // namespace vellumark
