// The exhibit PDF's fonts: each face Pango shaped with, subset to the glyphs the pages show and
// written as a Type 0 font with Identity-H encoding, so a page's text is its glyph ids.
#include "core/render/pdf_fonts.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <unicode/uchar.h>

#include "core/render/pdf_file.h"

namespace vellumark::Pdf {

namespace {

// HarfBuzz objects released when they go out of scope.
struct BlobDeleter {
    void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct FaceDeleter {
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct FontDeleter {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct SetDeleter {
    void operator()(hb_set_t* set) const { hb_set_destroy(set); }
};
struct InputDeleter {
    void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobDeleter>;
using Face = std::unique_ptr<hb_face_t, FaceDeleter>;
using Font = std::unique_ptr<hb_font_t, FontDeleter>;
using Set = std::unique_ptr<hb_set_t, SetDeleter>;
using Input = std::unique_ptr<hb_subset_input_t, InputDeleter>;

// The face at `index` of the file; null when the file holds no such face.
Face faceOf(hb_blob_t* file, int index) {
    if (index < 0 || static_cast<unsigned>(index) >= hb_face_count(file))
        return nullptr;
    return Face(hb_face_create(file, static_cast<unsigned>(index)));
}

// The file's bytes, mapped where it can be: a collection of CJK faces is tens of megabytes, of
// which a face reads its character map, metrics and the outlines it shows.
std::shared_ptr<hb_blob_t> mapFile(const std::string& path) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob)
        return nullptr;
    return std::shared_ptr<hb_blob_t>(blob, hb_blob_destroy);
}

// The bytes of one table of the face; empty when it has none.
std::string_view tableOf(hb_face_t* face, hb_tag_t tag, Blob& holder) {
    holder.reset(hb_face_reference_table(face, tag));
    unsigned length = 0;
    const char* data = hb_blob_get_data(holder.get(), &length);
    return length ? std::string_view(data, length) : std::string_view();
}

int readInt16(std::string_view table, std::size_t offset) {
    if (offset + 2 > table.size())
        return 0;
    auto b0 = static_cast<unsigned char>(table[offset]);
    auto b1 = static_cast<unsigned char>(table[offset + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b0 << 8 | b1));
}

std::uint32_t readUint32(std::string_view table, std::size_t offset) {
    if (offset + 4 > table.size())
        return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(table[offset + i]);
    return value;
}

// A PDF name's characters: printable ASCII other than the delimiters and '#'.
std::string nameCharacters(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::strchr("()<>[]{}/%#", c))
            continue;
        out += c;
    }
    return out;
}

// The face's PostScript name as a PDF name; the file's stem when it has none.
std::string fontName(hb_face_t* face, const std::string& path) {
    unsigned length = 0;
    length = hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length,
                                 nullptr);
    std::string name;
    if (length > 0) {
        std::string text(length + 1, '\0');
        unsigned size = length + 1;
        hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size,
                            text.data());
        text.resize(size);
        name = nameCharacters(text);
    }
    if (name.empty())
        name = nameCharacters(std::filesystem::path(path).stem().string());
    if (name.empty())
        name = "Font";
    return name;
}

// Six capital letters naming this subset of the font: the same glyphs of the same font give the
// same tag, so the file's bytes do not depend on anything else.
std::string subsetTag(std::string_view name, const std::vector<std::uint32_t>& glyphs) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (char c : name)
        mix(static_cast<unsigned char>(c));
    for (std::uint32_t glyph : glyphs)
        for (int shift = 0; shift < 32; shift += 8)
            mix(static_cast<unsigned char>(glyph >> shift));
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

void appendHex4(std::string& out, unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xF];
}

void appendUtf16(std::string& out, std::u32string_view text) {
    for (char32_t c : text) {
        if (c >= 0x10000) {
            char32_t v = c - 0x10000;
            appendHex4(out, 0xD800 + (v >> 10));
            appendHex4(out, 0xDC00 + (v & 0x3FF));
        } else {
            appendHex4(out, c);
        }
    }
}

