// Reads the header at the start of a chat line: a date and a time in the phone's locale, optional
// connector and day-period words, and the mark that ends the header. Works on the first scalars of
// a line with an integer position; callers that try alternatives save and restore it.
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "core/base/nfc.h"
#include "core/base/utf8.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/detail/word_tables.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

using ParserText::isDirectionMark;
using ParserText::isSpace;
using ParserText::isSpaceOrMark;
using WhatsAppStrings::TextSet;

// The set is built on the first call and reused after that; C++ runs this initialisation once even
// when threads race. Entries are stored NFC-normalized, so a lookup must bring its word in
// normalized form or it misses.
const TextSet& connectorSet() {
    static const TextSet set = [] {
        TextSet s;
        for (std::string_view w : WordTables::connectorWords())
            s.insert(Nfc::normalized(w));
        return s;
    }();
    return set;
}

const TextSet& eraSet() {
    static const TextSet set = [] {
        TextSet s;
        for (std::string_view w : WordTables::eraWords())
            s.insert(Nfc::normalized(w));
        return s;
    }();
    return set;
}

const std::unordered_map<std::string, int, WhatsAppStrings::TextHash, std::equal_to<>>&
hijriMonthMap() {
    static const auto map = [] {
        std::unordered_map<std::string, int, WhatsAppStrings::TextHash, std::equal_to<>> m;
        // The month number comes from the position in the table, starting at 1, so reordering the
        // names changes the result. month++ runs even when emplace finds the name already present:
        // a repeated name keeps its first number and still uses one up.
        int month = 1;
        for (std::string_view name : WordTables::hijriMonthNames())
            m.emplace(Nfc::normalized(name), month++);
        return m;
    }();
    return map;
}

// The two separators of a date are tested one at a time and need not match, so "2024-3/5" passes
// as readily as "2024-3-5".
bool isDateSeparator(char32_t c) {
    switch (c) {
    case '-':
    case '.':
    case '/':
    case 0x2010:
    case 0x2011:
    case 0x5E74:
    case 0x6708:
    case 0xB144:
    case 0xC6D4:
    case 0xFF0E:
    case 0xFF0F:
        return true;
    default:
        return false;
    }
}

bool isDateEndMark(char32_t c) {
    return c == '.' || c == 0x3002 || c == 0x65E5 || c == 0xFF0E || c == 0xC77C;
}

bool isTimeSeparator(char32_t c) {
    return c == ':' || c == '.' || c == 0xFF1A;
}

bool isWordExtra(char32_t c) {
    switch (c) {
    case 0x0022:
    case 0x05F4:
    case 0x070F:
    case 0x0970:
    case 0x0F0B:
    case 0x0F0C:
    case 0x200C:
    case 0x200D:
    case 0x2019:
        return true;
    default:
        return false;
    }
}

// '-' and ':' are here although they can also end a header, so scanLooseHeader must test for the
// end before it asks this function.
bool isLooseSeparator(char32_t c) {
    switch (c) {
    case '/':
    case '.':
    case '-':
    case ':':
    case ',':
    case '(':
    case ')':
    case 0x060C:
    case 0xFF0C:
    case 0xFF1A:
    case 0x5E74:
    case 0x6708:
    case 0x65E5:
    case 0x6642:
    case 0x5206:
    case 0xB144:
    case 0xC6D4:
    case 0xC77C:
        return true;
    default:
        return false;
    }
}

// The digit count is kept beside the value because the value alone loses leading zeros: "05" gives
// value 5 and digits 2. The scanners judge which number can be a year by its width.
struct NumberRead {
    std::int64_t value = 0;
    std::int64_t digits = 0;
};

// The scan state: the scalars of a line's start and a position into them.
struct Scan {
    Scalars s;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    // Past the end this gives 0, so comparing it with a real character needs no end check first.
    char32_t at() const { return pos < s.size() ? s[pos] : 0; }
    char32_t peek(std::size_t ahead) const { return pos + ahead < s.size() ? s[pos + ahead] : 0; }
    bool hasAhead(std::size_t ahead) const { return pos + ahead < s.size(); }
    bool digitAt() const { return !atEnd() && digitValue(s[pos]).has_value(); }

