// Tests of telling when two handles are the same person: canonical forms, number kinds,
// calling codes, and the indexes keyed by canonical handle.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/model/handle_identity.h"

namespace vellumark {
namespace {

namespace hi = HandleIdentity;

struct CanonicalCase {
    std::string input;
    std::string expected;
};

// The rows fix the order of the steps: trim the ends, drop one scheme, remove invisible marks,
// then tell numbers from other text. "  tel:  +44 7700  " is trimmed, loses its scheme and then
// its spaces, leaving +447700. Text that is not a number is lower-cased and composed instead, so
// 555-CALL keeps its hyphen while 202.555/0123 loses both separators.
TEST(HandleIdentityTest, CanonicalForms) {
    // A leading 00 becomes a plus only with enough digits behind it: 00441 has three and gives
    // +441, while 0044 and "00 12" have two and stay digits. A plus counts only in front, so 1+555
    // gives 1555. A lone +, - or () has no digit and stays as typed.
    const std::vector<CanonicalCase> cases = {
        // Phone numbers: separators, whitespace and a leading "00" international prefix.
        {"  +1 (202) 555-0123 \n", "+12025550123"},
        {"0044 7700 900123", "+447700900123"},
        {"00441", "+441"},
        {"0044", "0044"},
        {"00 12", "0012"},
        {"+1 202 555+0123", "+12025550123"},
        {"1+555", "1555"},
        {"202.555/0123", "2025550123"},
        {"\u2010202\u2011555\u2012012\u20133\u20144", "20255501234"},
        {"\u00A0\u3000+44\u2009 7700 900123\u2028", "+447700900123"},
        // Schemes, in any case, removed once.
        {"TEL:+1 202 555 0123", "+12025550123"},
        {"tel:12025550123", "12025550123"},
        {"sms:+447700900123", "+447700900123"},
        {"MAILTO:Jane.Doe@Example.COM", "jane.doe@example.com"},
        {"imessage:Someone@Example.org", "someone@example.org"},
        {"e:x@y.z", "x@y.z"},
        {"P:+4915100000000", "+4915100000000"},
        {"tel:tel:5551234", "tel:5551234"},
        {"  tel:  +44 7700  ", "+447700"},
        // Invisible marks are removed after the scheme, so one in front of it hides the scheme.
        {"\u200E+44\u200D7700\u200F900123", "+447700900123"},
        {"tel:\u200F+1202\u200B5550123", "+12025550123"},
        {"\uFEFFtel:+1202\u200B5550123", "tel:+12025550123"},
        {"\u200E\u200F", ""},
        // Not phone numbers: letters, other digits, symbols, marks on digits.
        {"555-CALL", "555-call"},
        {"\u0661\u0662\u0663\u0664\u0665", "\u0661\u0662\u0663\u0664\u0665"},
        {"+", "+"},
        {"()", "()"},
        {"-", "-"},
        {"+12025550123#", "+12025550123#"},
        {"1\u03012345678", "1\u03012345678"},
        {"J\u00D6RG", "j\u00F6rg"},
        {"\u0130STANBUL@EXAMPLE.COM", "i\u0307stanbul@example.com"},
        {"Some Name", "some name"},
        // Accented letters come out precomposed, however they were written.
        {"JOSE\u0301@EXAMPLE.COM", "jos\u00E9@example.com"},
        {"mailto:Jos\u00E9@example.com", "jos\u00E9@example.com"},
        {"Rene\u0301e", "ren\u00E9e"},
        // Empty after trimming.
        {"", ""},
        {" \t\r\n", ""},
        {"tel:", ""},
        // Ill-formed UTF-8 reads as the replacement character.
        {"A\xFF", "a\uFFFD"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        EXPECT_EQ(hi::canonical(testCase.input), testCase.expected);
        // A canonical form without a scheme left in it is its own canonical form.
        if (testCase.expected.rfind("tel:", 0) != 0) {
            // A second pass must change nothing, or a key canonicalised again would drift. The
            // guard is for rows such as tel:tel:5551234: one pass leaves tel:5551234, and another
            // would take that scheme off too.
            EXPECT_EQ(hi::canonical(testCase.expected), testCase.expected);
        }
    }
}

// Both predicates judge the text as it stands, without cleaning it: ASCII digits, at least one,
// with at most one plus and that in front. So 1+2 fails here although canonical() would drop such
// a plus. International asks for the leading plus as well.
TEST(HandleIdentityTest, NumberKinds) {
    struct Case {
        std::string text;
        bool phoneLike;
        bool international;
    };
    const std::vector<Case> cases = {
        {"+12025550123", true, true}, {"07700900123", true, false},   {"+", false, false},
        {"", false, false},           {"++1", false, false},          {"1+2", false, false},
        {"a@b", false, false},        {"\u0661\u0662", false, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(hi::isPhoneLike(testCase.text), testCase.phoneLike);
        EXPECT_EQ(hi::isInternational(testCase.text), testCase.international);
    }
}

TEST(HandleIdentityTest, CallingCodes) {
    struct LengthCase {
        std::string digits;
        // The length is read off the first one or two characters, and what is not known as a
        // shorter code counts as three. It can exceed the text: 99 has two characters and gives 3,
        // and x1 gives 3 though it is no number. Code that cuts by this length must compare it
        // with the size first. A lone 2 is too little to decide and gives nullopt.
        std::optional<int> length;
    };
    const std::vector<LengthCase> lengths = {
        {"7912", 1},        {"12", 1}, {"1", 1},  {"4477", 2}, {"3531", 3}, {"2", std::nullopt},
        {"", std::nullopt}, {"x1", 3}, {"98", 2}, {"99", 3},   {"+1", 3},
    };
    for (const auto& testCase : lengths) {
        SCOPED_TRACE(testCase.digits);
        EXPECT_EQ(hi::callingCodeLength(testCase.digits), testCase.length);
    }

    // callingCodeOf wants the plus and at least one digit beyond the code: +3531 gives 353, but
    // +353 is all code and gives nullopt.
    struct CodeCase {
        std::string handle;
        std::optional<std::string> code;
    };
    const std::vector<CodeCase> codes = {
        {"+12025550123", "1"}, {"+447700900123", "44"},       {"+353861234567", "353"},
        {"+1", std::nullopt},  {"+44", std::nullopt},         {"+353", std::nullopt},
        {"+3531", "353"},      {"07700900123", std::nullopt}, {"a@b.c", std::nullopt},
        {"+2", std::nullopt},
    };
    for (const auto& testCase : codes) {
        SCOPED_TRACE(testCase.handle);
        EXPECT_EQ(hi::callingCodeOf(testCase.handle), testCase.code);
    }
}

// The three functions let both ways of writing a number meet in one key: +447700900123 and
// 07700900123 each give n:7700900123. nationalCandidates answers for international numbers,
// nationalKey for national ones, and candidateKeys for both.
TEST(HandleIdentityTest, NationalCandidatesKeysAndForms) {
    using Strings = std::vector<std::string>;
    struct Case {
        std::string handle;
        Strings candidates;
        std::optional<std::string> nationalKey;
        // A national number does not say whether its first digits are a calling code, so the keys
        // cover several readings. 07700900123 gives itself and 7700900123 without the zero; with
        // 077 taken as a three-digit code it gives 00900123, and 0900123 without that zero. Since
        // some readings are wrong, sharing a key does not yet make two numbers match.
        Strings candidateKeys;
    };
    // Two rows show other prefixes: 0610000000 also gives n:10000000 with 06 off, and 89000000000
    // gives n:9000000000 with its 8 off. A zero is not removed when nothing would be left, so +440
    // and 0 both keep theirs.
    const std::vector<Case> cases = {
        {"+390600000000",
         {"0600000000", "600000000"},
         std::nullopt,
         {"n:0600000000", "n:600000000"}},
        {"+447700900123", {"7700900123"}, std::nullopt, {"n:7700900123"}},
        {"+12025550123", {"2025550123"}, std::nullopt, {"n:2025550123"}},
        {"+440", {"0"}, std::nullopt, {"n:0"}},
        {"+1", {}, std::nullopt, {}},
        {"07700900123",
         {},
         "7700900123",
         {"n:07700900123", "n:7700900123", "n:00900123", "n:0900123"}},
        {"0610000000",
         {},
         "610000000",
         {"n:0610000000", "n:610000000", "n:10000000", "n:0000000", "n:000000"}},
        {"12025550123", {}, "12025550123", {"n:12025550123", "n:2025550123"}},
        {"89000000000",
         {},
         "89000000000",
         {"n:89000000000", "n:9000000000", "n:00000000", "n:0000000"}},
        {"447700900123", {}, "447700900123", {"n:447700900123", "n:7700900123"}},
        {"0", {}, "0", {"n:0"}},
        {"a@b.c", {}, std::nullopt, {}},
        {"", {}, std::nullopt, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.handle);
        EXPECT_EQ(hi::nationalCandidates(testCase.handle), testCase.candidates);
        EXPECT_EQ(hi::nationalKey(testCase.handle), testCase.nationalKey);
        EXPECT_EQ(hi::candidateKeys(testCase.handle), testCase.candidateKeys);
    }

    struct FormsCase {
        std::string number;
        std::string code;
        // Whether the calling code itself may come off: 447700900123 with 44 gives 7700900123 only
        // when this is true. 4477009 stays whole even then, as just five digits would be left. The
        // 1 of 12025550123 comes off regardless, being a prefix in an eleven-digit number;
        // 1202555012 has ten digits and keeps it.
        bool withoutCode;
        Strings forms;
    };
    const std::vector<FormsCase> forms = {
        {"12025550123", "1", false, {"12025550123", "2025550123"}},
        {"1202555012", "1", false, {"1202555012"}},
        {"0610000000", "36", false, {"0610000000", "610000000", "10000000"}},
        {"89000000000", "7", false, {"89000000000", "9000000000"}},
        {"447700900123", "44", true, {"447700900123", "7700900123"}},
        {"447700900123", "44", false, {"447700900123"}},
        {"4477009", "44", true, {"4477009"}},
        {"07700900123", "44", true, {"07700900123", "7700900123"}},
        {"0", "44", true, {"0"}},
    };
    for (const auto& testCase : forms) {
        SCOPED_TRACE(testCase.number + " " + testCase.code);
        EXPECT_EQ(hi::nationalForms(testCase.number, testCase.code, testCase.withoutCode),
                  testCase.forms);
    }
}

TEST(HandleIdentityTest, InternationalFormsAndNationalMatches) {
    struct FormCase {
        std::string handle;
        std::string code;
        std::optional<std::string> form;
    };
    // A number with a plus keeps its own code, so +49 151 0000 ignores the 44. Otherwise the
    // prefix comes off and the given code goes in front: 0610000000 with 36 becomes +3610000000. A
    // code typed without its plus is not recognised, hence +44447700900123. Five digits, as in
    // 12345, are too few for a result.
    const std::vector<FormCase> forms = {
        {"07700 900123", "44", "+447700900123"},
        {"12025550123", "1", "+12025550123"},
        {"tel:202-555-0123", "1", "+12025550123"},
        {"0610000000", "36", "+3610000000"},
        {"447700900123", "44", "+44447700900123"},
        {"+49 151 0000", "44", "+491510000"},
        {"12345", "44", std::nullopt},
        {"a@b.c", "44", std::nullopt},
        {"", "44", std::nullopt},
    };
    for (const auto& testCase : forms) {
        SCOPED_TRACE(testCase.handle);
        EXPECT_EQ(hi::internationalForm(testCase.handle, testCase.code), testCase.form);
    }

    struct MatchCase {
        std::string international;
        std::string national;
        bool matches;
    };
    // The national text may have the trunk zero, no prefix, or the code without its plus. Short
    // remainders are refused even when equal, as with 770 against +44770 and the 12345 in 0612345
    // against +3612345. The first argument must be international, so two equal national numbers do
    // not match here.
    const std::vector<MatchCase> matches = {
        {"+447700900123", "07700900123", true},   {"+447700900123", "7700900123", true},
        {"+447700900123", "447700900123", true},  {"+12025550123", "12025550123", true},
        {"+12025550123", "2025550123", true},     {"+390600000000", "0600000000", true},
        {"+447700900123", "7700900124", false},   {"+44770", "770", false},
        {"+447700900123", "07700900123x", false}, {"07700900123", "07700900123", false},
        {"+3612345", "0612345", false},
    };
    for (const auto& testCase : matches) {
        SCOPED_TRACE(testCase.international + " " + testCase.national);
        EXPECT_EQ(hi::nationalMatches(testCase.international, testCase.national), testCase.matches);
    }
}

// Two international numbers must be equal once canonical. A national number is matched to an
// international one by the latter's own code, so 07700900123 matches +447700900123 even when the
// default is 1. The default matters between two national numbers: 2025550123 and 12025550123 are
// the same with 1, but not with 44 or without a code.
TEST(HandleIdentityTest, SameHandle) {
    struct Case {
        std::string first;
        std::string second;
        std::optional<std::string> code;
        bool same;
    };
    // Blank handles stand for nobody, so two of them are not the same although their canonical
    // forms are equal. Short numbers keep their zero: 01234 is not 1234.
    const std::vector<Case> cases = {
        {"", "", std::nullopt, false},
        {"  ", "\t", std::nullopt, false},
        {"TEL:+1 202 555 0123", "tel:12025550123", std::nullopt, true},
        {"+1 (202) 555-0123", "+12025550123", std::nullopt, true},
        {"+447700900123", "+4407700900123", std::nullopt, false},
        {"+447700900123", "07700 900123", std::nullopt, true},
        {"07700900123", "+447700900123", "1", true},
        {"07700900123", "7700900123", std::nullopt, true},
        {"01234", "1234", std::nullopt, false},
        {"2025550123", "12025550123", "1", true},
        {"2025550123", "12025550123", "44", false},
        {"2025550123", "12025550123", std::nullopt, false},
        {"12345", "012345", "44", false},
        {"Jane@Example.com", "mailto:jane@example.COM", std::nullopt, true},
        {"jane@example.com", "jane@example.org", std::nullopt, false},
        {"jane", "JANE", std::nullopt, true},
        {"jos\u00E9@example.com", "JOSE\u0301@Example.com", std::nullopt, true},
        {"jos\u00E9@example.com", "jose@example.com", std::nullopt, false},
        {"\u200E+44 7700 900123", "0044\u200F7700900123", std::nullopt, true},
        {"\u0667\u0667\u0660\u0660", "7700", std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.first + " | " + testCase.second);
        std::optional<std::string_view> code;
        if (testCase.code) {
            code = *testCase.code;
        }
        EXPECT_EQ(hi::sameHandle(testCase.first, testCase.second, code), testCase.same);
        EXPECT_EQ(hi::sameHandle(testCase.second, testCase.first, code), testCase.same);
    }
}

// The owner's number goes before the region: +4915100000000 gives 49 even under en_US. Without a
// usable code there, the locale's region is looked up. The result is nullopt when the locale has
// no region, as with en, or when no code is known for it, as with MC.
TEST(HandleIdentityTest, DefaultCallingCode) {
    struct Case {
        std::optional<std::string> owner;
        icu::Locale locale;
        std::optional<std::string> code;
    };
    const std::vector<Case> cases = {
        {"+4915100000000", icu::Locale("en", "US"), "49"},
        {"tel:+44 7700 900123", icu::Locale("ja", "JP"), "44"},
        {std::nullopt, icu::Locale("en", "gb"), "44"},
        {std::nullopt, icu::Locale("en_GB"), "44"},
        {std::nullopt, icu::Locale("de", "AT"), "43"},
        // An owner without a usable calling code falls back to the region.
        {"07700900123", icu::Locale("en", "IE"), "353"},
        {"+1", icu::Locale("pt", "BR"), "55"},
        {"owner@example.com", icu::Locale("fr", "FR"), "33"},
        {std::nullopt, icu::Locale("fr", "MC"), std::nullopt},
        {std::nullopt, icu::Locale("en"), std::nullopt},
        {std::nullopt, icu::Locale("es", "419"), std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.owner.value_or("(none)") + " " + testCase.locale.getName());
        std::optional<std::string_view> owner;
        if (testCase.owner) {
            owner = *testCase.owner;
        }
        EXPECT_EQ(hi::defaultCallingCode(owner, testCase.locale), testCase.code);
    }

    EXPECT_EQ(hi::callingCodeForRegion("gb"), "44");
    EXPECT_EQ(hi::callingCodeForRegion("Pe"), "51");
    EXPECT_EQ(hi::callingCodeForRegion("KZ"), "7");
    EXPECT_EQ(hi::callingCodeForRegion("TW"), "886");
    EXPECT_EQ(hi::callingCodeForRegion("XX"), std::nullopt);
    EXPECT_EQ(hi::callingCodeForRegion(""), std::nullopt);
}

using Names = std::vector<std::string>;

// insert files under the canonical handle and skips a value already there, so the first two calls
// leave one A. 07700900123 gets an entry of its own because exact() does not join national and
// international forms. The last two handles are empty once canonical and are not filed.
TEST(HandleIndexTest, FilesEachValueOncePerCanonicalHandle) {
    hi::Index<std::string> index;
    index.insert("+44 7700 900123", "A");
    index.insert("tel:+447700900123", "A");
    index.insert("07700900123", "A");
    index.insert("  ", "blank");
    index.insert("\u200E", "mark");

    EXPECT_EQ(index.exact().size(), 2u);
    EXPECT_EQ(index.exact().at("+447700900123"), Names{"A"});
    EXPECT_EQ(index.exact().at("07700900123"), Names{"A"});
    EXPECT_EQ(index.lookup("+447700900123"), Names{"A"});
    EXPECT_TRUE(index.lookup("").empty());
    EXPECT_TRUE(index.lookup(" \n").empty());
    EXPECT_EQ(index.uniqueValue(""), std::nullopt);

    // One address and one name, each written once precomposed and once decomposed.
    index.insert("jos\u00E9@example.com", "Jos\u00E9");
    // Values are compared by canonical equivalence too, not byte by byte. This name equals the one
    // already filed, so it is not added and the first spelling stays.
    index.insert("JOSE\u0301@example.com", "Jose\u0301");
    EXPECT_EQ(index.exact().at("jos\u00E9@example.com"), Names{"Jos\u00E9"});
    EXPECT_EQ(index.uniqueValue("jose\u0301@EXAMPLE.com"), "Jos\u00E9");
}

// A hit on a candidate key still has to be a real match. 112345678 without its 1 shares the key
// n:12345678 with +3312345678, but 1 is not the code 33, so that row finds nothing.
TEST(HandleIndexTest, FindsValuesForOtherWaysOfWritingTheHandle) {
    struct Case {
        std::string name;
        // Results follow the order of the keys tried, not the order of filing. With two
        // international numbers, A is filed first but E comes first: 07700900123 tries
        // n:07700900123, which leads to E, before n:7700900123, which leads to A as well.
        std::vector<std::pair<std::string, std::string>> filed;
        std::optional<std::string> callingCode;
        std::string query;
        Names found;
    };
    const std::vector<Case> cases = {
        {"trunk prefix, no code", {{"+447700900123", "A"}}, std::nullopt, "07700900123", {"A"}},
        {"bare national, no code", {{"+447700900123", "A"}}, std::nullopt, "7700900123", {"A"}},
        {"00 prefix, no code", {{"+447700900123", "A"}}, std::nullopt, "0044 7700 900123", {"A"}},
        {"trunk prefix, code 44", {{"+447700900123", "A"}}, "44", "07700900123", {"A"}},
        {"bare national, code 1", {{"+447700900123", "A"}}, "1", "7700900123", {"A"}},
        {"international found from national",
         {{"07700 900123", "A"}},
         std::nullopt,
         "+447700900123",
         {"A"}},
        {"code 1 joins national and international",
         {{"2025550123", "B"}},
         "1",
         "+12025550123",
         {"B"}},
        {"code 1 joins two national forms", {{"2025550123", "B"}}, "1", "12025550123", {"B"}},
        {"without a code the two national forms stay apart",
         {{"2025550123", "B"}},
         std::nullopt,
         "12025550123",
         {}},
        // Its first candidate key is its own number, which only the second one files under.
        {"two international numbers both match",
         {{"+447700900123", "A"}, {"+4407700900123", "E"}},
         std::nullopt,
         "07700900123",
         {"E", "A"}},
        {"a shared key alone matches nothing",
         {{"+3312345678", "F"}},
         std::nullopt,
         "112345678",
         {}},
        {"different e-mail addresses",
         {{"jane@example.com", "J"}},
         std::nullopt,
         "jane@example.org",
         {}},
        {"e-mail in another case",
         {{"Jane@Example.com", "J"}},
         std::nullopt,
         "mailto:JANE@example.com",
         {"J"}},
        {"one value filed under two forms is found once",
         {{"+447700900123", "A"}, {"07700900123", "A"}},
         "44",
         "7700900123",
         {"A"}},
        // Exact first, then the international form, then through candidate keys.
        {"order of the results",
         {{"7700900123", "bare"}, {"+447700900123", "international"}, {"07700900123", "trunk"}},
         "44",
         "07700900123",
         {"trunk", "international", "bare"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const hi::Index<std::string> index(testCase.filed, testCase.callingCode);
        EXPECT_EQ(index.lookup(testCase.query), testCase.found);
        const auto unique = index.uniqueValue(testCase.query);
        // uniqueValue gives nullopt both for no result and for several, so its caller cannot tell
        // the two apart.
        if (testCase.found.size() == 1) {
            EXPECT_EQ(unique, testCase.found.front());
        } else {
            EXPECT_EQ(unique, std::nullopt);
        }
    }
}

TEST(HandleIndexTest, FilesNationalNumbersUnderTheirInternationalFormWithACallingCode) {
    hi::Index<int> index(std::string("44"));
    index.insert("07700 900123", 7);
    index.insert("12345", 5);
    ASSERT_TRUE(index.byCandidate().contains("x:+447700900123"));
    // The entry keeps the canonical national handle, not the international form it is filed under.
    EXPECT_EQ(index.byCandidate().at("x:+447700900123"),
              (std::vector<hi::Index<int>::Entry>{{"07700900123", 7}}));
    EXPECT_FALSE(index.byCandidate().contains("x:+4412345"));
    EXPECT_EQ(index.lookup("+44 7700 900123"), std::vector<int>{7});
    EXPECT_EQ(index.lookup("12345"), std::vector<int>{5});
}

// key() picks one spelling to stand for a person within the given set. A national number that
// matches one international number takes that number's form. With two matches the calling code
// settles it, here on +447700900123; without a code neither is picked and the key is the national
// one, 7700900123.
TEST(HandleCanonicalizerTest, KeysFoldNationalNumbersOntoTheSetsInternationalNumbers) {
    struct Case {
        std::string name;
        std::vector<std::string> handles;
        std::optional<std::string> callingCode;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    // The length limits differ. With code 44 the zero counts, so 012345 has six digits and becomes
    // +4412345, while 12345 has five and stays. Without a code only the digits after the zero
    // count: 012345 would leave five and keeps its zero, 0123456 leaves six and becomes 123456.
    const std::vector<Case> cases = {
        {"national matches one international",
         {"+44 7700 900123", "07700900123"},
         std::nullopt,
         {{"07700900123", "+447700900123"}, {"+447700900123", "+447700900123"}}},
        {"national matches two internationals, with a code",
         {"+447700900123", "+4407700900123", "07700900123"},
         "44",
         {{"07700900123", "+447700900123"}, {"+4407700900123", "+4407700900123"}}},
        {"national matches two internationals, without a code",
         {"+447700900123", "+4407700900123", "07700900123"},
         std::nullopt,
         {{"07700900123", "7700900123"}}},
        {"code 1 national number",
         {"+12025550123", "2025550123"},
         "1",
         {{"2025550123", "+12025550123"}, {"202-555-0123", "+12025550123"}}},
        {"short national number keeps its zero", {"01234"}, std::nullopt, {{"01234", "01234"}}},
        {"e-mail in and out of the set",
         {"Jane@Example.com"},
         "44",
         {{"JANE@example.com", "jane@example.com"}, {"Other@Example.com", "other@example.com"}}},
        {"national number outside the set, with a code",
         {},
         "44",
         {{"07700 900123", "+447700900123"}, {"012345", "+4412345"}, {"12345", "12345"}}},
        {"national number outside the set, without a code",
         {},
         std::nullopt,
         {{"07700 900123", "7700900123"}, {"012345", "012345"}, {"0123456", "123456"}}},
        {"other identifiers", {"Some Name"}, std::nullopt, {{"SOME NAME", "some name"}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const hi::Canonicalizer canonicalizer(testCase.handles, testCase.callingCode);
        for (const auto& [handle, key] : testCase.keys) {
            SCOPED_TRACE(handle);
            EXPECT_EQ(canonicalizer.key(handle), key);
        }
    }
}

} // namespace
} // namespace vellumark
