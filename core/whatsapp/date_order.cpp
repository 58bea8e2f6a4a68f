// Decides the order of day, month and year in a chat's headers only when the file proves it, and
// otherwise returns the question with a suggestion and the reason.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

using Order = WhatsAppDateOrder;

// Weighs the numbers of all headers against each other to find the date order. decideDateOrder is
// the entry: it takes the clear shapes first, then asks decideYearFirst whether the year leads and
// decideDayMonthOrder which of the other two comes first, and merges both answers into a decision
// or a question. The evidence is numbers too large for a month and readings that run backwards in
// time, so candidates must arrive in file order. Most results pass through withoutUnreadableOrder
// last. The current year, which bounds plausible years, is taken in UTC so that the local time
// zone cannot change a result.
std::int64_t gregorianYearUTC(Date now) {
    auto seconds = static_cast<std::time_t>(std::floor(now.unixSeconds()));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts.tm_year + 1900;
}

// Turns n3 into a Gregorian year. An era letter decides before the digit count does: 'R' with 6
// gives 2024.
std::int64_t ruleYear(const Candidate& c, bool buddhist) {
    std::int64_t y = c.n3;
    switch (c.era) {
    case 'M':
        return y + 1867;
    case 'T':
        return y + 1911;
    case 'S':
        return y + 1925;
    case 'H':
        return y + 1988;
    case 'R':
        return y + 2018;
    default:
        break;
    }
    // A long year from 2501 to 2699 is taken as Buddhist: 2567 - 543 = 2024.
    if (c.d3 >= 3)
        return (y >= 2501 && y <= 2699) ? y - 543 : y;
    // Short Buddhist years above 51 belong to the 2500s: 67 + 1957 = 2024, the same as 2567 - 543.
    if (buddhist)
        return y > 51 ? y + 1957 : y + 2000;
    return y + 2000;
}

// Tests just the number that would be the month, so day-first and year-first accept the same
// lines.
bool validFor(Order reading, const Candidate& c) {
    switch (reading) {
    case Order::dayMonthYear:
        return c.n2 <= 12;
    case Order::monthDayYear:
        return c.n1 <= 12;
    case Order::yearMonthDay:
        return c.n2 <= 12;
    }
    return false;
}

// An order under which most headers are not dates at all: suggesting it, or settling on it, would
// fold those headers into the message before them.
bool mostUnreadable(Order reading, std::span<const Candidate> candidates) {
    auto unreadable = std::count_if(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return !validFor(reading, c); });
    // Doubling avoids a fraction and lets exactly half pass: 2 unreadable of 4 is accepted, 3 of 4
    // is not. An empty list is never mostly unreadable.
    return 2 * static_cast<std::size_t>(unreadable) > candidates.size();
}

// Keeps a decision from naming an order that most headers cannot be read in: such a suggestion
// is dropped, and such a settled order becomes a question.
WhatsAppDateOrderDecision withoutUnreadableOrder(WhatsAppDateOrderDecision decision,
                                                 std::span<const Candidate> candidates) {
    if (const auto* decided = decision.asDecided()) {
        if (!mostUnreadable(decided->order, candidates))
            return decision;
        // Only the first header's shape can settle an order this way (the year comes first).
        std::vector<Order> all = {Order::dayMonthYear, Order::monthDayYear, Order::yearMonthDay};
        return WhatsAppDateOrderDecision::ambiguous(
            std::move(all), std::nullopt,
            "The numbers in this file could be read with the year first or with the year last.");
    }
    // A decision that is not decided is taken to be ambiguous, hence no null test before its use.
    const auto* ambiguous = decision.asAmbiguous();
    if (ambiguous->suggestion && mostUnreadable(*ambiguous->suggestion, candidates))
        return WhatsAppDateOrderDecision::ambiguous(ambiguous->candidates, std::nullopt,
                                                    ambiguous->reason);
    return decision;
}

// Builds a number that sorts by date: 3, 4 and year 2024 give 20240403 day-first and 20240304
// month-first. The year comes from n3, so the key suits the two year-last orders.
std::int64_t keyFor(Order reading, const Candidate& c, bool buddhist) {
    std::int64_t day = reading == Order::dayMonthYear ? c.n1 : c.n2;
    std::int64_t month = reading == Order::dayMonthYear ? c.n2 : c.n1;
    return ruleYear(c, buddhist) * 10000 + month * 100 + day;
}

