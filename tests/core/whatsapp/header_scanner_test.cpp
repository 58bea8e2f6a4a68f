// Header lines as phones in many locales write them, the scanner's refusals, the loose scanner,
// and the day-period words with the hour rule.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using P::AMPM;
using P::HeaderClass;
using vellumark::Fixtures::scalarsOf;

// The line is decoded to scalars first because the scanner works on scalars, not UTF-8 bytes. The
// scalars die when this returns, so a header may keep no reference into them: the tests read its
// words afterwards.
std::optional<P::Header> scan(std::string_view line) {
    std::u32string scalars = scalarsOf(line);
    return P::scanHeader(scalars);
}

// Takes the same path through the more lenient scanner. "31/12/2024 10:30 Ann: hi" gives nothing
// in scan but a header here.
std::optional<P::Header> scanLoose(std::string_view line) {
    std::u32string scalars = scalarsOf(line);
    return P::scanLooseHeader(scalars);
}

// The text after the header, by the scanner's body position.
std::string bodyOf(std::string_view line, const P::Header& h) {
    // bodyScalars counts scalars, so the line is decoded again before indexing; using it as a byte
    // offset would go wrong after the first non-ASCII character. Each non-ASCII scalar becomes one
    // "?", which keeps the body's length in scalars. A position at or past the end gives an empty
    // string.
    std::u32string scalars = scalarsOf(line);
    std::string out;
    for (std::size_t i = static_cast<std::size_t>(h.bodyScalars); i < scalars.size(); ++i) {
        char32_t c = scalars[i];
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            out += "?";
    }
    return out;
}

// The hour of the day the parse pass gives the header.
std::int64_t hourOfDay(const P::Header& h) {
    // Without a known period the written hour already stands, and this includes a time beside an
    // unknown word.
    if (!h.ampm.isPeriod())
        return h.hour;
    // The mask moves the written hour to its half of the day: 9 with 0xFFF000 gives 21. A misfit
    // becomes -1, which no expected hour in the locale table equals.
    P::HourResolution r = P::resolveHour(h.hour, h.ampm.mask);
    return r.failed ? -1 : r.hour;
}

// n1 to n3 are the date's numbers in written order, not day, month and year, and d1 and d3 are the
// digit counts of the first and third. "2024/12/31" gives 2024, 12, 31 with counts 4 and 2. A
// second of -1 means the header shows none.
struct LocaleCase {
    const char* locale;
    const char* line;
    std::int64_t n1, n2, n3, d1, d3;
    std::int64_t hourOfDay, minute, second;
    HeaderClass cls;
    AMPM::Case ampm;
    // Zero means no era letter. Only the R6 row sets it, with the number 6 and a digit count of 1
    // kept apart from the letter.
    std::uint8_t era = 0;
};