    void skipMarks() {
        while (!atEnd() && isDirectionMark(s[pos]))
            ++pos;
    }
    void skipSpaces() {
        while (!atEnd() && isSpaceOrMark(s[pos]))
            ++pos;
    }

    // Failure has two forms. With no digit at the position, nothing moves. With more than
    // maxDigits digits, the position stays after the ones already read: "12345" with a limit of 4
    // stops on the 5. Callers that want to try something else must restore the position
    // themselves.
    std::optional<NumberRead> readNumber(std::int64_t maxDigits) {
        NumberRead n;
        while (!atEnd()) {
            char32_t c = s[pos];
            int d = (c >= '0' && c <= '9') ? static_cast<int>(c - '0')
                    : c < 0x80             ? -1
                                           : ParserText::decimalValue(c);
            if (d < 0)
                break;
            // Testing the limit before adding the digit also bounds the value: with the limit of 4
            // used here it cannot pass 9999, so the multiplication cannot overflow.
            if (n.digits == maxDigits)
                return std::nullopt;
            n.value = n.value * 10 + d;
            ++n.digits;
            ++pos;
        }
        if (n.digits == 0)
            return std::nullopt;
        return n;
    }

    // Spaces are allowed after the separator but not before it: "5. 3. 2024" reads, "5 .3" does
    // not. Direction marks before the separator stay skipped even when the result is false.
    bool readDateSeparator() {
        skipMarks();
        if (atEnd() || !isDateSeparator(s[pos]))
            return false;
        ++pos;
        skipSpaces();
        return true;
    }

    // A word of letters, marks and a few joiners; nothing when empty or longer than maxLength.
    std::optional<std::string> readWord(std::size_t maxLength) {
        std::size_t start = pos;
        std::string word;
        std::size_t length = 0;
        while (!atEnd()) {
            char32_t c = s[pos];
            // A hyphen belongs to the word only when a letter follows it directly. A dash followed
            // by a space is left in place, so it can still act as the end of the header. Dots are
            // taken in, which keeps forms such as "p.m." in one piece.
            bool accepted = ParserText::isAlphabetic(c) || c == '.' || c == 0xFF0E ||
                            ParserText::isLetterOrMarkForWords(c) || isWordExtra(c) ||
                            (c == '-' && hasAhead(1) && ParserText::isAlphabetic(s[pos + 1]));
            // A digit ends the word even if one of the tests above accepted it, so a time written
            // right after a word is left for readNumber.
            if (!accepted || ParserText::isDecimalDigit(c))
                break;
            Utf8::append(word, c);
            ++pos;
            // The length is tested after the scalar is counted, so exactly maxLength scalars pass
            // and one more undoes the whole read instead of cutting the word short.
            if (++length > maxLength) {
                pos = start;
                return std::nullopt;
            }
        }
        if (word.empty()) {
            pos = start;
            return std::nullopt;
        }
        return word;
    }

    // Reads three numbers without deciding which is day, month or year; the values and widths go
    // into the header for that. The header is written only once every check has passed, but the
    // position is not restored on failure, so the caller has to do it.
    bool scanNumericDate(Header& h) {
        auto n1 = readNumber(4);
        if (!n1 || !readDateSeparator())
            return false;
        auto n2 = readNumber(4);
        if (!n2 || n2->digits > 2)
            return false;
        // A space may replace the second separator only when a four-digit number follows. "5/3
        // 2024" is a date, while in "5/3 10:15" the next number has two digits and the read fails.
        // The look-ahead is undone so that the number is read again below.
        if (!readDateSeparator()) {
            std::size_t saved = pos;
            skipSpaces();
            if (pos == saved)
                return false;
            std::size_t look = pos;
            auto ahead = readNumber(4);
            pos = look;
            if (!ahead || ahead->digits != 4) {
                pos = saved;
                return false;
            }
        }
        std::uint8_t era = 0;
        // The letter counts as an era only with a digit right behind it: "1/5/R6" gives era 'R'
        // and a third number of 6.
        if (auto letter = eraLetter(at()); letter && hasAhead(1) && digitValue(s[pos + 1])) {
            era = *letter;
            ++pos;
        }
        auto n3 = readNumber(4);
        if (!n3)
            return false;
        std::int64_t d1 = n1->digits, d3 = n3->digits;
        // The widths decide which shapes pass. With an era, both outer numbers have at most two
        // digits. Without one, a long first number must have four digits and the third at most
        // two, as in "2024-03-05". Otherwise the third needs four or two digits, or one if the
        // first has two: "24/3/5" passes, "1/2/3" does not.
        if (era != 0) {
            if (d1 > 2 || d3 > 2)
                return false;
        } else if (d1 >= 3) {
            if (d1 != 4 || d3 > 2)
                return false;
        } else if (!(d3 == 4 || d3 == 2 || (d3 == 1 && d1 == 2))) {
            return false;
        }
        h.n1 = n1->value;
        h.n2 = n2->value;
        h.n3 = n3->value;
        h.d1 = d1;
        h.d3 = d3;
        h.era = era;
        if (!atEnd() && isDateEndMark(s[pos]))
            ++pos;
        return true;
    }

