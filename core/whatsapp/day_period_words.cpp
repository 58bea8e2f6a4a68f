// Day-period words ("pm", "nachm.", "오후" ...) and the rule that turns a written hour and the
// hours a word allows into an hour of the 24-hour clock, or a refusal instead of a guess.
#include <cstdlib>
#include <unordered_map>

#include "core/base/casing.h"
#include "core/base/nfc.h"
#include "core/base/unicode_properties.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/detail/word_tables.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

// Turns a day-period word into a comparable form, looks up which hours it allows, and settles a
// written hour against them. A set of hours is a bit mask in which bit i stands for hour i, from 0
// to 23. The masks come from two text tables, one for words before the time and one for words
// after it, each parsed on first use. Lookups compare the word as given, so it has to be in the
// form of the table's keys beforehand. The flag in the resolved hour is true when the hour stays
// undecided.
bool isDroppedInTimeWord(char32_t c) {
    switch (c) {
    case ',':
    case '.':
    case ':':
    // Arabic comma, Devanagari abbreviation sign, fullwidth full stop and colon, then the no-break
    // and narrow no-break spaces.
    case 0x060C:
    case 0x0970:
    case 0xFF0E:
    case 0xFF1A:
    case 0x00A0:
    case 0x202F:
        return true;
    default:
        break;
    }
    return ParserText::isDirectionMark(c) || Unicode::isWhiteSpace(c);
}

} // namespace

std::string normalizeTimeWord(std::string_view word) {
    bool ascii = true;
    for (char ch : word) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII text is already composed, so one pass is enough and the memo is not touched: "P.M."
    // gives "pm".
    if (ascii) {
        std::string out;
        out.reserve(word.size());
        for (char ch : word) {
            if (isDroppedInTimeWord(static_cast<unsigned char>(ch)))
                continue;
            out.push_back(Casing::asciiLowercase(ch));
        }
        return out;
    }
    // The same few words stand beside every time of a chat: remember their forms per thread
    // rather than lower-casing and composing them again on every line.
    thread_local std::unordered_map<std::string, std::string> memo;
    std::string key(word);
    if (auto it = memo.find(key); it != memo.end())
        return it->second;
    std::string lower = Casing::lowercased(word);
    std::string kept;
    kept.reserve(lower.size());
    std::size_t offset = 0;
    while (offset < lower.size()) {
        ParserText::Scalar s = ParserText::decodeAt(lower, offset);
        if (!isDroppedInTimeWord(s.value))
            kept.append(lower, offset, s.length);
        offset += s.length;
    }
    // Composing comes last because dropping a mark can bring a letter and its combining accent
    // together.
    std::string normalized = Nfc::normalized(kept);
    // Keys are the words as written, so odd input could grow the map without end; emptying it
    // costs only recomputation.
    if (memo.size() >= 4096)
        memo.clear();
    memo.emplace(std::move(key), normalized);
    return normalized;
}

// Distance around the clock from an hour in 0 to 23 to the nearest allowed one: 23 to 1 is min(22,
// 2) = 2. An empty mask gives 24, more than any real distance.
int hourDistance(std::int64_t hour, std::uint32_t mask) {
    int best = 24;
    for (int i = 0; i < 24; ++i) {
        if (!(mask & (1u << i)))
            continue;
        int d = static_cast<int>(std::llabs(static_cast<long long>(i) - hour));
        d = std::min(d, 24 - d);
        best = std::min(best, d);
    }
    return best;
}

HourResolution resolveHour(std::int64_t hour, std::uint32_t mask) {
    // A table mask may have up to 32 bits; clearing the top eight makes hours 24 to 31 fail the
    // test below.
    mask &= 0xFFFFFF;
    if (mask == 0xFFFFFF)
        return {hour, false};
    if (hour >= 13) {
        // The bound comes first, since shifting a 32-bit value by more than 31 is undefined.
        if (hour > 31 || !(mask & (1u << hour)))
            return {hour, true};
        return {hour, false};
    }
    if (hour < 0)
        return {hour, true};
    // 12 becomes 0 here, so with mask FFF000 a written 12 resolves to 12, and with 000FFF to 0.
    std::int64_t h = hour % 12;
    std::int64_t p = h + 12;
    bool morning = mask & (1u << h);
    bool afternoon = mask & (1u << p);
    if (morning)
        return afternoon ? HourResolution{hour, true} : HourResolution{h, false};
    if (afternoon)
        return {p, false};
    // Neither reading is allowed, so one wins only if it lies within two hours of the mask and the
    // other at least four away. With 18 to 21 allowed, a written 5 is 8 away as 5 but 1 away as
    // 17, giving 17.
    int a = hourDistance(h, mask);
    int b = hourDistance(p, mask);
    if (a <= 2 && b >= 4)
        return {h, false};
    if (b <= 2 && a >= 4)
        return {p, false};
    return {hour, true};
}

HourMaskMap parseHourMaskList(std::string_view text) {
    HourMaskMap map;
    std::size_t start = 0;
    // The last line sets start to size + 1, which ends the loop even without a final newline.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        std::size_t space = line.find(' ');
        // A line needs exactly one space, with a word before it; other lines are skipped, not
        // reported.
        if (space == std::string_view::npos || space == 0 ||
            line.find(' ', space + 1) != std::string_view::npos)
            continue;
        std::string_view hex = line.substr(space + 1);
        // Eight hex digits fill the 32-bit mask exactly, so the sum below cannot overflow.
        if (hex.empty() || hex.size() > 8)
            continue;
        std::uint32_t mask = 0;
        bool valid = true;
        for (char ch : hex) {
            int digit = (ch >= '0' && ch <= '9')   ? ch - '0'
                        : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                        : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                   : -1;
            if (digit < 0) {
                valid = false;
                break;
            }
            mask = mask * 16 + static_cast<std::uint32_t>(digit);
        }
        if (!valid)
            continue;
        // A repeated word keeps its last mask. Keys are composed but not lower-cased or stripped.
        map[Nfc::normalized(line.substr(0, space))] = mask;
    }
    return map;
}

const HourMaskMap& dayPeriodsBeforeTimeTable() {
    static const HourMaskMap table = parseHourMaskList(WordTables::dayPeriodsBeforeTimeText());
    return table;
}

const HourMaskMap& dayPeriodsAfterTimeTable() {
    static const HourMaskMap table = parseHourMaskList(WordTables::dayPeriodsAfterTimeText());
    return table;
}

// No value means an unknown word, which differs from a known word with mask 0.
std::optional<std::uint32_t> dayPeriodsBeforeTime(std::string_view word) {
    const auto& table = dayPeriodsBeforeTimeTable();
    auto it = table.find(word);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> dayPeriodsAfterTime(std::string_view word) {
    const auto& table = dayPeriodsAfterTimeTable();
    auto it = table.find(word);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