// The scanner settles neither the field order nor the century or calendar: 24 stays 24, and 2567
// and 1402 stay as written. A month name does become a number, so the ninth Hijri month gives 9.
TEST(WhatsAppHeaderScanner, ReadsHeadersOfManyLocales) {
    const std::vector<LocaleCase> cases = {
        {"en_US", "12/31/24, 9:05\u202FPM - Ann: hi", 12, 31, 24, 2, 2, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::period},
        {"en_US iOS", "[12/31/24, 9:05:10\u202FPM] Ann: hi", 12, 31, 24, 2, 2, 21, 5, 10,
         HeaderClass::bracket, AMPM::Case::period},
        {"en_US noon", "12/31/24, 12:05\u202FAM - Ann: hi", 12, 31, 24, 2, 2, 0, 5, -1,
         HeaderClass::dash, AMPM::Case::period},
        {"en_GB", "31/12/2024, 21:05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"de", "31.12.24, 21:05 - Ann: hi", 31, 12, 24, 2, 2, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"de iOS", "[31.12.24, 21:05:10] Ann: hi", 31, 12, 24, 2, 2, 21, 5, 10,
         HeaderClass::bracket, AMPM::Case::none},
        {"fr", "31/12/2024 \u00E0 21:05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::none},
        {"es", "31/12/24, 9:05\u00A0p.\u00A0m. - Ann: hi", 31, 12, 24, 2, 2, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::period},
        {"pt-BR", "31/12/2024 21:05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"it", "31/12/24, 21:05 - Ann: hi", 31, 12, 24, 2, 2, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"nl", "31-12-2024 21:05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"ru", "31.12.2024, 21:05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"fi", "31.12.2024 klo 21.05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"ko", "2024. 12. 31. \uC624\uD6C4 9:05 - Ann: hi", 2024, 12, 31, 4, 2, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::period},
        {"ja", "2024/12/31 21:05 - Ann: hi", 2024, 12, 31, 4, 2, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"ja kanji", "2024\u5E7412\u670831\u65E5 21:05 - Ann: hi", 2024, 12, 31, 4, 2, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::none},
        {"ja era", "31/12/R6 21:05 - Ann: hi", 31, 12, 6, 2, 1, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none, 'R'},
        {"zh", "2024/12/31 \u4E0B\u53489:05 - Ann: hi", 2024, 12, 31, 4, 2, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::period},
        {"ar",
         "\u0663\u0661\u200F/\u0661\u0662\u200F/\u0662\u0660\u0662\u0664\u060C "
         "\u0669:\u0660\u0665 \u0645 - Ann: hi",
         31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash, AMPM::Case::period},
        {"fa",
         "\u06F1\u06F4\u06F0\u06F2/\u06F1\u06F0/\u06F1\u06F0\u060C \u06F2\u06F1:\u06F0\u06F5 "
         "- Ann: hi",
         1402, 10, 10, 4, 2, 21, 5, -1, HeaderClass::dash, AMPM::Case::none},
        {"th", "31/12/2567 21:05 - Ann: hi", 31, 12, 2567, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"th era word", "\u0E1E.\u0E28. 31/12/2567 21:05 - Ann: hi", 31, 12, 2567, 2, 4, 21, 5, -1,
         HeaderClass::dash, AMPM::Case::none},
        {"tr", "31.12.2024 21:05 - Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1, HeaderClass::dash,
         AMPM::Case::none},
        {"hijri", "12 \u0631\u0645\u0636\u0627\u0646 1445\u060C 10:30 - Ann: hi", 12, 9, 1445, 2, 4,
         10, 30, -1, HeaderClass::dash, AMPM::Case::none},
        {"time first", "10:30, 31/12/2024 - Ann: hi", 31, 12, 2024, 2, 4, 10, 30, -1,
         HeaderClass::dash, AMPM::Case::none},
        {"colon class", "31/12/2024 21:05: Ann: hi", 31, 12, 2024, 2, 4, 21, 5, -1,
         HeaderClass::colon, AMPM::Case::none},
        {"dash before time", "31/12/2024 - 10:30 - Ann: hi", 31, 12, 2024, 2, 4, 10, 30, -1,
         HeaderClass::dash, AMPM::Case::none},
        {"marks before bracket", "\u200E[31/12/2024, 10:30:15] Ann: hi", 31, 12, 2024, 2, 4, 10, 30,
         15, HeaderClass::bracket, AMPM::Case::none},
    };
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.locale);
        auto h = scan(c.line);
        // A fatal check, since the lines below dereference the header. It ends the whole test, so
        // rows after a failing one do not run.
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->n1, c.n1);
        EXPECT_EQ(h->n2, c.n2);
        EXPECT_EQ(h->n3, c.n3);
        EXPECT_EQ(h->d1, c.d1);
        EXPECT_EQ(h->d3, c.d3);
        EXPECT_EQ(hourOfDay(*h), c.hourOfDay);
        EXPECT_EQ(h->minute, c.minute);
        EXPECT_EQ(h->second, c.second);
        EXPECT_EQ(h->cls, c.cls);
        EXPECT_EQ(h->ampm.kind, c.ampm);
        EXPECT_EQ(h->era, c.era);
        // Every row has the same body, so this shows that the scanner consumed the whole header,
        // separator and space included, whatever the script or layout.
        EXPECT_EQ(bodyOf(c.line, *h), "Ann: hi");
    }
}

