// Header shapes and safeguards where the parser chooses the careful reading: time-first headers
// with only spaces before the date, era years, connector words that also name a part of the day,
// attachment names that look like paths, and zero bytes that do not make a file UTF-16.
#include <gtest/gtest.h>

#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using P::AMPM;
using vellumark::Fixtures::scalarsOf;
using vellumark::Fixtures::whatsAppChat;
using Order = WhatsAppDateOrder;

// 2026-06-15 12:00 UTC.
const Date kNow = Date::fromUnixSeconds(1781524800.0);

std::optional<P::Header> scan(std::string_view line) {
    std::u32string scalars = scalarsOf(line);
    return P::scanHeader(scalars);
}

// The ASCII text after the header, by the scanner's body position.
std::string bodyOf(std::string_view line, const P::Header& h) {
    std::u32string scalars = scalarsOf(line);
    std::string out;
    for (std::size_t i = static_cast<std::size_t>(h.bodyScalars); i < scalars.size(); ++i)
        out.push_back(scalars[i] < 0x80 ? static_cast<char>(scalars[i]) : '?');
    return out;
}

std::int64_t hourOfDay(const P::Header& h) {
    if (!h.ampm.isPeriod())
        return h.hour;
    P::HourResolution r = P::resolveHour(h.hour, h.ampm.mask);
    return r.failed ? -1 : r.hour;
}

