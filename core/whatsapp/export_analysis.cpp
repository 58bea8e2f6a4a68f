// The first pass over a chat export: decode the text, find every line that starts a message, pick
// the file's header format and gather what the import must show or ask before parsing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/locale_numbers.h"
#include "core/base/page_advice.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/whatsapp/detail/memory_guard.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

// Turns the bytes of a chat export into a WhatsAppRawChat: the decoded text, the places of
// possible headers and an analysis built on them. The public entry points check the size, decode
// and hand over to analyzeDecoded, which goes line by line and puts header-like lines into a
// strict or a loose list. It then clears time words that carry no meaning, picks the dominant
// format and settles the colon names; building the analysis comes last because it reads all of
// these results. Candidates hold byte offsets into the decoded text, so that text must not change
// while they are in use. unreadableDateSample stands apart and searches raw lines with a regular
// expression.
constexpr std::size_t kHeaderScanBytes = 160;
// The stop token is polled once per this many lines, so a shorter file runs through the line loop
// without a poll.
constexpr std::int64_t kCancelCheckLines = 32'768;
// Bounds the search for a sender after a header, so a very long message costs no more than a short
// one.
constexpr std::size_t kSenderWindowBytes = 400;
// Counted in grapheme clusters, not bytes: a name of 45 clusters seen once is kept, one of 46 is
// dropped.
constexpr std::size_t kLongLoneSenderCharacters = 46;
// No header line is shorter: a date of three numbers, a time and the header's end.
constexpr std::size_t kShortestHeaderLine = 10;

// Plain char may be signed, and a byte such as 0xD9 would then be negative and fail the tests
// against 0x80; the cast keeps bytes in 0 to 255.
unsigned char byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// Steps over any run of marks and stops at the first position where no mark is found. A line of
// nothing but marks gives back `end`, so callers must test for start < end before they read a
// byte.
std::size_t skipMarks(std::string_view bytes, std::size_t i, std::size_t end) {
    while (i < end) {
        std::size_t length = ParserText::skippedMarkLength(bytes, i, end);
        if (length == 0)
            break;
        i += length;
    }
    return i;
}

// Whether a line (after its skipped marks) is worth a header scan.
bool worthScanning(std::string_view bytes, std::size_t start, std::size_t end) {
    // The first byte is read without a check, so the line must hold at least one byte after its
    // marks.
    unsigned char b = byteAt(bytes, start);
    if (b == '[' || (b >= '0' && b <= '9'))
        return true;
    if (b >= 0x80) {
        // Cutting the view at `end` keeps a broken multi-byte sequence from being completed with
        // bytes of the next line, while `start` stays a valid index.
        ParserText::Scalar s = ParserText::decodeAt(bytes.substr(0, end), start);
        if (s.value != ParserText::replacement && ParserText::isDecimalDigit(s.value))
            return true;
    }
    return hasDigitNearStart(bytes, start, end);
}

// Gives the position of the first CR or LF at or after `from`, or the size of the text if there is
// none. For "ab\r\ncd" from 0 it gives 2, the CR; the caller has to step over both bytes of the
// pair.
std::size_t lineEnd(std::string_view bytes, std::size_t from) {
    const char* data = bytes.data();
    std::size_t n = bytes.size();
    std::size_t i = from;
    while (i < n) {
        const void* lf = std::memchr(data + i, '\n', n - i);
        std::size_t stop = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : n;
        // The CR search ends at the LF already found. Searching the whole rest of the text would
        // make a file without CR cost a full scan for each line.
        const void* cr = std::memchr(data + i, '\r', stop - i);
        if (cr)
            return static_cast<std::size_t>(static_cast<const char*>(cr) - data);
        return stop;
    }
    return n;
}

// Decodes at most the first 160 bytes of a line into scalars with their byte offsets.
struct LineScalars {
    // Each scalar takes at least one byte, so 160 places are enough for 160 bytes. The offsets
    // need one more, for the position just after the last scalar.
    std::array<char32_t, kHeaderScanBytes> scalars{};
    std::array<std::uint32_t, kHeaderScanBytes + 1> offsets{};
    std::size_t count = 0;

    void decode(std::string_view bytes, std::size_t start, std::size_t end) {
        std::size_t limit = std::min(end, start + kHeaderScanBytes);
        // The view starts at 0 rather than at the line, so `i` is the same index in `bytes` and in
        // `window`, and decoding cannot read past the limit.
        std::string_view window = bytes.substr(0, limit);
        count = 0;
        std::size_t i = start;
        while (i < limit) {
            // Offsets count from the scan start, not from the start of the file; makeCandidate
            // adds the scan start back.
            offsets[count] = static_cast<std::uint32_t>(i - start);
            unsigned char b = byteAt(bytes, i);
            if (b < 0x80) {
                scalars[count++] = b;
                ++i;
                continue;
            }
            ParserText::Scalar s = ParserText::decodeAt(window, i);
            scalars[count++] = s.value;
            i += s.length;
        }
        // The closing offset lets a header that uses up all decoded scalars still find where its
        // body starts.
        offsets[count] = static_cast<std::uint32_t>(i - start);
    }
    // The view points into this object's array, so the next call of decode overwrites what it
    // shows.
    Scalars span() const { return Scalars(scalars.data(), count); }
};

