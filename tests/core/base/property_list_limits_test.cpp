// Property lists are measured from their bytes before a parser sees them: nesting that would
// exhaust a parser's stack and references that would make it expand without end are refused,
// while the lists real writers make pass.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/property_list_limits.h"

#include "tests/support/plist_bytes.h"

namespace vellumark {
namespace {

using namespace Fixtures::PlistBytes;

// A dictionary of one key (object 1) whose value is object 2.
Bytes dictionaryOf(const Bytes& key, const Bytes& value) {
    // Builds small property lists in binary and XML and checks only the yes or no that
    // isWithinLimits gives for their bytes; no parser runs here. One test varies the key of a
    // dictionary to find which keys are refused, the other varies nesting, references and the
    // number of values against a depth limit and a node limit. In the lists made here the
    // dictionary is object 0, so its references 1 and 2 name the key and the value that follow it.
    return binaryList({container(0xD, 1, {1, 2}), key, value});
}

TEST(PropertyListLimits, RefusesKeysTheParserWouldAbortOn) {
    const Bytes ascii = asciiString("v");
    struct Case {
        const char* name;
        Bytes bytes;
        bool within;
    };
    // U+0000 is refused in a key at any position and at any level, but allowed in a value. U+0100
    // passes although one of its two bytes is zero, so the check has to look at whole 16-bit
    // units. A key that claims more units than the bytes hold is refused too.
    const std::vector<Case> cases{
        {"a UTF-16 key", dictionaryOf(utf16String({0xE9, 'k'}), ascii), true},
        {"a UTF-16 key holding U+0000", dictionaryOf(utf16String({0xE9, 0, 'k'}), ascii), false},
        {"a UTF-16 key of U+0000 alone", dictionaryOf(utf16String({0}), ascii), false},
        {"a UTF-16 key running past the table", dictionaryOf(textBytes("\x6F\x10\x7F"), ascii),
         false},
        {"a UTF-16 value holding U+0000", dictionaryOf(asciiString("k"), utf16String({0, 'v'})),
         true},
        {"a UTF-16 key holding U+0100", dictionaryOf(utf16String({0x100}), ascii), true},
        {"a key holding U+0000 in a nested dictionary",
         binaryList({array({1}), container(0xD, 1, {2, 3}), utf16String({'a', 0}), ascii}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These lists stay far below 8 levels and 100 nodes, so the key alone decides the answer.
        EXPECT_EQ(isWithinLimits(c.bytes, {8, 100}), c.within);
    }
}

TEST(PropertyListLimits, RefusesListsAParserCouldNotSurvive) {
    constexpr std::size_t depth = 64;
    constexpr PropertyListLimits limits{depth, 1'000'000};
    struct Case {
        const char* name;
        Bytes bytes;
        bool within;
        // Cases that give no limits of their own get the wide node limit, which leaves depth or
        // broken references as the reason for a refusal.
        PropertyListLimits limits = PropertyListLimits{depth, 1'000'000};
    };
    // The depth limit is inclusive: 64 levels pass and 65 do not. Shared values count each time
    // they are referenced, so 500 of them pass under a million nodes and fail under 100. In the
    // last case the three values alone would fit a limit of 3, and what encloses them takes the
    // count past it. For XML, text that only looks like a closing or empty tag, inside CDATA, a
    // comment, a string or a quoted attribute, must not lower the measured depth.
    const std::vector<Case> cases{
        {"binary nesting below the limit", chain(depth - 1, 1), true},
        {"binary nesting at the limit", chain(depth, 1), true},
        {"binary nesting beyond the limit", chain(depth + 1, 1), false},
        {"binary nesting far beyond the limit", chain(100'000, 1), false},
        // 198 bytes that would expand to 2^40 values.
        {"references doubling at every level", chain(40, 2), false},
        {"an array that holds itself", binaryList({array({0})}), false},
        {"a reference past the object table", binaryList({array({5})}), false},
        {"a top object past the object table", binaryList({array({})}, 3), false},
        {"a trailer and nothing else", textBytes("bplist00"), false},
        {"shared values as writers share them", sharedValues(500), true},
        {"shared values beyond a node limit", sharedValues(500), false, {depth, 100}},
        {"XML nesting below the limit", nestedXML(depth - 1), true},
        {"XML nesting beyond the limit", nestedXML(depth + 1), false},
        {"XML empty arrays do not nest", nestedXML(2, std::string(2000, ' ') + "<array/>"), true},
        {"XML closing tags hidden in character data",
         nestedXML(depth + 1, "<string><![CDATA[</array>]]></string>"), false},
        {"XML closing tags hidden in comments", nestedXML(depth + 1, "<!-- </array> -->"), false},
        {"XML text that looks like an empty tag", nestedXML(depth + 1, "<string>/></string>"),
         false},
        {"XML tags that claim to close themselves in quotes",
         nestedXML(depth + 1, "<array x=\"/>\">"), false},
        {"XML values beyond a node limit",
         nestedXML(1, "<true/><true/><true/>"),
         false,
         {depth, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWithinLimits(c.bytes, c.limits), c.within);
    }
    EXPECT_TRUE(isWithinLimits(nestedXML(depth), limits));
}

} // namespace
} // namespace vellumark
