// Styled text runs and the construction of exhibit text from plain text.
#include "core/render/attributed_text.h"

#include <algorithm>

#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/export_records/render_texts.h"
#include "core/render/detail/without_nul.h"

namespace vellumark {

namespace {
// Fontconfig families: the interface font first, then the fonts that cover other scripts, in the
// order fallback should try them. Colour emoji is left to fontconfig's emoji rules: named in the
// list, it takes digits and other characters it also covers away from the text fonts.
constexpr const char* uiFamilies =
    "Liberation Sans,Noto Sans,Noto Sans Arabic,Noto Sans Hebrew,"
    "Noto Sans Devanagari,Noto Sans Thai,Noto Sans CJK SC,DejaVu Sans";
constexpr const char* monoFamilies =
    "Liberation Mono,DejaVu Sans Mono,Noto Sans Mono,Noto Sans CJK SC";

Font ui(double size, bool bold = false, bool italic = false) {
    return Font{uiFamilies, bold, italic, size};
}
} // namespace

Fonts Fonts::make() {
    return Fonts{
        .body = ui(10.5),
        .bodyItalic = ui(10.5, false, true),
        .meta = ui(8),
        .metaBold = ui(8, true),
        .metaItalic = ui(8, false, true),
        .small = ui(8.5),
        .smallBold = ui(8.5, true),
        .heading = ui(14, true),
        .subheading = ui(10.5, true),
        .title = ui(18, true),
        .exhibit = ui(34, true),
        .mono = Font{monoFamilies, false, false, 7.5},
        .watermark = ui(64, true),
    };
}

// Every text the exhibit draws passes here, so broken UTF-8 from any source (a message, a name,
// a title, an option) is repaired before it reaches Pango and cairo, which would otherwise fail
// the whole page. A maximal invalid subpart is one unit before and after, so UTF-16 ranges of
// the text as read still fit. Then U+0000 is taken out, which would end the text there; a text
// cut at stored ranges (a redaction's) is cut before it comes here, so its pieces keep their
// places.
AttributedText::AttributedText(std::string text, const Font& font, const Color& color,
                               bool redacted)
    : text_(Utf8::repaired(std::move(text))) {
    // This must come before the length is counted, or length_ and the style run would cover units
    // that are no longer in the text.
    RenderDetail::removeNul(text_);
    length_ = static_cast<std::int32_t>(Utf16::length(text_));
    // An empty text gets no style run, so it keeps neither its font nor its redaction mark.
    if (length_ > 0)
        styles_.push_back(StyleRun{0, length_, font, color, redacted});
}

void AttributedText::append(const AttributedText& other) {
    // The old length is saved before length_ grows, since it is where the other text begins: after
    // a text of 5 units, a run at 2 moves to 7.
    std::int32_t shift = length_;
    text_ += other.text_;
    length_ += other.length_;
    for (StyleRun run : other.styles_) {
        run.location += shift;
        styles_.push_back(std::move(run));
    }
    for (DirectionRun run : other.directions_) {
        run.location += shift;
        directions_.push_back(run);
    }
    for (ParagraphRun run : other.paragraphs_) {
        run.location += shift;
        paragraphs_.push_back(run);
    }
}

void AttributedText::addDirection(DirectionRun run) {
    directions_.push_back(run);
}

void AttributedText::setParagraphDirection(std::int32_t location, std::int32_t length,
                                           WritingDirection direction) {
    if (length <= 0)
        return;
    paragraphs_.push_back(ParagraphRun{location, length, direction});
}

std::optional<WritingDirection> AttributedText::paragraphDirectionAt(std::int32_t unit) const {
    // Walking from the newest run backwards is what makes later calls win. With 0 to 10
    // left-to-right and then 4 to 6 right-to-left, unit 5 is right-to-left and unit 6, just past
    // the end, is left-to-right.
    for (auto it = paragraphs_.rbegin(); it != paragraphs_.rend(); ++it)
        if (unit >= it->location && unit < it->location + it->length)
            return it->direction;
    return std::nullopt;
}

AttributedText AttributedText::substring(std::int32_t location, std::int32_t length) const {
    AttributedText out;
    location = std::clamp(location, 0, length_);
    // The end is worked out from the clamped start. In a text of 10 units, (8, 5) gives units 8 to
    // 10, and (-2, 5) gives 0 to 5, not 0 to 3. A negative length gives an empty text.
    std::int32_t end = std::clamp(location + std::max(length, 0), location, length_);
    out.text_ = std::string(Utf16::substring(text_, Utf16Range{location, end}));
    out.length_ = static_cast<std::int32_t>(Utf16::length(out.text_));
    // Keeps the part of a run inside the cut and moves it to the new origin: a run from 3 to 8,
    // cut at 5 to 10, becomes location 0, length 3. Runs keep their order, on which
    // paragraphDirectionAt depends.
    auto cut = [&](auto run, auto& into) {
        std::int32_t a = std::max(run.location, location);
        std::int32_t b = std::min(run.location + run.length, end);
        if (b <= a)
            return;
        run.location = a - location;
        run.length = b - a;
        into.push_back(std::move(run));
    };
    for (const StyleRun& run : styles_)
        cut(run, out.styles_);
    for (const DirectionRun& run : directions_)
        cut(run, out.directions_);
    for (const ParagraphRun& run : paragraphs_)
        cut(run, out.paragraphs_);
    return out;
}

bool AttributedText::hasRedaction() const {
    return std::any_of(styles_.begin(), styles_.end(),
                       [](const StyleRun& run) { return run.redacted; });
}

namespace {
// The tab is here because singleLine turns it into a space like the line breaks. A character added
// here must also be caught by the byte test in singleLine.
bool breaksLine(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}
} // namespace

AttributedText AttributedText::singleLine() const {
    // A cheap byte test for text that needs no change. Bytes below 0x20 cover the ASCII controls,
    // 0xC2 begins U+0085 and 0xE2 begins U+2028 and U+2029. Other characters with those first
    // bytes only cause the full pass, which copies them as they are.
    if (std::none_of(text_.begin(), text_.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0xC2 || byte == 0xE2;
        }))
        return *this;
    AttributedText out;
    // The new unit of every old unit boundary.
    std::vector<std::int32_t> moved;
    moved.reserve(static_cast<std::size_t>(length_) + 1);
    std::int32_t at = 0;
    bool crBefore = false;
    Utf8::forEachScalar(text_, [&](char32_t c, std::size_t offset, std::size_t size) {
        const std::int32_t units = static_cast<std::int32_t>(Utf16::width(c));
        // Both halves of a surrogate pair map to the start of the pair, so a run boundary never
        // lands inside one.
        for (std::int32_t k = 0; k < units; ++k)
            moved.push_back(at);
        // The space was already written for the CR, so the LF adds nothing. For "a\r\nb" the
        // result is "a b" and moved ends as 0, 1, 2, 2, 3.
        const bool joinsCR = c == '\n' && crBefore;
        crBefore = c == '\r';
        if (joinsCR)
            return;
        if (breaksLine(c)) {
            out.text_ += ' ';
            at += 1;
            return;
        }
        out.text_.append(text_, offset, size);
        at += units;
    });
    // The boundary after the last unit needs an entry too, because a run that reaches the end
    // looks it up.
    moved.push_back(at);
    out.length_ = at;
    auto remap = [&](auto run, auto& into) {
        std::int32_t begin = moved[static_cast<std::size_t>(std::clamp(run.location, 0, length_))];
        std::int32_t end =
            moved[static_cast<std::size_t>(std::clamp(run.location + run.length, 0, length_))];
        // A run can shrink to nothing, such as one over only the LF of a CR LF pair, and is then
        // dropped.
        if (end <= begin)
            return;
        run.location = begin;
        run.length = end - begin;
        into.push_back(std::move(run));
    };
    for (const StyleRun& run : styles_)
        remap(run, out.styles_);
    for (const DirectionRun& run : directions_)
        remap(run, out.directions_);
    for (const ParagraphRun& run : paragraphs_)
        remap(run, out.paragraphs_);
    return out;
}

