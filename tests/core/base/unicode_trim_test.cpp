// Trimming by Unicode properties: which scalars go at the ends, and that broken bytes stay.
#include <string>

#include <gtest/gtest.h>

#include "core/base/unicode_properties.h"

namespace vellumark {
namespace {

TEST(UnicodeTrim, TrimsWhiteSpaceOfAnyScript) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n name \n", "name"},
        {"\u00A0\u3000name\u2028", "name"},
        {"\u202Fa b\u205F", "a b"},
        {"\u0085x\u2029", "x"},
        // A zero-width space is not white space: it is content.
        {"\u200Bx", "\u200Bx"},
        // Broken bytes at either end are content and stay.
        {" \xFFx\xC3 ", "\xFFx\xC3"},
        {"x\x80\x80 ", "x\x80\x80"},
        {"x\xF0\x9F\x98 ", "x\xF0\x9F\x98"},
        {" \xE3\x80\x80\xE3\x80", "\xE3\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(Unicode::trimWhiteSpace(c.text)), c.expected);
    }
}

TEST(UnicodeTrim, SpaceSeparatorsKeepLineBreaks) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\u00A0\u3000", ""},
        {"\t name\u2009", "name"},
        {"\n name \r\n", "\n name \r\n"},
        {"\u2028x\u0085", "\u2028x\u0085"},
        {" \xFF ", "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(Unicode::trimSpaceSeparators(c.text)), c.expected);
    }
}

TEST(UnicodeTrim, TrimsByTheCallersPredicate) {
    auto isDigit = [](char32_t scalar) {
        return scalar >= U'0' && scalar <= U'9';
    };
    EXPECT_EQ(Unicode::trimScalars("12ab34", isDigit), "ab");
    EXPECT_EQ(Unicode::trimScalars("1234", isDigit), "");
    EXPECT_EQ(Unicode::trimScalars("\u00E91\u00E9", isDigit), "\u00E91\u00E9");
}

} // namespace
} // namespace vellumark