// A ToUnicode map: each code as the characters it stands for.
std::string toUnicodeMap(const std::vector<std::pair<std::uint32_t, std::u32string_view>>& codes) {
    std::string out = "/CIDInit /ProcSet findresource begin\n"
                      "12 dict begin\n"
                      "begincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n"
                      "/CMapType 2 def\n"
                      "1 begincodespacerange\n"
                      "<0000> <FFFF>\n"
                      "endcodespacerange\n";
    for (std::size_t start = 0; start < codes.size(); start += 100) {
        std::size_t end = std::min(codes.size(), start + 100);
        out += std::to_string(end - start) + " beginbfchar\n";
        for (std::size_t i = start; i < end; ++i) {
            out += '<';
            appendHex4(out, codes[i].first);
            out += "> <";
            appendUtf16(out, codes[i].second);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return out;
}

// The ids whose bits are set.
template <typename Id> std::vector<Id> setBits(const std::vector<std::uint64_t>& bits) {
    std::vector<Id> ids;
    for (std::size_t word = 0; word < bits.size(); ++word)
        for (std::uint64_t rest = bits[word]; rest != 0; rest &= rest - 1)
            ids.push_back(static_cast<Id>(word * 64 + std::countr_zero(rest)));
    return ids;
}

template <typename Id>
void setBits(std::vector<std::uint64_t>& bits, std::span<const Id> ids, std::size_t limit) {
    if (bits.empty())
        bits.resize((limit + 63) / 64);
    for (Id id : ids)
        if (static_cast<std::size_t>(id) < limit)
            bits[id / 64] |= std::uint64_t{1} << (id % 64);
}

// The /W array: consecutive glyphs share one run, `first [w1 w2 ...]`.
std::string widthArray(const FontFace& face, const std::vector<std::uint32_t>& glyphs) {
    std::string out = "[";
    for (std::size_t i = 0; i < glyphs.size();) {
        std::size_t end = i + 1;
        while (end < glyphs.size() && glyphs[end] == glyphs[end - 1] + 1)
            ++end;
        if (out.size() > 1)
            out += ' ';
        out += std::to_string(glyphs[i]) + " [";
        for (std::size_t j = i; j < end; ++j) {
            if (j > i)
                out += ' ';
            // Whole thousandths, cut as other writers cut them: readers place text by them.
            out += std::to_string(static_cast<long>(face.width(glyphs[j])));
        }
        out += ']';
        i = end;
    }
    out += ']';
    return out;
}

// Whether the face's CFF outlines are CID-keyed with each of `glyphs` at the CID of its own id.
// A PDF's CIDFontType0 finds a glyph by CID through the CFF's charset, so such a font can be
// subset to its glyphs alone (the subset's charset keeps their CIDs) and still be shown by glyph
// id; any other CFF font keeps its glyph ids in the subset, where the CID is the glyph id.
bool cidsAreGlyphIds(std::string_view cff, const std::vector<std::uint32_t>& glyphs) {
    auto u8 = [&cff](std::size_t at) -> std::uint32_t {
        return at < cff.size() ? static_cast<unsigned char>(cff[at]) : 0;
    };
    auto u16 = [&u8](std::size_t at) {
        return u8(at) << 8 | u8(at + 1);
    };
    // An INDEX at `at`: gives its first entry's bounds and where the INDEX ends.
    auto index = [&](std::size_t at, std::size_t& first, std::size_t& firstEnd) -> std::size_t {
        std::uint32_t count = u16(at);
        if (count == 0)
            return at + 2;
        std::uint32_t offSize = u8(at + 2);
        if (offSize < 1 || offSize > 4)
            return std::string_view::npos;
        auto offset = [&](std::uint32_t i) {
            std::size_t value = 0;
            for (std::uint32_t b = 0; b < offSize; ++b)
                value = value << 8 | u8(at + 3 + i * offSize + b);
            return value;
        };
        std::size_t base = at + 3 + (count + 1) * offSize - 1;
        first = base + offset(0);
        firstEnd = base + offset(1);
        return base + offset(count);
    };
    if (cff.size() < 4)
        return false;
    std::size_t first = 0, firstEnd = 0;
    std::size_t after = index(u8(2), first, firstEnd); // the names
    if (after == std::string_view::npos || after >= cff.size())
        return false;
    first = firstEnd = 0;
    if (index(after, first, firstEnd) == std::string_view::npos || firstEnd > cff.size() ||
        first >= firstEnd)
        return false;
    // The top dictionary: is there a ROS, and where is the charset?
    bool ros = false;
    std::int64_t charset = -1;
    std::vector<std::int64_t> operands;
    for (std::size_t at = first; at < firstEnd;) {
        std::uint32_t b = u8(at);
        if (b <= 21) {
            std::uint32_t op = b == 12 ? 1200 + u8(at + 1) : b;
            at += b == 12 ? 2 : 1;
            if (op == 1230)
                ros = true;
            if (op == 15 && !operands.empty())
                charset = operands.back();
            operands.clear();
        } else if (b == 28) {
            operands.push_back(static_cast<std::int16_t>(u16(at + 1)));
            at += 3;
        } else if (b == 29) {
            operands.push_back(static_cast<std::int32_t>(u16(at + 1) << 16 | u16(at + 3)));
            at += 5;
        } else if (b == 30) {
            ++at;
            while (at < firstEnd && (u8(at) & 0x0F) != 0x0F && (u8(at) >> 4) != 0x0F)
                ++at;
            ++at;
            operands.push_back(0);
        } else if (b >= 32 && b <= 246) {
            operands.push_back(static_cast<std::int64_t>(b) - 139);
            ++at;
        } else if (b >= 247 && b <= 250) {
            operands.push_back((static_cast<std::int64_t>(b) - 247) * 256 + u8(at + 1) + 108);
            at += 2;
        } else if (b >= 251 && b <= 254) {
            operands.push_back(-(static_cast<std::int64_t>(b) - 251) * 256 - u8(at + 1) - 108);
            at += 2;
        } else {
            return false;
        }
    }
    // Charsets 0..2 are the predefined ones of name-keyed fonts.
    if (!ros || charset <= 2 || static_cast<std::size_t>(charset) >= cff.size())
        return false;
    std::uint32_t last = glyphs.empty() ? 0 : glyphs.back();
    // The CID of each glyph up to the last one shown.
    std::vector<std::uint32_t> cids = {0};
    std::size_t at = static_cast<std::size_t>(charset);
    std::uint32_t format = u8(at++);
    while (cids.size() <= last) {
        if (at + 2 > cff.size())
            return false;
        if (format == 0) {
            cids.push_back(u16(at));
            at += 2;
        } else if (format == 1 || format == 2) {
            std::uint32_t start = u16(at);
            std::uint32_t left = format == 1 ? u8(at + 2) : u16(at + 2);
            at += format == 1 ? 3 : 4;
            for (std::uint32_t i = 0; i <= left && cids.size() <= last; ++i)
                cids.push_back(start + i);
        } else {
            return false;
        }
    }
    for (std::uint32_t glyph : glyphs)
        if (cids[glyph] != glyph)
            return false;
    return true;
}

// Tables a PDF reader does not use to draw glyphs by id: layout, vertical metrics, colour, and
// bitmaps (an outline font's embedded bitmaps would only be ignored).
constexpr hb_tag_t droppedTables[] = {
    HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
    HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
    HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'),
    HB_TAG('k', 'e', 'r', 'x'), HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'),
    HB_TAG('V', 'O', 'R', 'G'), HB_TAG('V', 'D', 'M', 'X'), HB_TAG('h', 'd', 'm', 'x'),
    HB_TAG('L', 'T', 'S', 'H'), HB_TAG('D', 'S', 'I', 'G'), HB_TAG('E', 'B', 'D', 'T'),
    HB_TAG('E', 'B', 'L', 'C'), HB_TAG('E', 'B', 'S', 'C'), HB_TAG('P', 'C', 'L', 'T'),
    HB_TAG('m', 'e', 't', 'a'), HB_TAG('S', 'T', 'A', 'T'), HB_TAG('f', 'e', 'a', 't'),
    HB_TAG('B', 'D', 'F', ' '),
};

} // namespace

std::u32string_view FontFace::unicode(std::uint32_t glyph) const {
    if (glyph >= unicode_.size())
        return {};
    return unicode_[glyph];
}

double FontFace::width(std::uint32_t glyph) const {
    if (glyph >= widths_.size())
        return 0;
    return static_cast<double>(widths_[glyph]);
}

TextFont& FontFace::standingFor(char32_t character) {
    std::lock_guard guard(madeLock_);
    std::unique_ptr<TextFont>& font = standing_[character];
    if (!font)
        font.reset(new TextFont(*this, character));
    return *font;
}

GlyphOutline& FontFace::outline(std::uint32_t glyph) {
    std::lock_guard guard(madeLock_);
    std::unique_ptr<GlyphOutline>& outline = outlines_[glyph];
    if (!outline)
        outline.reset(new GlyphOutline(*this, glyph));
    return *outline;
}

void TextFont::use(std::span<const std::uint32_t> glyphs) {
    std::lock_guard guard(usedLock_);
    setBits(used_, glyphs, face_.glyphCount_);
}

void CarrierFont::use(std::span<const std::uint16_t> codes) {
    std::lock_guard guard(usedLock_);
    setBits(used_, codes, std::size_t{1} << 16);
}

Fonts::Fonts(File& file) : file_(file) {}

Fonts::~Fonts() = default;

namespace {
// How plainly a character stands for itself: a character without a decomposition before one with
// a canonical one (a precomposed letter), before a compatibility form (a Kangxi radical, a
// no-break space, a ligature character).
int plainness(hb_codepoint_t scalar) {
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_DECOMPOSITION_TYPE);
    if (type == U_DT_NONE)
        return 0;
    return type == U_DT_CANONICAL ? 1 : 2;
}
} // namespace

