// Lower-casing: the full form gives the same result as ICU's root-locale lower-casing for every
// scalar and for the letters whose form depends on their neighbours; the ASCII form touches A-Z.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/casing.h"
#include "core/base/utf8.h"

namespace vellumark {
namespace {

std::string icuLowercased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

TEST(Casing, LowercasesLikeICU) {
    // Every scalar, in runs that put capitals, marks and letters of all scripts side by side.
    for (char32_t first = 0; first <= 0x10FFFF; first += 256) {
        std::string run = "Ab ";
        for (char32_t c = first; c < first + 256; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            Utf8::append(run, c);
        }
        ASSERT_EQ(Casing::lowercased(run), icuLowercased(run))
            << std::hex << static_cast<std::uint32_t>(first);
    }
    struct Case {
        const char* name;
        std::string text;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {"ASCII", "Media OMITTED", "media omitted"},
        {"German", "DATEI BEIGEF\u00DCGT", "datei beigef\u00FCgt"},
        {"dotted capital I", "\u0130STANBUL", "i\u0307stanbul"},
        {"final sigma", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        {"sigma inside a word", "\u03A3\u039F\u03A3\u039F", "\u03C3\u03BF\u03C3\u03BF"},
        {"damaged bytes",
         "AB\xFF"
         "C",
         "ab\uFFFDc"},
        {"Hangul and emoji", "\uC624\uD6C4 \U0001F602 OK", "\uC624\uD6C4 \U0001F602 ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Casing::lowercased(c.text), c.lower);
    }
}

TEST(Casing, AsciiFormChangesOnlyAsciiCapitals) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"", ""},
        {"ZOwner", "zowner"},
        {"@[]^_`{", "@[]^_`{"},
        {"\u00C4RGER \u0130", "\u00C4rger \u0130"},
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Casing::asciiLowercased(c.text), c.lower);
    }
}

} // namespace
} // namespace vellumark