// The first number is a year if it is too large for a day or was written with four or more digits:
// 2026/3/7 and 99/3/7 are year first, 26/3/7 is not.
bool isYearFirst(const Candidate& c) {
    return c.n1 > 31 || c.d1 > 3;
}

// Turns the scanner's result, counted in scalars, into byte positions in the whole text. lineStart
// lies before any skipped marks, scanStart after them, and the two must not be swapped: the
// header's offsets count from scanStart.
Candidate makeCandidate(const Header& h, std::string_view bytes, std::size_t lineStart,
                        std::size_t scanStart, std::size_t end, std::size_t prevLineEnd,
                        std::int64_t line, const LineScalars& decoded) {
    Candidate c;
    c.lineStart = static_cast<std::int64_t>(lineStart);
    // The scanner's count is capped at the scalars decoded, which keeps the index within the
    // filled part of `offsets`.
    std::size_t consumed =
        std::min<std::size_t>(static_cast<std::size_t>(h.bodyScalars), decoded.count);
    // Scalars and bytes differ once a header holds a character beyond ASCII: 18 scalars of which
    // one takes three bytes put the body 20 bytes after the scan start.
    c.bodyStart = static_cast<std::int64_t>(scanStart + decoded.offsets[consumed]);
    c.prevLineEnd = static_cast<std::int64_t>(prevLineEnd);
    c.line = line;
    c.n1 = static_cast<std::int32_t>(h.n1);
    c.n2 = static_cast<std::int32_t>(h.n2);
    c.n3 = static_cast<std::int32_t>(h.n3);
    c.d1 = static_cast<std::uint8_t>(h.d1);
    c.d3 = static_cast<std::uint8_t>(h.d3);
    c.hour = static_cast<std::int16_t>(h.hour);
    c.minute = static_cast<std::int16_t>(h.minute);
    c.second = static_cast<std::int16_t>(h.second);
    c.ampm = h.ampm;
    c.cls = h.cls;
    auto body = static_cast<std::size_t>(c.bodyStart);
    // The test against `end` comes first, since a header may fill its line and leave no body to
    // look at.
    c.leadingMark = body < end && ParserText::skippedMarkLength(bytes, body, end) > 0;
    c.era = h.era;
    c.namedMonth = h.namedMonth;
    return c;
}

// The year of a header's third (or, year first, first) number by the analysis' year rule.
std::int64_t yearByRule(std::int64_t y, std::int64_t digits, std::uint8_t era, bool buddhist) {
    // With an era letter the digit count and the Buddhist flag play no part. Each offset is the
    // year before the era's first, so R with 8 gives 2026 and H with 8 gives 1996. Every other
    // non-zero value takes the last offset.
    switch (era) {
    case 0:
        break;
    case 'H':
        return y + 1988;
    case 'R':
        return y + 2018;
    case 'S':
        return y + 1925;
    case 'T':
        return y + 1911;
    default:
        return y + 1867;
    }
    // A short year normally belongs to the 2000s, 26 giving 2026. In a Buddhist file 69 stands for
    // 2569 and gives 69 + 1957 = 2026, while values below 52 are still read as 2000 and up.
    if (digits < 3)
        return (buddhist && y >= 52) ? y + 1957 : y + 2000;
    // A full Buddhist year is brought to the Gregorian count: 2569 - 543 = 2026. Years outside
    // 2501 to 2699 pass through unchanged, even implausible ones, so that later checks can see
    // them.
    return (y >= 2501 && y <= 2699) ? y - 543 : y;
}

// Lines long enough to hold a header: a bound on the candidates that the text itself supports,
// where the line count alone would reserve room for every empty line of a file of line feeds.
std::size_t possibleHeaderLines(std::string_view bytes) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
        std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
                  : bytes.size();
        // The comparison adds 1 or 0. The length leaves out the LF but includes a CR before it.
        // Lines are split at LF alone here, so this is only an estimate for reserving and must not
        // be used as the line count.
        count += end - start >= kShortestHeaderLine;
        start = end + 1;
    }
    return count;
}

// Reserving spares the copies of a growing list, and pages never written cost nothing; where
// address space is short the list simply grows as headers are found.
void reserveForHeaders(std::vector<Candidate>& candidates, std::string_view bytes) {
    try {
        candidates.reserve(possibleHeaderLines(bytes) + 1);
    } catch (const std::bad_alloc&) {
        // Running out of memory here is not an error: the list is left as it was and push_back
        // grows it later.
        return;
    }
    // The advice covers the whole reserved range and is given before the first candidate is
    // written into it.
    PageAdvice::adviseHugePages(candidates.data(), candidates.capacity() * sizeof(Candidate));
}

