// The parse pass end to end: analysed chats built in code, the user's answers, calendars, time
// zones across clock changes, bodies, notes and warnings.
#include <cmath>

#include <gtest/gtest.h>

#include "core/base/utf16.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using vellumark::Fixtures::utf16Bytes;
using vellumark::Fixtures::whatsAppChat;
using Kind = WhatsAppLineKind::Case;

// 2026-06-15 12:00 UTC.
const Date kNow = Date::fromUnixSeconds(1781524800.0);

// Builds the expected instants by plain calendar arithmetic in UTC, so no expected date relies on
// the time zone or calendar code under test. Years are counted from March, which puts the leap day
// last: January and February belong to the year before.
Date utc(int year, int month, int day, int hour, int minute, int second = 0) {
    // Days from civil, proleptic Gregorian.
    int y = year - (month <= 2);
    // Integer division truncates toward zero, so a negative year is shifted by 399 first to round
    // down to its 400-year block. The remaining year number then stays within 0 to 399.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // The day number within a year that starts on 1 March. 1 March gives (0 + 2) / 5 + 0 = 0, 31
    // December gives 1379 / 5 + 30 = 305, and 1 January follows with 1532 / 5 + 0 = 306.
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A block of 400 years has 146097 days, and 719468 is the distance from 1 March of year 0 to 1
    // January 1970. For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
    long days = static_cast<long>(era) * 146097 + doe - 719468;
    // The day count is turned into a double before the multiplication, so a 32-bit long cannot
    // overflow when days become seconds.
    return Date::fromUnixSeconds(static_cast<double>(days) * 86400 + hour * 3600 + minute * 60 +
                                 second);
}

// Sets the zone and the date order and leaves the other answers at their defaults. Without an
// order the parser has to take it from the analysis, and an order passed here stands for the
// user's choice.
WhatsAppParseOptions optionsIn(const std::string& zone,
                               std::optional<WhatsAppDateOrder> order = std::nullopt) {
    WhatsAppParseOptions options;
    options.timeZone = zone;
    options.dateOrder = order;
    return options;
}

// Runs both passes, analysis and then parsing. A failure of either one comes back through the same
// error type, so a test can compare errors without knowing which pass refused the text.
Expected<WhatsAppParsedChat, WhatsAppImportError>
parsed(const std::string& text, const WhatsAppParseOptions& options, const NameSet& names = {}) {
    // The current time is pinned to the constant above, so results that depend on it do not change
    // with the day the tests are run.
    auto raw = P::analyze(text, {}, kNow);
    if (!raw)
        return Unexpected(raw.error());
    return P::parse(*raw, options, names);
}

// For chats that must be readable. A failure is recorded and an empty chat is returned, since a
// fatal googletest assertion cannot be used in a function that returns a value. Callers therefore
// check the item count before they index into it.
WhatsAppParsedChat parsedOK(const std::string& text, const WhatsAppParseOptions& options,
                            const NameSet& names = {}) {
    auto chat = parsed(text, options, names);
    EXPECT_TRUE(chat.has_value()) << (chat ? "" : description(chat.error()));
    return chat ? *chat : WhatsAppParsedChat{};
}

// Looks for a fragment inside the notes, so a test can name the part that matters and leave the
// rest of the wording open. Warnings are kept in a separate list and are not searched here.
bool hasNote(const WhatsAppParsedChat& chat, std::string_view part) {
    return std::any_of(chat.notes.begin(), chat.notes.end(), [&](const std::string& note) {
        return note.find(part) != std::string::npos;
    });
}

