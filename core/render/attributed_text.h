// Styled text for the exhibit: UTF-8 text with runs of font, colour and redaction mark, writing-
// direction runs and a paragraph base direction. Positions inside it are UTF-16 units, like every
// stored range of the system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

// An sRGB colour, components 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

namespace Palette {
inline constexpr Color text{0, 0, 0, 1};
inline constexpr Color secondaryText{0.3, 0.3, 0.3, 1};
inline constexpr Color rule{0.72, 0.72, 0.72, 1};
inline constexpr Color outgoingBubble{0.84, 0.91, 1.0, 1};
inline constexpr Color incomingBubble{0.925, 0.925, 0.925, 1};
inline constexpr Color tableFill{0.9, 0.9, 0.9, 1};
inline constexpr Color redactionBox{0, 0, 0, 1};
inline constexpr Color white{1, 1, 1, 1};
inline constexpr Color watermark{0.5, 0.5, 0.5, 0.16};
} // namespace Palette

// A font as fontconfig resolves it: a family list (first match wins, later families cover other
// scripts), weight, slant and size in points.
struct Font {
    std::string families;
    bool bold = false;
    bool italic = false;
    double size = 10;
    friend bool operator==(const Font&, const Font&) = default;
};

// The document's fixed font set.
struct Fonts {
    Font body, bodyItalic, meta, metaBold, metaItalic, small, smallBold, heading, subheading, title,
        exhibit, mono, watermark;
    static Fonts make();
};

enum class WritingDirection : std::uint8_t { leftToRight, rightToLeft };

class AttributedText {
public:
    // A run of styling over [location, location + length) in UTF-16 units.
    struct StyleRun {
        std::int32_t location = 0;
        std::int32_t length = 0;
        Font font;
        Color color;
        bool redacted = false;
        friend bool operator==(const StyleRun&, const StyleRun&) = default;
    };
    struct DirectionRun {
        std::int32_t location = 0;
        std::int32_t length = 0;
        WritingDirection direction = WritingDirection::leftToRight;
        friend bool operator==(const DirectionRun&, const DirectionRun&) = default;
    };
    struct ParagraphRun {
        std::int32_t location = 0;
        std::int32_t length = 0;
        WritingDirection direction = WritingDirection::leftToRight;
        friend bool operator==(const ParagraphRun&, const ParagraphRun&) = default;
    };

    AttributedText() = default;
    // The whole text in one style; broken UTF-8 is repaired (U+FFFD) and U+0000 left out.
    AttributedText(std::string text, const Font& font, const Color& color, bool redacted = false);

    const std::string& string() const { return text_; }
    std::int32_t length() const { return length_; }
    const std::vector<StyleRun>& styles() const { return styles_; }
    const std::vector<DirectionRun>& directions() const { return directions_; }
    const std::vector<ParagraphRun>& paragraphs() const { return paragraphs_; }

    void append(const AttributedText& other);
    void addDirection(DirectionRun run);
    // The paragraph base direction over a range; later calls win where they overlap.
    void setParagraphDirection(std::int32_t location, std::int32_t length,
                               WritingDirection direction);
    void setParagraphDirection(WritingDirection direction) {
        setParagraphDirection(0, length_, direction);
    }
    // The paragraph direction that applies at a unit, if any.
    std::optional<WritingDirection> paragraphDirectionAt(std::int32_t unit) const;
    // Units [location, location + length) as a text of their own, runs cut to fit.
    AttributedText substring(std::int32_t location, std::int32_t length) const;
    // Whether some run over the unit is redacted.
    bool hasRedaction() const;
    // The text on one line, as the text copy shows names and quotes: each tab and line break
    // (CR LF counting as one) becomes a space; every run keeps the characters it covered.
    AttributedText singleLine() const;

    // UTF-8 byte offset of every UTF-16 unit (length() + 1 entries; a low surrogate maps to the
    // byte of its scalar).
    std::vector<std::uint32_t> byteOffsets() const;

    friend bool operator==(const AttributedText&, const AttributedText&) = default;

private:
    std::string text_;
    std::int32_t length_ = 0;
    std::vector<StyleRun> styles_;
    std::vector<DirectionRun> directions_;
    std::vector<ParagraphRun> paragraphs_;
};

// Texts are shared by identity between the rows that show its lines.
using TextRef = std::shared_ptr<const AttributedText>;

// Styled text for the PDF: bidirectional overrides made visible, isolate controls turned into
// writing-direction runs.
AttributedText attributedText(std::string_view text, const Font& font, const Color& color);
// A thin space, the text and a thin space in white, marked redacted.
AttributedText redactedRun(const Font& font, std::string_view text);
// The plain text on one line (see AttributedText::singleLine).
std::string singleLine(std::string_view text);
// U+2066 + text + U+2069; an empty text unchanged.
std::string isolateLeftToRight(std::string_view text);

bool containsBidiOverride(std::string_view text);
bool containsBidiIsolate(std::string_view text);
bool containsRightToLeft(std::string_view text);
bool isRightToLeftScalar(char32_t scalar);

} // namespace vellumark