// Font and colour are placeholders, as only the string is kept. Going through AttributedText also
// repairs broken UTF-8 and removes U+0000.
std::string singleLine(std::string_view text) {
    return AttributedText(std::string(text), Font{}, Palette::text).singleLine().string();
}

// For "a", an emoji of four bytes and "b", the offsets are 0, 1, 1, 5, 6: the emoji fills two
// units, and the last entry is the size in bytes.
std::vector<std::uint32_t> AttributedText::byteOffsets() const {
    std::vector<std::uint32_t> offsets;
    offsets.reserve(static_cast<std::size_t>(length_) + 1);
    Utf8::forEachScalar(text_, [&](char32_t scalar, std::size_t offset, std::size_t) {
        offsets.push_back(static_cast<std::uint32_t>(offset));
        if (scalar >= 0x10000)
            offsets.push_back(static_cast<std::uint32_t>(offset));
    });
    offsets.push_back(static_cast<std::uint32_t>(text_.size()));
    return offsets;
}

// Tests whole ranges rather than the direction of each character, so Arabic-Indic digits such as
// U+0660 count as well.
bool isRightToLeftScalar(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

namespace {
// The walk goes on to the end of the text after a match, but test is not called again.
template <class Test> bool anyScalar(std::string_view text, Test&& test) {
    bool found = false;
    Utf8::forEachScalar(
        text, [&](char32_t scalar, std::size_t, std::size_t) { found = found || test(scalar); });
    return found;
}
} // namespace

bool containsBidiOverride(std::string_view text) {
    // Both marks start with the bytes E2 80; a text without them needs no decoding.
    if (text.find("\xE2\x80") == std::string_view::npos)
        return false;
    return anyScalar(text, [](char32_t c) { return c == 0x202D || c == 0x202E; });
}

// The isolate controls U+2066 to U+2069 all begin with the bytes E2 81, so text without that pair
// is answered without decoding. Other characters share these bytes, hence the exact test after it.
bool containsBidiIsolate(std::string_view text) {
    if (text.find("\xE2\x81") == std::string_view::npos)
        return false;
    return anyScalar(text, [](char32_t c) { return c >= 0x2066 && c <= 0x2069; });
}

bool containsRightToLeft(std::string_view text) {
    return anyScalar(text, isRightToLeftScalar);
}

AttributedText attributedText(std::string_view text, const Font& font, const Color& color) {
    // Overrides are replaced first, so that the positions counted below refer to the text as it
    // will be shown.
    std::string shown = showBidiOverrides(text);
    if (!containsBidiIsolate(shown))
        return AttributedText(std::move(shown), font, color);

    // U+2066 fixes the direction as left-to-right, while U+2067 and U+2068 both leave it to the
    // characters inside. One isolate is tracked at a time, so a new opening control starts the
    // range afresh.
    enum class State { none, leftToRight, content };
    State state = State::none;
    std::int32_t position = 0;
    std::int32_t start = 0;
    std::string inner;
    std::string out;
    std::vector<AttributedText::DirectionRun> runs;
    Utf8::forEachScalar(shown, [&](char32_t scalar, std::size_t offset, std::size_t size) {
        switch (scalar) {
        case 0x2066:
            state = State::leftToRight;
            start = position;
            inner.clear();
            return;
        case 0x2067:
        case 0x2068:
            state = State::content;
            start = position;
            inner.clear();
            return;
        case 0x2069:
            // A closing control without an opener, or an isolate with nothing in it, makes no run.
            // In "A", U+2066, "bc", U+2069, "D", the text becomes "AbcD" with a run at 1 of length
            // 2.
            if (state != State::none && start < position) {
                bool rtl = state == State::content && containsRightToLeft(inner);
                runs.push_back(
                    {start, position - start,
                     rtl ? WritingDirection::rightToLeft : WritingDirection::leftToRight});
            }
            state = State::none;
            return;
        case 0:
            return; // taken out by the text, so the runs' places leave it out too
        default:
            break;
        }
        // Control characters have returned before this point, so position counts only the units
        // that reach the output, as the runs require.
        out.append(shown, offset, size);
        position += static_cast<std::int32_t>(Utf16::width(scalar));
        if (state != State::none)
            inner.append(shown, offset, size);
    });
    AttributedText result(std::move(out), font, color);
    for (const auto& run : runs)
        result.addDirection(run);
    return result;
}

// The thin spaces belong to the redacted run, so "ab" gives a run of 4 units and offsets into the
// given text shift by one.
AttributedText redactedRun(const Font& font, std::string_view text) {
    std::string content = "\u2009";
    content += text;
    content += "\u2009";
    return AttributedText(std::move(content), font, Palette::white, true);
}

// attributedText later removes this pair of controls and records a left-to-right run over what
// stood between them.
std::string isolateLeftToRight(std::string_view text) {
    if (text.empty())
        return {};
    std::string out = "\u2066";
    out += text;
    out += "\u2069";
    return out;
}

} // namespace vellumark