    // Reads day, month name and four-digit year. Unlike scanNumericDate, it puts the position back
    // on every failure.
    bool scanHijriMonthDate(Header& h) {
        std::size_t start = pos;
        auto fail = [&] {
            pos = start;
            return false;
        };
        auto day = readNumber(2);
        if (!day || day->value < 1 || day->value > 30)
            return fail();
        skipSpaces();
        std::string name;
        std::optional<int> month;
        // The name may span up to three words. They are joined without a space and looked up after
        // each one, so words A, B and C are tried as A, AB and ABC, and the first hit ends the
        // search.
        for (int words = 0; words < 3 && !month; ++words) {
            if (words > 0)
                skipSpaces();
            auto word = readWord(12);
            if (!word)
                return fail();
            name += *word;
            month = hijriMonth(normalizeTimeWord(name));
        }
        if (!month)
            return fail();
        while (!atEnd() && (isSpaceOrMark(s[pos]) || s[pos] == ',' || s[pos] == 0x060C))
            ++pos;
        auto year = readNumber(4);
        if (!year || year->digits != 4)
            return fail();
        h.n1 = day->value;
        h.n2 = *month;
        h.n3 = year->value;
        h.d1 = day->digits;
        h.d3 = 4;
        h.namedMonth = true;
        return true;
    }

    bool scanMinuteAndSecond(Header& h, std::int64_t hour) {
        auto minute = readNumber(2);
        if (!minute || minute->digits != 2)
            return false;
        h.hour = hour;
        h.minute = minute->value;
        // Seconds are optional. If the separator is not followed by exactly two digits, the
        // position returns to it, because it may be the mark that ends the header: in "10:15:
        // text" the second colon is left for scanHeaderEnd.
        if (!atEnd() && isTimeSeparator(s[pos])) {
            std::size_t separator = pos;
            ++pos;
            auto second = readNumber(2);
            if (second && second->digits == 2)
                h.second = second->value;
            else
                pos = separator;
        }
        return true;
    }

    bool scanTime(Header& h) {
        auto hour = readNumber(2);
        if (!hour)
            return false;
        if (!atEnd() && isTimeSeparator(s[pos])) {
            ++pos;
            return scanMinuteAndSecond(h, hour->value);
        }
        // Without a separator, an h may divide hour and minute, with or without spaces: "9h30" and
        // "9 h 30" both read. An h with no digit after it fails.
        skipSpaces();
        if (at() == 'h' || at() == 'H') {
            ++pos;
            skipSpaces();
            if (digitAt())
                return scanMinuteAndSecond(h, hour->value);
        }
        return false;
    }

