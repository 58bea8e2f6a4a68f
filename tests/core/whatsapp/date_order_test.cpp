// The date-order decision on small runs of headers, for each question it can settle or ask.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using Order = WhatsAppDateOrder;

// 2026-06-15 12:00 UTC.
const Date kNow = Date::fromUnixSeconds(1781524800.0);

// Digit counts come from the values, as a parser would have taken them from the text: header(2024,
// 12, 31) gets d1 = 4 and d3 = 2, and header(24, 1, 5) gets d3 = 1. A written leading zero cannot
// be expressed this way, since 05 and 5 are the same number here. Fields not set below keep the
// defaults of Candidate.
P::Candidate header(std::int32_t n1, std::int32_t n2, std::int32_t n3) {
    P::Candidate c;
    c.n1 = n1;
    c.n2 = n2;
    c.n3 = n3;
    c.d1 = n1 >= 1000 ? 4 : n1 >= 10 ? 2 : 1;
    c.d3 = n3 >= 1000 ? 4 : n3 >= 10 ? 2 : 1;
    return c;
}

// The rows stay in the order given, which stands for the order of lines in the file. The
// time-order cases below depend on that, so sorting or regrouping the rows would change what they
// test.
std::vector<P::Candidate> headers(std::initializer_list<std::array<std::int32_t, 3>> dates) {
    std::vector<P::Candidate> out;
    for (auto d : dates)
        out.push_back(header(d[0], d[1], d[2]));
    return out;
}