FontFace* Fonts::face(const std::string& path, int index) {
    std::lock_guard guard(lock_);
    auto key = std::make_pair(path, index);
    if (auto found = faces_.find(key); found != faces_.end())
        return found->second.get();
    // A file that cannot be read is remembered as such, so it is not read again.
    std::unique_ptr<FontFace>& slot = faces_[key];
    if (index < 0)
        return nullptr;
    auto face = std::unique_ptr<FontFace>(new FontFace);
    // Another face of the same file has it already.
    for (auto other = faces_.lower_bound({path, INT_MIN});
         other != faces_.end() && other->first.first == path && !face->file_; ++other)
        if (other->second)
            face->file_ = other->second->file_;
    if (!face->file_)
        face->file_ = mapFile(path);
    if (!face->file_)
        return nullptr;
    Face hbFace = faceOf(face->file_.get(), index);
    if (!hbFace)
        return nullptr;
    unsigned glyphCount = hb_face_get_glyph_count(hbFace.get());
    unsigned upem = hb_face_get_upem(hbFace.get());
    if (glyphCount == 0 || upem == 0)
        return nullptr;
    face->path_ = path;
    face->index_ = index;
    face->unitsPerEm_ = upem;
    face->glyphCount_ = glyphCount;
    {
        Blob holder;
        face->drawable_ = !tableOf(hbFace.get(), HB_TAG('g', 'l', 'y', 'f'), holder).empty() ||
                          !tableOf(hbFace.get(), HB_TAG('C', 'F', 'F', ' '), holder).empty();
    }

    Font font(hb_font_create(hbFace.get()));
    hb_font_set_scale(font.get(), static_cast<int>(upem), static_cast<int>(upem));
    std::vector<hb_codepoint_t> ids(glyphCount);
    for (unsigned glyph = 0; glyph < glyphCount; ++glyph)
        ids[glyph] = glyph;
    std::vector<hb_position_t> advances(glyphCount);
    hb_font_get_glyph_h_advances(font.get(), glyphCount, ids.data(), sizeof(hb_codepoint_t),
                                 advances.data(), sizeof(hb_position_t));
    face->widths_.resize(glyphCount);
    const double scale = 1000.0 / upem;
    for (unsigned glyph = 0; glyph < glyphCount; ++glyph)
        face->widths_[glyph] = static_cast<float>(advances[glyph] * scale);

    // The reverse of the character map. Characters come in increasing order, so of those equally
    // plain the smallest stays.
    face->unicode_.resize(glyphCount);
    std::vector<signed char> rank(glyphCount, 3);
    Set unicodes(hb_set_create());
    hb_face_collect_unicodes(hbFace.get(), unicodes.get());
    hb_codepoint_t scalar = HB_SET_VALUE_INVALID;
    while (hb_set_next(unicodes.get(), &scalar)) {
        hb_codepoint_t glyph = 0;
        if (!hb_font_get_nominal_glyph(font.get(), scalar, &glyph) || glyph >= glyphCount)
            continue;
        const int plain = plainness(scalar);
        if (plain >= rank[glyph])
            continue;
        rank[glyph] = static_cast<signed char>(plain);
        face->unicode_[glyph] = std::u32string(1, static_cast<char32_t>(scalar));
    }

    face->plain_.reset(new TextFont(*face, 0));
    slot = std::move(face);
    return slot.get();
}