    // A bracketed header must end in ']', and text may follow at once. Other marks count only with
    // a space right behind them, so "10:15,text" is refused, as is a line that stops at the mark.
    // bodyScalars then holds the index of the first scalar of the body, counted from the line's
    // start.
    bool scanHeaderEnd(Header& h, bool bracketed) {
        skipSpaces();
        if (atEnd())
            return false;
        char32_t c = s[pos];
        if (bracketed) {
            if (c != ']')
                return false;
            ++pos;
            h.cls = HeaderClass::bracket;
        } else {
            if (c == ',' || c == 0xFF0C)
                h.cls = HeaderClass::comma;
            else if (c == '-' || c == 0x2012 || c == 0x2013 || c == 0x2014)
                h.cls = HeaderClass::dash;
            else if (c == ':')
                h.cls = HeaderClass::colon;
            else
                return false;
            if (!hasAhead(1) || !isSpace(s[pos + 1]))
                return false;
            ++pos;
        }
        skipSpaces();
        h.bodyScalars = static_cast<std::int64_t>(pos);
        return true;
    }

    // An optional "[" after leading marks; true when the header is bracketed.
    bool openBracket() {
        skipMarks();
        if (at() != '[')
            return false;
        ++pos;
        skipSpaces();
        return true;
    }
};

std::string joinWords(std::span<const std::string> words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += separator;
        out += words[i];
    }
    return out;
}

// A word listed in both tables gets its meaning from the before-time one.
std::optional<std::uint32_t> tableHit(const std::string& normalized) {
    if (auto m = dayPeriodsBeforeTime(normalized))
        return m;
    return dayPeriodsAfterTime(normalized);
}

} // namespace

std::optional<int> digitValue(char32_t scalar) {
    int value = ParserText::decimalValue(scalar);
    if (value < 0)
        return std::nullopt;
    return value;
}

// Both cases of a letter map to its capital, so later comparisons need only the one form.
std::optional<std::uint8_t> eraLetter(char32_t scalar) {
    switch (scalar) {
    case 'M':
    case 'm':
        return 'M';
    case 'T':
    case 't':
        return 'T';
    case 'S':
    case 's':
        return 'S';
    case 'H':
    case 'h':
        return 'H';
    case 'R':
    case 'r':
        return 'R';
    default:
        return std::nullopt;
    }
}

bool isConnectorWord(std::string_view normalizedWord) {
    return connectorSet().contains(normalizedWord);
}

bool isEraWord(std::string_view normalizedWord) {
    return eraSet().contains(normalizedWord);
}

std::optional<int> hijriMonth(std::string_view normalizedName) {
    const auto& map = hijriMonthMap();
    auto it = map.find(normalizedName);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

// There are three outcomes: nothing when neither table knows the word, none() when it is known but
// names no period, and a period otherwise. beforeTimeFirst only sets which table is asked first;
// the other is still tried.
std::optional<AMPM> lookUpDayPeriod(std::string_view word, bool beforeTimeFirst) {
    std::string normalized = normalizeTimeWord(word);
    if (normalized.empty())
        return std::nullopt;
    std::optional<std::uint32_t> mask =
        beforeTimeFirst ? dayPeriodsBeforeTime(normalized) : dayPeriodsAfterTime(normalized);
    if (!mask)
        mask = beforeTimeFirst ? dayPeriodsAfterTime(normalized) : dayPeriodsBeforeTime(normalized);
    if (!mask)
        return std::nullopt;
    if (*mask == 0xFFFFFF)
        return AMPM::none();
    return AMPM::period(*mask);
}

// Judges the words between date and time: first all of them joined, then one by one, then whatever
// no table explains. The hour is needed as well, so the time must have been read before this is
// called.
AMPM dayPeriodFromWords(std::span<const std::string> words, std::int64_t hour) {
    if (words.empty())
        return AMPM::none();
    std::vector<std::string> normalized;
    normalized.reserve(words.size());
    bool allConnectors = true;
    for (const std::string& w : words) {
        normalized.push_back(normalizeTimeWord(w));
        if (!isConnectorWord(normalized.back()))
            allConnectors = false;
    }

    // Words such as "a" and "de" join a date to a time in some languages and name the morning in
    // others. When only such words carry a day period, the header alone cannot tell which, so the
    // words are handed on as unknown: the file (beside hours above 12) or the user settles them.
    bool connectorCarriesPeriod = false;
    std::optional<std::uint32_t> candidate;
    // A day period may be written as several words, so the joined form is tried before its parts.
    // If that form is known to carry no period, the single words are not examined.
    if (auto joined = lookUpDayPeriod(joinWords(words, ""), true)) {
        if (joined->isNone())
            return AMPM::none();
        if (allConnectors)
            connectorCarriesPeriod = true;
        else
            candidate = joined->mask;
    }
    if (!candidate) {
        // The loop does not stop at a hit, so with several period words the last one that is not a
        // connector wins.
        for (const std::string& n : normalized) {
            if (n.empty())
                continue;
            auto mask = tableHit(n);
            if (!mask || *mask == 0xFFFFFF)
                continue;
            if (isConnectorWord(n)) {
                connectorCarriesPeriod = true;
                continue;
            }
            candidate = *mask;
        }
    }
    if (!candidate) {
        if (connectorCarriesPeriod)
            return AMPM::unknown(joinWords(words, " "));
        std::vector<std::string> unknown;
        // Connectors and words found in a table are dropped here. Only what remains is reported as
        // unknown, and if nothing remains the header simply has no day period.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (isConnectorWord(normalized[i]))
                continue;
            if (lookUpDayPeriod(words[i], true))
                continue;
            unknown.push_back(words[i]);
        }
        if (unknown.empty())
            return AMPM::none();
        return AMPM::unknown(joinWords(unknown, " "));
    }
    std::uint32_t m = *candidate;
    // Bit h of the mask says that the period covers hour h. At hour 14 the period is kept only if
    // bit 14 is set; otherwise the hour is taken as it stands. The test against 31 comes first
    // because shifting a 32-bit value by 32 or more is undefined.
    if (hour >= 13 && (hour > 31 || !(m & (1u << hour))))
        return AMPM::none();
    return AMPM::period(m);
}