// The direction marks and U+FEFF are not white space in Unicode, so they have to be named here, or
// they would stay as invisible characters at the ends of the example.
bool isTrimmedForExample(char32_t c) {
    return Unicode::isWhiteSpace(c) || c == 0x200E || c == 0x200F || c == 0xFEFF || c == 0x2028 ||
           c == 0x2029 || c == 0x85;
}

// Takes its own copy, so sorting leaves the caller's list in its order; analyzeDecoded still needs
// that list for nothing but this text.
std::string sortedQuotedList(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "\u201C" + words[i] + "\u201D";
    }
    return out;
}

Expected<WhatsAppRawChat, WhatsAppImportError> analyzeDecoded(DecodedText decoded,
                                                              std::stop_token stop, Date now);

} // namespace

// Two headers share a format if both the header class and the place of the year agree, so one
// class can yield two keys.
FormatKey formatKey(const Candidate& c) {
    return FormatKey{c.cls, isYearFirst(c)};
}

// Values from 0 to 3 are accepted. The bound has to follow HeaderClass if that enum changes, since
// the cast itself checks nothing.
std::optional<HeaderClass> headerClassFromRawValue(std::uint8_t raw) {
    if (raw > 3)
        return std::nullopt;
    return static_cast<HeaderClass>(raw);
}

// Takes the current time once and passes it on, so every rule that depends on the date sees the
// same moment.
Expected<WhatsAppRawChat, WhatsAppImportError> analyze(std::string_view fileBytes,
                                                       std::stop_token stop) {
    return analyze(fileBytes, std::move(stop), Date::now());
}

// The size is tested before decoding, so an oversized file is refused without the cost of a second
// text.
Expected<WhatsAppRawChat, WhatsAppImportError> analyze(std::string_view fileBytes,
                                                       std::stop_token stop, Date now) {
    if (static_cast<std::int64_t>(fileBytes.size()) > maxFileBytes)
        return Unexpected(
            WhatsAppImportError::tooLarge(static_cast<std::int64_t>(fileBytes.size())));
    return WhatsAppDetail::withoutExceptions(
        [&] { return analyzeDecoded(decodeText(fileBytes), std::move(stop), now); });
}

Expected<WhatsAppRawChat, WhatsAppImportError> analyzeTakingBytes(std::string fileBytes,
                                                                  std::stop_token stop) {
    return analyzeTakingBytes(std::move(fileBytes), std::move(stop), Date::now());
}

// Differs from analyze in giving its string to decodeText as an rvalue, which lets the decoding
// take over the buffer. The string is not to be read after that; the size test therefore stands
// before it.
Expected<WhatsAppRawChat, WhatsAppImportError> analyzeTakingBytes(std::string fileBytes,
                                                                  std::stop_token stop, Date now) {
    if (static_cast<std::int64_t>(fileBytes.size()) > maxFileBytes)
        return Unexpected(
            WhatsAppImportError::tooLarge(static_cast<std::int64_t>(fileBytes.size())));
    return WhatsAppDetail::withoutExceptions(
        [&] { return analyzeDecoded(decodeText(std::move(fileBytes)), std::move(stop), now); });
}