TEST(WhatsAppHeaderScanner, WordsBesideTheTime) {
    struct Case {
        const char* line;
        AMPM::Case ampm;
        const char* markerOrWord;
    };
    // "PM" keeps its capitals: the header reports the word as written, not in the lower-case
    // lookup form. "xyz" is accepted as an unknown word because a dash follows it; the same line
    // without the dash is refused further down.
    const std::vector<Case> cases = {
        {"12/31/24, 9:05 PM - Ann: hi", AMPM::Case::period, "PM"},
        {"31.12.24 klo 10.30 - Ann: hi", AMPM::Case::none, "klo"},
        {"31/12/2024 10:30 xyz - Ann: hi", AMPM::Case::unknown, "xyz"},
        // A word that says nothing on its own stays a question unless the hour rules it out.
        {"31/12/2024 a las 12:30 - Ana: hola", AMPM::Case::unknown, "a las"},
        {"31/12/2024 de 12:30 - Ana: hola", AMPM::Case::unknown, "de"},
        {"31/12/2024 a las 14:30 - Ana: hola", AMPM::Case::unknown, "a las"},
        {"31/12/2024 \u00E0s 12:30 - Ana: ol\u00E1", AMPM::Case::none, "\u00E0s"},
        {"31/12/2024 at night 11:30 - Ann: hi", AMPM::Case::period, "at night"},
        {"31/12/2024 um 12:30 - Ann: hi", AMPM::Case::none, "um"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto h = scan(c.line);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->ampm.kind, c.ampm);
        // The kind decides which field holds the word. An unknown one is read from ampm.word,
        // while a recognised one is in markerWord even when, like "klo", it says nothing about the
        // half of the day.
        if (c.ampm == AMPM::Case::unknown) {
            EXPECT_EQ(h->ampm.word, c.markerOrWord);
        } else {
            EXPECT_EQ(h->markerWord, c.markerOrWord);
        }
    }
}

TEST(WhatsAppHeaderScanner, ConnectorWordNeverTurnsATwentyFourHourTime) {
    // "a" also names the morning in some languages; taken that way it would read 12:30 as 00:30.
    auto h = scan("31/12/2024 a las 12:30 - Ana: hola");
    ASSERT_TRUE(h.has_value());
    // hourOfDay applies a mask only when isPeriod is true, so false is what keeps 12 in place;
    // resolveHour(12, 0x000FFF) would give 0.
    EXPECT_FALSE(h->ampm.isPeriod());
    EXPECT_EQ(h->hour, 12);
}

TEST(WhatsAppHeaderScanner, RefusesLinesThatAreNotHeaders) {
    // Each line breaks one rule: no dash before the name, a year of five or three digits, a
    // morning mark beside hour 14, five words between date and time, a one-digit minute, or no
    // space after the dash. The last two have no date at all. Loosening a rule in the scanner
    // makes message text that resembles a date start a new header.
    const std::vector<const char*> lines = {
        "31/12/2024 10:30 xyz Ann: hi",
        "31/12/2024 10:30 Ann: hi",
        "31/12/12345 10:30 - Ann: hi",
        "31/12/202 10:30 - Ann: hi",
        "31/12/2024, 14:30 \u0635 - Ann: hi",
        "31/12/2024 one two three four five 10:30 - Ann: hi",
        "31/12/2024 10:3 - Ann: hi",
        "31/12/2024 10:30 -Ann: hi",
        "Messages and calls are end-to-end encrypted.",
        "",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(scan(line).has_value());
    }
    // Four words between date and time are still a header.
    EXPECT_TRUE(scan("31/12/2024 one two three four 10:30 - Ann: hi").has_value());
}