std::optional<Header> scanDateFirstHeader(Scalars scalars) {
    Scan scan{scalars};
    Header h;
    bool bracketed = scan.openBracket();
    // Only an era word may stand before the date. Spaces are skipped after "[" alone, so an
    // unbracketed line that begins with a space is refused here.
    if (!scan.digitAt()) {
        auto era = scan.readWord(12);
        if (!era || !isEraWord(normalizeTimeWord(*era)))
            return std::nullopt;
        scan.skipSpaces();
    }
    std::size_t dateStart = scan.pos;
    if (!scan.scanNumericDate(h)) {
        // The failed numeric attempt may have moved past the day, which the named-month form has
        // to read again.
        scan.pos = dateStart;
        h = Header{};
        if (!scan.scanHijriMonthDate(h))
            return std::nullopt;
    }
    std::vector<std::string> words;
    while (true) {
        scan.skipSpaces();
        if (scan.atEnd())
            return std::nullopt;
        char32_t c = scan.at();
        if (digitValue(c))
            break;
        if (c == ',' || c == '(' || c == 0x060C || c == 0xFF0C) {
            ++scan.pos;
            continue;
        }
        // One dash may join date and time, but only before any word has been read and with the
        // time right after it. Any other dash followed by a space makes readWord below fail, and
        // the header with it.
        if (c == '-' && words.empty() && scan.hasAhead(1) && isSpace(scan.peek(1))) {
            ++scan.pos;
            scan.skipSpaces();
            if (!scan.digitAt())
                return std::nullopt;
            break;
        }
        auto word = scan.readWord(24);
        if (!word || words.size() == 4)
            return std::nullopt;
        words.push_back(std::move(*word));
    }
    if (!scan.scanTime(h))
        return std::nullopt;
    if (scan.at() == ')' && !scan.atEnd())
        ++scan.pos;
    h.ampm = dayPeriodFromWords(words, h.hour);
    h.markerWord = joinWords(words, " ");

    scan.skipSpaces();
    std::size_t p = scan.pos;
    std::string suffix;
    // Up to three words after the time are joined without spaces, so "p. m." is looked up as
    // "p.m.". The loop stops before a possible end mark, which scanHeaderEnd still has to see.
    for (int count = 0; count < 3; ++count) {
        auto word = scan.readWord(24);
        if (!word)
            break;
        suffix += *word;
        std::size_t before = scan.pos;
        scan.skipSpaces();
        if (scan.pos == before || scan.atEnd())
            break;
        char32_t c = scan.at();
        if (c == ',' || c == '-' || c == ']' || c == 0x2013 || c == 0x2014)
            break;
    }
    if (!suffix.empty()) {
        auto found = lookUpDayPeriod(suffix, false);
        if (found && found->isPeriod()) {
            // A period already found before the time wins over one found after it.
            if (!h.ampm.isPeriod()) {
                h.ampm = *found;
                h.markerWord = suffix;
            }
        } else if (!found) {
            std::size_t after = scan.pos;
            scan.skipSpaces();
            char32_t c = scan.at();
            bool endFollows = scan.atEnd() || c == ',' || c == '-' || c == 0x2013 || c == 0x2014;
            scan.pos = after;
            // An unknown suffix is accepted only in a bracketed header, or where a comma, a dash
            // or the end of the input follows. Otherwise the position returns to the suffix, where
            // scanHeaderEnd meets a word and refuses the line.
            if (!bracketed && !scan.atEnd() && !endFollows) {
                scan.pos = p;
            } else if (!h.ampm.isPeriod()) {
                h.ampm = AMPM::unknown(suffix);
            }
        }
    }
    if (!scan.scanHeaderEnd(h, bracketed))
        return std::nullopt;
    return h;
}