namespace {

// The headers the analysis judges: those of the dominant format, or in loose mode every header of
// either scanner in line order. A copy is made only when they are not simply all the candidates.
struct HeadersInUse {
    // Filled only when a sorted or filtered copy is needed; otherwise it stays empty.
    std::vector<Candidate> selected;
    // Points either into `selected` or at the caller's candidates, which must then outlive this
    // object. Moving the object keeps the view valid, but a copy would still point into the
    // source's list.
    std::span<const Candidate> headers;
    std::int64_t dominantCount = 0;
    bool loose = false;
};

HeadersInUse headersInUse(std::span<const Candidate> candidates,
                          std::span<const Candidate> looseCandidates,
                          std::optional<FormatKey> dominant) {
    HeadersInUse inUse;
    if (dominant) {
        inUse.dominantCount =
            std::count_if(candidates.begin(), candidates.end(),
                          [&](const Candidate& c) { return formatKey(c) == *dominant; });
    }
    // Loose mode needs strictly more loose headers than dominant ones. With 40 dominant, 3 of
    // another style and 41 loose headers it is on and uses all 84; with 40 loose ones it stays
    // off.
    inUse.loose = !looseCandidates.empty() &&
                  static_cast<std::int64_t>(looseCandidates.size()) > inUse.dominantCount;
    if (inUse.loose) {
        inUse.selected.assign(candidates.begin(), candidates.end());
        inUse.selected.insert(inUse.selected.end(), looseCandidates.begin(), looseCandidates.end());
        // Both lists are in line order by themselves but not once joined, and countedSenders takes
        // the next header in the list as the end of a message.
        std::stable_sort(
            inUse.selected.begin(), inUse.selected.end(),
            [](const Candidate& a, const Candidate& b) { return a.lineStart < b.lineStart; });
        inUse.headers = inUse.selected;
    } else if (inUse.dominantCount == static_cast<std::int64_t>(candidates.size())) {
        inUse.headers = candidates;
    } else if (dominant) {
        for (const Candidate& c : candidates) {
            if (formatKey(c) == *dominant)
                inUse.selected.push_back(c);
        }
        inUse.headers = inUse.selected;
    }
    return inUse;
}

// The unknown time words asked about (sorted) and those passed over as too rare to ask about.
struct TimeWords {
    std::vector<std::string> asked;
    std::unordered_set<std::string> notAsked;
    bool anyPeriod = false;
};

TimeWords timeWords(std::span<const Candidate> inUse, bool loose) {
    const auto used = static_cast<std::int64_t>(inUse.size());
    TimeWords words;
    std::map<std::string, std::int64_t> wordCounts;
    for (const Candidate& c : inUse) {
        // A word known as a period of the day proves a 12-hour clock by itself, without any
        // question being asked.
        words.anyPeriod = words.anyPeriod || c.ampm.isPeriod();
        if (c.ampm.isUnknown())
            ++wordCounts[c.ampm.word.str()];
    }
    for (const auto& [word, count] : wordCounts) {
        // A word must stand in more than 2% of the headers, and in at least 3 once there are 20
        // headers. Of 100 headers 3 are enough (150 > 100) but 2 are not; of 10 headers a single
        // one is. Loose mode asks about every unknown word.
        bool ask = loose || (count * 50 > used && !(count < 3 && used >= 20));
        if (ask)
            words.asked.push_back(word);
        else
            words.notAsked.insert(word);
    }
    std::sort(words.asked.begin(), words.asked.end());
    return words;
}

// Each sender with the number of messages it wrote, in order of first appearance; a long name
// seen once is more likely the start of a text line and is left out.
std::vector<WhatsAppSenderCount> countedSenders(std::string_view bytes,
                                                std::span<const Candidate> inUse,
                                                const NameSet& colonNames) {
    std::vector<WhatsAppSenderCount> senders;
    std::unordered_map<std::string, std::size_t> senderIndex;
    for (std::size_t k = 0; k < inUse.size(); ++k) {
        const Candidate& c = inUse[k];
        // A message ends where the line before the next header ends, so the line break in front of
        // that header is not part of it. The last message runs to the end of the text.
        std::size_t messageEnd = k + 1 < inUse.size()
                                     ? static_cast<std::size_t>(inUse[k + 1].prevLineEnd)
                                     : bytes.size();
        auto start = static_cast<std::size_t>(c.bodyStart);
        std::size_t window = std::min(messageEnd, start + kSenderWindowBytes);
        // In the bracket class a mark directly after the header means that the line is not counted
        // for any sender.
        if (c.cls == HeaderClass::bracket && c.leadingMark)
            continue;
        auto split = splitSender(bytes, start, window, colonNames);
        if (!split)
            continue;
        std::string_view message =
            bytes.substr(split->bodyStart, split->lineEnd - split->bodyStart);
        // A left-to-right mark after the name also rules out a bracket message, unless its text is
        // a known content marker.
        if (c.cls == HeaderClass::bracket &&
            startsWithLeftToRightMark(bytes, split->bodyStart, split->lineEnd) &&
            !isContentMarker(Utf8::repaired(message)))
            continue;
        // Only the very first header is tested for the encryption notice; the same text later in
        // the chat counts as a message.
        if (k == 0 && WhatsAppStrings::isEncryptionNotice(Utf8::repaired(message)))
            continue;
        // The map keeps the index the new sender is about to get, so the size has to be read
        // before push_back.
        auto [it, inserted] = senderIndex.try_emplace(split->sender, senders.size());
        if (inserted)
            senders.push_back({split->sender, 0});
        ++senders[it->second].count;
    }
    // Erasing shifts the positions in `senders`, so the indexes in senderIndex are no longer valid
    // from here on.
    std::erase_if(senders, [](const WhatsAppSenderCount& s) {
        return s.count == 1 &&
               GraphemeRanges::hasMoreClustersThan(s.name, kLongLoneSenderCharacters - 1);
    });
    return senders;
}

// Whether the date of every header is written with dots between its numbers ("07.03.26"), after
// the marks, a "[" and spaces that may stand before it.
bool datesWrittenWithDots(std::string_view bytes, std::span<const Candidate> inUse) {
    // Reads one number and the dot after it and moves `i` past both. On "07.03.26" the first call
    // leaves `i` at 3 and the second at 6; the last number needs no dot and is not read.
    auto digitsThenDot = [&](std::size_t& i, std::size_t end) {
        std::size_t digits = 0;
        while (i < end) {
            ParserText::Scalar s = ParserText::decodeAt(bytes.substr(0, end), i);
            if (!ParserText::isDecimalDigit(s.value))
                break;
            i += s.length;
            ++digits;
        }
        // Comparing a single byte is enough, as '.' never occurs inside a multi-byte UTF-8
        // character.
        if (digits == 0 || i >= end || bytes[i] != '.')
            return false;
        ++i;
        return true;
    };
    for (const Candidate& c : inUse) {
        // The search stops where the body begins, so digits and dots in the message text cannot
        // count as a date.
        auto end = std::min(static_cast<std::size_t>(c.bodyStart), bytes.size());
        std::size_t i = skipMarks(bytes, static_cast<std::size_t>(c.lineStart), end);
        while (i < end && (bytes[i] == '[' || bytes[i] == ' '))
            ++i;
        if (!digitsThenDot(i, end) || !digitsThenDot(i, end))
            return false;
    }
    // No headers means no evidence, so an empty list gives false although no header failed the
    // test.
    return !inUse.empty();
}

// An order the file cannot settle gets day/month/year as its suggestion when its dates are
// written with dots, the way of the regions that write them so. It is still asked.
void suggestDayFirstForDots(WhatsAppDateOrderDecision& decision, std::string_view bytes,
                            std::span<const Candidate> inUse) {
    auto* ambiguous = std::get_if<WhatsAppDateOrderDecision::Ambiguous>(&decision.value);
    // Leaves a settled order and an earlier suggestion alone, and offers day first only if it is
    // among the orders still possible. The scan over all headers comes last because it is the
    // costly test.
    if (!ambiguous || ambiguous->suggestion ||
        std::find(ambiguous->candidates.begin(), ambiguous->candidates.end(),
                  WhatsAppDateOrder::dayMonthYear) == ambiguous->candidates.end() ||
        !datesWrittenWithDots(bytes, inUse))
        return;
    ambiguous->suggestion = WhatsAppDateOrder::dayMonthYear;
    // The sentence is added to a reason already there, hence the space at its start.
    ambiguous->reason += " Dates written with dots, as here, usually put the day first.";
}

// The notes the analysis adds after those of the decoding, each with its kind.
void appendAnalysisNotes(const HeadersInUse& inUse, std::span<const Candidate> candidates,
                         std::vector<std::string>& notes,
                         std::vector<WhatsAppNoteKind>& noteKinds) {
    const auto used = static_cast<std::int64_t>(inUse.headers.size());
    const bool loose = inUse.loose;
    const std::int64_t dominantCount = inUse.dominantCount;
    if (!inUse.headers.empty() && inUse.headers.front().lineStart != 0 &&
        inUse.headers.front().line >= 2) {
        notes.push_back(formattedCount(inUse.headers.front().line - 1) +
                        " line(s) before the first message were not part of a message.");
        // Each note gets its kind in the same step; the two lists are matched by position and must
        // stay equally long.
        noteKinds.push_back(WhatsAppNoteKind::linesBeforeFirstMessage);
    }
    auto strictCount = static_cast<std::int64_t>(candidates.size());
    // In loose mode the headers of other styles are used as messages, so this note would be untrue
    // there.
    if (!loose && strictCount > dominantCount) {
        notes.push_back(formattedCount(strictCount - dominantCount) +
                        " line(s) that look like a date in another style were read as part of the "
                        "message before them.");
        noteKinds.push_back(WhatsAppNoteKind::otherStyleDates);
    }
    if (used > 100'000) {
        notes.push_back("This chat has " + formattedCount(used) +
                        " messages. The PDF will have many thousands of pages and the export can "
                        "take several minutes.");
        noteKinds.push_back(WhatsAppNoteKind::largeChat);
    }
}

// The example for the date-order question: the first header whose first two numbers could each
// be the month, else the first header.
WhatsAppExampleDate exampleDate(std::string_view bytes, std::span<const Candidate> inUse,
                                bool buddhistTwoDigitYears) {
    // The list must not be empty; the caller checks this before it asks for an example.
    const Candidate* example = &inUse.front();
    for (const Candidate& c : inUse) {
        // 3/7 qualifies because both readings are real dates. 25/3 can be read in one way only,
        // and 5/5 looks the same in both orders.
        if (c.n1 <= 12 && c.n2 <= 12 && c.n1 != c.n2) {
            example = &c;
            break;
        }
    }
    auto start = static_cast<std::size_t>(example->lineStart);
    // The cut at 80 bytes may fall inside a character, so the piece is repaired before it is used
    // as text.
    std::size_t end =
        std::min({start + 80, static_cast<std::size_t>(example->bodyStart), bytes.size()});
    std::string header = Utf8::repaired(bytes.substr(start, end - start));
    return WhatsAppExampleDate{
        example->n1, example->n2,
        yearByRule(example->n3, example->d3, example->era, buddhistTwoDigitYears),
        std::string(Unicode::trimScalars(header, isTrimmedForExample))};
}

// A written year when every header's year lies outside what the Gregorian reading accepts.
std::optional<std::int64_t> unsupportedCalendarYear(std::span<const Candidate> inUse,
                                                    bool buddhistTwoDigitYears) {
    const auto used = static_cast<std::int64_t>(inUse.size());
    std::optional<std::int64_t> firstOutside;
    std::int64_t outside = 0;
    for (const Candidate& c : inUse) {
        std::int64_t year;
        std::int64_t digits;
        std::uint8_t era;
        if (isYearFirst(c)) {
            // The era is left out for year-first dates, whose year is the first number.
            year = yearByRule(c.n1, c.d1, 0, buddhistTwoDigitYears);
            digits = c.d1;
            era = 0;
        } else {
            year = yearByRule(c.n3, c.d3, c.era, buddhistTwoDigitYears);
            digits = c.d3;
            era = c.era;
        }
        // A year from 1368 to 1500 written out without an era does not count as outside, so a
        // single such header is enough to make the result empty.
        if (digits >= 3 && era == 0 && year >= 1368 && year <= 1500)
            continue;
        // If every header has the year 112, the result is 112; one header from 2026 among them
        // gives none. Two-digit years without an era come out between 2000 and 2099 and so pass.
        if (year < 1990 || year > 2200) {
            ++outside;
            if (!firstOutside)
                firstOutside = year;
        }
    }
    // With no headers both counts are 0 and firstOutside is returned still empty.
    if (outside == used)
        return firstOutside;
    return std::nullopt;
}

// Lines that look like headers but are not read as headers: how many, and the first of them.
void noteUnreadHeaders(std::string_view bytes, std::span<const Candidate> candidates,
                       std::span<const Candidate> looseCandidates,
                       std::optional<FormatKey> dominant, std::span<const Candidate> inUse,
                       const std::unordered_set<std::string>& notAsked,
                       WhatsAppExportAnalysis& analysis) {
    // Holds pointers into the callers' lists, which must not change while this function runs.
    std::vector<const Candidate*> unread;
    for (const Candidate& c : candidates) {
        if (!dominant || !(formatKey(c) == *dominant))
            unread.push_back(&c);
    }
    for (const Candidate& c : looseCandidates)
        unread.push_back(&c);
    // These headers do count as messages, but their time word was passed over without a question,
    // so they are reported here as well. They have the dominant format and are therefore not in
    // the list yet.
    if (!notAsked.empty()) {
        for (const Candidate& c : inUse) {
            if (c.ampm.isUnknown() && notAsked.contains(c.ampm.word.str()))
                unread.push_back(&c);
        }
    }
    analysis.unreadHeaderLines = static_cast<std::int64_t>(unread.size());
    // The groups were added one after another, so the earliest line in the file has to be searched
    // for.
    auto first =
        std::min_element(unread.begin(), unread.end(), [](const Candidate* a, const Candidate* b) {
            return a->lineStart < b->lineStart;
        });
    if (first != unread.end())
        analysis.unreadHeaderExample = headerExcerpt(bytes, **first);
}

// Does the work for both buildAnalysis and analyzeDecoded. Notes passed in come first and keep
// their order; their kinds are written to `noteKinds`, replacing what it held.
WhatsAppExportAnalysis buildAnalysisAndNoteKinds(
    std::string_view bytes, std::span<const Candidate> candidates,
    std::span<const Candidate> looseCandidates, std::optional<FormatKey> dominant,
    std::int64_t lineCount, std::vector<std::string> notes, const NameSet& colonNames,
    std::vector<WhatsAppColonName> colonNameQuestions, bool buddhistTwoDigitYears, Date now,
    std::vector<WhatsAppNoteKind>& noteKinds) {
    // Every note that exists at this point gets the decoding kind, so this must run before
    // appendAnalysisNotes adds others.
    noteKinds.assign(notes.size(), WhatsAppNoteKind::decoding);
    const HeadersInUse inUse = headersInUse(candidates, looseCandidates, dominant);
    const std::span<const Candidate> headers = inUse.headers;
    const bool loose = inUse.loose;

    WhatsAppExportAnalysis analysis;
    TimeWords words = timeWords(headers, loose);
    // Read before `words.asked` is moved into the analysis below; afterwards the test for empty
    // would no longer mean anything.
    analysis.uses12HourClock = words.anyPeriod || !words.asked.empty();
    analysis.dateOrder = decideDateOrder(headers, buddhistTwoDigitYears, now);
    suggestDayFirstForDots(analysis.dateOrder, bytes, headers);
    analysis.senders = countedSenders(bytes, headers, colonNames);
    appendAnalysisNotes(inUse, candidates, notes, noteKinds);
    // An example is needed only while the order is open, and it takes the third number as the
    // year, so a list that starts with a year-first header gets none.
    if (!analysis.dateOrder.isDecided() && !headers.empty() && !isYearFirst(headers.front()))
        analysis.exampleDate = exampleDate(bytes, headers, buddhistTwoDigitYears);
    if (!loose && !headers.empty())
        analysis.unsupportedCalendarYear = unsupportedCalendarYear(headers, buddhistTwoDigitYears);
    // In loose mode the loose headers are in use and so cannot be listed as unread.
    if (!loose)
        noteUnreadHeaders(bytes, candidates, looseCandidates, dominant, headers, words.notAsked,
                          analysis);

    analysis.headerCount = static_cast<std::int64_t>(headers.size());
    analysis.lineCount = lineCount;
    analysis.unknownTimeMarkers = std::move(words.asked);
    analysis.notes = std::move(notes);
    analysis.needsManualFormat = loose;
    analysis.colonNameQuestions = std::move(colonNameQuestions);
    return analysis;
}

} // namespace

