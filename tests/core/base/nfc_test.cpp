// Canonical equivalence of names and keys, and the Unicode properties callers test for.
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/nfc.h"
#include "core/base/unicode_properties.h"

namespace vellumark {
namespace {

// Checks that strings which Unicode treats as canonically equivalent compare equal, hash alike and
// normalize to the same bytes, and that the hash and equality work together as the policies of an
// unordered map. The remaining tests look up general categories and the white space and format
// properties of single scalars, first from a table of telling examples and then over the whole
// ASCII range.
TEST(Nfc, EqualityAndHashUnderCanonicalEquivalence) {
    struct Case {
        const char* name;
        std::string lhs;
        std::string rhs;
        bool equal;
    };
    // Equivalence here is canonical only. Marks of different combining classes, such as the dot
    // below and the acute, may come in either order, while the fi ligature is merely a
    // compatibility form and stays distinct from "fi". An invalid byte is treated as U+FFFD, so
    // two different damaged strings can compare equal.
    const std::vector<Case> cases = {
        {"same ascii", "Alice", "Alice", true},
        {"different ascii", "Alice", "alice", false},
        {"precomposed and decomposed e acute", "Ren\u00e9e", "Rene\u0301e", true},
        {"hangul syllable and jamo", "\uD55C\uAE00", "\u1112\u1161\u11AB\u1100\u1173\u11AF", true},
        {"angstrom sign and A ring", "\u212B", "\u00C5", true},
        {"combining marks in either order", "a\u0323\u0301", "a\u0301\u0323", true},
        {"accent is not ignored", "Renee", "Ren\u00e9e", false},
        {"compatibility forms differ", "\uFB01", "fi", false},
        {"invalid byte equals its replacement", "a\xFF", "a\uFFFD", true},
        {"empty", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Nfc::equal(c.lhs, c.rhs), c.equal);
        EXPECT_EQ(Nfc::equal(c.rhs, c.lhs), c.equal);
        EXPECT_EQ(Nfc::normalized(c.lhs) == Nfc::normalized(c.rhs), c.equal);
        // Equal strings must share a hash or map lookups would miss them; unequal strings may
        // collide, so nothing is asserted for them.
        if (c.equal) {
            EXPECT_EQ(Nfc::hash(c.lhs), Nfc::hash(c.rhs));
        }
        EXPECT_TRUE(Nfc::isNormalized(Nfc::normalized(c.lhs)));
    }
    // The table would also hold if everything were decomposed; these two lines pin the composed
    // form.
    EXPECT_EQ(Nfc::normalized("e\u0301"), "\u00e9");
    EXPECT_FALSE(Nfc::isNormalized("e\u0301"));
}

TEST(Nfc, KeysOfAMapMatchAcrossForms) {
    std::unordered_map<std::string, int, Nfc::Hash, Nfc::Equal> names;
    names["Jos\u00e9"] = 1;
    names["Zo\u00eb"] = 2;
    EXPECT_EQ(names.count("Jose\u0301"), 1u);
    // Looking up by string_view without building a string needs both the hash and the equality to
    // be transparent.
    EXPECT_EQ(names.find(std::string_view("Zoe\u0308"))->second, 2);
    // The decomposed spelling must find the entry stored under the composed one, so the value
    // changes and the size stays 2.
    names["Jose\u0301"] = 3;
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names["Jos\u00e9"], 3);
}

TEST(UnicodeProperties, CategoriesAndBinaryProperties) {
    using Unicode::GeneralCategory;
    struct Case {
        char32_t scalar;
        GeneralCategory category;
        bool whiteSpace;
    };
    // Invisible does not mean format or white space: U+200B is a format character and not white
    // space, U+034F and U+FE0F are nonspacing marks, and U+001F is a control character that is not
    // white space although tab and line feed are.
    const std::vector<Case> cases = {
        {U'A', GeneralCategory::uppercaseLetter, false},
        {U'a', GeneralCategory::lowercaseLetter, false},
        {U'7', GeneralCategory::decimalNumber, false},
        {U' ', GeneralCategory::spaceSeparator, true},
        {U'\t', GeneralCategory::control, true},
        {U'\n', GeneralCategory::control, true},
        {U'\x1F', GeneralCategory::control, false},
        {U'\u00A0', GeneralCategory::spaceSeparator, true},
        {U'\u00AD', GeneralCategory::format, false},
        {U'\u0301', GeneralCategory::nonspacingMark, false},
        {U'\u034F', GeneralCategory::nonspacingMark, false},
        {U'\u200B', GeneralCategory::format, false},
        {U'\u200D', GeneralCategory::format, false},
        {U'\u200E', GeneralCategory::format, false},
        {U'\u2028', GeneralCategory::lineSeparator, true},
        {U'\u3000', GeneralCategory::spaceSeparator, true},
        {U'\uFE0F', GeneralCategory::nonspacingMark, false},
        {U'\uFEFF', GeneralCategory::format, false},
        {U'\uE000', GeneralCategory::privateUse, false},
        {U'\u0378', GeneralCategory::unassigned, false},
        {U'\U0001F600', GeneralCategory::otherSymbol, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c.scalar));
        EXPECT_EQ(Unicode::generalCategory(c.scalar), c.category);
        EXPECT_EQ(Unicode::isFormatCharacter(c.scalar), c.category == GeneralCategory::format);
        EXPECT_EQ(Unicode::isWhiteSpace(c.scalar), c.whiteSpace);
    }
}

TEST(UnicodeProperties, AsciiAnswersAgreeWithTables) {
    for (char32_t scalar = 0; scalar < 0x80; ++scalar) {
        SCOPED_TRACE(static_cast<unsigned>(scalar));
        EXPECT_FALSE(Unicode::isFormatCharacter(scalar));
        // White space in ASCII is the space and the run from tab to carriage return, 0x09 to 0x0D.
        bool space = scalar == 0x20 || (scalar >= 0x09 && scalar <= 0x0D);
        EXPECT_EQ(Unicode::isWhiteSpace(scalar), space);
    }
}

} // namespace
} // namespace vellumark