CarrierFont& Fonts::carrier(char32_t character) {
    const unsigned plane = static_cast<unsigned>(character >> 16);
    std::lock_guard guard(lock_);
    std::unique_ptr<CarrierFont>& font = carriers_[plane];
    if (!font)
        font.reset(new CarrierFont(plane));
    return *font;
}

namespace {
// A glyph's outline as PDF path operators, in the glyph's units (y up).
class OutlinePath {
public:
    static std::string of(hb_font_t* font, std::uint32_t glyph) {
        static hb_draw_funcs_t* funcs = [] {
            hb_draw_funcs_t* made = hb_draw_funcs_create();
            hb_draw_funcs_set_move_to_func(made, moveTo, nullptr, nullptr);
            hb_draw_funcs_set_line_to_func(made, lineTo, nullptr, nullptr);
            hb_draw_funcs_set_quadratic_to_func(made, quadraticTo, nullptr, nullptr);
            hb_draw_funcs_set_cubic_to_func(made, cubicTo, nullptr, nullptr);
            hb_draw_funcs_set_close_path_func(made, closePath, nullptr, nullptr);
            hb_draw_funcs_make_immutable(made);
            return made;
        }();
        OutlinePath path;
        hb_font_get_glyph_shape(font, glyph, funcs, &path);
        if (!path.out_.empty())
            path.out_ += "f\n";
        return std::move(path.out_);
    }

private:
    void point(float x, float y) {
        appendNumber(out_, x, 2);
        out_ += ' ';
        appendNumber(out_, y, 2);
        out_ += ' ';
    }
    static void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
        auto& path = *static_cast<OutlinePath*>(data);
        path.point(x, y);
        path.out_ += "m\n";
    }
    static void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
        auto& path = *static_cast<OutlinePath*>(data);
        path.point(x, y);
        path.out_ += "l\n";
    }
    // A quadratic curve is the cubic whose control points lie two thirds of the way to its one.
    static void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* state, float cx,
                            float cy, float x, float y, void*) {
        auto& path = *static_cast<OutlinePath*>(data);
        path.point(state->current_x + 2.0f / 3 * (cx - state->current_x),
                   state->current_y + 2.0f / 3 * (cy - state->current_y));
        path.point(x + 2.0f / 3 * (cx - x), y + 2.0f / 3 * (cy - y));
        path.point(x, y);
        path.out_ += "c\n";
    }
    static void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y,
                        float c2x, float c2y, float x, float y, void*) {
        auto& path = *static_cast<OutlinePath*>(data);
        path.point(c1x, c1y);
        path.point(c2x, c2y);
        path.point(x, y);
        path.out_ += "c\n";
    }
    static void closePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
        static_cast<OutlinePath*>(data)->out_ += "h\n";
    }
    std::string out_;
};

