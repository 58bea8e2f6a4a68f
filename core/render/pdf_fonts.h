// The fonts of the exhibit's PDF. Text is written as glyph ids of the font files Pango shaped
// with (Identity-H, two bytes a glyph), so any thread can write a page's text without asking
// anybody; the glyphs each face used are subset into the file once the last page is written.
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

struct hb_blob_t;

namespace vellumark::pdf {

class File;

// One face of one font file, as the PDF's Type 0 font /f<number()>.
class FontFace {
public:
    // The Type 0 font's object number.
    int number() const { return number_; }
    // The text the font's ToUnicode map gives the glyph: the smallest scalar the face's
    // character map sends to it, or nothing when no character maps to it (a ligature, a
    // contextual form). A run shown as this glyph alone needs no marked-content text of its own
    // exactly when its text is this.
    std::u32string_view unicode(std::uint32_t glyph) const;
    // The glyph's advance in thousandths of the em (the /W array cuts it to whole ones).
    double width(std::uint32_t glyph) const;
    // Notes glyphs the pages show, so the subset keeps them. Any thread.
    void use(std::span<const std::uint32_t> glyphs);

    // The face's units per em, and its file and index in it.
    unsigned unitsPerEm() const { return unitsPerEm_; }
    const std::string& path() const { return path_; }
    int index() const { return index_; }

private:
    friend class Fonts;
    FontFace() = default;
    int number_ = 0;
    std::string path_;
    int index_ = 0;
    unsigned unitsPerEm_ = 1000;
    std::uint32_t glyphCount_ = 0;
    std::vector<std::u32string> unicode_;  // by glyph id
    std::vector<float> widths_;            // by glyph id, thousandths of the em
    std::mutex usedLock_;
    // One bit a glyph id.
    std::vector<std::uint64_t> used_;
    // The face's file, mapped once and shared by the faces of one collection.
    std::shared_ptr<hb_blob_t> file_;
};

class Fonts {
public:
    explicit Fonts(File& file);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // The face at `index` of the font file at `path`, read and registered on first use (its
    // object number reserved then); null when the file cannot be read as a font. Any thread; the
    // face lives as long as the set.
    FontFace* face(const std::string& path, int index);

    // Writes every face that showed glyphs: the Type 0 font, its CID font with the /W widths of
    // the glyphs used, the font descriptor, the subset font file (the glyphs used, at their own
    // ids) and the ToUnicode map. On the writing thread, once after the last page. False, with
    // the reason in `error`, when a face cannot be subset.
    bool finish(std::string& error);

private:
    File& file_;
    std::mutex lock_;
    std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> faces_;
};

} // namespace vellumark::pdf