TEST(WhatsAppParserReview, TimeFirstHeaders) {
    struct Case {
        const char* line;
        bool read;
        std::int64_t n1 = 0, n2 = 0, n3 = 0, hourOfDay = 0;
        AMPM::Case ampm = AMPM::Case::none;
        const char* marker = "";
    };
    const std::vector<Case> cases = {
        // A time followed by a space and the date: no word follows the time, so the space is still
        // there to separate the two.
        {"10:30 31/12/2024 - Ann: hi", true, 31, 12, 2024, 10},
        {"9:05 PM 12/31/2024 - Ann: hi", true, 12, 31, 2024, 21, AMPM::Case::period, "PM"},
        {"9:05 PM, 12/31/2024 - Ann: hi", true, 12, 31, 2024, 21, AMPM::Case::period, "PM"},
        {"PM 9:05 12/31/2024 - Ann: hi", true, 12, 31, 2024, 21, AMPM::Case::period, "PM"},
        {"[10:30:15 31/12/2024] Ann: hi", true, 31, 12, 2024, 10},
        // An unknown word after the time is not taken, and a date cannot start with it.
        {"10:30 xyz 31/12/2024 - Ann: hi", false},
        {"10:30 - Ann: hi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto h = scan(c.line);
        ASSERT_EQ(h.has_value(), c.read);
        if (!h)
            continue;
        EXPECT_EQ(h->n1, c.n1);
        EXPECT_EQ(h->n2, c.n2);
        EXPECT_EQ(h->n3, c.n3);
        EXPECT_EQ(hourOfDay(*h), c.hourOfDay);
        EXPECT_EQ(h->ampm.kind, c.ampm);
        EXPECT_EQ(h->markerWord, c.marker);
        EXPECT_EQ(bodyOf(c.line, *h), "Ann: hi");
    }
}

P::Candidate eraHeader(std::int32_t n1, std::int32_t n2, std::int32_t n3, std::uint8_t era) {
    P::Candidate c;
    c.n1 = n1;
    c.n2 = n2;
    c.n3 = n3;
    c.d1 = n1 >= 10 ? 2 : 1;
    c.d3 = n3 >= 1000 ? 4 : n3 >= 10 ? 2 : 1;
    c.era = era;
    return c;
}

TEST(WhatsAppParserReview, EraYearsAreNotReadAsYearFirst) {
    // R6 is 2024: its one digit is a year of the era, not a day of a year-first date.
    const std::string every = "Every date in this file could be read as day/month or as month/day.";
    struct Case {
        const char* name;
        std::vector<P::Candidate> candidates;
        WhatsAppDateOrderDecision expected;
    };
    const std::vector<Case> cases = {
        {"era, numbers up to 12",
         {eraHeader(10, 1, 6, 'R'), eraHeader(11, 1, 6, 'R'), eraHeader(12, 1, 6, 'R')},
         WhatsAppDateOrderDecision::ambiguous({Order::dayMonthYear, Order::monthDayYear},
                                              std::nullopt, every)},
        {"era, day above 12",
         {eraHeader(13, 1, 6, 'R'), eraHeader(14, 1, 6, 'R'), eraHeader(15, 1, 6, 'R')},
         WhatsAppDateOrderDecision::decided(Order::dayMonthYear,
                                            "the first number goes above 12 in 3 line(s)")},
        {"no era, one-digit last number",
         {eraHeader(24, 1, 5, 0), eraHeader(24, 1, 6, 0), eraHeader(24, 1, 7, 0)},
         WhatsAppDateOrderDecision::decided(Order::yearMonthDay,
                                            "a last number of one digit cannot be a year")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::decideDateOrder(c.candidates, false, kNow), c.expected);
    }

    auto raw =
        P::analyze(whatsAppChat({"13/1/R6 10:30 - Ann: hi", "14/1/R6 10:31 - Bob: yo"}), {}, kNow);
    ASSERT_TRUE(raw.has_value());
    WhatsAppParseOptions options;
    options.timeZone = "UTC";
    auto chat = P::parse(*raw, options, {});
    ASSERT_TRUE(chat.has_value()) << description(chat.error());
    ASSERT_EQ(chat->items.size(), 2u);
    EXPECT_EQ(chat->order, Order::dayMonthYear);
    EXPECT_EQ(chat->items[0].date, Date::fromUnixSeconds(1705141800.0)); // 13 Jan 2024 10:30 UTC
    EXPECT_NE(std::find(chat->notes.begin(), chat->notes.end(),
                        "The dates in this file use Japanese era years (such as R4). Vellumark "
                        "converted them to Gregorian years."),
              chat->notes.end());
}

TEST(WhatsAppParserReview, ConnectorWordsThatAlsoNameAPartOfTheDay) {
    struct Case {
        const char* line;
        AMPM::Case ampm;
        const char* word; // unknown: the word asked about; period: the marker
        std::int64_t hourOfDay;
    };
    const std::vector<Case> cases = {
        {"[31/12/2024 a las 12:30:05] Ana: hola", AMPM::Case::unknown, "a las", 12},
        // "de." is the morning in one language and a connector in others: asked, not guessed.
        {"2024. 12. 31. de. 10:30 - Ann: hi", AMPM::Case::unknown, "de.", 10},
        {"2024. 12. 31. du. 10:30 - Ann: hi", AMPM::Case::period, "du.", 22},
        // A real day-period word still settles the hour beside a connector.
        {"31/12/2024 a las 3:30 p. m. - Ana: hola", AMPM::Case::period, "p.m.", 15},
        {"31/12/2024 de la tarde 3:30 - Ana: hola", AMPM::Case::period, "de la tarde", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto h = scan(c.line);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->ampm.kind, c.ampm);
        if (c.ampm == AMPM::Case::unknown) {
            EXPECT_EQ(h->ampm.word, c.word);
        } else {
            EXPECT_EQ(h->markerWord, c.word);
        }
        EXPECT_EQ(hourOfDay(*h), c.hourOfDay);
    }

    // Beside hours that only a 24-hour clock writes, the connector is read as saying nothing.
    auto raw = P::analyze(whatsAppChat({"[31/12/2024 a las 0:30:00] Ana: hola",
                                        "[31/12/2024 a las 12:30:00] Luis: hola",
                                        "[31/12/2024 a las 23:10:00] Ana: bien"}),
                          {}, kNow);
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->analysis.unknownTimeMarkers.empty());
    WhatsAppParseOptions options;
    options.timeZone = "UTC";
    auto chat = P::parse(*raw, options, {});
    ASSERT_TRUE(chat.has_value()) << description(chat.error());
    ASSERT_EQ(chat->items.size(), 3u);
    EXPECT_EQ(chat->items[0].date, Date::fromUnixSeconds(1735605000.0)); // 00:30 UTC
    EXPECT_EQ(chat->items[1].date, Date::fromUnixSeconds(1735648200.0)); // 12:30 UTC
}