// Gives the same analysis to callers that do not need the kinds of the notes; those are collected
// and dropped.
WhatsAppExportAnalysis buildAnalysis(std::string_view bytes, std::span<const Candidate> candidates,
                                     std::span<const Candidate> looseCandidates,
                                     std::optional<FormatKey> dominant, std::int64_t lineCount,
                                     std::vector<std::string> notes, const NameSet& colonNames,
                                     std::vector<WhatsAppColonName> colonNameQuestions,
                                     bool buddhistTwoDigitYears, Date now) {
    std::vector<WhatsAppNoteKind> noteKinds;
    return buildAnalysisAndNoteKinds(bytes, candidates, looseCandidates, dominant, lineCount,
                                     std::move(notes), colonNames, std::move(colonNameQuestions),
                                     buddhistTwoDigitYears, now, noteKinds);
}

namespace {

Expected<WhatsAppRawChat, WhatsAppImportError> analyzeDecoded(DecodedText decoded,
                                                              std::stop_token stop, Date now) {
    WhatsAppRawChat raw;
    raw.bytes = std::move(decoded.bytes);
    std::vector<std::string> notes = std::move(decoded.notes);
    // The view is taken only after the text has reached its final place in `raw`; a view of
    // `decoded.bytes` could point at a moved-from string.
    std::string_view bytes = raw.bytes;

    reserveForHeaders(raw.candidates, bytes);
    // One buffer serves all lines. decode resets only the count, so the arrays are not cleared
    // again for each line.
    auto decodedLine = std::make_unique<LineScalars>();
    std::size_t pos = 0;
    std::size_t prevLineEnd = 0;
    std::int64_t line = 0;
    const std::size_t n = bytes.size();
    while (pos < n) {
        std::size_t end = lineEnd(bytes, pos);
        ++line;
        if (line % kCancelCheckLines == 0 && stop.stop_requested())
            return Unexpected(WhatsAppImportError::cancelled());
        std::size_t start = skipMarks(bytes, pos, end);
        if (start < end && worthScanning(bytes, start, end)) {
            decodedLine->decode(bytes, start, end);
            Scalars scalars = decodedLine->span();
            // A strict header with an impossible time is not kept, but the line still gets its
            // chance with the loose scanner. A second of 60 is allowed, as in a leap second. A
            // line ends up in one of the two lists at most.
            if (auto h = scanHeader(scalars);
                h && h->hour < 24 && h->minute < 60 && h->second < 61) {
                raw.candidates.push_back(
                    makeCandidate(*h, bytes, pos, start, end, prevLineEnd, line, *decodedLine));
            } else if (auto loose = scanLooseHeader(scalars); loose && loose->second <= 60) {
                raw.looseCandidates.push_back(
                    makeCandidate(*loose, bytes, pos, start, end, prevLineEnd, line, *decodedLine));
            }
        }
        prevLineEnd = end;
        // A CR LF pair is one line break: in "a\r\nb" the first line ends at 1 and the next starts
        // at 3. Without this step the LF would count as an empty line and shift the line numbers.
        pos = end + ((end + 1 < n && bytes[end] == '\r' && bytes[end + 1] == '\n') ? 2 : 1);
    }
    raw.lineCount = line;

    // Unknown words that also stand beside hours no 12-hour clock writes say nothing about the
    // time of day.
    std::map<std::string, std::int64_t> unknownCounts;
    std::map<std::string, bool> besideFullHours;
    for (const Candidate& c : raw.candidates) {
        if (!c.ampm.isUnknown())
            continue;
        ++unknownCounts[c.ampm.word.str()];
        if (c.hour == 0 || c.hour >= 13)
            besideFullHours[c.ampm.word.str()] = true;
    }
    std::vector<std::string> neutral;
    for (const auto& [word, beside] : besideFullHours) {
        // One header is not enough. A word seen beside 14:05 and 9:10 is neutral, while a word
        // seen once, beside 14:05, is still treated as unknown.
        if (beside && unknownCounts[word] >= 2)
            neutral.push_back(word);
    }
    if (!neutral.empty()) {
        for (Candidate& c : raw.candidates) {
            if (c.ampm.isUnknown() &&
                std::binary_search(neutral.begin(), neutral.end(), c.ampm.word.view()))
                c.ampm = AMPM::none();
        }
        notes.push_back("The word(s) " + sortedQuotedList(neutral) +
                        " beside the times also stand next to hours above 12, so they were read "
                        "as saying nothing about the time of day.");
    }

    std::unordered_map<FormatKey, std::int64_t> keyCounts;
    for (const Candidate& c : raw.candidates)
        ++keyCounts[formatKey(c)];
    std::optional<FormatKey> dominant;
    std::int64_t best = 0;
    for (const auto& [key, count] : keyCounts) {
        // The map has no fixed order, so a tie needs a rule of its own or the result could vary:
        // the lower class value wins, then the format that does not start with the year.
        bool better =
            !dominant || count > best ||
            (count == best && (static_cast<int>(key.cls) < static_cast<int>(dominant->cls) ||
                               (key.cls == dominant->cls && !key.yearFirst)));
        if (better) {
            dominant = key;
            best = count;
        }
    }
    raw.dominant = dominant;

    // Usually every header has the dominant format: then the candidates are used as they stand.
    std::vector<Candidate> filtered;
    // Points into raw.candidates or into `filtered`, so neither may change until the last use
    // below.
    std::span<const Candidate> ofDominant;
    if (dominant) {
        if (best == static_cast<std::int64_t>(raw.candidates.size())) {
            ofDominant = raw.candidates;
        } else {
            for (const Candidate& c : raw.candidates) {
                if (formatKey(c) == *dominant)
                    filtered.push_back(c);
            }
            ofDominant = filtered;
        }
    }
    // Judged on the dominant format alone, so stray dates in message text have no say in how years
    // are read.
    raw.buddhistTwoDigitYears = looksLikeBuddhistTwoDigitYears(ofDominant, now);
    // An error, such as a stop during this step, leaves the function here and no partial chat is
    // returned.
    VELLUMARK_TRY_ASSIGN(auto colonNames, colonNameQuestions(bytes, ofDominant, stop));
    auto [settled, questions] = std::move(colonNames);
    raw.colonNames = std::move(settled);
    // This has to be a copy, made before the notes are moved into the analysis. It holds the notes
    // so far, without those the analysis adds.
    raw.decodeNotes = notes;
    raw.analysis = buildAnalysisAndNoteKinds(
        bytes, raw.candidates, raw.looseCandidates, dominant, raw.lineCount, std::move(notes),
        raw.colonNames, std::move(questions), raw.buddhistTwoDigitYears, now, raw.noteKinds);
    return raw;
}

} // namespace