TEST(WhatsAppHeaderScanner, DigitNearStart) {
    // The window is 48 bytes. After 48 fillers the digit sits at offset 48, just outside; after 47
    // it takes the last place inside.
    std::string late(48, 'x');
    late += "1";
    EXPECT_FALSE(P::hasDigitNearStart(late, 0, late.size()));
    std::string early(47, 'x');
    early += "1";
    EXPECT_TRUE(P::hasDigitNearStart(early, 0, early.size()));
    // This digit is two bytes in UTF-8, so the check has to decode the text and not just compare
    // bytes with '0' to '9'.
    std::string arabic = "abc \u0663";
    EXPECT_TRUE(P::hasDigitNearStart(arabic, 0, arabic.size()));
    // A sequence cut by the window's end is not a digit.
    std::string cut = std::string(47, 'x') + "\u0663";
    // The digit fills offsets 47 and 48, so only its first byte lies in the window. The one-byte
    // "1" at the same offset was found.
    EXPECT_FALSE(P::hasDigitNearStart(cut, 0, cut.size()));
}

TEST(WhatsAppHeaderScanner, LooseHeaders) {
    // The defaults serve the refused rows, which have nothing to compare beyond accepted.
    struct Case {
        const char* line;
        bool accepted;
        std::int64_t second = -1;
        HeaderClass cls = HeaderClass::dash;
        AMPM::Case ampm = AMPM::Case::none;
        const char* word = "";
        const char* body = "";
    };
    // In the row without a dash, "Ann" is taken as an unknown word beside the time and its colon
    // ends the header, leaving only "hi" as body. The refusals show what still holds here: no
    // three-digit middle number, no five-digit first number, no emoji before the dash, no closing
    // bracket without an opening one, and no hour 25.
    const std::vector<Case> cases = {
        {"31/12/2024 10\u664230\u5206 - Ann: hi", true, -1, HeaderClass::dash, AMPM::Case::none, "",
         "Ann: hi"},
        {"2024/12/31(\u706B) 10:30:05 - Ann: hi", true, 5, HeaderClass::dash, AMPM::Case::unknown,
         "\u706B", "Ann: hi"},
        {"31/12/2024 10:30 Ann: hi", true, -1, HeaderClass::colon, AMPM::Case::unknown, "Ann",
         "hi"},
        {"31/123/2024 10:30 - Ann: hi", false},
        {"31/12/2024/1/2/3/4 - Ann: hi", false},
        {"12345/1/2 10:30 - Ann: hi", false},
        {"31/12/2024 10:30 \U0001F600 - Ann: hi", false},
        {"31/12/2024 10:30] Ann: hi", false},
        {"31/12/2024 25:30 - Ann: hi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto h = scanLoose(c.line);
        ASSERT_EQ(h.has_value(), c.accepted);
        // A refused row has no header to dereference.
        if (!h)
            continue;
        EXPECT_EQ(h->second, c.second);
        EXPECT_EQ(h->cls, c.cls);
        EXPECT_EQ(h->ampm.kind, c.ampm);
        EXPECT_EQ(h->ampm.word, c.word);
        EXPECT_EQ(bodyOf(c.line, *h), c.body);
    }
    // No header end within 90 scalars: accepted as a dash header, the body at position 90.
    std::string longLine = "31/12/2024 10:30" + std::string(80, '.') + " rest";
    // Date and time take 16 scalars and the dots run up to 96, so position 90 falls inside the
    // dots and the body begins with the last six of them.
    auto h = scanLoose(longLine);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->cls, HeaderClass::dash);
    EXPECT_EQ(h->bodyScalars, 90);
}