TEST(WhatsAppParse, LocaleHeadersToInstants) {
    // Each row is a chat of two messages. Its first header has a day above twelve or another clue
    // to its layout, and its second falls later.
    struct Case {
        const char* locale;
        std::string first;  // the header of the first message, up to the sender
        std::string second; // a later header that settles the date order
        // The order handed over as the user's answer. Without a value the two headers have to
        // settle it between them.
        std::optional<WhatsAppDateOrder> order;
        Date expected;
    };
    // The rows spell nearly the same evening in different ways. 9:05 with an afternoon word
    // becomes 21:05, the Thai year 2567 is 2567 - 543 = 2024, R6 is 2024, and the Persian date
    // 1402/10/10 is 31 December 2023. The Hijri row lands on 30 December 2024, one day before most
    // others.
    const std::vector<Case> cases = {
        {"en_US", "12/31/24, 9:05\u202FPM - ", "1/1/25, 9:05\u202FAM - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"en_GB", "31/12/2024, 21:05 - ", "01/01/2025, 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"de iOS", "[31.12.24, 21:05:10] ", "[01.01.25, 09:05:00] ", std::nullopt,
         utc(2024, 12, 31, 21, 5, 10)},
        {"fr", "31/12/2024 \u00E0 21:05 - ", "01/01/2025 \u00E0 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"es", "31/12/24, 9:05\u00A0p.\u00A0m. - ", "1/1/25, 9:05\u00A0a.\u00A0m. - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"pt-BR", "31/12/2024 21:05 - ", "01/01/2025 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"it", "31/12/24, 21:05 - ", "01/01/25, 09:05 - ", std::nullopt, utc(2024, 12, 31, 21, 5)},
        {"nl", "31-12-2024 21:05 - ", "01-01-2025 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"ru", "31.12.2024, 21:05 - ", "01.01.2025, 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"fi", "31.12.2024 klo 21.05 - ", "1.1.2025 klo 9.05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"ko", "2024. 12. 31. \uC624\uD6C4 9:05 - ", "2025. 1. 1. \uC624\uC804 9:05 - ",
         std::nullopt, utc(2024, 12, 31, 21, 5)},
        {"ja", "2024/12/31 21:05 - ", "2025/01/01 9:05 - ", std::nullopt, utc(2024, 12, 31, 21, 5)},
        {"zh", "2024/12/31 \u4E0B\u53489:05 - ", "2025/1/1 \u4E0A\u53489:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"ar",
         "\u0663\u0661\u200F/\u0661\u0662\u200F/\u0662\u0660\u0662\u0664\u060C "
         "\u0669:\u0660\u0665 \u0645 - ",
         "\u0661\u200F/\u0661\u200F/\u0662\u0660\u0662\u0665\u060C \u0669:\u0660\u0665 \u0635 - ",
         WhatsAppDateOrder::dayMonthYear, utc(2024, 12, 31, 21, 5)},
        {"fa",
         "\u06F1\u06F4\u06F0\u06F2/\u06F1\u06F0/\u06F1\u06F0\u060C \u06F2\u06F1:\u06F0\u06F5 - ",
         "\u06F1\u06F4\u06F0\u06F2/\u06F1\u06F0/\u06F1\u06F1\u060C \u06F0\u06F9:\u06F0\u06F5 - ",
         std::nullopt, utc(2023, 12, 31, 21, 5)},
        {"th", "31/12/2567 21:05 - ", "01/01/2568 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"tr", "31.12.2024 21:05 - ", "01.01.2025 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"ja era", "31/12/R6 21:05 - ", "01/01/R7 09:05 - ", std::nullopt,
         utc(2024, 12, 31, 21, 5)},
        {"hijri", "29/06/1446 21:05 - ", "01/07/1446 09:05 - ", std::nullopt,
         utc(2024, 12, 30, 21, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        WhatsAppParsedChat chat = parsedOK(
            whatsAppChat({c.first + "Ann: hi", c.second + "Bo: hello"}), optionsIn("UTC", c.order));
        // A fatal check, because the lines below index both items and a failed parse would have
        // returned an empty chat.
        ASSERT_EQ(chat.items.size(), 2u);
        EXPECT_EQ(chat.items[0].date, c.expected);
        EXPECT_EQ(chat.items[0].sender, std::optional<std::string>("Ann"));
        EXPECT_EQ(chat.items[0].text, "hi");
        // The second header is checked for direction alone. A morning word read as an afternoon
        // one would still pass here, while a swapped day and month or a wrong year in the first
        // header is caught by the exact date above.
        EXPECT_GT(chat.items[1].date, chat.items[0].date);
    }
}

TEST(WhatsAppParse, ConnectorWordsKeepTheTwentyFourHourClock) {
    // "a" reads as a morning word in some languages; beside 14:00 the file shows it is not one.
    WhatsAppParsedChat chat = parsedOK(whatsAppChat({
                                           "31/12/2024 a las 12:30 - Ana: hola",
                                           "31/12/2024 a las 14:00 - Luis: hola",
                                           "31/12/2024 a las 15:00 - Ana: bien",
                                       }),
                                       optionsIn("UTC"));
    // The hours 14 and 15 cannot occur on a twelve-hour clock, and that is what lets the parser
    // set the word aside without asking.
    ASSERT_EQ(chat.items.size(), 3u);
    // The row that would go wrong: 12:30 with a morning word would be read as 00:30, twelve hours
    // too early.
    EXPECT_EQ(chat.items[0].date, utc(2024, 12, 31, 12, 30));
    EXPECT_EQ(chat.items[1].date, utc(2024, 12, 31, 14, 0));

    // Without such evidence the word is asked about instead of guessed.
    auto raw = P::analyze(
        whatsAppChat({"31/12/2024 a las 12:30 - Ana: hola", "31/12/2024 a las 11:00 - Luis: hola"}),
        {}, kNow);
    ASSERT_TRUE(raw.has_value());
    // The hours here are 12 and 11, which fit both a twelve-hour and a 24-hour clock, so the whole
    // connector is reported as an open question.
    EXPECT_EQ(raw->analysis.unknownTimeMarkers, std::vector<std::string>{"a las"});
    // The same analysed chat is parsed twice, first without and then with an answer. It is passed
    // as an lvalue, so the first call must leave it usable for the second.
    auto refused = P::parse(*raw, optionsIn("UTC"), {});
    ASSERT_FALSE(refused.has_value());
    // The error carries the words that still lack an answer, which lets the caller ask about
    // exactly those.
    EXPECT_EQ(refused.error(), WhatsAppImportError::unsupportedTimeMarkers({"a las"}));
    WhatsAppParseOptions answered = optionsIn("UTC");
    // The answer is keyed by the marker in the same spelling in which the analysis reported it.
    answered.dayPeriods["a las"] = WhatsAppDayPeriodChoice::notATimeWord;
    auto chat2 = P::parse(*raw, answered, {});
    ASSERT_TRUE(chat2.has_value());
    EXPECT_EQ(chat2->items[0].date, utc(2024, 12, 31, 12, 30));
}

TEST(WhatsAppParse, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string text;
        WhatsAppParseOptions options;
        // Compared as a whole value including what it carries, so a refusal with the right kind
        // but another year or word also fails.
        WhatsAppImportError error;
    };
    WhatsAppParseOptions automatic = optionsIn("UTC");
    // The second row is used again by its index after the loop, so a row inserted before it would
    // change what that last check tests. Its dates 03/04/24 and 04/04/24 have no number above
    // twelve and are valid with either the day or the month first.
    const std::vector<Case> cases = {
        {"no headers", "just text\n", automatic, WhatsAppImportError::noMessages()},
        {"ambiguous order", whatsAppChat({"03/04/24, 10:00 - Ann: a", "04/04/24, 10:00 - Ann: b"}),
         automatic, WhatsAppImportError::dateOrderRequired()},
        {"calendar", whatsAppChat({"13/09/1750, 10:00 - Ann: a", "14/09/1750, 10:00 - Ann: b"}),
         automatic, WhatsAppImportError::unsupportedCalendar(1750)},
        {"unanswered word", whatsAppChat({"13/09/2024, 10:00 zorp - Ann: a"}), automatic,
         WhatsAppImportError::unsupportedTimeMarkers({"zorp"})},
        {"implausible under the chosen calendar",
         whatsAppChat({"13/09/1750, 10:00 - Ann: a", "14/09/1750, 10:00 - Ann: b"}),
         [] {
             // The same 1750 dates as in the calendar row, now with the calendar chosen by the
             // user. The choice settles how the year is counted, yet a year this early is still
             // refused.
             auto o = optionsIn("UTC");
             o.calendar = WhatsAppCalendarChoice::gregorian;
             return o;
         }(),
         WhatsAppImportError::unsupportedCalendar(1750)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusals may come from the analysis or from the parse pass, and the helper hides the
        // difference.
        auto chat = parsed(c.text, c.options);
        ASSERT_FALSE(chat.has_value());
        EXPECT_EQ(chat.error(), c.error);
    }
    // A chosen order answers the question.
    EXPECT_TRUE(parsed(cases[1].text, optionsIn("UTC", WhatsAppDateOrder::monthDayYear)));
}

TEST(WhatsAppParse, SuggestedDateOrderKeepsEveryMessage) {
    // A short chat into which one header of an older chat was pasted.
    const std::string text = whatsAppChat(
        {"13/01/2024, 10:00 - Ann: hi", "13/01/2024, 10:01 - Ben: hello",
         "05/03/2023, 09:00 - Ann: from last year", "14/01/2024, 08:00 - Ben: morning"});
    // A 13 in first place cannot be a month, which points to day first. The pasted header from
    // 2023 steps back in time between messages of January 2024, and the order is then left as a
    // question instead of being settled.
    auto raw = P::analyze(text, {}, kNow);
    ASSERT_TRUE(raw.has_value());
    // The accessor gives a null pointer when the order is not ambiguous, so this has to be checked
    // before the suggestion is read.
    const auto* question = raw->analysis.dateOrder.asAmbiguous();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(question->suggestion.has_value());
    EXPECT_EQ(*question->suggestion, WhatsAppDateOrder::dayMonthYear);
    // Passes the suggestion back as a user would by accepting it.
    auto chat = P::parse(*raw, optionsIn("UTC", question->suggestion), {});
    ASSERT_TRUE(chat.has_value());
    // All four headers become messages of their own. Accepting the suggestion must not fold one of
    // them into the text of the message above.
    EXPECT_EQ(chat->items.size(), 4u);
}

TEST(WhatsAppParse, OrderWithinAMinuteAndLinesThatFailToRead) {
    WhatsAppParsedChat chat = parsedOK(whatsAppChat({
                                           "12/31/24 10:00 - header-like preamble",
                                           "13/01/2024, 10:00 - Ann: one",
                                           "13/01/2024, 10:00 - Bo: two",
                                           "12/31/24, 10:00 - pasted line",
                                           "13/01/2024, 10:00 - Ann: three",
                                       }),
                                       optionsIn("UTC", WhatsAppDateOrder::dayMonthYear));
    // Five lines give four items: one for the line before the first message, and three messages,
    // the second of which has taken in the pasted line.
    ASSERT_EQ(chat.items.size(), 4u);
    const WhatsAppParsedItem& lead = chat.items[0];
    // The index -1 sets the leading item apart from the messages, which are counted from 0. Code
    // that uses the index for a lookup has to expect it.
    EXPECT_EQ(lead.index, -1);
    EXPECT_EQ(lead.kind.kind, Kind::system);
    EXPECT_EQ(lead.text, "12/31/24 10:00 - header-like preamble");
    EXPECT_EQ(lead.readerNote, std::optional<std::string>(WhatsAppStrings::unreadLineNote));
    Date t = utc(2024, 1, 13, 10, 0);
    // The lead has no readable date of its own. It is put one millisecond before the first
    // message, which keeps it at the top when items are ordered by time.
    EXPECT_EQ(lead.date, t.addingSeconds(-0.001));
    EXPECT_EQ(chat.items[1].index, 0);
    EXPECT_EQ(chat.items[1].date, t);
    // Headers that show minutes alone give equal times, so a later message in the same minute is
    // moved on by a microsecond to keep the file's order.
    EXPECT_EQ(chat.items[2].date, t.addingSeconds(0.000001));
    // With the day first, 12/31/24 would need a month 31. The line is no valid header then and
    // stays, unchanged, as a further line of the message above it.
    EXPECT_EQ(chat.items[2].text, "two\n12/31/24, 10:00 - pasted line");
    EXPECT_EQ(chat.items[2].readerNote,
              std::optional<std::string>(WhatsAppStrings::unreadLineNote));
    // The expected time is built with two additions, one for each message passed, because a single
    // addition of 0.000002 could round to a slightly different floating-point value.
    EXPECT_EQ(chat.items[3].date, t.addingSeconds(0.000001).addingSeconds(0.000001));
    // The header's date and time exactly as they stood in the file, without the dash that follows
    // them, so the reader can be shown what was written.
    EXPECT_EQ(chat.items[3].writtenTime, "13/01/2024, 10:00");
    EXPECT_TRUE(chat.items[3].minuteOnly);
    EXPECT_EQ(chat.participants, (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_EQ(chat.warnings.size(), 1u);
    // Both unread lines are counted in one warning: the one before the first message and the one
    // pasted into the second.
    EXPECT_NE(chat.warnings[0].find("2 line(s) look like the start of a message"),
              std::string::npos);
}

TEST(WhatsAppParse, CarriesOnlyTheLinesBeforeNoteOfTheAnalysis) {
    WhatsAppParsedChat chat = parsedOK(
        whatsAppChat({"exported from a phone", "13/01/2024, 10:00 - Ann: one",
                      "[13/01/2024, 10:01:00] Bo: read as text", "13/01/2024, 10:02 - Ann: three"}),
        optionsIn("UTC"));
    // The first line has no header and stands before the first message, so it is counted even
    // though it does not look like a date.
    EXPECT_TRUE(hasNote(chat, "1 line(s) before the first message were not part of a message."));
    // The third line uses square brackets where its neighbours use a dash. The parsed chat must
    // not repeat a remark about such a line under this wording.
    EXPECT_FALSE(hasNote(chat, "look like a date in another style"));
}

// A raw chat handed over for good gives back its header lists during the pass; the chat read from
// it must be the one read from a kept raw chat, also across the blocks the read headers are kept in
// and with lines set aside before, between and after them.
TEST(WhatsAppParse, HandedOverRawChatReadsTheSame) {
    // Item 0 will come from this line, so in the long chat the message numbered n is found at item
    // n + 1.
    std::vector<std::string> longChat = {"12/31/24 10:00 - header-like preamble"};
    // The loop gives messages 0 to 32770. Together with the leading item that makes 32772 items,
    // enough to have messages on both sides of the block boundary.
    for (int i = 0; i < 32'771; ++i) {
        // Two messages a minute, the pair 32767 and 32768 on both sides of a block boundary.
        int minute = ((i + 1) / 2) % 60;
        // The minute is padded to two digits to keep one header style throughout. For messages
        // 32767 and 32768 the pair number is 16384, and 16384 % 60 = 4, so both are written as
        // 10:04.
        longChat.push_back("13/01/2024, 10:" + std::string(minute < 10 ? "0" : "") +
                           std::to_string(minute) + " - Ann: message " + std::to_string(i));
        if (i == 32'767 || i == 32'770)
            longChat.push_back("12/31/24, 10:00 - pasted line");
    }
    struct Case {
        std::string name;
        std::string text;
        WhatsAppParseOptions options;
        // Spot checks on chosen items, with the index counted in the parsed items and not in the
        // messages. A row may leave it empty and rely on the comparison of the two results.
        std::vector<std::pair<std::size_t, std::string>> texts; // item index, its text
    };
    // Also accepts headers with parts missing, such as the middle line of the second row, which
    // has neither the comma nor the dash of its neighbours.
    WhatsAppParseOptions loose = optionsIn("UTC", WhatsAppDateOrder::dayMonthYear);
    loose.readLooseLines = true;
    std::vector<Case> cases = {
        {"lines set aside across the blocks",
         whatsAppChat(longChat),
         optionsIn("UTC", WhatsAppDateOrder::dayMonthYear),
         {{0, "12/31/24 10:00 - header-like preamble"},
          {32'767, "message 32766"},
          {32'768, "message 32767\n12/31/24, 10:00 - pasted line"},
          {32'769, "message 32768"},
          {32'771, "message 32770\n12/31/24, 10:00 - pasted line"}}},
        {"loose lines read",
         whatsAppChat({"13/01/2024, 10:00 - Ann: one", "13/01/2024 10:01 Bo: two",
                       "13/01/2024, 10:02 - Ann: three\r\nmore"}),
         loose},
        {"long written time",
         whatsAppChat({"2024. 1. 13. \uC624\uD6C4 10:00 - Ann: one",
                       "2024. 12. 13. \uC624\uD6C4 11:00 - Bo: two"}),
         optionsIn("Asia/Seoul")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = P::analyze(c.text, {}, kNow);
        ASSERT_TRUE(raw.has_value());
        // Parsing the lvalue comes first, and the copy handed over is made afterwards. Had this
        // call changed the raw chat, the second result would be built from the damaged one.
        auto kept = P::parse(*raw, c.options, {});
        ASSERT_TRUE(kept.has_value()) << description(kept.error());
        WhatsAppRawChat handed = *raw;
        auto fromHanded = P::parse(std::move(handed), c.options, {});
        ASSERT_TRUE(fromHanded.has_value());
        // Compares the complete chats, so a difference in any part that their equality covers
        // shows up, not just one in the items spot-checked below.
        EXPECT_TRUE(*kept == *fromHanded);
        for (const auto& [index, text] : c.texts) {
            ASSERT_LT(index, kept->items.size());
            EXPECT_EQ(kept->items[index].text, text) << index;
            // A note is expected in two situations: the text holds a pasted second line, or the
            // item is the leading one at index 0, whose text is a single line.
            EXPECT_EQ(kept->items[index].readerNote.has_value(),
                      text.find('\n') != std::string::npos || index == 0);
        }
        // Just the long chat has this many items, so the checks on the boundary pair are skipped
        // for the short rows.
        if (kept->items.size() > 32'769) {
            EXPECT_EQ(kept->items[32'768].date, utc(2024, 1, 13, 10, 4));
            // Messages 32767 and 32768 share a minute but lie in different blocks. The microsecond
            // step must carry on across the boundary instead of starting afresh.
            EXPECT_EQ(kept->items[32'769].date, utc(2024, 1, 13, 10, 4).addingSeconds(0.000001));
        }
        // Reading the moved-from object is intended here: the parse must have emptied its
        // candidate list, while the raw chat it was copied from still has its own.
        EXPECT_TRUE(handed.candidates.empty());
        EXPECT_FALSE(raw->candidates.empty());
    }
}

TEST(WhatsAppParsedItem, WrittenTimeKeepsAnyLength) {
    // The lengths cover the empty text, both sides of the step from 31 to 32 bytes, one with
    // multi-byte letters, and one far beyond. Sizes are counted in bytes.
    std::vector<std::string> texts = {"",
                                      "13/01/2024, 10:00",
                                      std::string(31, 'x'),
                                      std::string(32, 'y'),
                                      "2024. 12. 13. \uC624\uD6C4 11:00:59",
                                      std::string(300, 'z')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ShortText a(text);
        EXPECT_EQ(a.view(), text);
        EXPECT_EQ(a.size(), text.size());
        // The copy must hold its own text, since it is moved from further down while the original
        // has already been compared.
        ShortText copy = a;
        EXPECT_TRUE(copy == a);
        EXPECT_TRUE(copy == text);
        ShortText moved = std::move(copy);
        EXPECT_EQ(moved.str(), text);
        // A moved-from value must be empty whatever its length was. If short texts were merely
        // copied on a move, the old object would still show them.
        EXPECT_TRUE(copy.empty());
        ShortText other("something else entirely, longer than thirty-one bytes");
        // Assigns over a value longer than 31 bytes, so the old content has to be replaced
        // completely by texts that are shorter, empty or longer.
        other = moved;
        EXPECT_TRUE(other == text);
        // Assignment from a plain string, which for the last row replaces 300 bytes with five.
        other = std::string("short");
        EXPECT_TRUE(other == "short");
    }
}

TEST(WhatsAppParse, InvalidDatesUnderTheOrderStayInTheMessageAbove) {
    WhatsAppParsedChat chat = parsedOK(whatsAppChat({
                                           "30/12/24, 10:00 - Ann: one",
                                           "12/31/24, 10:05 - Ann: two",
                                           "31/12/24, 10:10 - Bo: three",
                                       }),
                                       optionsIn("UTC", WhatsAppDateOrder::dayMonthYear));
    ASSERT_EQ(chat.items.size(), 2u);
    // The second header would need a month 31 with the day first. Its whole line, sender included,
    // is kept in the first message, so nothing from the file is lost and two items remain of three
    // lines.
    EXPECT_EQ(chat.items[0].text, "one\n12/31/24, 10:05 - Ann: two");
    EXPECT_TRUE(chat.items[0].readerNote.has_value());
    EXPECT_TRUE(hasNote(chat, "1 line(s) that look like a date but are not valid under "
                              "day/month/year were read as part of the message before them."));
    // Records where the order came from, here the option that was set and not the dates in the
    // file.
    EXPECT_EQ(chat.orderBasis, "chosen by the user");
}

TEST(WhatsAppParse, Calendars) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        WhatsAppCalendarChoice calendar;
        Date expected;
        std::string note;
    };
    // Worked dates: 1402/10/10 is 31 December 2023, 13/09/1445 is 23 March 2024, and 2567 - 543 =
    // 2024. The two-digit 67 stands for 2567 in the last two rows, once because the user chose the
    // calendar and once because the parser worked it out.
    const std::vector<Case> cases = {
        {"persian",
         {"1402/10/10, 10:00 - Ann: a", "1402/10/11, 10:00 - Ann: b"},
         WhatsAppCalendarChoice::automatic,
         utc(2023, 12, 31, 10, 0),
         "Persian (Solar Hijri) calendar"},
        {"hijri",
         {"13/09/1445, 10:00 - Ann: a", "14/09/1445, 10:00 - Ann: b"},
         WhatsAppCalendarChoice::automatic,
         utc(2024, 3, 23, 10, 0),
         "Hijri (Umm al-Qura)"},
        {"buddhist",
         {"13/09/2567, 10:00 - Ann: a", "14/09/2567, 10:00 - Ann: b"},
         WhatsAppCalendarChoice::automatic,
         utc(2024, 9, 13, 10, 0),
         "Buddhist Era years"},
        {"japanese era",
         {"13/09/R6, 10:00 - Ann: a", "14/09/R6, 10:00 - Ann: b"},
         WhatsAppCalendarChoice::automatic,
         utc(2024, 9, 13, 10, 0),
         "Japanese era years"},
        {"chosen buddhist two digits",
         {"13/09/67, 10:00 - Ann: a", "14/09/67, 10:00 - Ann: b"},
         WhatsAppCalendarChoice::buddhist,
         utc(2024, 9, 13, 10, 0),
         "Buddhist Era years"},
        {"guessed buddhist two digits",
         {"13/09/67, 10:00 - Ann: a", "14/09/67, 10:00 - Ann: b"},
         WhatsAppCalendarChoice::automatic,
         utc(2024, 9, 13, 10, 0),
         "(such as 67), so they were read as Buddhist Era years (2567 is the year 2024)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppParseOptions options = optionsIn("UTC");
        options.calendar = c.calendar;
        WhatsAppParsedChat chat = parsedOK(whatsAppChat(c.lines), options);
        ASSERT_FALSE(chat.items.empty());
        EXPECT_EQ(chat.items[0].date, c.expected);
        // A converted calendar must be reported as well as applied, because a user who sees
        // different years than in the file needs to know why. The guessed row expects a longer
        // text with the year worked out.
        EXPECT_TRUE(hasNote(chat, c.note));
    }
}

TEST(WhatsAppParse, ClockChanges) {
    // Europe/Berlin: clocks forward on 31 March 2024 at 02:00, back on 27 October 2024 at 03:00.
    WhatsAppParsedChat forward =
        parsedOK(whatsAppChat({"31/03/2024, 01:50 - Ann: a", "31/03/2024, 02:30 - Ann: b",
                               "31/03/2024, 03:40 - Ann: c"}),
                 optionsIn("Europe/Berlin"));
    ASSERT_EQ(forward.items.size(), 3u);
    // 02:30 was skipped that night. Read with the winter offset of one hour it is 01:30 UTC, which
    // clocks showed as 03:30, and it still falls between its neighbours at 00:50 and 01:40 UTC.
    EXPECT_EQ(forward.items[1].date, utc(2024, 3, 31, 1, 30)); // 03:30 summer time
    EXPECT_TRUE(hasNote(forward, "1 time(s) in this chat fall into an hour that does not exist in "
                                 "Europe/Berlin on that date (the clocks moved forward)."));

    WhatsAppParsedChat back =
        parsedOK(whatsAppChat({"27/10/2024, 02:10 - Ann: a", "27/10/2024, 02:50 - Ann: b",
                               "27/10/2024, 02:20 - Ann: c", "27/10/2024, 03:05 - Ann: d"}),
                 optionsIn("Europe/Berlin"));
    ASSERT_EQ(back.items.size(), 4u);
    EXPECT_EQ(back.items[0].date, utc(2024, 10, 27, 0, 10)); // first 02:10, summer time
    EXPECT_EQ(back.items[1].date, utc(2024, 10, 27, 0, 50));
    // With the summer offset this line would be 00:20 UTC, before the 00:50 of the line above.
    // Taking the second pass through the hour, one hour later, keeps the messages in the order of
    // the file.
    EXPECT_EQ(back.items[2].date, utc(2024, 10, 27, 1, 20)); // second 02:20, winter time
    EXPECT_EQ(back.items[3].date, utc(2024, 10, 27, 2, 5));
    // The two are 02:10 and 02:50. Nothing in the file tells their hour apart, so they get the
    // first one, and the note says that this is an assumption.
    EXPECT_TRUE(hasNote(back, "2 time(s) in this chat fall into an hour that happens twice in "
                              "Europe/Berlin (the clocks moved back) and the file does not say "
                              "which."));
    // The one is 02:20, whose place follows from the line before it. It is counted apart from the
    // two that stay uncertain.
    EXPECT_TRUE(hasNote(back, "1 time(s) in this chat fall into an hour that happens twice in "
                              "Europe/Berlin (the clocks moved back). They were placed after"));
    // Had 02:20 been put into the first hour, it would lie thirty minutes behind its predecessor.
    // The repeated hour must not raise a warning about wrong dates.
    EXPECT_TRUE(back.warnings.empty());
}

TEST(WhatsAppParse, BodiesAndSenders) {
    const std::string notice = "Messages and calls are end-to-end encrypted. No one outside of "
                               "this chat, not even WhatsApp, can read or listen to them.";
    // The two names stand on either side of the limit of 46 characters from which the sender of a
    // single message is taken for part of a system line.
    std::string name46(46, 'm');
    std::string name45(45, 'n');
    WhatsAppParsedChat chat =
        parsedOK(whatsAppChat({
                     "[13/01/2024, 10:00:00] Ann: " + notice,
                     "[13/01/2024, 10:01:00] Ann: <attached: 00000012-PHOTO.jpg>",
                     "[13/01/2024, 10:02:00] Bo: look (unbekannt)",
                     "[13/01/2024, 10:03:00] Bo: IMG-2.jpg (anhang)",
                     "[13/01/2024, 10:04:00] Bo: IMG-3.jpg (anhang)",
                     "[13/01/2024, 10:05:00] Ann: \u200Esticker fehlt",
                     "[13/01/2024, 10:06:00] Ann: \u200Esticker fehlt",
                     "[13/01/2024, 10:07:00] Zed: \u200Eeinmalig",
                     "[13/01/2024, 10:08:00] " + name46 + ": hi",
                     "[13/01/2024, 10:09:00] " + name45 + ": hi",
                 }),
                 optionsIn("UTC"));
    ASSERT_EQ(chat.items.size(), 10u);
    EXPECT_EQ(chat.items[0].kind.kind, Kind::system);
    // The line has a sender in the file but is the app's own notice. The name is put back in front
    // of the text, so the item still reads as the line was written.
    EXPECT_EQ(chat.items[0].text, "Ann: " + notice);
    EXPECT_EQ(chat.items[1].kind.kind, Kind::attachment);
    // The name is cut out of the angle-bracket marker and stands alone, ready to be matched with a
    // file.
    EXPECT_EQ(chat.items[1].attachmentName, std::optional<std::string>("00000012-PHOTO.jpg"));
    // There is no file name before this bracketed word, and it occurs once, so the line stays
    // ordinary text.
    EXPECT_EQ(chat.items[2].kind.kind, Kind::text);
    // An unlisted marker that recurs is taken as the export's word for an attached file.
    EXPECT_EQ(chat.items[3].kind.kind, Kind::attachment);
    EXPECT_EQ(chat.items[4].attachmentName, std::optional<std::string>("IMG-3.jpg"));
    // The two lines with the same word confirm each other. Once the word is accepted, the mark
    // that it was a guess is removed.
    EXPECT_FALSE(chat.items[4].tentativeMarker.has_value());
    // The phrase follows an invisible left-to-right mark and occurs twice, so it counts as a
    // placeholder for a file left out. The mark itself is not part of the stored label.
    EXPECT_EQ(chat.items[5].kind, WhatsAppLineKind::mediaOmitted("sticker fehlt"));
    EXPECT_EQ(chat.items[6].kind, WhatsAppLineKind::mediaOmitted("sticker fehlt"));
    // Also led by the invisible mark but found once, so it is read as a system line. That also
    // takes its sender out of the list of participants.
    EXPECT_EQ(chat.items[7].kind.kind, Kind::system);
    EXPECT_EQ(chat.items[7].text, "Zed: einmalig");
    EXPECT_EQ(chat.items[8].kind.kind, Kind::system);
    EXPECT_FALSE(chat.items[8].sender.has_value());
    // A system line has no sender. The name of 45 characters in the next item, one shorter, is
    // kept as a person.
    EXPECT_EQ(chat.items[9].sender, std::optional<std::string>(name45));
    // Lines opened by an invisible mark are undecided at first. By the end of the pass each has
    // been settled as one kind or another, and no flag may remain.
    for (const WhatsAppParsedItem& item : chat.items)
        EXPECT_FALSE(item.lrmCandidate);
    // In order of first appearance. Zed and the name of 46 characters are absent because their
    // single lines became system lines.
    EXPECT_EQ(chat.participants, (std::vector<std::string>{"Ann", "Bo", name45}));
}

TEST(WhatsAppParse, IPhoneDocumentsAndCaptionsKeepTheirSenders) {
    const std::string text = whatsAppChat({
        "[11/01/22, 4:19:15 PM] Name: \u200EReport.pdf \u2022 \u200E14 pages "
        "\u200E<attached: 00000002-Report.pdf>",
        "[11/01/22, 4:20:00 PM] Ann: see this \u200Eimage omitted",
        "[11/01/22, 4:21:00 PM] Name: thanks",
    });
    auto raw = P::analyze(text, {}, kNow);
    ASSERT_TRUE(raw.has_value());
    // The sender counts are already right after the analysis, before the parse pass: the document
    // line counts for its sender despite the invisible mark after the colon.
    EXPECT_EQ(raw->analysis.senders, (std::vector<WhatsAppSenderCount>{{"Name", 2}, {"Ann", 1}}));
    // The order must be given, as 11/01/22 is valid both ways. The set names the file that the
    // first message attaches.
    auto chat =
        P::parse(*raw, optionsIn("UTC", WhatsAppDateOrder::dayMonthYear), {"00000002-Report.pdf"});
    ASSERT_TRUE(chat.has_value());
    ASSERT_EQ(chat->items.size(), 3u);
    const WhatsAppParsedItem& document = chat->items[0];
    EXPECT_EQ(document.kind.kind, Kind::attachment);
    EXPECT_EQ(document.sender, std::optional<std::string>("Name"));
    EXPECT_EQ(document.attachmentName, std::optional<std::string>("00000002-Report.pdf"));
    // The attachment marker, the space before it and the invisible mark at the start are taken
    // off. The mark in front of the page count belongs to the text and stays.
    EXPECT_EQ(document.text, "Report.pdf \u2022 \u200E14 pages");
    const WhatsAppParsedItem& photo = chat->items[1];
    // The placeholder at the end decides the kind, and the words before it are kept as the caption
    // instead of making the line plain text.
    EXPECT_EQ(photo.kind, WhatsAppLineKind::mediaOmitted("image omitted"));
    EXPECT_EQ(photo.sender, std::optional<std::string>("Ann"));
    EXPECT_EQ(photo.text, "see this");
    EXPECT_TRUE(photo.captioned);
    EXPECT_EQ(chat->participants, (std::vector<std::string>{"Name", "Ann"}));
}

TEST(WhatsAppParse, OlderEncryptionNoticesAreSystemLines) {
    struct Case {
        const char* name;
        std::string first;
    };
    // The wording of these notices differs between languages, years and kinds of chat. Each row
    // puts one after a name and a colon, just as a message would stand.
    const std::vector<Case> cases = {
        {"Chinese, 2022",
         "[2022/7/21 05:11:12] Sunaya: \u6D88\u606F\u548C\u901A\u8BDD\u5DF2\u8FDB\u884C\u7AEF"
         "\u5230\u7AEF\u52A0\u5BC6\u3002\u53EA\u6709\u6B64\u804A\u5929\u4E2D\u7684\u6210"
         "\u5458\u53EF\u4EE5\u67E5\u770B\u3001\u6536\u542C\u6216\u5206\u4EAB\u3002"},
        {"Chinese group",
         "[2022/7/21 05:11:12] Sunaya: \u6B64\u7FA4\u7EC4\u4E2D\u7684\u4FE1\u606F\u8FDB\u884C"
         "\u4E86\u7AEF\u5230\u7AEF\u7684\u52A0\u5BC6\uFF0C\u70B9\u51FB\u83B7\u53D6\u66F4"
         "\u591A\u4FE1\u606F\u3002"},
        {"Spanish chat",
         "[2022/7/21 05:11:12] Sunaya: Los mensajes y llamadas en este chat ahora est\u00E1n "
         "protegidos con cifrado de extremo a extremo. Toca para m\u00E1s informaci\u00F3n."},
        {"Spanish group",
         "[2022/7/21 05:11:12] Sunaya: Los mensajes en este grupo ahora est\u00E1n protegidos con "
         "cifrado de extremo a extremo."},
        {"English group",
         "[2022/7/21 05:11:12] Sunaya: Messages to this group are now secured with end-to-end "
         "encryption. Tap for more info."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            whatsAppChat({c.first, "[2022/7/21 05:12:00] Eric Gao: Hi Sunaya"});
        auto raw = P::analyze(text, {}, kNow);
        ASSERT_TRUE(raw.has_value());
        // The name on the notice must already be left out here, or the user would be asked about
        // someone who sent nothing but that line.
        EXPECT_EQ(raw->analysis.senders, (std::vector<WhatsAppSenderCount>{{"Eric Gao", 1}}));
        // Goes through the analysis again from the text, so the chat does not depend on the raw
        // chat inspected above.
        WhatsAppParsedChat chat = parsedOK(text, optionsIn("UTC"));
        ASSERT_EQ(chat.items.size(), 2u);
        EXPECT_EQ(chat.items[0].kind.kind, Kind::system);
        EXPECT_FALSE(chat.items[0].sender.has_value());
        EXPECT_EQ(chat.participants, (std::vector<std::string>{"Eric Gao"}));
    }
}

TEST(WhatsAppParse, LinesALongLoneSenderTurnedIntoSystemLinesAreNoted) {
    // Both names reach the limit and send one line each. The difference lies in the body alone:
    // the first is plain text, the second links a file.
    const std::string name46(46, 'm');
    const std::string other46(46, 'o');
    WhatsAppParsedChat chat =
        parsedOK(whatsAppChat({
                     "[13/01/2024, 10:00:00] Ann: hi",
                     "[13/01/2024, 10:01:00] " + name46 + ": one message",
                     "[13/01/2024, 10:02:00] Ann: hi again",
                     // A line that links a file is a message, however long its sender's name.
                     "[13/01/2024, 10:03:00] " + other46 + ": <attached: 00000012-PHOTO.jpg>",
                 }),
                 optionsIn("UTC"));
    ASSERT_EQ(chat.items.size(), 4u);
    EXPECT_EQ(chat.items[1].kind.kind, Kind::system);
    // As the line has lost its sender, the name has to be kept in the text, or it would vanish
    // from the chat.
    EXPECT_EQ(chat.items[1].text, name46 + ": one message");
    EXPECT_EQ(chat.items[3].kind.kind, Kind::attachment);
    EXPECT_EQ(chat.items[3].sender, std::optional<std::string>(other46));
    // The count is one, so the long name that links a file is not included. The reader is told
    // because a real person with a long name could have been meant.
    EXPECT_TRUE(hasNote(chat, "1 line(s) were read as lines WhatsApp wrote itself, not as "
                              "messages: the name before the colon has 46 characters or more"))
        << ::testing::PrintToString(chat.notes);
    // Lines of the file are counted from 1, so the second line is reported as 2.
    EXPECT_TRUE(hasNote(chat, "Line(s) 2 of the file."));

    std::vector<std::int64_t> lines = {3, 5, 8, 13, 21, 34, 55};
    // Five line numbers are written out and the rest are given as a count: seven lines leave 7 - 5
    // = 2 more.
    EXPECT_NE(WhatsAppStrings::longLoneSendersNote(lines).find("Line(s) 3, 5, 8, 13, 21 and 2 "
                                                               "more of the file."),
              std::string::npos);
}

TEST(WhatsAppParse, LongBodyIsCutAtACharacter) {
    // The cut at 4,000,000 bytes after the header would split the two-byte letter.
    std::string body(3'999'994, 'x');
    // The sender part "Ann: " takes 5 bytes and the run of x 3,999,994, so this letter occupies
    // bytes 3,999,999 and 4,000,000, counted from zero. A cut after 4,000,000 bytes would keep its
    // first byte alone.
    body += "\u00E9";
    body += std::string(1'000'000, 'y');
    WhatsAppParsedChat chat = parsedOK("13/01/2024, 10:00 - Ann: " + body + "\n", optionsIn("UTC"));
    ASSERT_EQ(chat.items.size(), 1u);
    EXPECT_TRUE(chat.items[0].wasTruncated);
    // The cut moves back to the start of the split letter, so the text is one byte shorter than
    // the limit allows and remains valid UTF-8.
    EXPECT_EQ(chat.items[0].text, std::string(3'999'994, 'x'));
    EXPECT_TRUE(hasNote(chat, "1 message(s) were longer than 4 MB and were cut at that length."));
}

TEST(WhatsAppParse, UTF16FileWithColonNames) {
    std::string text = whatsAppChat(
        {"13/01/2024, 10:00 - Dr: Ann Lee: hello", "13/01/2024, 10:01 - Dr: Ann Lee: again"},
        "\r\n");
    auto raw = P::analyze(utf16Bytes(text, false, true), {}, kNow);
    ASSERT_TRUE(raw.has_value());
    // Each line can be split at the first colon or at the second. The question carries the short
    // name, the long name and the number of lines concerned, here 2.
    EXPECT_EQ(raw->analysis.colonNameQuestions,
              (std::vector<WhatsAppColonName>{{"Dr", "Dr: Ann Lee", 2}}));
    WhatsAppParseOptions options = optionsIn("UTC");
    // Naming the long form is the answer. The parse then splits after it, and "hello" remains as
    // the text instead of "Ann Lee: hello".
    options.colonNames = {"Dr: Ann Lee"};
    auto chat = P::parse(*raw, options, {});
    ASSERT_TRUE(chat.has_value());
    ASSERT_EQ(chat->items.size(), 2u);
    EXPECT_EQ(chat->items[0].sender, std::optional<std::string>("Dr: Ann Lee"));
    EXPECT_EQ(chat->items[0].text, "hello");
    // The remark about the conversion must come first, ahead of other notes about the chat.
    EXPECT_EQ(chat->notes.front(),
              "The file was UTF-16 text and was converted to UTF-8 for reading.");
}

TEST(WhatsAppParse, UTF16FileWithADamagedUnitKeepsEveryMessage) {
    const std::string text = whatsAppChat({"13/01/2024, 10:00 - J\u00FCrgen: Gr\u00FC\u00DFe",
                                           "13/01/2024, 10:01 - Ann: sp\u00E4ter \U0001F600",
                                           "13/01/2024, 10:02 - J\u00FCrgen: bis dann"},
                                          "\r\n");
    // The damage goes into the second message's text, after "sp"; the mark is one unit.
    const std::size_t damageByte = text.find("Ann: sp") + 7;
    // Turns the byte offset into a count of UTF-16 units, which differ because each of the umlauts
    // before it takes two bytes in UTF-8 but one unit in UTF-16. The added 1 is for the byte order
    // mark.
    const auto damageUnit = static_cast<std::size_t>(1 + Utf16::length(text.substr(0, damageByte)));
    struct Case {
        const char* name;
        bool bigEndian;
        bool oddFinalByte;
        std::string secondText;
    };
    const Case cases[] = {
        {"little-endian, unpaired surrogate", false, false, "sp\uFFFD\u00E4ter \U0001F600"},
        {"big-endian, unpaired surrogate", true, false, "sp\uFFFD\u00E4ter \U0001F600"},
        {"little-endian, odd final byte", false, true, "sp\u00E4ter \U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = utf16Bytes(text, c.bigEndian, true);
        if (c.oddFinalByte) {
            // One byte left over at the end cannot form a unit. It is appended after the last line
            // ending, so it affects what follows the third message and not the second.
            bytes.push_back('\x41');
        } else {
            // 0xDC01 is the second half of a surrogate pair without its first half. The bytes are
            // written in the order of the file, so both files hold the same damaged unit.
            const std::string lone =
                c.bigEndian ? std::string("\xDC\x01", 2) : std::string("\x01\xDC", 2);
            // A unit has two bytes, so the offset is doubled. An even position keeps the rest of
            // the file aligned and limits the damage to this one unit.
            bytes.insert(2 * damageUnit, lone);
        }
        auto chat = parsed(bytes, optionsIn("UTC"));
        ASSERT_TRUE(chat.has_value()) << description(chat.error());
        // One unreadable unit must cost neither the file nor a message. Each case still has to
        // give three.
        ASSERT_EQ(chat->items.size(), 3u);
        EXPECT_EQ(chat->items[0].sender, std::optional<std::string>("J\u00FCrgen"));
        EXPECT_EQ(chat->items[0].text, "Gr\u00FC\u00DFe");
        EXPECT_EQ(chat->items[1].text, c.secondText);
        // The leftover byte becomes a replacement character on a line of its own. With no header
        // on that line, it continues the last message.
        EXPECT_EQ(chat->items[2].text, c.oddFinalByte ? "bis dann\n\uFFFD" : "bis dann");
        EXPECT_TRUE(hasNote(*chat, "UTF-16 code unit(s) that could not be read"));
    }
}

TEST(WhatsAppReadingNotes, FutureAndOutOfOrderDates) {
    // Builds just what the date check needs. The written time is "t" and the line number, which
    // makes it easy to recognise in a warning.
    auto item = [](std::int64_t line, Date date, std::optional<std::string> sender = "Ann") {
        WhatsAppParsedItem i;
        i.line = line;
        i.date = date;
        i.sender = std::move(sender);
        i.writtenTime = "t" + std::to_string(line);
        return i;
    };
    // Serves as the current time in the calls below, and the other dates are offsets from it.
    Date base = utc(2026, 6, 15, 10, 0);
    struct Case {
        const char* name;
        std::vector<int> minutes;
        std::vector<bool> marked;
    };
    // Minutes from a common start. Going from 5 to -4 is nine minutes back and is tolerated, while
    // 5 to -10 is fifteen and is marked. With 0, 60, 1 the middle item is marked and not the last,
    // because the last agrees with the first.
    const std::vector<Case> cases = {
        {"nine minutes back", {0, 5, -4}, {false, false, false}},
        {"third goes back", {0, 5, -10}, {false, false, true}},
        {"second sticks out", {0, 60, 1}, {false, true, false}},
        {"two items", {0, -60}, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WhatsAppParsedItem> items;
        // The dates lie thirty days before the current time, so no item can be marked for being in
        // the future and the order alone is tested.
        for (std::size_t i = 0; i < c.minutes.size(); ++i)
            items.push_back(item(static_cast<std::int64_t>(i + 1),
                                 base.addingSeconds(-86400.0 * 30 + c.minutes[i] * 60.0)));
        // Writes its notes into the items passed in and returns the warnings for the whole chat
        // separately.
        auto warnings = P::markSuspiciousDates(items, "UTC", base);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i].readerNote.has_value(), c.marked[i]) << i;
        bool any = std::find(c.marked.begin(), c.marked.end(), true) != c.marked.end();
        EXPECT_EQ(warnings.size(), any ? 1u : 0u);
    }

    // Offsets of 23 and 25 hours lie on either side of the tolerance: less than a day ahead is
    // accepted, more than a day is marked.
    std::vector<WhatsAppParsedItem> items = {item(1, base.addingSeconds(23 * 3600.0)),
                                             item(2, base.addingSeconds(25 * 3600.0))};
    items[1].readerNote = "Earlier.";
    auto warnings = P::markSuspiciousDates(items, "Europe/London", base);
    EXPECT_FALSE(items[0].readerNote.has_value());
    // An earlier note is kept and the new one follows after a space. Overwriting it would lose
    // what the parse pass had already told the reader.
    EXPECT_EQ(items[1].readerNote, std::optional<std::string>(
                                       "Earlier. " + std::string(WhatsAppStrings::futureDateNote)));
    ASSERT_EQ(warnings.size(), 1u);
    // The base of 10:00 UTC plus 25 hours is 11:00 UTC on the next day, which London shows as
    // 12:00 in summer time. The warning thus uses the chat's zone.
    EXPECT_NE(warnings[0].find("1 message(s) have a date in the future. Line 2 of the file says "
                               "\u201Ct2\u201D, read as 16 Jun 2026, 12:00."),
              std::string::npos)
        << warnings[0];

    // A marked system line counts but gets no note.
    std::vector<WhatsAppParsedItem> system = {item(1, base),
                                              item(2, base.addingSeconds(-3600), std::nullopt)};
    warnings = P::markSuspiciousDates(system, "UTC", base);
    // The second item has no sender, which is what makes it a system line for this check.
    EXPECT_FALSE(system[1].readerNote.has_value());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1 message(s) are out of time order"), std::string::npos);
}

TEST(WhatsAppParse, NameLimitsCountCharactersNotScalars) {
    // 24 characters of a consonant with a vowel sign: 48 scalars, well under the 46 characters
    // from which a sender of one message is taken for text.
    std::string name;
    // Each round adds two scalars that are shown and counted as one character.
    for (int i = 0; i < 24; ++i)
        name += "\u0915\u093F";
    const std::string text =
        whatsAppChat({"13/01/2024, 10:00 - Ann: hi", "13/01/2024, 10:01 - " + name + ": namaste",
                      "13/01/2024, 10:02 - Ann: again"});
    auto raw = P::analyze(text, {}, kNow);
    ASSERT_TRUE(raw.has_value());
    const auto& senders = raw->analysis.senders;
    EXPECT_TRUE(std::any_of(senders.begin(), senders.end(),
                            [&](const auto& sender) { return sender.name == name; }));
    auto chat = P::parse(*raw, optionsIn("UTC"), {});
    ASSERT_TRUE(chat.has_value());
    ASSERT_EQ(chat->items.size(), 3u);
    // Counted in scalars the name would have 48, reach the limit and, having sent one message, be
    // turned into a system line without a sender.
    EXPECT_EQ(chat->items[1].sender, std::optional<std::string>(name));
    EXPECT_EQ(chat->items[1].kind, WhatsAppLineKind::text());
    EXPECT_EQ(chat->items[1].text, "namaste");
}

TEST(WhatsAppReadingNotes, OneMessageNames) {
    // Gives the items line numbers from 1 in the order of the names, so the expected line is the
    // position in the list.
    auto items = [](std::vector<std::string> senders) {
        std::vector<WhatsAppParsedItem> out;
        for (std::size_t i = 0; i < senders.size(); ++i) {
            WhatsAppParsedItem item;
            item.line = static_cast<std::int64_t>(i + 1);
            item.sender = senders[i];
            out.push_back(item);
        }
        return out;
    };
    // When each name occurs once, a single message says nothing unusual, so no remark is made.
    EXPECT_TRUE(P::oneMessageNames(items({"A", "B", "C"})).empty());
    // One name writes three times and seven write once. Single messages are the rule here and not
    // the exception, so again nothing is reported.
    EXPECT_TRUE(
        P::oneMessageNames(items({"A", "A", "A", "B", "C", "D", "E", "F", "G", "H"})).empty());
    auto two = P::oneMessageNames(items({"A", "A", "B", "B", "C", "C", "D", "E", "A", "B"}));
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0],
              "These names appear on one message only: \u201CD\u201D (line 7), \u201CE\u201D "
              "(line 8). If one of them did not take part in this chat, that line may be "
              "text pasted into a message above it.");
    std::vector<std::string> senders = {"A", "A", "B", "B", "C", "C", "D", "D", "E", "E",
                                        "F", "F", "G", "G", "H", "H", "I", "I", "J", "J"};
    for (const char* once : {"p", "q", "r", "s", "t", "u", "v"})
        senders.push_back(once);
    auto seven = P::oneMessageNames(items(senders));
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_NE(seven[0].find("(line 25) and 2 more."), std::string::npos) << seven[0];
}

} // namespace
} // namespace vellumark::WhatsApp