// The smallest TrueType font a PDF reader accepts: one glyph, empty, one em wide. The carrier
// fonts draw every code as it.
std::string emptyTrueTypeFont() {
    auto u16 = [](std::string& out, unsigned value) {
        out += static_cast<char>((value >> 8) & 0xFF);
        out += static_cast<char>(value & 0xFF);
    };
    auto u32 = [&](std::string& out, std::uint32_t value) {
        u16(out, value >> 16);
        u16(out, value & 0xFFFF);
    };
    std::string head, hhea, maxp, hmtx, loca, glyf, post;
    u32(head, 0x00010000); // version
    u32(head, 0x00010000); // revision
    u32(head, 0);          // checksum adjustment, set below
    u32(head, 0x5F0F3CF5); // magic
    u16(head, 0x000B);     // flags
    u16(head, 1000);       // units per em
    head.append(16, '\0'); // created, modified
    head.append(8, '\0');  // bounding box
    u16(head, 0);          // mac style
    u16(head, 8);          // smallest readable size
    u16(head, 2);          // direction hint
    u16(head, 0);          // short offsets
    u16(head, 0);          // glyph data format
    u32(hhea, 0x00010000);
    u16(hhea, 800);        // ascender
    u16(hhea, 0xFF38);     // descender -200
    u16(hhea, 0);          // line gap
    u16(hhea, 1000);       // widest advance
    hhea.append(6, '\0');  // side bearings, extent
    u16(hhea, 1);          // caret rise
    hhea.append(14, '\0'); // caret run and offset, reserved, metric format
    u16(hhea, 1);          // metrics
    u32(maxp, 0x00010000);
    u16(maxp, 1); // glyphs
    maxp.append(8, '\0');
    u16(maxp, 2); // zones
    maxp.append(16, '\0');
    u16(hmtx, 1000);
    u16(hmtx, 0);
    u16(loca, 0);
    u16(loca, 0);
    u32(post, 0x00030000);
    post.append(28, '\0');
    const std::pair<const char*, const std::string*> tables[] = {
        {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
        {"loca", &loca}, {"maxp", &maxp}, {"post", &post}};
    auto checksum = [](std::string_view data) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < data.size(); i += 4) {
            std::uint32_t word = 0;
            for (std::size_t b = 0; b < 4; ++b)
                word = word << 8 |
                       (i + b < data.size() ? static_cast<unsigned char>(data[i + b]) : 0u);
            sum += word;
        }
        return sum;
    };
    const unsigned count = std::size(tables);
    std::string font;
    u32(font, 0x00010000);
    u16(font, count);
    u16(font, 64); // search range: 4 tables of 16 bytes
    u16(font, 2);
    u16(font, count * 16 - 64);
    std::size_t offset = 12 + 16 * count;
    std::string body;
    for (const auto& [tag, data] : tables) {
        font += tag;
        u32(font, checksum(*data));
        u32(font, static_cast<std::uint32_t>(offset + body.size()));
        u32(font, static_cast<std::uint32_t>(data->size()));
        body += *data;
        body.append((4 - data->size() % 4) % 4, '\0');
    }
    font += body;
    const std::uint32_t adjustment = 0xB1B0AFBA - checksum(font);
    const std::size_t headAt = font.find("head") + 8;
    const std::size_t headOffset = (static_cast<unsigned char>(font[headAt]) << 24) |
                                   (static_cast<unsigned char>(font[headAt + 1]) << 16) |
                                   (static_cast<unsigned char>(font[headAt + 2]) << 8) |
                                   static_cast<unsigned char>(font[headAt + 3]);
    for (int b = 0; b < 4; ++b)
        font[headOffset + 8 + b] = static_cast<char>((adjustment >> (24 - 8 * b)) & 0xFF);
    return font;
}
} // namespace

