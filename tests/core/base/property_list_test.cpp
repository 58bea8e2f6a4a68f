// Property lists from outside are measured before the parser sees them, and their values are read
// through checked accessors: dates over their whole range, numbers as booleans, dictionaries in
// order, text repaired.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "core/base/property_list.h"

#include "tests/support/plist_bytes.h"

namespace vellumark {
namespace {

using namespace Fixtures::PlistBytes;

// A dictionary of one key (object 1) whose value is the string "v" (object 2).
Bytes dictionaryWithKey(const Bytes& key) {
    // Parses property lists and reads them back through PropertyList's accessors. Input comes from
    // two sources: hand-made bytes, for keys and dates that need exact control, and trees built
    // with libplist and serialized by written. The tests go from refusal at parse time to the
    // reading of keys, dates and typed values, where a value of the wrong type or a missing key
    // gives an empty result instead of an error.
    return binaryList({container(0xD, 1, {1, 2}), key, asciiString("v")});
}

// The bytes libplist itself writes for a tree, in binary.
Bytes written(plist_t root) {
    // The buffer is allocated by libplist and belongs to the caller, so it is copied into out
    // before being freed.
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    Bytes out(bytes, bytes + length);
    std::free(bytes);
    // Takes over the tree: root and the nodes set into it must not be used after this call.
    plist_free(root);
    return out;
}

TEST(PropertyList, RefusesListsTheParserCouldNotSurvive) {
    const std::size_t limit = PropertyList::maximumDepth;
    struct Case {
        const char* name;
        Bytes bytes;
        bool parsed;
        // Only the case that tests the node limit overrides this; the others run with the parser's
        // own maximum.
        std::uint64_t nodeLimit = PropertyList::maximumNodes;
    };
    // The measuring itself is tested with the limits; these show that parsing applies them.
    const std::vector<Case> cases{
        {"binary nesting below the limit", chain(limit - 1, 1), true},
        {"binary nesting beyond the limit", chain(limit + 1, 1), false},
        {"references doubling at every level", chain(40, 2), false},
        {"shared values as writers share them", sharedValues(500), true},
        {"shared values beyond a node limit", sharedValues(500), false, 100},
        {"XML nesting below the limit", nestedXML(limit - 1), true},
        {"XML nesting beyond the limit", nestedXML(limit + 1), false},
        {"a UTF-16 key holding U+0000", dictionaryWithKey(utf16String({0xE9, 0, 'x'})), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyList::parse(c.bytes, {limit, c.nodeLimit}).has_value(), c.parsed);
    }
    // Parsing without explicit limits must accept the same list, and the last of its 500 keys must
    // still reach the shared value.
    auto shared = PropertyList::parse(sharedValues(500));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->root()["k499"].integer(), 42);
}

TEST(PropertyList, DictionaryKeysAreReadInOrderAndRepaired) {
    struct Case {
        const char* name;
        Bytes key;
        std::string expected;
    };
    // Keys come back as UTF-8 whatever their stored form: the unit 0xE9 becomes the bytes C3 A9,
    // and the lone byte FF, which is not valid UTF-8, becomes U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases{
        {"ASCII", asciiString("ec"), "ec"},
        {"UTF-16", utf16String({0xE9, 't', 0xE9}), "\xC3\xA9t\xC3\xA9"},
        {"bytes that are not UTF-8", asciiString("a\xFF"), "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = PropertyList::parse(dictionaryWithKey(c.key));
        ASSERT_TRUE(list.has_value());
        const auto entries = list->root().dictionaryEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, c.expected);
        EXPECT_EQ(entries[0].second.string(), "v");
    }
    // The keys go in as 2, 10, 1, which is neither numeric nor alphabetical order, so a reader
    // that sorted them would be noticed.
    plist_t root = plist_new_dict();
    for (const char* key : {"2", "10", "1"})
        plist_dict_set_item(root, key, plist_new_string(key));
    auto list = PropertyList::parse(written(root));
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, value] : list->root().dictionaryEntries())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"2", "10", "1"}));
    // Asking a string for its entries gives an empty list, so callers need not check the type
    // first.
    EXPECT_TRUE(list->root()["2"].dictionaryEntries().empty());
}

// A binary date object: seconds since 2001 as a big-endian double.
Bytes dateObject(double seconds) {
    // Copies the bit pattern of the double, not its numeric value, so that it can be written high
    // byte first. For 1.0 the pattern is 0x3FF0000000000000, and the object becomes 33 3F F0
    // followed by six zero bytes.
    std::uint64_t raw = 0;
    std::memcpy(&raw, &seconds, sizeof raw);
    Bytes out{0x33};
    appendBigEndian(out, raw, 8);
    return out;
}