// Lines above 12 in the indicated position that sit in time order with their kept neighbours.
std::int64_t inOrderAboveTwelve(Order reading, std::span<const Candidate> candidates,
                                bool buddhist) {
    // Neighbours are sought among readable lines, so a line this order cannot read does not break
    // the sequence around it.
    std::vector<const Candidate*> kept;
    for (const Candidate& c : candidates) {
        if (validFor(reading, c))
            kept.push_back(&c);
    }
    std::int64_t k = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Candidate& c = *kept[i];
        std::int64_t above = reading == Order::dayMonthYear ? c.n1 : c.n2;
        if (above <= 12)
            continue;
        std::int64_t key = keyFor(reading, c, buddhist);
        // Equal keys count as in order, since many messages share a day. The first and last kept
        // lines have one neighbour and are tested on that side alone.
        if (i > 0 && key < keyFor(reading, *kept[i - 1], buddhist))
            continue;
        if (i + 1 < kept.size() && key > keyFor(reading, *kept[i + 1], buddhist))
            continue;
        ++k;
    }
    return k;
}

// Measures against the highest key so far, not the line before: keys 5, 9, 6, 7 give 2, where
// timeOrderBreaks gives 1. It does not filter unreadable lines; its caller gets here only when n1
// and n2 are at most 12 throughout.
std::int64_t backwardSteps(Order reading, std::span<const Candidate> candidates, bool buddhist) {
    std::int64_t count = 0;
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (const Candidate& c : candidates) {
        std::int64_t key = keyFor(reading, c, buddhist);
        if (key < highest)
            ++count;
        highest = std::max(highest, key);
    }
    return count;
}

constexpr std::string_view kPastedReason = "Only a line that is out of time order settles the "
                                           "date order, and it may be a date pasted into a "
                                           "message.";

} // namespace

// Compares each readable line with the readable line before it, so one stray early date costs one
// break and the lines after it start afresh.
std::int64_t timeOrderBreaks(Order reading, std::span<const Candidate> candidates,
                             bool buddhistTwoDigitYears) {
    std::int64_t breaks = 0;
    std::optional<std::int64_t> previous;
    for (const Candidate& c : candidates) {
        if (!validFor(reading, c))
            continue;
        std::int64_t key = keyFor(reading, c, buddhistTwoDigitYears);
        if (previous && key < *previous)
            ++breaks;
        previous = key;
    }
    return breaks;
}

// Looks for proof in numbers above 12 first, and falls back on time order only when there are
// none.
WhatsAppDateOrderDecision decideDayMonthOrder(std::span<const Candidate> candidates,
                                              bool buddhist) {
    std::int64_t a = 0, b = 0;
    for (const Candidate& c : candidates) {
        a += c.n1 > 12;
        b += c.n2 > 12;
    }
    const std::vector<Order> both = {Order::dayMonthYear, Order::monthDayYear};
    if (a >= 1 && b >= 1) {
        return WhatsAppDateOrderDecision::ambiguous(
            both, std::nullopt,
            "Both the first and the second number go above 12, so the file mixes date orders.");
    }
    if (a >= 1 || b >= 1) {
        Order indicated = a >= 1 ? Order::dayMonthYear : Order::monthDayYear;
        Order other = a >= 1 ? Order::monthDayYear : Order::dayMonthYear;
        std::string basis =
            a >= 1 ? "the first number goes above 12 in " + ParserText::decimal(a) + " line(s)"
                   : "the second number goes above 12 in " + ParserText::decimal(b) + " line(s)";
        // The other number never exceeds 12 here, so the indicated order can read every line and
        // its breaks are counted over the whole file.
        std::int64_t indicatedBreaks = timeOrderBreaks(indicated, candidates, buddhist);
        if (indicatedBreaks == 0)
            return WhatsAppDateOrderDecision::decided(indicated, basis);
        // Three lines above 12 that fit between their neighbours outweigh the breaks; a single
        // pasted date cannot reach that count.
        if (inOrderAboveTwelve(indicated, candidates, buddhist) >= 3)
            return WhatsAppDateOrderDecision::decided(indicated, basis);
        std::int64_t otherBreaks = timeOrderBreaks(other, candidates, buddhist);
        Order suggestion;
        // On equal breaks both branches keep the indicated order; the other one is suggested only
        // when it has fewer.
        if (a >= 1)
            suggestion = otherBreaks < indicatedBreaks ? Order::monthDayYear : Order::dayMonthYear;
        else
            suggestion = otherBreaks >= indicatedBreaks ? Order::monthDayYear : Order::dayMonthYear;
        // The other order's breaks are counted only over the lines it can read, so an order that
        // reads almost none of them has almost no breaks to count.
        if (mostUnreadable(suggestion, candidates))
            suggestion = indicated;
        return WhatsAppDateOrderDecision::ambiguous(both, suggestion, std::string(kPastedReason));
    }
    // With 5/5 or 7/7 throughout, both orders give the same dates, so there is nothing to ask.
    bool allEqual = std::all_of(candidates.begin(), candidates.end(),
                                [](const Candidate& c) { return c.n1 == c.n2; });
    if (candidates.empty() || allEqual)
        return WhatsAppDateOrderDecision::decided(Order::dayMonthYear,
                                                  "day and month are the same in every line");
    std::int64_t bd = backwardSteps(Order::dayMonthYear, candidates, buddhist);
    std::int64_t bm = backwardSteps(Order::monthDayYear, candidates, buddhist);
    constexpr std::string_view kOnly = "only this order keeps the messages in time order";
    // For 11/1, 12/1, 1/2, 2/2, 3/2 day-first never steps back, while month-first puts the last
    // three before December: 0 against 3 settles it. Fewer steps lead at most to a suggestion.
    if (bd == 0 && bm >= 3)
        return WhatsAppDateOrderDecision::decided(Order::dayMonthYear, std::string(kOnly));
    if (bm == 0 && bd >= 3)
        return WhatsAppDateOrderDecision::decided(Order::monthDayYear, std::string(kOnly));
    std::optional<Order> suggestion;
    if (bd > bm)
        suggestion = Order::monthDayYear;
    else if (bd < bm)
        suggestion = Order::dayMonthYear;
    return WhatsAppDateOrderDecision::ambiguous(
        both, suggestion, "Every date in this file could be read as day/month or as month/day.");
}