TEST(WhatsAppParserReview, AttachmentNamesStayLookupKeys) {
    // Even a name the export lists is refused when it could step out of a folder.
    const std::string nul("x\0.jpg", 6);
    const NameSet names = {"sub/IMG-1.jpg", "a\\b.jpg", "..", ".", nul, "IMG-2.jpg", "notes"};
    struct NameCase {
        std::string name;
        bool accepted;
    };
    const std::vector<NameCase> nameCases = {
        {"sub/IMG-1.jpg", false},
        {"a\\b.jpg", false},
        {"..", false},
        {".", false},
        {nul, false},
        {" .. ", false},
        {"IMG-2.jpg", true},
        {"notes", true},
        {"other.jpg", true},
        {"/etc/x.jpg", false},
    };
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::isAttachmentFileName(c.name, names), c.accepted);
    }

    struct LineCase {
        const char* body;
        WhatsAppLineKind::Case kind;
        std::optional<std::string> attachment;
    };
    const std::vector<LineCase> lineCases = {
        {"Alice: sub/IMG-1.jpg", WhatsAppLineKind::Case::text, std::nullopt},
        {"Alice: sub/IMG-1.jpg (file attached)", WhatsAppLineKind::Case::text, std::nullopt},
        {"Alice: <attached: sub/IMG-1.jpg>", WhatsAppLineKind::Case::text, std::nullopt},
        {"Alice: ..", WhatsAppLineKind::Case::text, std::nullopt},
        {"Alice: IMG-2.jpg", WhatsAppLineKind::Case::attachment, "IMG-2.jpg"},
        {"Alice: notes (file attached)", WhatsAppLineKind::Case::attachment, "notes"},
    };
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(c.body);
        WhatsAppParsedItem item = P::classifyBody(c.body, false, false, names, {});
        EXPECT_EQ(item.kind.kind, c.kind);
        EXPECT_EQ(item.attachmentName, c.attachment);
    }
}

TEST(WhatsAppParserReview, ZeroBytesOnBothSidesAreNotUTF16) {
    const std::string utf16Note =
        "The file was UTF-16 text and was converted to UTF-8 for reading.";
    std::string fewOnTheOtherSide;
    std::string manyOnTheOtherSide;
    for (int i = 0; i < 40; ++i) {
        fewOnTheOtherSide += std::string("A\0", 2);
        manyOnTheOtherSide += std::string("A\0", 2);
    }
    fewOnTheOtherSide += std::string("\0\x4E", 2); // U+4E00, little-endian
    for (int i = 0; i < 10; ++i)
        manyOnTheOtherSide += std::string("\0\0", 2);

    P::DecodedText few = P::decodeText(fewOnTheOtherSide);
    EXPECT_EQ(few.bytes, std::string(40, 'A') + "\u4E00");
    EXPECT_EQ(few.notes, std::vector<std::string>{utf16Note});

    // Ten zero bytes at even positions against fifty at odd ones: damaged text, not UTF-16.
    P::DecodedText many = P::decodeText(manyOnTheOtherSide);
    EXPECT_EQ(many.bytes, std::string(40, 'A'));
    EXPECT_EQ(many.notes,
              std::vector<std::string>{"The file contains 60 NUL byte(s); they were removed."});
}

} // namespace
} // namespace vellumark::WhatsApp
