// The second pass: turns the analysed chat and the user's answers into dated items, reading the
// dates in the chosen calendar and zone, and saying in notes what was converted, moved or unread.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/base/grapheme_ranges.h"
#include "core/base/casing.h"
#include "core/base/page_advice.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/whatsapp/detail/memory_guard.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/detail/time_cache.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::whatsapp::WhatsAppExportParser {

namespace {

constexpr std::size_t kCancelCheckInterval = 16'384;
constexpr std::size_t kLongLoneSenderCharacters = 46;

using Order = WhatsAppDateOrder;

struct Fields {
    std::int64_t year = 0, month = 0, day = 0;
    std::int32_t yearNumber = 0;
    std::uint8_t yearDigits = 0;
};

std::optional<Fields> fieldsByOrder(const Candidate& c, Order order) {
    Fields f;
    if (order == Order::yearMonthDay) {
        if (c.d1 <= 3 && c.n1 < 32 && c.d1 != 2)
            return std::nullopt;
        f.yearNumber = c.n1;
        f.yearDigits = c.d1;
        f.month = c.n2;
        f.day = c.n3;
        return f;
    }
    if (c.d1 > 3 || c.n1 > 31 || (c.d3 == 1 && c.era == 0))
        return std::nullopt;
    f.yearNumber = c.n3;
    f.yearDigits = c.d3;
    f.day = order == Order::dayMonthYear ? c.n1 : c.n2;
    f.month = order == Order::dayMonthYear ? c.n2 : c.n1;
    return f;
}

std::string pieces(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts)
        out += p;
    return out;
}

std::string joinedSystemText(const WhatsAppParsedItem& item) {
    return *item.sender + ": " + item.text;
}

void makeSystem(WhatsAppParsedItem& item) {
    item.text = joinedSystemText(item);
    item.sender.reset();
    item.kind = WhatsAppLineKind::system();
}

bool hasDecimalDigit(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        parser_text::Scalar s = parser_text::decodeAt(text, offset);
        if (parser_text::isDecimalDigit(s.value))
            return true;
        offset += s.length;
    }
    return false;
}