YearFirstDecision decideYearFirst(std::span<const Candidate> candidates, Date now) {
    using Case = YearFirstDecision::Case;
    // The two-digit form of next year: 25 when the current year is 2024.
    std::int64_t e = gregorianYearUTC(now) - 1999;
    std::int64_t plausible = 0, oneDigitLast = 0;
    for (const Candidate& c : candidates) {
        // An era letter (R6) marks the last number as the year: such a line is never year first,
        // and its one digit is a year of that era, not evidence against a year last.
        if (c.era != 0)
            continue;
        if (c.d1 == 2 && c.n1 >= 9 && c.n1 <= e && c.n2 >= 1 && c.n2 <= 12 && c.n3 >= 1 &&
            c.n3 <= 31 && c.d3 <= 2)
            ++plausible;
        oneDigitLast += c.d3 == 1;
    }
    // g and h count how often n1 and n3 fall from one header to the next, l and m how often they
    // change at all. A year hardly moves and does not fall, while a day falls at month ends. With
    // fewer than two candidates all four stay 0.
    std::int64_t g = 0, h = 0, l = 0, m = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const Candidate& p = candidates[i - 1];
        const Candidate& c = candidates[i];
        g += c.n1 < p.n1;
        h += c.n3 < p.n3;
        l += c.n1 != p.n1;
        m += c.n3 != p.n3;
    }
    auto notYearFirst = YearFirstDecision{Case::notYearFirst, {}, false};
    auto ambiguous = [](bool suggest) {
        return YearFirstDecision{Case::ambiguous, {}, suggest};
    };
    auto yearFirst = [](std::string basis) {
        return YearFirstDecision{Case::yearFirst, std::move(basis), false};
    };
    // At least nine tenths must look year-first: 9 of 10 passes, 8 of 10 does not. Lines with an
    // era letter are in the total but never plausible, so they count against it.
    if (10 * plausible < 9 * static_cast<std::int64_t>(candidates.size()))
        return notYearFirst;
    if (oneDigitLast > 0)
        return yearFirst("a last number of one digit cannot be a year");
    // Both numbers fall, so neither is a clean year; the one that falls less often is favoured,
    // but never as proof.
    if (g >= 1 && h >= 1)
        return g < h ? ambiguous(true) : notYearFirst;
    if (g >= 1)
        return notYearFirst;
    // Here n1 never falls. Two falls of n3 settle the matter; a single one may be a stray line and
    // yields just a suggestion.
    if (h >= 2)
        return yearFirst("only reading the year first keeps the messages in time order");
    if (h == 1)
        return ambiguous(true);
    if (l > 0 && m == 0)
        return notYearFirst;
    // 24-05-17 to 24-05-20 on four successive days gives l = 0 and m = 3, which is enough.
    if (l == 0 && m >= 3)
        return yearFirst("the first number stays the same while the last one counts the days");
    if (l < m)
        return ambiguous(true);
    if (l > 0)
        return notYearFirst;
    if (candidates.empty())
        return ambiguous(false);
    // Neither n1 nor n3 changes once this point is reached, so the first candidate speaks for all.
    // With e = 25, an n3 of 28 is too late for a year.
    std::int64_t firstLast = candidates.front().n3;
    if (firstLast < 9 || firstLast > e)
        return yearFirst("the last number cannot be a year");
    return ambiguous(false);
}