TEST(WhatsAppDayPeriods, HourRule) {
    struct Case {
        std::int64_t hour;
        std::uint32_t mask;
        std::int64_t expected; // -1: misfit
    };
    // Bit h of the mask stands for hour h, so 0xFC003F covers 18 to 23 and 0 to 5. A written 9 can
    // mean 9 or 21, and only 21 is in that mask. With 0x001FFF both 0 and 12 fit a written 12, so
    // it fails. With 0x001000 neither 1 nor 13 fits, but 13 is one hour away and wins, while 6 and
    // 18 are equally far and fail. Hour 40 passes through, so resolveHour is no range check.
    const std::vector<Case> cases = {
        {12, 0x000FFF, 0},  {12, 0xFFF000, 12}, {13, 0xFFF000, 13}, {13, 0x000FFF, -1},
        {9, 0xFC003F, 21},  {2, 0xFC003F, 2},   {11, 0x00FC00, 11}, {1, 0x00FC00, 13},
        {12, 0x001FFF, -1}, {5, 0x001FFF, 5},   {11, 0x001000, 11}, {1, 0x001000, 13},
        {6, 0x001000, -1},  {3, 0x008008, -1},  {6, 0xFC003F, 18},  {40, 0xFFFFFF, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hour << " " << std::hex << c.mask);
        P::HourResolution r = P::resolveHour(c.hour, c.mask);
        EXPECT_EQ(r.failed, c.expected < 0);
        if (c.expected >= 0) {
            EXPECT_EQ(r.hour, c.expected);
        }
    }
    // Distance runs around midnight, so hour 0 is 1 away from hour 23, not 23.
    EXPECT_EQ(P::hourDistance(0, 0x800000), 1);
    // An empty mask gives 24, more than the 12 hours that can separate two hours on the clock.
    EXPECT_EQ(P::hourDistance(5, 0), 24);
}

TEST(WhatsAppDayPeriods, TablesAndLookupForm) {
    // Adding or dropping a table word means changing these counts too.
    EXPECT_EQ(P::dayPeriodsBeforeTimeTable().size(), 181u);
    EXPECT_EQ(P::dayPeriodsAfterTimeTable().size(), 585u);
    // The lookup form drops dots, no-break spaces and direction marks and lowers the case, so one
    // table entry serves many spellings.
    EXPECT_EQ(P::normalizeTimeWord("p.m."), "pm");
    EXPECT_EQ(P::normalizeTimeWord("P.\u00A0M."), "pm");
    EXPECT_EQ(P::normalizeTimeWord("\u200EVorm."), "vorm");
    EXPECT_EQ(P::dayPeriodsAfterTime(P::normalizeTimeWord("Nachm.")), 0xFFF000u);
    // All 24 bits are set: the word is known but says nothing about the half of the day.
    EXPECT_EQ(P::dayPeriodsBeforeTime(P::normalizeTimeWord("Kl.")), 0xFFFFFFu);
    EXPECT_EQ(P::dayPeriodsBeforeTime("\u4E2D\u5348"), 0x00FC00u);
    // Words that keep an invisible joiner of their own.
    EXPECT_EQ(P::dayPeriodsAfterTime("\u0646\u06CC\u0645\u0647\u200C\u0634\u0628"), 0x000001u);
    // An all-hours word comes back as none, which is a result. An unknown word gives no value at
    // all, and callers must keep the two apart.
    EXPECT_EQ(P::lookUpDayPeriod("Kl.", true), AMPM::none());
    EXPECT_FALSE(P::lookUpDayPeriod("xyz", true).has_value());

    // Only lines of one word and one hex mask count. The blank line, "bad", the line with four
    // fields and the non-hex "zz" are skipped without failing the rest, and the second "am"
    // replaces 000FFF with 000001.
    auto parsed = P::parseHourMaskList("am 000FFF\n\nbad\nx y z 000001\npm zz\nam 000001\n");
    EXPECT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at("am"), 0x000001u);
}

TEST(WhatsAppHeaderScanner, NumbersAndLetters) {
    std::u32string digits = U"123";
    EXPECT_FALSE(P::scanHeader(digits).has_value());
    EXPECT_EQ(P::digitValue(U'\u0663'), 3);
    EXPECT_EQ(P::digitValue(U'\u06F7'), 7);
    EXPECT_EQ(P::digitValue(U'\uFF19'), 9);
    EXPECT_FALSE(P::digitValue(U'x').has_value());
    // A lower-case letter is folded to upper case, the form the header stores, and Q is no era
    // letter.
    EXPECT_EQ(P::eraLetter(U'r'), 'R');
    EXPECT_FALSE(P::eraLetter(U'Q').has_value());
}

} // namespace
} // namespace vellumark::WhatsApp
