// The analysis pass over small chats built in code: lines, formats, time words, senders, notes,
// the example date, calendars and the date sample of an unreadable file.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using vellumark::Fixtures::whatsAppChat;

// 2026-06-15 12:00 UTC.
const Date kNow = Date::fromUnixSeconds(1781524800.0);

// A failed analysis is recorded as a test failure and an empty chat is returned, so the caller
// goes on without reading a missing value. The empty stop token can never ask for a stop. The
// result is a copy of the chat, which matters to a test that looks at vector capacity.
WhatsAppRawChat analyzed(const std::string& text) {
    auto raw = P::analyze(text, {}, kNow);
    EXPECT_TRUE(raw.has_value());
    return raw ? *raw : WhatsAppRawChat{};
}

std::vector<std::string> dashChat(int count, const std::string& word = "",
                                  const std::string& wordEvery = "") {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string time =
            (i % 2 ? "10:" : "11:") + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
        std::string w = (!word.empty() && (wordEvery.empty() || i % std::stoi(wordEvery) == 0))
                            ? " " + word
                            : "";
        lines.push_back("15/01/2024, " + time + w + " - Ann: message " + std::to_string(i));
    }
    return lines;
}

// A line feed at the end closes the last line and opens no new one. CR LF is a single break, so
// the CR LF row has three lines, the blank one included, and a lone CR breaks a line as well. Hour
// 24 and minute 60 leave the line counted but not taken as a header.
TEST(WhatsAppAnalysis, CountsLinesAndFindsHeaders) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t lines;
        std::int64_t headers;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0, 0},
        {"final line feed", "31/12/2024, 10:30 - Ann: hi\nsecond\n", 2, 1},
        {"no final line feed", "31/12/2024, 10:30 - Ann: hi\nsecond", 2, 1},
        {"CR LF", "31/12/2024, 10:30 - Ann: hi\r\n\r\n31/12/2024, 10:31 - Bo: yo\r\n", 3, 2},
        {"lone CR", "31/12/2024, 10:30 - Ann: hi\r31/12/2024, 10:31 - Bo: yo", 2, 2},
        {"hour 24", "31/12/2024, 24:30 - Ann: hi\n", 1, 0},
        {"minute 60", "31/12/2024, 10:60 - Ann: hi\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppRawChat raw = analyzed(c.text);
        EXPECT_EQ(raw.lineCount, c.lines);
        EXPECT_EQ(raw.analysis.lineCount, c.lines);
        EXPECT_EQ(raw.analysis.headerCount, c.headers);
    }
    // With no headers there is no format to prefer, so dominant stays empty and must be tested
    // before it is read.
    EXPECT_FALSE(analyzed("").dominant.has_value());
}

