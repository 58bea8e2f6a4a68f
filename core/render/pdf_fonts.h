// The fonts of the exhibit's PDF. Text is written as glyph ids of the font files Pango shaped
// with (Identity-H, two bytes a glyph), so any thread can write a page's text without asking
// anybody; the glyphs each face used are subset into the file once the last page is written.
//
// What a reader copies out of the page comes from each font's ToUnicode map, one text per glyph.
// A glyph shown for its own character (by the face's character map) is written in the face's
// plain font; a glyph shown for another character (a contextual form, a piece of a cluster)
// in a font of the same face whose every glyph stands for that one character. Text that no
// glyph can carry (a ligature's second letter, an emoji drawn as a picture, a character no font
// has) is written in an invisible carrier font; the glyphs of such a cluster are drawn as their
// outlines, which readers do not read as text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/render/pdf_file.h"

struct hb_blob_t;

namespace vellumark::Pdf {

class FontFace;

// A Type 0 font over one face with a ToUnicode map of its own: the face's plain font, or a font
// whose glyphs all stand for one character.
class TextFont final : public Resource {
public:
    FontFace& face() const { return face_; }
    // Notes glyphs pages show in this font, so the subset keeps them and the map names them. Any
    // thread.
    void use(std::span<const std::uint32_t> glyphs);

private:
    friend class FontFace;
    friend class Fonts;
    TextFont(FontFace& face, char32_t standsFor) : face_(face), standsFor_(standsFor) {}
    FontFace& face_;
    // 0 for the plain font.
    char32_t standsFor_;
    std::mutex usedLock_;
    std::vector<std::uint64_t> used_; // one bit a glyph id
};

// A glyph drawn as its outline: a form XObject in the glyph's units, written when the file closes.
class GlyphOutline final : public Resource {
private:
    friend class FontFace;
    friend class Fonts;
    GlyphOutline(FontFace& face, std::uint32_t glyph) : face_(face), glyph_(glyph) {}
    FontFace& face_;
    std::uint32_t glyph_;
};

// One face of one font file.
class FontFace {
public:
    // The character the glyph shows by the face's character map: of the characters that map to
    // it, one that is not a compatibility form of another (a CJK ideograph, not its Kangxi
    // radical), the smallest such; nothing when no character maps to it (a ligature, a
    // contextual form).
    std::u32string_view unicode(std::uint32_t glyph) const;
    // The glyph's advance in thousandths of the em (the /W array cuts it to whole ones).
    double width(std::uint32_t glyph) const;

    // Whether the face has outlines a PDF can embed (a colour bitmap font has none).
    bool drawable() const { return drawable_; }
    // The font whose glyphs are read as `unicode` gives them.
    TextFont& plain() { return *plain_; }
    // The font whose every glyph is read as `character`, made on first use. Any thread.
    TextFont& standingFor(char32_t character);
    // The glyph's outline, made on first use. Any thread.
    GlyphOutline& outline(std::uint32_t glyph);

    // The face's units per em, and its file and index in it.
    unsigned unitsPerEm() const { return unitsPerEm_; }
    const std::string& path() const { return path_; }
    int index() const { return index_; }

private:
    friend class Fonts;
    friend class TextFont;
    FontFace() = default;
    std::string path_;
    int index_ = 0;
    unsigned unitsPerEm_ = 1000;
    std::uint32_t glyphCount_ = 0;
    bool drawable_ = false;
    std::vector<std::u32string> unicode_; // by glyph id
    std::vector<float> widths_;           // by glyph id, thousandths of the em
    // The face's file, mapped once and shared by the faces of one collection.
    std::shared_ptr<hb_blob_t> file_;
    std::unique_ptr<TextFont> plain_;
    std::mutex madeLock_;
    std::map<char32_t, std::unique_ptr<TextFont>> standing_;
    std::map<std::uint32_t, std::unique_ptr<GlyphOutline>> outlines_;
};

// An invisible font that carries text no glyph shows: each of its codes is read as one
// character of its plane (the code is the character's lower 16 bits), is one em wide and draws
// nothing.
class CarrierFont final : public Resource {
public:
    // The code of `character`, which must lie in this font's plane.
    static std::uint16_t codeOf(char32_t character) {
        return static_cast<std::uint16_t>(character & 0xFFFF);
    }
    // Notes codes pages show. Any thread.
    void use(std::span<const std::uint16_t> codes);

private:
    friend class Fonts;
    explicit CarrierFont(unsigned plane) : plane_(plane) {}
    unsigned plane_;
    std::mutex usedLock_;
    std::vector<std::uint64_t> used_; // one bit a code
};

class Fonts {
public:
    explicit Fonts(File& file);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // The face at `index` of the font file at `path`, read on first use; null when the file
    // cannot be read as a font. Any thread; the face lives as long as the set.
    FontFace* face(const std::string& path, int index);

    // The carrier font for the character's plane. Any thread.
    CarrierFont& carrier(char32_t character);

    // Writes every font and outline that a page named: for each face the subset font file (the
    // glyphs its fonts show, at their own ids), its descriptor, and each Type 0 font with its
    // CID font, /W widths and ToUnicode map; the glyph outlines; the carrier fonts. On the writing
    // thread, once after the last page. False, with the reason in `error`, when a face cannot be
    // subset.
    bool finish(std::string& error);

private:
    bool finishFace(FontFace& face, std::string& error);
    void finishCarriers();

    File& file_;
    std::mutex lock_;
    std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> faces_;
    std::map<unsigned, std::unique_ptr<CarrierFont>> carriers_;
};

} // namespace vellumark::Pdf