std::size_t wordCount(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    for (char ch : text) {
        if (ch == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

// What the item pass needs of a header whose date was read, so that the header lists can be given
// back before the items are built.
struct ReadHeader {
    std::int64_t lineStart = 0;
    std::int64_t bodyStart = 0;
    std::int64_t prevLineEnd = 0;
    std::int64_t line = 0;
    Date date;
    HeaderClass cls = HeaderClass::dash;
    bool leadingMark = false;
    bool minuteOnly = false;
};

struct UnreadHeader {
    std::int64_t lineStart = 0;
    std::int64_t line = 0;
};

// The read headers in blocks, so that each block goes back as soon as its items are built and a
// long chat's headers and items never both stand at full size.
class ReadHeaders {
public:
    static constexpr std::size_t blockSize = 32'768;

    void push(const ReadHeader& header) {
        if (blocks_.empty() || blocks_.back().size() == blockSize) {
            blocks_.emplace_back();
            blocks_.back().reserve(blockSize);
        }
        blocks_.back().push_back(header);
        ++size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ReadHeader& operator[](std::size_t k) const {
        return blocks_[k / blockSize][k % blockSize];
    }
    // Gives back the blocks that hold only headers before k.
    void releaseBefore(std::size_t k) {
        for (std::size_t block = k / blockSize; released_ < block; ++released_)
            std::vector<ReadHeader>().swap(blocks_[released_]);
    }

private:
    std::vector<std::vector<ReadHeader>> blocks_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

std::string decodedBody(std::string_view bytes) {
    std::string body = utf8::repaired(bytes);
    body = parser_text::normalizeLineBreaks(std::move(body));
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body;
}

} // namespace

std::string slashDate(std::int64_t a, std::int64_t b, std::int64_t c) {
    return parser_text::decimal(a) + "/" + parser_text::decimal(b) + "/" + parser_text::decimal(c);
}

YearReading readYear(std::int32_t number, std::uint8_t digits, const WhatsAppParseOptions& options,
                     const Candidate& candidate, const WhatsAppRawChat& raw) {
    std::int64_t n = number;
    bool isShort = digits < 3;
    switch (options.calendar) {
    case WhatsAppCalendarChoice::gregorian:
        return {isShort ? n + 2000 : n, CalendarKind::gregorian};
    case WhatsAppCalendarChoice::buddhist:
        return {(isShort ? n + 2500 : n) - 543, CalendarKind::gregorian};
    case WhatsAppCalendarChoice::hijri:
        return {isShort ? n + 1400 : n, CalendarKind::islamic};
    case WhatsAppCalendarChoice::persian:
        return {isShort ? n + 1300 : n, CalendarKind::persian};
    case WhatsAppCalendarChoice::automatic:
        break;
    }
    switch (candidate.era) {
    case 0:
        break;
    case 'H':
        return {n + 1988, CalendarKind::gregorian};
    case 'R':
        return {n + 2018, CalendarKind::gregorian};
    case 'S':
        return {n + 1925, CalendarKind::gregorian};
    case 'T':
        return {n + 1911, CalendarKind::gregorian};
    default:
        return {n + 1867, CalendarKind::gregorian};
    }
    if (isShort)
        return {(raw.buddhistTwoDigitYears && n >= 52) ? n + 1957 : n + 2000,
                CalendarKind::gregorian};
    if (n >= 2501 && n <= 2699)
        return {n - 543, CalendarKind::gregorian};
    if (n >= 1368 && n <= 1409)
        return {n, CalendarKind::persian};
    if (n >= 1410 && n <= 1500)
        return {n, CalendarKind::islamic};
    return {n, CalendarKind::gregorian};
}

ShortText writtenTime(std::string_view bytes, const Candidate& c) {
    return writtenTime(bytes, c.lineStart, c.bodyStart);
}

ShortText writtenTime(std::string_view bytes, std::int64_t lineStart, std::int64_t bodyStart) {
    auto start = std::min(static_cast<std::size_t>(lineStart), bytes.size());
    auto end = std::min(static_cast<std::size_t>(bodyStart), bytes.size());
    if (end < start)
        end = start;
    auto trimmed = [](char32_t ch) {
        switch (ch) {
        case '[':
        case ']':
        case '-':
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case ':':
        case 0x00A0:
        case 0x202F:
        case ' ':
        case '\t':
            return true;
        default:
            return false;
        }
    };
    std::string_view slice = bytes.substr(start, end - start);
    // Usually the slice has no mark to drop and no damaged byte to replace: then only the trim
    // remains, and the text is copied once.
    bool clean = true;
    for (std::size_t offset = 0; offset < slice.size() && clean;) {
        if (static_cast<unsigned char>(slice[offset]) < 0x80) {
            ++offset;
            continue;
        }
        parser_text::Scalar s = parser_text::decodeAt(slice, offset);
        clean = !parser_text::isDirectionMark(s.value) && s.value != parser_text::replacement;
        offset += s.length;
    }
    if (clean)
        return ShortText(unicode::trimScalars(slice, trimmed));
    std::string kept;
    kept.reserve(slice.size());
    std::size_t offset = 0;
    while (offset < slice.size()) {
        if (static_cast<unsigned char>(slice[offset]) < 0x80) {
            kept.push_back(slice[offset++]);
            continue;
        }
        parser_text::Scalar s = parser_text::decodeAt(slice, offset);
        if (!parser_text::isDirectionMark(s.value)) {
            if (s.value == parser_text::replacement)
                utf8::append(kept, s.value);
            else
                kept.append(slice, offset, s.length);
        }
        offset += s.length;
    }
    return ShortText(unicode::trimScalars(kept, trimmed));
}

namespace {

// owned is the raw chat itself when the caller gave it up: its header lists then go back as soon
// as the dates are read.
Expected<WhatsAppParsedChat, WhatsAppImportError>
parseChat(const WhatsAppRawChat& raw, WhatsAppRawChat* owned, const WhatsAppParseOptions& options,
          const NameSet& attachmentNames, std::stop_token stop, Date now) {
    const WhatsAppExportAnalysis& analysis = raw.analysis;
    std::vector<std::string> unanswered;
    for (const std::string& word : analysis.unknownTimeMarkers) {
        if (!options.dayPeriods.contains(word))
            unanswered.push_back(word);
    }
    if (!unanswered.empty())
        return Unexpected(WhatsAppImportError::unsupportedTimeMarkers(std::move(unanswered)));
    if (options.calendar == WhatsAppCalendarChoice::automatic && analysis.unsupportedCalendarYear)
        return Unexpected(
            WhatsAppImportError::unsupportedCalendar(*analysis.unsupportedCalendarYear));

    Order order;
    std::string basis;
    if (options.dateOrder) {
        order = *options.dateOrder;
        basis = "chosen by the user";
    } else if (const auto* decided = analysis.dateOrder.asDecided()) {
        order = decided->order;
        basis = decided->basis;
    } else {
        return Unexpected(WhatsAppImportError::dateOrderRequired());
    }

    // The pass works on pointers into the raw chat's lists: a long chat's candidates are not
    // copied.
    std::vector<const Candidate*> working;
    std::vector<UnreadHeader> setAside;
    auto unread = [](const Candidate& c) {
        return UnreadHeader{c.lineStart, c.line};
    };
    if (analysis.needsManualFormat || options.readLooseLines) {
        working.reserve(raw.candidates.size() + raw.looseCandidates.size());
        for (const Candidate& c : raw.candidates)
            working.push_back(&c);
        for (const Candidate& c : raw.looseCandidates)
            working.push_back(&c);
        std::stable_sort(
            working.begin(), working.end(),
            [](const Candidate* a, const Candidate* b) { return a->lineStart < b->lineStart; });
    } else {
        working.reserve(raw.candidates.size());
        for (const Candidate& c : raw.looseCandidates)
            setAside.push_back(unread(c));
        for (const Candidate& c : raw.candidates) {
            if (raw.dominant && formatKey(c) == *raw.dominant)
                working.push_back(&c);
            else
                setAside.push_back(unread(c));
        }
    }

    TimeCache cache(options.timeZone);
    NameSet colonNames = raw.colonNames;
    colonNames.insert(options.colonNames.begin(), options.colonNames.end());
    std::set<std::string> calendarNotes;
    Date previous = Date::distantPast();
    ReadHeaders resolved;
    std::int64_t invalid = 0;
    std::int64_t reordered = 0;
    std::optional<std::int64_t> firstImplausibleYear;

    // Day-period answers as masks, looked up by the word as written.
    std::unordered_map<std::string, std::uint32_t> answerMasks;
    for (const auto& [word, choice] : options.dayPeriods)
        answerMasks.emplace(word, hourMask(choice));

    for (std::size_t i = 0; i < working.size(); ++i) {
        if (i % kCancelCheckInterval == 0 && stop.stop_requested())
            return Unexpected(WhatsAppImportError::cancelled());
        const Candidate& c = *working[i];
        auto fail = [&] {
            setAside.push_back(unread(c));
            ++invalid;
        };
        auto fields = fieldsByOrder(c, order);
        if (!fields) {
            fail();
            continue;
        }
        YearReading year = readYear(fields->yearNumber, fields->yearDigits, options, c, raw);
        if (year.kind == CalendarKind::gregorian && (year.year < 1990 || year.year > 2200)) {
            if (!firstImplausibleYear)
                firstImplausibleYear = year.year;
            fail();
            continue;
        }
        if (fields->month < 1 || fields->month > 12 || fields->day < 1 || fields->day > 31) {
            fail();
            continue;
        }
        std::int64_t hour = c.hour;
        if (c.ampm.isPeriod() || c.ampm.isUnknown()) {
            std::uint32_t mask;
            if (c.ampm.isPeriod()) {
                mask = c.ampm.mask;
            } else {
                auto answer = answerMasks.find(c.ampm.word.str());
                if (answer == answerMasks.end()) {
                    fail();
                    continue;
                }
                mask = answer->second;
            }
            HourResolution r = resolveHour(hour, mask);
            if (r.failed) {
                fail();
                continue;
            }
            hour = r.hour;
        }
        if (hour > 23 || hour < 0) {
            fail();
            continue;
        }
        std::int64_t second = c.second < 0 ? 0 : c.second;
        auto instant = resolveDate(year.kind, year.year, fields->month, fields->day, hour, c.minute,
                                   second, cache);
        if (!instant) {
            fail();
            continue;
        }
        if (*instant < previous) {
            if (auto later = laterOccurrence(*instant, hour, c.minute, previous, cache)) {
                instant = later;
                ++reordered;
            }
        }
        if (year.kind != CalendarKind::gregorian) {
            icu::Calendar* gregorian = cache.calendar(CalendarKind::gregorian);
            UErrorCode status = U_ZERO_ERROR;
            std::int64_t gregorianYear = 0;
            if (gregorian) {
                gregorian->setTime(instant->icuDate(), status);
                gregorianYear = gregorian->get(UCAL_EXTENDED_YEAR, status);
            }
            if (!gregorian || U_FAILURE(status) || gregorianYear < 1990 || gregorianYear > 2200) {
                if (!firstImplausibleYear)
                    firstImplausibleYear = year.year;
                fail();
                continue;
            }
            calendarNotes.insert(
                year.kind == CalendarKind::persian
                    ? "The dates in this file are written in the Persian (Solar Hijri) calendar. "
                      "Vellumark converted them to Gregorian dates."
                    : "The dates in this file are written in the Hijri (Umm al-Qura) calendar. "
                      "Vellumark converted them to Gregorian dates.");
        } else {
            bool firstIsYear = !(c.d1 <= 3 && c.n1 < 32);
            std::int64_t written = firstIsYear ? c.n1 : c.n3;
            std::int64_t writtenDigits = firstIsYear ? c.d1 : c.d3;
            if (c.era != 0) {
                calendarNotes.insert("The dates in this file use Japanese era years (such as R4). "
                                     "Vellumark converted them to Gregorian years.");
            } else if (options.calendar == WhatsAppCalendarChoice::buddhist ||
                       (options.calendar == WhatsAppCalendarChoice::automatic && written >= 2501 &&
                        written <= 2699)) {
                calendarNotes.insert("The dates in this file use Buddhist Era years (543 more "
                                     "than the Gregorian year). Vellumark converted them to "
                                     "Gregorian years.");
            } else if (options.calendar == WhatsAppCalendarChoice::automatic &&
                       raw.buddhistTwoDigitYears && writtenDigits == 2 && written >= 52) {
                std::string digits = parser_text::decimal(written);
                calendarNotes.insert(pieces(
                    {"The years in this file have two digits and read as far in the future (such "
                     "as ",
                     digits, "), so they were read as Buddhist Era years (25", digits,
                     " is the year ", parser_text::decimal(year.year),
                     "). If that is wrong, set the format by hand when importing."}));
            }
        }
        previous = *instant;
        resolved.push({c.lineStart, c.bodyStart, c.prevLineEnd, c.line, *instant, c.cls,
                       c.leadingMark, c.second < 0});
    }

    // The working list is not needed past this point; its room goes back before the items grow.
    std::vector<const Candidate*>().swap(working);
    if (owned) {
        std::vector<Candidate>().swap(owned->candidates);
        std::vector<Candidate>().swap(owned->looseCandidates);
    }

    if (resolved.empty()) {
        if (firstImplausibleYear)
            return Unexpected(WhatsAppImportError::unsupportedCalendar(*firstImplausibleYear));
        return Unexpected(WhatsAppImportError::noMessages());
    }

    std::vector<std::string> notes = raw.decodeNotes;
    if (invalid >= 1) {
        notes.push_back(pieces({parser_text::decimal(invalid),
                                " line(s) that look like a date but are not valid under ",
                                pattern(order), " were read as part of the message before them."}));
    }
    notes.insert(notes.end(), calendarNotes.begin(), calendarNotes.end());
    const std::string& zoneID = options.timeZone;
    if (cache.gaps >= 1) {
        notes.push_back(
            pieces({parser_text::decimal(cache.gaps),
                    " time(s) in this chat fall into an hour that does not exist in ", zoneID,
                    " on that date (the clocks moved forward). They were set one hour "
                    "later. This often means the chat was written in another time "
                    "zone: check the zone chosen when importing."}));
    }
    if (cache.repeatedHourTimes - reordered > 0) {
        notes.push_back(
            pieces({parser_text::decimal(cache.repeatedHourTimes - reordered),
                    " time(s) in this chat fall into an hour that happens twice in ", zoneID,
                    " (the clocks moved back) and the file does not say which. They "
                    "were read as the first of the two, so the real moment may be one "
                    "hour later."}));
    }
    if (reordered >= 1) {
        notes.push_back(
            pieces({parser_text::decimal(reordered),
                    " time(s) in this chat fall into an hour that happens twice in ", zoneID,
                    " (the clocks moved back). They were placed after the message "
                    "above them, in the order of the file."}));
    }

    std::string_view bytes = raw.bytes;
    std::size_t endOfText = bytes.size();
    while (endOfText > 0 && (bytes[endOfText - 1] == '\n' || bytes[endOfText - 1] == '\r'))
        --endOfText;
    std::stable_sort(
        setAside.begin(), setAside.end(),
        [](const UnreadHeader& a, const UnreadHeader& b) { return a.lineStart < b.lineStart; });

    std::vector<WhatsAppParsedItem> items;
    items.reserve(resolved.size() + 1);
    page_advice::adviseHugePages(items.data(), items.capacity() * sizeof(WhatsAppParsedItem));
    std::size_t nextSetAside = 0;
    const ReadHeader firstHeader = resolved[0];
    if (!setAside.empty() && setAside.front().lineStart < firstHeader.lineStart) {
        auto start = static_cast<std::size_t>(setAside.front().lineStart);
        std::size_t end = std::min(static_cast<std::size_t>(firstHeader.prevLineEnd), bytes.size());
        end = std::max(end, start);
        WhatsAppParsedItem lead;
        lead.index = -1;
        lead.line = setAside.front().line;
        lead.date = firstHeader.date.addingSeconds(-0.001);
        lead.kind = WhatsAppLineKind::system();
        lead.text = trimSpacesAndMarks(parser_text::normalizeLineBreaks(
            utf8::repaired(bytes.substr(start, end - start))));
        lead.readerNote = std::string(WhatsAppStrings::unreadLineNote);
        items.push_back(std::move(lead));
        while (nextSetAside < setAside.size() &&
               setAside[nextSetAside].lineStart < firstHeader.lineStart)
            ++nextSetAside;
    }

    std::int64_t cut = 0;
    std::int64_t messageIndex = 0;
    Date previousRead;
    std::unordered_map<std::string, std::int64_t> tentativeCounts;
    for (std::size_t k = 0; k < resolved.size(); ++k) {
        if (k % kCancelCheckInterval == 0 && stop.stop_requested())
            return Unexpected(WhatsAppImportError::cancelled());
        resolved.releaseBefore(k);
        const ReadHeader& c = resolved[k];
        auto bodyStart = std::min(static_cast<std::size_t>(c.bodyStart), bytes.size());
        std::size_t bodyEnd = k + 1 < resolved.size()
                                  ? static_cast<std::size_t>(resolved[k + 1].prevLineEnd)
                                  : endOfText;
        bodyEnd = std::min(bodyEnd, bytes.size());
        std::size_t sliceEnd = std::max(bodyEnd, bodyStart);
        bool truncated = false;
        if (sliceEnd - bodyStart > static_cast<std::size_t>(maxMessageBytes)) {
            sliceEnd = bodyStart + static_cast<std::size_t>(maxMessageBytes);
            while (sliceEnd > bodyStart &&
                   (static_cast<unsigned char>(bytes[sliceEnd]) & 0xC0) == 0x80)
                --sliceEnd;
            truncated = true;
            ++cut;
        }
        // The analysed text is clean UTF-8, so a body without a carriage return is read where it
        // lies; only the others are repaired and normalised into a copy of their own.
        std::string_view slice = bytes.substr(bodyStart, sliceEnd - bodyStart);
        std::string bodyCopy;
        std::string_view body = slice;
        if (slice.find('\r') == std::string_view::npos && utf8::isValid(slice)) {
            while (!body.empty() && body.back() == '\n')
                body.remove_suffix(1);
        } else {
            bodyCopy = decodedBody(slice);
            body = bodyCopy;
        }

        Date date = c.date;
        if (k > 0 && date == previousRead)
            date = items.back().date.addingSeconds(0.000001);
        previousRead = c.date;

        WhatsAppParsedItem item = classifyBody(body, c.leadingMark, c.cls == HeaderClass::bracket,
                                               attachmentNames, colonNames);
        item.index = messageIndex++;
        item.line = c.line;
        item.date = date;
        item.wasTruncated = truncated;
        item.minuteOnly = c.minuteOnly;
        item.writtenTime = writtenTime(bytes, c.lineStart, c.bodyStart);

        while (nextSetAside < setAside.size() && setAside[nextSetAside].lineStart < c.lineStart)
            ++nextSetAside;
        if (nextSetAside < setAside.size() &&
            setAside[nextSetAside].lineStart < static_cast<std::int64_t>(bodyEnd)) {
            item.readerNote = std::string(WhatsAppStrings::unreadLineNote);
            while (nextSetAside < setAside.size() &&
                   setAside[nextSetAside].lineStart < static_cast<std::int64_t>(bodyEnd))
                ++nextSetAside;
        }

        if (k == 0 && item.sender && item.kind.kind == WhatsAppLineKind::Case::text &&
            WhatsAppStrings::isEncryptionNotice(item.text))
            makeSystem(item);
        if (item.tentativeMarker)
            ++tentativeCounts[*item.tentativeMarker];
        items.push_back(std::move(item));
    }

    if (cut >= 1) {
        notes.push_back(pieces({parser_text::decimal(cut), " message(s) were longer than ", "4",
                                " MB and were cut at that length. The rest of each one is not in "
                                "this exhibit."}));
    }

    for (WhatsAppParsedItem& item : items) {
        if (item.tentativeMarker && tentativeCounts[*item.tentativeMarker] < 2 &&
            item.tentativeText) {
            item.kind = WhatsAppLineKind::text();
            item.text = *item.tentativeText;
            item.attachmentName.reset();
        }
        item.tentativeMarker.reset();
        item.tentativeText.reset();
    }

    // Bracket-header lines whose text began with a left-to-right mark: omitted media written in
    // a form no table lists, or a line WhatsApp wrote itself.
    bool anyMarked = std::any_of(items.begin(), items.end(),
                                 [](const WhatsAppParsedItem& item) { return item.lrmCandidate; });
    std::unordered_set<std::string> confirmed;
    for (const WhatsAppParsedItem& item : items) {
        if (anyMarked && item.sender && item.kind.kind == WhatsAppLineKind::Case::text &&
            !item.lrmCandidate)
            confirmed.insert(*item.sender);
    }
    auto markedKey = [](const WhatsAppParsedItem& item) {
        return *item.sender + '\x01' +
               std::string(parser_text::trimChars(casing::lowercased(item.text), ". <>"));
    };
    std::unordered_map<std::string, std::int64_t> markedCounts;
    for (const WhatsAppParsedItem& item : items) {
        if (item.lrmCandidate && item.sender)
            ++markedCounts[markedKey(item)];
    }
    for (WhatsAppParsedItem& item : items) {
        if (!item.lrmCandidate)
            continue;
        item.lrmCandidate = false;
        if (!item.sender)
            continue;
        bool unconfirmed = !confirmed.contains(*item.sender) && markedCounts[markedKey(item)] < 2;
        if (unconfirmed || item.text.find('\n') != std::string::npos) {
            makeSystem(item);
            continue;
        }
        std::string lower(parser_text::trimChars(casing::lowercased(item.text), ". <>"));
        if (wordCount(lower) <= 3 && !GraphemeRanges::hasMoreClustersThan(lower, 30) &&
            !hasDecimalDigit(lower) && !GraphemeRanges::hasMoreClustersThan(item.text, 40)) {
            item.kind = WhatsAppLineKind::mediaOmitted(std::move(lower));
        } else {
            makeSystem(item);
        }
    }

    // Only names of 46 characters or more can be long lone senders; a name of fewer bytes
    // cannot have that many characters.
    std::unordered_map<std::string, std::int64_t> senderCounts;
    for (const WhatsAppParsedItem& item : items) {
        if (item.sender && item.sender->size() >= kLongLoneSenderCharacters)
            ++senderCounts[*item.sender];
    }
    for (WhatsAppParsedItem& item : items) {
        if (item.sender && item.sender->size() >= kLongLoneSenderCharacters &&
            GraphemeRanges::hasMoreClustersThan(*item.sender, kLongLoneSenderCharacters - 1) &&
            senderCounts[*item.sender] == 1)
            makeSystem(item);
    }

    WhatsAppParsedChat chat;
    std::unordered_set<std::string_view> seen;
    for (const WhatsAppParsedItem& item : items) {
        if (item.sender && seen.insert(*item.sender).second)
            chat.participants.push_back(*item.sender);
    }
    for (std::size_t i = 0; i < analysis.notes.size() && i < raw.noteKinds.size(); ++i) {
        if (raw.noteKinds[i] == WhatsAppNoteKind::linesBeforeFirstMessage)
            notes.push_back(analysis.notes[i]);
    }
    std::vector<std::string> warnings;
    if (!setAside.empty()) {
        warnings.push_back(WhatsAppStrings::unreadLinesWarning(
            static_cast<std::int64_t>(setAside.size()), setAside.front().line));
    }
    for (std::string& w : markSuspiciousDates(items, options.timeZone, now))
        warnings.push_back(std::move(w));
    for (std::string& n : oneMessageNames(items))
        notes.push_back(std::move(n));

    chat.items = std::move(items);
    chat.order = order;
    chat.orderBasis = std::move(basis);
    chat.timeZone = options.timeZone;
    chat.notes = warnings;
    chat.notes.insert(chat.notes.end(), notes.begin(), notes.end());
    chat.lineCount = raw.lineCount;
    chat.warnings = std::move(warnings);
    return chat;
}

} // namespace

Expected<WhatsAppParsedChat, WhatsAppImportError> parse(const WhatsAppRawChat& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop) {
    return parse(raw, options, attachmentNames, std::move(stop), Date::now());
}

Expected<WhatsAppParsedChat, WhatsAppImportError> parse(const WhatsAppRawChat& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop, Date now) {
    return whatsapp_detail::withoutExceptions(
        [&] { return parseChat(raw, nullptr, options, attachmentNames, std::move(stop), now); });
}

Expected<WhatsAppParsedChat, WhatsAppImportError> parse(WhatsAppRawChat&& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop) {
    return parse(std::move(raw), options, attachmentNames, std::move(stop), Date::now());
}

Expected<WhatsAppParsedChat, WhatsAppImportError> parse(WhatsAppRawChat&& raw,
                                                        const WhatsAppParseOptions& options,
                                                        const NameSet& attachmentNames,
                                                        std::stop_token stop, Date now) {
    return whatsapp_detail::withoutExceptions(
        [&] { return parseChat(raw, &raw, options, attachmentNames, std::move(stop), now); });
}

} // namespace vellumark::whatsapp::WhatsAppExportParser