// Whole decisions are compared, so a row pins the order or the list of options, the suggestion and
// the exact wording of the reason. A change to a message in the parser has to be made here too.
TEST(WhatsAppDateOrder, DecidesOnlyWhatTheFileProves) {
    const std::string pasted = "Only a line that is out of time order settles the date order, and "
                               "it may be a date pasted into a message.";
    const std::string every = "Every date in this file could be read as day/month or as month/day.";
    const std::string yearFirstOrLast =
        "The numbers in this file could be read with the year first or with the year last.";
    struct Case {
        const char* name;
        std::vector<P::Candidate> candidates;
        WhatsAppDateOrderDecision expected;
    };
    // Six headers run from 3/4/24 to 3/9/24, and 13/1/24 goes in after the third. Read month
    // first, the six are 4 to 9 March and the added one is no date. Read day first, 3 June is
    // followed by 13 January, a step back in time. The one line that proves day first is thus the
    // one out of order, so the result is a question that suggests month first.
    std::vector<P::Candidate> pastedLine;
    for (int i = 0; i < 6; ++i)
        pastedLine.push_back(header(3, 4 + i, 24));
    pastedLine.insert(pastedLine.begin() + 3, header(13, 1, 24));
    // No number is above 12, so time order alone has to settle it. Day first gives 1 February and
    // then 2 January, one step back; month first gives 2 January, 1 February, 1 March, 1 April and
    // 1 May, which only rises.
    std::vector<P::Candidate> backwardsMonthFirst =
        headers({{1, 2, 24}, {2, 1, 24}, {3, 1, 24}, {4, 1, 24}, {5, 1, 24}});
    // Some rows differ in little but end differently. In "both readable", 3/4, 4/4 and 5/4 rise as
    // 3 to 5 April and also as 4 March to 4 May, so nothing can be suggested. With 24 in front,
    // last numbers 15, 16, 17, 18 decide for year first, while 10 and 10 show no counting and
    // leave a question.
    const std::vector<Case> cases = {
        {"none", {}, WhatsAppDateOrderDecision::decided(Order::dayMonthYear, "no dated lines")},
        {"year first", headers({{2024, 12, 31}, {1, 2, 24}}),
         WhatsAppDateOrderDecision::decided(Order::yearMonthDay, "the year comes first")},
        {"day above 12", headers({{13, 1, 24}, {14, 1, 24}, {15, 1, 24}}),
         WhatsAppDateOrderDecision::decided(Order::dayMonthYear,
                                            "the first number goes above 12 in 3 line(s)")},
        {"month first", headers({{1, 13, 24}, {1, 14, 24}}),
         WhatsAppDateOrderDecision::decided(Order::monthDayYear,
                                            "the second number goes above 12 in 2 line(s)")},
        {"same numbers", headers({{5, 5, 24}, {5, 5, 24}}),
         WhatsAppDateOrderDecision::decided(Order::dayMonthYear,
                                            "day and month are the same in every line")},
        {"both readable", headers({{3, 4, 24}, {4, 4, 24}, {5, 4, 24}}),
         WhatsAppDateOrderDecision::ambiguous({Order::dayMonthYear, Order::monthDayYear},
                                              std::nullopt, every)},
        {"mixed", headers({{13, 1, 24}, {1, 13, 24}}),
         WhatsAppDateOrderDecision::ambiguous(
             {Order::dayMonthYear, Order::monthDayYear}, std::nullopt,
             "Both the first and the second number go above 12, so the file mixes date orders.")},
        // A short chat with one header pasted from an older one: month first reads only that
        // header, so it has no breaks to count, yet it would fold the others into one message.
        {"one older header in a short chat",
         headers({{13, 1, 24}, {13, 1, 24}, {5, 3, 23}, {14, 1, 24}}),
         WhatsAppDateOrderDecision::ambiguous({Order::dayMonthYear, Order::monthDayYear},
                                              Order::dayMonthYear, pasted)},
        {"one older header, month first", headers({{1, 13, 24}, {3, 5, 23}, {1, 14, 24}}),
         WhatsAppDateOrderDecision::ambiguous({Order::dayMonthYear, Order::monthDayYear},
                                              Order::monthDayYear, pasted)},
        {"year first by the first header only", headers({{2024, 31, 12}, {2024, 30, 12}}),
         WhatsAppDateOrderDecision::ambiguous(
             {Order::dayMonthYear, Order::monthDayYear, Order::yearMonthDay}, std::nullopt,
             yearFirstOrLast)},
        {"one pasted line", pastedLine,
         WhatsAppDateOrderDecision::ambiguous({Order::dayMonthYear, Order::monthDayYear},
                                              Order::monthDayYear, pasted)},
        {"only month first keeps time", backwardsMonthFirst,
         WhatsAppDateOrderDecision::decided(Order::monthDayYear,
                                            "only this order keeps the messages in time order")},
        {"one-digit last number", headers({{24, 1, 5}, {24, 1, 6}, {24, 1, 7}}),
         WhatsAppDateOrderDecision::decided(Order::yearMonthDay,
                                            "a last number of one digit cannot be a year")},
        {"last number counts the days",
         headers({{24, 1, 15}, {24, 1, 16}, {24, 1, 17}, {24, 1, 18}}),
         WhatsAppDateOrderDecision::decided(
             Order::yearMonthDay,
             "the first number stays the same while the last one counts the days")},
        {"year first or last", headers({{24, 1, 10}, {24, 1, 10}}),
         WhatsAppDateOrderDecision::ambiguous({Order::dayMonthYear, Order::yearMonthDay},
                                              Order::dayMonthYear, yearFirstOrLast)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument turns the Buddhist reading of two-digit years off for the whole
        // table; the next test covers it turned on.
        EXPECT_EQ(P::decideDateOrder(c.candidates, false, kNow), c.expected);
    }
}

// Buddhist years run 543 ahead, so 67 stands for 2567, which is 2024, and 68 for 2025. Both lie
// close to kNow, while 24 and 25 are ordinary years near it. An empty list gives no evidence and
// must answer false.
TEST(WhatsAppDateOrder, BuddhistTwoDigitYears) {
    EXPECT_TRUE(
        P::looksLikeBuddhistTwoDigitYears(headers({{1, 2, 67}, {2, 2, 68}, {3, 2, 67}}), kNow));
    EXPECT_FALSE(P::looksLikeBuddhistTwoDigitYears(headers({{1, 2, 24}, {2, 2, 25}}), kNow));
    EXPECT_FALSE(P::looksLikeBuddhistTwoDigitYears({}, kNow));
    // 71 lies past next year's Buddhist year (2570).
    EXPECT_FALSE(P::looksLikeBuddhistTwoDigitYears(headers({{1, 2, 71}}), kNow));

    // With Buddhist years, 67 reads as 2024 and 51 as 2051: the order by time follows.
    auto buddhist = headers({{13, 1, 67}, {14, 1, 67}});
    // The year reading leaves the day and month rule alone: 13 and 14 still prove day first, with
    // the same reason as for ordinary years.
    EXPECT_EQ(P::decideDateOrder(buddhist, true, kNow),
              WhatsAppDateOrderDecision::decided(Order::dayMonthYear,
                                                 "the first number goes above 12 in 2 line(s)"));
    // The written numbers rise from 51 to 67, but the years they stand for fall from 2051 to 2024,
    // which makes the one break.
    EXPECT_EQ(P::timeOrderBreaks(Order::dayMonthYear, headers({{1, 1, 51}, {1, 1, 67}}), true), 1);
}

} // namespace
} // namespace vellumark::WhatsApp