std::optional<Header> scanTimeFirstHeader(Scalars scalars) {
    Scan scan{scalars};
    Header h;
    bool bracketed = scan.openBracket();
    std::string prefix;
    // Each pass adds at least one scalar or returns, and the bound of 39 stops a long run of text.
    // If it stops without reaching a digit, scanTime fails later.
    while (!scan.digitAt() && ParserText::scalarCount(prefix) <= 39) {
        auto word = scan.readWord(24);
        if (!word)
            return std::nullopt;
        prefix += *word;
        scan.skipSpaces();
    }
    if (!prefix.empty()) {
        auto found = lookUpDayPeriod(prefix, true);
        // An unknown word before the time refuses the line, whereas scanDateFirstHeader would
        // carry it on as an unknown period.
        if (!found)
            return std::nullopt;
        h.ampm = *found;
        h.markerWord = prefix;
    }
    if (!scan.scanTime(h))
        return std::nullopt;
    std::size_t afterTime = scan.pos;
    scan.skipSpaces();
    if (auto word = scan.readWord(24)) {
        if (auto found = lookUpDayPeriod(*word, false)) {
            // A known word after the time replaces what the prefix gave, even when it names no
            // period.
            h.ampm = *found;
            h.markerWord = *word;
        } else {
            scan.pos = afterTime;
        }
    } else {
        // readWord restores only its own start, after the spaces. Going back to the end of the
        // time lets those spaces count as the separator required below; otherwise "10:15 5/3/24"
        // would fail.
        scan.pos = afterTime;
    }
    std::size_t beforeSeparators = scan.pos;
    while (!scan.atEnd()) {
        char32_t c = scan.at();
        if (!(isSpace(c) || c == ',' || c == 0x060C || c == 0xFF0C || isDirectionMark(c)))
            break;
        ++scan.pos;
    }
    if (scan.pos == beforeSeparators)
        return std::nullopt;
    if (!scan.scanNumericDate(h))
        return std::nullopt;
    if (!scan.scanHeaderEnd(h, bracketed))
        return std::nullopt;
    return h;
}

std::optional<Header> scanHeader(Scalars scalars) {
    std::optional<Header> h = scanDateFirstHeader(scalars);
    if (!h)
        h = scanTimeFirstHeader(scalars);
    if (!h)
        return std::nullopt;
    // A period that does not fit its hour is handled by size. Above 12 the line is not taken as a
    // header. Up to 12 the header stands, and the word is passed on as unknown instead of being
    // trusted.
    if (h->ampm.isPeriod() && resolveHour(h->hour, h->ampm.mask).failed) {
        if (h->hour > 12)
            return std::nullopt;
        h->ampm = AMPM::unknown(h->markerWord);
    }
    return h;
}