TEST(PropertyList, DatesOverTheirWholeRange) {
    // libplist hands dates out through 32-bit seconds; most of these lie outside that range.
    struct Case {
        const char* xml;
        double seconds;
    };
    // The seconds are counted from 2001-01-01 UTC. The Unix epoch lies at -978307200, so the third
    // case is one second before it. The 1900 and 2102 dates lie 36890 days either side of the
    // reference, and 36890 * 86400 = 3187296000, more than a signed 32-bit count can hold.
    const std::vector<Case> cases{
        {"2001-01-01T00:00:00Z", 0.0},
        {"2024-12-16T12:00:00Z", 756'043'200.0},
        {"1969-12-31T23:59:59Z", -978'307'201.0},
        {"1900-01-01T00:00:00Z", -3'187'296'000.0},
        {"2102-01-02T00:00:00Z", 3'187'296'000.0},
        {"3000-01-01T00:00:00Z", 31'525'372'800.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // Each date is read from both forms, since the binary one stores a number and the XML one
        // a calendar text that has to be converted.
        auto binary = PropertyList::parse(
            binaryList({container(0xD, 1, {1, 2}), asciiString("d"), dateObject(c.seconds)}));
        ASSERT_TRUE(binary.has_value());
        EXPECT_EQ(binary->root()["d"].date(), Date(c.seconds));
        auto xml = PropertyList::parse(
            textBytes(std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>d</key>"
                                  "<date>") +
                      c.xml + "</date></dict></plist>"));
        ASSERT_TRUE(xml.has_value());
        EXPECT_EQ(xml->root()["d"].date(), Date(c.seconds));
    }
    // Fractions are tried in binary only, as the XML form has whole seconds. The negative ones
    // would show rounding toward zero, and the last is also outside the 32-bit range.
    for (double fraction : {0.25, -0.5, -3'187'296'000.75}) {
        SCOPED_TRACE(fraction);
        auto list = PropertyList::parse(
            binaryList({container(0xD, 1, {1, 2}), asciiString("d"), dateObject(fraction)}));
        ASSERT_TRUE(list.has_value());
        auto date = list->root()["d"].date();
        ASSERT_TRUE(date.has_value());
        // Near 3.2e9 neighbouring doubles are about 4.8e-7 apart, so the tolerance allows a
        // conversion to be off by a step or two.
        EXPECT_NEAR(date->secondsSinceReferenceDate(), fraction, 1e-6);
    }
}

TEST(PropertyList, TypedAccessors) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "true", plist_new_bool(1));
    plist_dict_set_item(root, "false", plist_new_bool(0));
    plist_dict_set_item(root, "one", plist_new_uint(1));
    // The cast wraps -7 to 2^64 - 7, and integer() must read the same bits back as -7.
    plist_dict_set_item(root, "minus", plist_new_uint(static_cast<std::uint64_t>(-7)));
    plist_dict_set_item(root, "half", plist_new_real(0.5));
    plist_dict_set_item(root, "text", plist_new_string("x"));
    const char bytes[] = {1, 2, 3};
    plist_dict_set_item(root, "data", plist_new_data(bytes, 3));
    auto list = PropertyList::parse(written(root));
    ASSERT_TRUE(list.has_value());
    const auto value = list->root();
    struct Case {
        const char* key;
        std::optional<bool> boolean;
        std::optional<std::int64_t> integer;
        std::optional<double> number;
    };
    // Numbers can be read as booleans, but booleans cannot be read as numbers. The value 0.5 is
    // true because it is not zero, even though integer() cuts it to 0. A missing key behaves like
    // a value of the wrong type.
    const std::vector<Case> cases{
        {"true", true, std::nullopt, std::nullopt},
        {"false", false, std::nullopt, std::nullopt},
        {"one", true, 1, 1.0},
        {"minus", true, -7, -7.0},
        {"half", true, 0, 0.5},
        {"text", std::nullopt, std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Comparing optionals keeps "no boolean here" apart from false, which a plain bool would
        // blur.
        EXPECT_EQ(value[c.key].boolean(), c.boolean);
        EXPECT_EQ(value[c.key].integer(), c.integer);
        EXPECT_EQ(value[c.key].number(), c.number);
    }
    EXPECT_EQ(value["data"].data(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(value["text"].data(), std::nullopt);
    EXPECT_EQ(value["data"].string(), std::nullopt);
}

} // namespace
} // namespace vellumark