TEST(WhatsAppAnalysis, RoomForHeadersFollowsLinesThatCanHoldOne) {
    // Room for a header per line feed would be tens of gigabytes for a large file of empty
    // lines; only lines long enough to hold a header count.
    struct Case {
        const char* name;
        std::string text;
        // The bound is on capacity, since the number of candidates is 0 in both cases however much
        // room was set aside.
        std::size_t mostRoom;
    };
    const Case cases[] = {
        {"line feeds only", std::string(3'000'000, '\n'), 1},
        {"short lines",
         [] {
             std::string text;
             for (int i = 0; i < 300'000; ++i)
                 text += "ok\n";
             return text;
         }(),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser is called directly here because analyzed() returns a copy, and a copied
        // vector need not keep the capacity of its source. Going through the helper could hide an
        // oversized reservation.
        auto raw = P::analyze(c.text, {}, kNow);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->analysis.headerCount, 0);
        EXPECT_LE(raw->candidates.capacity(), c.mostRoom);
    }
}

// Offsets count bytes from the start of the text. "preamble" fills 0 to 7 and its line feed is at
// 8, which is prevLineEnd, so the header line starts at 9, at the direction mark before the
// bracket. Line numbers start at 1. leadingMark stays false here even though marks stand before
// the bracket and before the name.
TEST(WhatsAppAnalysis, CandidateOffsets) {
    std::string text = "preamble\n\u200E[31/12/2024, 10:30:15] \u200EAnn: hi\n";
    WhatsAppRawChat raw = analyzed(text);
    ASSERT_EQ(raw.candidates.size(), 1u);
    const P::Candidate& c = raw.candidates.front();
    EXPECT_EQ(c.lineStart, 9);
    EXPECT_EQ(c.prevLineEnd, 8);
    EXPECT_EQ(c.line, 2);
    // The header's end takes the spaces and marks after it with it.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(c.bodyStart)), "Ann: hi\n");
    EXPECT_FALSE(c.leadingMark);
    EXPECT_EQ(c.cls, P::HeaderClass::bracket);
    EXPECT_EQ(raw.analysis.notes,
              (std::vector<std::string>{
                  "1 line(s) before the first message were not part of a message."}));
}

// Both chats hold two styles with twelve lines each, so they pin how a tie is settled. Brackets
// win over dashes in the first one, and the twelve dash lines are then reported as unread instead
// of being counted as headers.
TEST(WhatsAppAnalysis, DominantFormat) {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) {
        lines.push_back("[15/01/2024, 10:" + std::to_string(10 + i) + ":00] Ann: a");
        lines.push_back("15/01/2024, 11:" + std::to_string(10 + i) + " - Bo: b");
    }
    WhatsAppRawChat raw = analyzed(whatsAppChat(lines));
    ASSERT_TRUE(raw.dominant.has_value());
    EXPECT_EQ(raw.dominant->cls, P::HeaderClass::bracket);
    EXPECT_EQ(raw.analysis.headerCount, 12);
    EXPECT_EQ(raw.analysis.unreadHeaderLines, 12);
    // The note is searched for and not compared with the full list, so other notes may stand
    // beside it.
    EXPECT_NE(std::find(raw.analysis.notes.begin(), raw.analysis.notes.end(),
                        "12 line(s) that look like a date in another style were read as part of "
                        "the message before them."),
              raw.analysis.notes.end());

    // Now both styles use dashes and differ in where the year stands. The year-first line comes
    // first in the file and still loses the tie, so being first does not decide it.
    lines.clear();
    for (int i = 0; i < 12; ++i) {
        lines.push_back("2024/01/15 10:" + std::to_string(10 + i) + " - Ann: a");
        lines.push_back("15/01/2024 11:" + std::to_string(10 + i) + " - Bo: b");
    }
    raw = analyzed(whatsAppChat(lines));
    ASSERT_TRUE(raw.dominant.has_value());
    EXPECT_FALSE(raw.dominant->yearFirst);
}