// Looks for lines that start like a message although their date may not be readable, and gives the
// text before the sender as a sample: "[7 x 2026, 14:05] Ann: hi" gives "7 x 2026, 14:05".
std::optional<std::string> unreadableDateSample(std::string_view bytes) {
    // Compiled once per process and kept. A compiled pattern can be shared between threads, a
    // matcher cannot, so each call makes its own. If compiling fails, the null is kept and every
    // call returns nothing.
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        icu::RegexPattern* compiled = icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(\\] | - )[^:]{1,60}:( |$)"), 0, error, status);
        return U_SUCCESS(status) ? compiled : nullptr;
    }();
    if (!pattern)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status))
        return std::nullopt;

    std::int64_t matches = 0;
    std::optional<std::string> sample;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    // Only the start of the file is sampled. A CR LF pair takes two rounds, the second on an empty
    // line that is skipped.
    for (int line = 0; line < 2000 && pos < n; ++line) {
        std::size_t end = pos;
        while (end < n && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        std::size_t start = skipMarks(bytes, pos, end);
        if (start < end && worthScanning(bytes, start, end)) {
            std::size_t limit = std::min(end, start + 120);
            std::string text = Utf8::repaired(bytes.substr(start, limit - start));
            icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
            // The matcher refers to this string and does not copy it, so `unicode` has to live
            // until the match has been read.
            matcher->reset(unicode);
            if (matcher->find(status) && U_SUCCESS(status)) {
                ++matches;
                if (!sample) {
                    // The position counts UTF-16 units, so it fits the UnicodeString and must not
                    // be used on `text`.
                    int32_t at = matcher->start(status);
                    std::string before;
                    unicode.tempSubString(0, at).toUTF8String(before);
                    sample = std::string(Unicode::trimScalars(
                        before, [](char32_t c) { return c == '[' || ParserText::isSpace(c); }));
                }
            }
            // ICU calls do nothing when handed a failed status, so without the reset one failing
            // line would end the search for all later ones.
            status = U_ZERO_ERROR;
        }
        pos = end + 1;
    }
    // A single match may be ordinary text that happens to have this shape, so two are required;
    // the sample comes from the first.
    if (matches >= 2)
        return sample;
    return std::nullopt;
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