bool Fonts::finish(std::string& error) {
    for (auto& [key, face] : faces_)
        if (face && !finishFace(*face, error))
            return false;
    finishCarriers();
    return true;
}

bool Fonts::finishFace(FontFace& face, std::string& error) {
    // The fonts a page named, plain first, and the glyphs they show.
    std::vector<TextFont*> fonts;
    if (face.plain_->number() != 0)
        fonts.push_back(face.plain_.get());
    for (auto& [character, font] : face.standing_)
        if (font->number() != 0)
            fonts.push_back(font.get());
    std::vector<std::uint64_t> usedBits((face.glyphCount_ + 63) / 64, 0);
    for (TextFont* font : fonts) {
        std::lock_guard guard(font->usedLock_);
        for (std::size_t word = 0; word < font->used_.size(); ++word)
            usedBits[word] |= font->used_[word];
    }
    const std::vector<std::uint32_t> glyphs = setBits<std::uint32_t>(usedBits);
    Face source = faceOf(face.file_.get(), face.index_);

    if (!fonts.empty()) {
        Input input(hb_subset_input_create_or_fail());
        if (!input) {
            error = "The font file " + face.path_ + " could not be subset: out of memory.";
            return false;
        }
        hb_set_t* keep = hb_subset_input_set(input.get(), HB_SUBSET_SETS_GLYPH_INDEX);
        hb_set_add(keep, 0);
        for (std::uint32_t glyph : glyphs)
            hb_set_add(keep, glyph);
        // Only the glyphs asked for: no characters pull in more through the layout tables.
        hb_set_clear(hb_subset_input_set(input.get(), HB_SUBSET_SETS_UNICODE));
        hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (hb_tag_t tag : droppedTables)
            hb_set_add(drop, tag);
        // Glyph ids stay those of the pages: TrueType fonts and most CFF ones keep them in the
        // subset; a CID-keyed CFF font whose CIDs are its glyph ids needs not (a font of tens of
        // thousands of glyphs would otherwise carry an empty outline for each).
        Blob cffHolder;
        std::string_view sourceCff = tableOf(source.get(), HB_TAG('C', 'F', 'F', ' '), cffHolder);
        if (sourceCff.empty() || !cidsAreGlyphIds(sourceCff, glyphs))
            hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
        Face subset(hb_subset_or_fail(source.get(), input.get()));
        Blob subsetBlob(subset ? hb_face_reference_blob(subset.get()) : nullptr);
        unsigned subsetLength = 0;
        const char* subsetData =
            subsetBlob ? hb_blob_get_data(subsetBlob.get(), &subsetLength) : nullptr;
        if (!subset || subsetLength == 0) {
            error = "The font file " + face.path_ + " could not be subset.";
            return false;
        }
        Blob holder;
        bool trueType = !tableOf(subset.get(), HB_TAG('g', 'l', 'y', 'f'), holder).empty();
        Blob cffSubsetHolder;
        std::string_view cffSubset =
            tableOf(subset.get(), HB_TAG('C', 'F', 'F', ' '), cffSubsetHolder);
        if (!trueType && cffSubset.empty()) {
            error = "The font file " + face.path_ +
                    " has no outlines that a PDF can embed, so its text cannot be written.";
            return false;
        }

        const std::string name = subsetTag(fontName(source.get(), face.path_), glyphs) + "+" +
                                 fontName(source.get(), face.path_);
        const double scale = 1000.0 / face.unitsPerEm_;
        const int descriptor = file_.reserve();
        const int fontFile = file_.reserve();

        // The font program: the whole TrueType font, or the bare CFF outlines (where readers
        // find a CID-keyed font's glyphs by CID, as the PDF asks; inside an OpenType font
        // FreeType takes them by glyph index).
        std::string_view program =
            trueType ? std::string_view(subsetData, subsetLength) : cffSubset;
        std::string entries = "/Filter /FlateDecode";
        if (trueType)
            entries += " /Length1 " + std::to_string(program.size());
        else
            entries += " /Subtype /CIDFontType0C";
        file_.writeStream(fontFile, entries, deflate(program));

        // The descriptor, from the whole face's tables.
        std::string_view head = tableOf(source.get(), HB_TAG('h', 'e', 'a', 'd'), holder);
        const int xMin = readInt16(head, 36), yMin = readInt16(head, 38);
        const int xMax = readInt16(head, 40), yMax = readInt16(head, 42);
        Blob postHolder;
        std::string_view post = tableOf(source.get(), HB_TAG('p', 'o', 's', 't'), postHolder);
        const double italicAngle = static_cast<std::int32_t>(readUint32(post, 4)) / 65536.0;
        // The metrics as other writers of these fonts give them: the horizontal header's ascent
        // and descent, the bounding box's top as the cap height, each cut to whole thousandths.
        // PDF readers place and group text by them.
        Blob hheaHolder;
        std::string_view hhea = tableOf(source.get(), HB_TAG('h', 'h', 'e', 'a'), hheaHolder);
        const int ascent = readInt16(hhea, 4), descent = readInt16(hhea, 6);
        const int flags = 4;
        auto whole = [&](double value) {
            return std::to_string(static_cast<long>(value));
        };

        std::string value = "<< /Type /FontDescriptor /FontName /" + name + " /Flags " +
                            std::to_string(flags) + " /FontBBox [";
        value += whole(xMin * scale) + ' ' + whole(yMin * scale) + ' ' + whole(xMax * scale) + ' ' +
                 whole(yMax * scale) + "] /ItalicAngle ";
        appendNumber(value, italicAngle, 2);
        value += " /Ascent " + whole(ascent * scale) + " /Descent " + whole(descent * scale) +
                 " /CapHeight " + whole(yMax * scale);
        value += " /StemV 80 " + std::string(trueType ? "/FontFile2 " : "/FontFile3 ") +
                 std::to_string(fontFile) + " 0 R >>";
        file_.writeObject(descriptor, value);

        // Each font: its CID font with the widths of its own glyphs, its ToUnicode map and the
        // Type 0 font over them, which pages name.
        for (TextFont* font : fonts) {
            std::vector<std::uint32_t> shown;
            {
                std::lock_guard guard(font->usedLock_);
                shown = setBits<std::uint32_t>(font->used_);
            }
            std::vector<std::pair<std::uint32_t, std::u32string_view>> codes;
            const std::u32string standsFor(font->standsFor_ ? 1 : 0, font->standsFor_);
            for (std::uint32_t glyph : shown) {
                std::u32string_view text =
                    font->standsFor_ ? std::u32string_view(standsFor) : face.unicode(glyph);
                if (!text.empty())
                    codes.emplace_back(glyph, text);
            }
            const int descendant = file_.reserve();
            const int toUnicode = file_.reserve();
            value = "<< /Type /Font /Subtype " +
                    std::string(trueType ? "/CIDFontType2" : "/CIDFontType0") + " /BaseFont /" +
                    name +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor " +
                    std::to_string(descriptor) + " 0 R /DW 1000 /W " + widthArray(face, shown);
            if (trueType)
                value += " /CIDToGIDMap /Identity";
            value += " >>";
            file_.writeObject(descendant, value);
            file_.writeStream(toUnicode, "/Filter /FlateDecode", deflate(toUnicodeMap(codes)));
            file_.writeObject(font->number(), "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                                                  " /Encoding /Identity-H /DescendantFonts [" +
                                                  std::to_string(descendant) + " 0 R] /ToUnicode " +
                                                  std::to_string(toUnicode) + " 0 R >>");
        }
    }

    // Glyphs drawn as outlines: form XObjects in the glyph's units.
    Font font(hb_font_create(source.get()));
    hb_font_set_scale(font.get(), static_cast<int>(face.unitsPerEm_),
                      static_cast<int>(face.unitsPerEm_));
    for (auto& [glyph, outline] : face.outlines_) {
        if (outline->number() == 0)
            continue;
        hb_glyph_extents_t extents{};
        hb_font_get_glyph_extents(font.get(), glyph, &extents);
        std::string entries = "/Type /XObject /Subtype /Form /BBox [";
        appendNumber(entries, std::min(0, extents.x_bearing));
        entries += ' ';
        appendNumber(entries, std::min(0, extents.y_bearing + extents.height));
        entries += ' ';
        appendNumber(entries, std::max(0, extents.x_bearing + extents.width));
        entries += ' ';
        appendNumber(entries, std::max(0, extents.y_bearing));
        entries += "] /Filter /FlateDecode";
        file_.writeStream(outline->number(), entries, deflate(OutlinePath::of(font.get(), glyph)));
    }
    return true;
}

void Fonts::finishCarriers() {
    std::vector<CarrierFont*> named;
    for (auto& [plane, font] : carriers_)
        if (font->number() != 0)
            named.push_back(font.get());
    if (named.empty())
        return;
    const int fontFile = file_.reserve();
    const std::string program = emptyTrueTypeFont();
    file_.writeStream(fontFile, "/Filter /FlateDecode /Length1 " + std::to_string(program.size()),
                      deflate(program));
    const int descriptor = file_.reserve();
    file_.writeObject(
        descriptor, "<< /Type /FontDescriptor /FontName /TextCarrier /Flags 4 /FontBBox [0 0 0 0] "
                    "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 0 /StemV 80 /FontFile2 " +
                        std::to_string(fontFile) + " 0 R >>");
    for (CarrierFont* font : named) {
        std::vector<std::uint16_t> codes;
        {
            std::lock_guard guard(font->usedLock_);
            codes = setBits<std::uint16_t>(font->used_);
        }
        std::vector<std::u32string> texts;
        texts.reserve(codes.size());
        for (std::uint16_t code : codes)
            texts.emplace_back(1, static_cast<char32_t>(font->plane_ << 16 | code));
        std::vector<std::pair<std::uint32_t, std::u32string_view>> map;
        for (std::size_t i = 0; i < codes.size(); ++i)
            map.emplace_back(codes[i], texts[i]);
        // Every code draws the font's one empty glyph.
        const std::size_t mapLength =
            2 * (static_cast<std::size_t>(codes.empty() ? 0 : codes.back()) + 1);
        const int glyphMap = file_.reserve();
        file_.writeStream(glyphMap, "/Filter /FlateDecode", deflate(std::string(mapLength, '\0')));
        const int descendant = file_.reserve();
        file_.writeObject(
            descendant, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TextCarrier "
                        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                        "/FontDescriptor " +
                            std::to_string(descriptor) + " 0 R /DW 1000 /CIDToGIDMap " +
                            std::to_string(glyphMap) + " 0 R >>");
        const int toUnicode = file_.reserve();
        file_.writeStream(toUnicode, "/Filter /FlateDecode", deflate(toUnicodeMap(map)));
        file_.writeObject(
            font->number(),
            "<< /Type /Font /Subtype /Type0 /BaseFont /TextCarrier /Encoding /Identity-H "
            "/DescendantFonts [" +
                std::to_string(descendant) + " 0 R] /ToUnicode " + std::to_string(toUnicode) +
                " 0 R >>");
    }
}

} // namespace vellumark::Pdf