WhatsAppDateOrderDecision decideDateOrder(std::span<const Candidate> candidates,
                                          bool buddhistTwoDigitYears, Date now) {
    if (candidates.empty())
        return WhatsAppDateOrderDecision::decided(Order::dayMonthYear, "no dated lines");
    const Candidate& first = candidates.front();
    // Must come before the word-month test, or a header with a leading year and a named month
    // would be settled as day-first.
    if (first.d1 > 3 || first.n1 > 31)
        return withoutUnreadableOrder(
            WhatsAppDateOrderDecision::decided(Order::yearMonthDay, "the year comes first"),
            candidates);
    if (std::all_of(candidates.begin(), candidates.end(),
                    [](const Candidate& c) { return c.namedMonth; }))
        return WhatsAppDateOrderDecision::decided(Order::dayMonthYear,
                                                  "the month is written as a word");
    // decideYearFirst is passed over because its range of plausible years is Gregorian; a Buddhist
    // 67 would not fit it.
    if (buddhistTwoDigitYears)
        return withoutUnreadableOrder(decideDayMonthOrder(candidates, true), candidates);
    YearFirstDecision y = decideYearFirst(candidates, now);
    if (y.kind == YearFirstDecision::Case::yearFirst)
        return withoutUnreadableOrder(
            WhatsAppDateOrderDecision::decided(Order::yearMonthDay, y.basis), candidates);
    // Worked out before the year question is closed, as both the plain answer and the three-way
    // question below need it.
    WhatsAppDateOrderDecision r = decideDayMonthOrder(candidates, false);
    if (y.kind == YearFirstDecision::Case::notYearFirst)
        return withoutUnreadableOrder(std::move(r), candidates);
    std::vector<Order> orders;
    std::optional<Order> suggestion;
    if (const auto* a = r.asAmbiguous()) {
        orders = a->candidates;
        suggestion = a->suggestion;
    } else {
        // A settled day and month order still competes with year-first, so it becomes one
        // candidate and the suggestion, as in day-first or year-first.
        orders = {r.asDecided()->order};
        suggestion = r.asDecided()->order;
    }
    orders.push_back(Order::yearMonthDay);
    // Evidence for a leading year replaces whatever day and month order was suggested.
    if (y.suggestYearFirst)
        suggestion = Order::yearMonthDay;
    return withoutUnreadableOrder(
        WhatsAppDateOrderDecision::ambiguous(
            std::move(orders), suggestion,
            "The numbers in this file could be read with the year first or with the year last."),
        candidates);
}

bool looksLikeBuddhistTwoDigitYears(std::span<const Candidate> candidates, Date now) {
    std::int64_t y = gregorianYearUTC(now);
    // In 2024 the window is 52 to 68, which ruleYear turns into 2009 to 2025. The lower bound
    // agrees with its split at 51, and rises once two-digit Gregorian years up to next year would
    // reach past it.
    std::int64_t low = std::max<std::int64_t>(51, y - 1999);
    std::int64_t high = y - 1956;
    std::int64_t total = 0, inWindow = 0;
    for (const Candidate& c : candidates) {
        if (c.era != 0)
            continue;
        std::int64_t twoDigit;
        // A two-digit n1 above 31 cannot be a day or month, so it is taken as the year before n3
        // is considered.
        if (c.d1 == 2 && c.n1 > 31)
            twoDigit = c.n1;
        else if (c.d3 == 2)
            twoDigit = c.n3;
        else
            continue;
        ++total;
        inWindow += twoDigit > low && twoDigit <= high;
    }
    // Needs a strict majority of the lines with a two-digit year: 1 of 2 is not enough, and no
    // such line at all means false.
    return total >= 1 && 2 * inWindow > total;
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