// Whether a word is asked about depends on how often it occurs in relation to the size of the
// chat: one line in 10 is enough and one in 40 is not, three in 100 are enough and two are not.
TEST(WhatsAppAnalysis, UnknownTimeWords) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> asked;
    };
    // Replaces the lines at the given indexes, which must be below total, with ones that carry the
    // word. Index 3 becomes "15/01/2024, 10:03 zorp - Ann: x", and the total number of headers
    // stays the same.
    auto withWord = [](int total, std::vector<int> at, const char* word) {
        std::vector<std::string> lines = dashChat(total);
        for (int i : at) {
            lines[static_cast<std::size_t>(i)] =
                "15/01/2024, 10:0" + std::to_string(i % 10) + " " + word + " - Ann: x";
        }
        return lines;
    };
    const std::vector<Case> cases = {
        {"once among 10", withWord(10, {3}, "zorp"), {"zorp"}},
        {"once among 40", withWord(40, {3}, "zorp"), {}},
        {"twice among 100", withWord(100, {3, 7}, "zorp"), {}},
        {"three times among 100", withWord(100, {3, 7, 9}, "zorp"), {"zorp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppRawChat raw = analyzed(whatsAppChat(c.lines));
        EXPECT_EQ(raw.analysis.unknownTimeMarkers, c.asked);
        // The hours are all 10 or 11 and say nothing about the clock, so the 12-hour reading rests
        // on the word alone and goes with the question about it.
        EXPECT_EQ(raw.analysis.uses12HourClock, !c.asked.empty());
    }
}

// A word beside 14:00 cannot be telling morning from afternoon. That finding holds for the word
// throughout the file, so the 2:00 line loses its marker too and no question is asked; a decoding
// note tells the user instead.
TEST(WhatsAppAnalysis, WordsBesideHoursAboveTwelveSayNothing) {
    std::string text = whatsAppChat({
        "15/01/2024, 14:00 zorp - Ann: a",
        "15/01/2024, 15:00 - Ann: b",
        "16/01/2024, 2:00 zorp - Ann: c",
    });
    WhatsAppRawChat raw = analyzed(text);
    EXPECT_TRUE(raw.analysis.unknownTimeMarkers.empty());
    for (const P::Candidate& c : raw.candidates)
        EXPECT_TRUE(c.ampm.isNone());
    EXPECT_EQ(raw.decodeNotes,
              (std::vector<std::string>{"The word(s) \u201Czorp\u201D beside the times also stand "
                                        "next to hours above 12, so they were read as saying "
                                        "nothing about the time of day."}));

    // Once beside 14 in the whole file is not enough.
    raw = analyzed(whatsAppChat({"15/01/2024, 14:00 zorp - Ann: a", "15/01/2024, 15:00 - Ann: b"}));
    // Here the word occurs a single time, so the marker stays unknown on its header.
    EXPECT_TRUE(raw.candidates.front().ampm.isUnknown());
}

// Ann sends the encryption notice twice but is credited with one message. "Bo added Carol" has no
// colon after a name and counts for nobody, which leaves Bo with two.
TEST(WhatsAppAnalysis, Senders) {
    const std::string notice = "Messages and calls are end-to-end encrypted. No one outside of "
                               "this chat, not even WhatsApp, can read or listen to them.";
    // The two names sit on either side of a length limit for a name seen once: 45 characters are
    // accepted as a sender, 46 are not.
    std::string name45(45, 'n');
    std::string name46(46, 'm');
    WhatsAppRawChat raw = analyzed(whatsAppChat({
        "15/01/2024, 10:00 - Ann: " + notice,
        "15/01/2024, 10:01 - Bo: hi",
        "15/01/2024, 10:02 - Ann: " + notice,
        "15/01/2024, 10:03 - " + name45 + ": once",
        "15/01/2024, 10:04 - " + name46 + ": once",
        "15/01/2024, 10:05 - Bo added Carol",
        "15/01/2024, 10:06 - Bo: again",
    }));
    EXPECT_EQ(raw.analysis.senders,
              (std::vector<WhatsAppSenderCount>{{"Bo", 2}, {"Ann", 1}, {name45, 1}}));
}

// 13/06/24 can be read day first only, but 5 June after it goes back in time, so the order stays
// open. The example skips that header, which leaves no choice to show, and takes 05/06/24, where
// both readings are real dates. It holds the numbers as written, the full year 2024 and the header
// text up to the dash.
TEST(WhatsAppAnalysis, ExampleDateAndYears) {
    WhatsAppRawChat raw = analyzed(whatsAppChat(
        {"13/06/24, 10:00 - Ann: a", "05/06/24, 10:01 - Ann: b", "06/06/24, 10:02 - Ann: c"}));
    ASSERT_FALSE(raw.analysis.dateOrder.isDecided());
    ASSERT_TRUE(raw.analysis.exampleDate.has_value());
    EXPECT_EQ(*raw.analysis.exampleDate, (WhatsAppExampleDate{5, 6, 2024, "05/06/24, 10:01 -"}));

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::int64_t> unsupported;
    };
    // A year of 1445 is not reported as unsupported, while 1750 is, with the year itself as the
    // value. A single header with a plausible year, such as 2024 beside 1750, is enough to
    // withhold the report.
    const std::vector<Case> cases = {
        {"hijri", {"01/09/1445, 10:00 - Ann: a", "02/09/1445, 10:00 - Ann: b"}, std::nullopt},
        {"1750", {"13/09/1750, 10:00 - Ann: a", "14/09/1750, 10:00 - Ann: b"}, 1750},
        {"one plausible",
         {"13/09/1750, 10:00 - Ann: a", "14/09/2024, 10:00 - Ann: b"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyzed(whatsAppChat(c.lines)).analysis.unsupportedCalendarYear, c.unsupported);
    }
}

// 07.03.26 and 08.03.26 are two days in March or the third of July and of August, in time order
// both ways. Dots tip the suggestion to day first, but the decision remains a question for the
// user. The same numbers with slashes get no suggestion, and a mark before the bracket must not
// hide the dots.
TEST(WhatsAppAnalysis, DottedDatesThatCannotBeDecidedSuggestDayFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<WhatsAppDateOrder> suggestion;
    };
    const std::vector<Case> cases = {
        {"dotted",
         {"07.03.26, 10:15 - Ann: a", "08.03.26, 10:16 - Bo: b"},
         WhatsAppDateOrder::dayMonthYear},
        {"dotted in brackets after a mark",
         {"\u200E[07.03.26, 10:15:00] Ann: a", "[08.03.26, 10:16:00] Bo: b"},
         WhatsAppDateOrder::dayMonthYear},
        {"slashes", {"07/03/26, 10:15 - Ann: a", "08/03/26, 10:16 - Bo: b"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppRawChat raw = analyzed(whatsAppChat(c.lines));
        const auto* ambiguous = raw.analysis.dateOrder.asAmbiguous();
        // The pointer is null when the order was decided, so the test has to stop here before
        // reading through it.
        ASSERT_NE(ambiguous, nullptr);
        EXPECT_EQ(ambiguous->suggestion, c.suggestion);
        // The reason has to mention dots exactly when they led to a suggestion, so that the user
        // is told where it comes from.
        EXPECT_EQ(ambiguous->reason.find("dots") != std::string::npos, c.suggestion.has_value());
    }
    // A dotted file that decides its own order is not touched.
    WhatsAppRawChat decided =
        analyzed(whatsAppChat({"13.03.26, 10:15 - Ann: a", "14.03.26, 10:16 - Bo: b"}));
    ASSERT_NE(decided.analysis.dateOrder.asDecided(), nullptr);
    EXPECT_EQ(decided.analysis.dateOrder.asDecided()->order, WhatsAppDateOrder::dayMonthYear);
}

TEST(WhatsAppAnalysis, LooseMode) {
    WhatsAppRawChat raw = analyzed(
        whatsAppChat({"31/12/2024 10\u664230\u5206 - Ann: a",
                      "31/12/2024 10\u664231\u5206 - Ann: b", "31/12/2024, 10:32 - Ann: c"}));
    EXPECT_TRUE(raw.analysis.needsManualFormat);
    EXPECT_EQ(raw.analysis.headerCount, 3);
    EXPECT_EQ(raw.analysis.unreadHeaderLines, 0);
    EXPECT_EQ(raw.looseCandidates.size(), 2u);
}

// Building the analysis again from the stored parts must give the same result as the full read,
// field by field. Anything analyze() adds to its analysis by another route would make the two
// differ.
TEST(WhatsAppAnalysis, TheAnalysisBuiltFromScannedHeadersIsTheOneTheReadGives) {
    std::vector<std::string> mixed;
    for (int i = 0; i < 12; ++i) {
        mixed.push_back("[15/01/2024, 10:" + std::to_string(10 + i) + ":00] Ann: a");
        mixed.push_back("15/01/2024, 11:" + std::to_string(10 + i) + " - Bo: b");
    }
    struct Case {
        const char* name;
        std::string text;
    };
    // The rows reach different parts of the analysis: no headers, unread lines of another style, a
    // time word asked about because it is on one line in ten, an open date order, loose headers
    // and a preamble note.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one format", whatsAppChat(dashChat(6))},
        {"headers of another style", whatsAppChat(mixed)},
        {"unknown time word", whatsAppChat(dashChat(10, "zorp", "20"))},
        {"undecided day and month",
         whatsAppChat({"13/06/24, 10:00 - Ann: a", "05/06/24, 10:01 - Ann: b"})},
        {"loose headers",
         whatsAppChat({"31/12/2024 10\u664230\u5206 - Ann: a", "31/12/2024, 10:32 - Ann: c"})},
        {"line before the first message", "preamble\n[31/12/2024, 10:30:00] Ann: hi\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhatsAppRawChat raw = analyzed(c.text);
        // Candidates hold offsets into the text, so they must be passed with the bytes they were
        // scanned from. The name questions and the Buddhist flag are inputs as well and come from
        // the same read.
        WhatsAppExportAnalysis built =
            P::buildAnalysis(raw.bytes, raw.candidates, raw.looseCandidates, raw.dominant,
                             raw.lineCount, raw.decodeNotes, raw.colonNames,
                             raw.analysis.colonNameQuestions, raw.buddhistTwoDigitYears, kNow);
        EXPECT_EQ(built, raw.analysis);
    }

    // Only the headers handed over count; the notes given come first and stay.
    WhatsAppRawChat raw = analyzed(whatsAppChat(dashChat(6)));
    const std::vector<std::string> given{"A note from decoding."};
    // Taking the first two needs at least two candidates, which the six lines provide. The header
    // count and Ann's total drop to 2, while the line count is still that of the whole text,
    // because it is handed in and not counted again.
    WhatsAppExportAnalysis firstTwo =
        P::buildAnalysis(raw.bytes, std::span(raw.candidates).first(2), {}, raw.dominant,
                         raw.lineCount, given, raw.colonNames, {}, false, kNow);
    EXPECT_EQ(firstTwo.headerCount, 2);
    EXPECT_EQ(firstTwo.lineCount, raw.lineCount);
    EXPECT_EQ(firstTwo.senders, (std::vector<WhatsAppSenderCount>{{"Ann", 2}}));
    ASSERT_FALSE(firstTwo.notes.empty());
    EXPECT_EQ(firstTwo.notes.front(), given.front());
    // With no headers at all, the given line count of 9 is passed through although the list of
    // headers is empty. No loose candidates means no request for a manual format.
    WhatsAppExportAnalysis none =
        P::buildAnalysis(raw.bytes, {}, {}, std::nullopt, 9, given, {}, {}, false, kNow);
    EXPECT_EQ(none.headerCount, 0);
    EXPECT_EQ(none.lineCount, 9);
    EXPECT_TRUE(none.senders.empty());
    EXPECT_FALSE(none.needsManualFormat);
}

// The sample is the text inside the first bracket, without the brackets. Two lines of the same
// shape yield one; a single such line does not, and neither does plain text.
TEST(WhatsAppAnalysis, UnreadableDateSample) {
    EXPECT_EQ(P::unreadableDateSample(whatsAppChat(
                  {"[Dec 31 2024 at 10.30] Ann: hi", "[Dec 31 2024 at 10.31] Bo: yo"})),
              std::optional<std::string>("Dec 31 2024 at 10.30"));
    EXPECT_FALSE(P::unreadableDateSample("[Dec 31 2024 at 10.30] Ann: hi\n").has_value());
    EXPECT_FALSE(P::unreadableDateSample("just text\nmore text\n").has_value());
}

// The stop is requested before the call, so the outcome does not depend on thread timing. The text
// needs enough lines to reach a check between them, which 40,000 line feeds provide.
TEST(WhatsAppAnalysis, CancelledBetweenLines) {
    std::stop_source source;
    source.request_stop();
    std::string text(40'000, '\n');
    auto raw = P::analyze(text, source.get_token(), kNow);
    // The test must end here if a value came back, because error() may be read only on a failed
    // result.
    ASSERT_FALSE(raw.has_value());
    EXPECT_TRUE(raw.error().isCancelled());
    // A short text never reaches the check.
    EXPECT_TRUE(P::analyze("31/12/2024, 10:30 - Ann: hi\n", source.get_token(), kNow).has_value());
}

} // namespace
} // namespace vellumark::WhatsApp