// Accepts looser punctuation than the other scanners by collecting numbers in a fixed order: three
// for the date, then hour, minute and perhaps second. What lies between them is mostly ignored,
// and the ranges are checked at the end.
std::optional<Header> scanLooseHeader(Scalars scalars) {
    constexpr std::size_t kLimit = 90;
    Scan scan{scalars};
    Header h;
    scan.skipMarks();
    if (scan.atEnd())
        return std::nullopt;
    bool bracketed = false;
    if (scan.at() == '[') {
        bracketed = true;
        ++scan.pos;
        if (scan.atEnd())
            return std::nullopt;
    }
    scan.skipSpaces();
    if (!scan.digitAt())
        return std::nullopt;
    std::array<NumberRead, 6> numbers{};
    std::size_t numberCount = 0;
    std::vector<std::string> words;
    while (scan.pos < kLimit) {
        scan.skipSpaces();
        if (scan.atEnd())
            return std::nullopt;
        char32_t c = scan.at();
        if (digitValue(c)) {
            auto n = scan.readNumber(4);
            if (!n)
                return std::nullopt;
            if (numberCount >= 6)
                return std::nullopt;
            numbers[numberCount++] = *n;
            continue;
        }
        // The end is sought only after five numbers, because the same marks occur earlier. In
        // "5-3-2024 - 10:15 - text" the first spaced dash comes after three numbers and is
        // skipped; the second comes after five and ends the header. In "10:15:30" the last colon
        // has no space behind it, so the seconds are still read.
        if (numberCount >= 5) {
            bool end = false;
            if (bracketed) {
                if (c == ']') {
                    h.cls = HeaderClass::bracket;
                    end = true;
                }
            } else if ((c == '-' || c == 0x2013 || c == 0x2014) && scan.hasAhead(1) &&
                       isSpace(scan.peek(1))) {
                h.cls = HeaderClass::dash;
                end = true;
            } else if (c == ':' && scan.hasAhead(1) && isSpace(scan.peek(1))) {
                h.cls = HeaderClass::colon;
                end = true;
            }
            if (end) {
                ++scan.pos;
                break;
            }
        }
        if (isLooseSeparator(c)) {
            ++scan.pos;
            continue;
        }
        auto word = scan.readWord(24);
        if (!word || words.size() == 6)
            return std::nullopt;
        words.push_back(std::move(*word));
    }
    if (numberCount < 5 || numbers[3].value > 23 || numbers[4].value > 59 ||
        numbers[1].digits > 2 || numbers[0].digits > 4)
        return std::nullopt;
    h.n1 = numbers[0].value;
    h.n2 = numbers[1].value;
    h.n3 = numbers[2].value;
    h.d1 = numbers[0].digits;
    h.d3 = numbers[2].digits;
    h.hour = numbers[3].value;
    h.minute = numbers[4].value;
    if (numberCount == 6)
        h.second = numbers[5].value;
    // The words are not looked up here; all of them, connectors included, are passed on together
    // as one unknown period.
    if (!words.empty())
        h.ampm = AMPM::unknown(joinWords(words, " "));
    scan.skipSpaces();
    h.bodyScalars = static_cast<std::int64_t>(scan.pos);
    return h;
}

// A quick test on raw bytes that can run before a line is decoded: it looks for a digit of any
// script within 48 bytes of start. An empty range gives false.
bool hasDigitNearStart(std::string_view bytes, std::size_t start, std::size_t end) {
    std::size_t limit = std::min({start + 48, end, bytes.size()});
    std::size_t i = start;
    while (i < limit) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '[') {
            ++i;
            continue;
        }
        if (b >= '0' && b <= '9')
            return true;
        if (b >= 0xC2) {
            std::size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // A character cut off by the limit is not decoded. The view passed on ends with this
            // character, so decoding cannot run into the bytes after it.
            if (i + length <= limit) {
                ParserText::Scalar s = ParserText::decodeAt(bytes.substr(0, i + length), i);
                if (s.length == length && s.value != ParserText::replacement &&
                    ParserText::isDecimalDigit(s.value))
                    return true;
            }
        }
        // The step is one byte even after a longer character. Its continuation bytes lie below
        // 0xC2 and above '9', so they match no test and are passed over.
        ++i;
    }
    return false;
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
