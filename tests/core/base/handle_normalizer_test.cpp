// Tests of handle normalizing: format characters go, every other character stays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/handle_normalizer.h"

namespace vellumark {
namespace {

// Runs a table of handles, such as phone numbers and mail addresses, through
// removingFormatCharacters and compares the bytes that come back. The table pairs characters of
// the Unicode format category, which must vanish wherever they stand, with lookalikes that must
// survive, such as variation selectors, combining marks and no-break spaces.
struct FormatCase {
    std::string name;
    std::string input;
    std::string expected;
};

TEST(HandleNormalizerTest, RemovesEveryFormatCharacterAndKeepsTheRest) {
    // Damaged input must pass through byte for byte. The stray \xC3 must not swallow the mark
    // after it, which is still removed, and the final \xE2\x80, which is how the encoding of
    // U+200E begins, stays because the sequence is incomplete.
    const std::vector<FormatCase> cases = {
        {"empty", "", ""},
        {"plain ASCII with controls", "+1 (202) 555-0123\t\n", "+1 (202) 555-0123\t\n"},
        {"left-to-right and right-to-left marks", "\u200E+44\u200F7700", "+447700"},
        {"joiners and zero-width space", "a\u200Db\u200Cc\u200Bd", "abcd"},
        {"byte order mark at the start", "\uFEFFmail@example.com", "mail@example.com"},
        {"embeddings, overrides and isolates", "\u202A1\u202B2\u202C3\u202D4\u202E5\u20666\u2069",
         "123456"},
        {"soft hyphen and Arabic number sign", "x\u00ADy\u0600z", "xyz"},
        {"format character outside the basic plane", "a\U000E0001b\U000E007Fc", "abc"},
        {"only format characters", "\u200E\u200F\uFEFF", ""},
        {"accented letters, no-break space and emoji kept", "J\u00F6rg\u00A0\U0001F600",
         "J\u00F6rg\u00A0\U0001F600"},
        {"variation selector and combining mark are not format characters", "\u2764\uFE0Fe\u0301",
         "\u2764\uFE0Fe\u0301"},
        {"Arabic-Indic digits kept", "\u0661\u0662\u200E\u0663", "\u0661\u0662\u0663"},
        {"ill-formed bytes kept as they were",
         "a\xC3\u200E\xFF"
         "b",
         "a\xC3\xFF"
         "b"},
        {"truncated sequence at the end", "\u200Fz\xE2\x80", "z\xE2\x80"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(HandleNormalizer::removingFormatCharacters(testCase.input), testCase.expected);
    }
}

} // namespace
} // namespace vellumark
