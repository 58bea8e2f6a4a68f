// The second pass: turns the analysed chat and the user's answers into dated items, and says in
// notes what was converted, moved or unread. Reading the dates is in header_dates.cpp; this file
// checks the answers, cuts out and classifies the bodies, and settles what only the whole chat
// can tell.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <malloc.h>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/page_advice.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/whatsapp/detail/memory_guard.h"
#include "core/whatsapp/detail/parse_steps.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

constexpr std::size_t kLongLoneSenderCharacters = 46;

using Order = WhatsAppDateOrder;
using WhatsAppDetail::DateReading;
using WhatsAppDetail::pieces;
using WhatsAppDetail::ReadHeader;
using WhatsAppDetail::UnreadHeader;
using WhatsAppDetail::WorkingHeaders;

std::string joinedSystemText(const WhatsAppParsedItem& item) {
    std::string joined;
    joined.reserve(item.sender->size() + 2 + item.text.size());
    joined.append(item.sender->view()).append(": ").append(item.text.view());
    return joined;
}

void makeSystem(WhatsAppParsedItem& item) {
    item.text = joinedSystemText(item);
    item.sender.reset();
    item.kind = WhatsAppLineKind::system();
}

bool hasDecimalDigit(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        ParserText::Scalar s = ParserText::decodeAt(text, offset);
        if (ParserText::isDecimalDigit(s.value))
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

std::string decodedBody(std::string_view bytes) {
    std::string body = Utf8::repaired(bytes);
    body = ParserText::normalizeLineBreaks(std::move(body));
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body;
}

} // namespace

} // namespace vellumark::WhatsApp::WhatsAppExportParser

namespace vellumark::WhatsAppDetail {

// What surrounds a written time: brackets, dashes, colons and spaces.
static bool isTimeTrimmed(char32_t ch) {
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
}

std::optional<std::string_view> writtenTimeInPlace(std::string_view bytes, std::int64_t lineStart,
                                                   std::int64_t bodyStart) {
    auto start = std::min(static_cast<std::size_t>(lineStart), bytes.size());
    auto end = std::min(static_cast<std::size_t>(bodyStart), bytes.size());
    if (end < start)
        end = start;
    std::string_view slice = bytes.substr(start, end - start);
    // Usually the slice has no mark to drop and no damaged byte to replace: then only the trim
    // remains.
    for (std::size_t offset = 0; offset < slice.size();) {
        if (static_cast<unsigned char>(slice[offset]) < 0x80) {
            ++offset;
            continue;
        }
        ParserText::Scalar s = ParserText::decodeAt(slice, offset);
        if (ParserText::isDirectionMark(s.value) || s.value == ParserText::replacement)
            return std::nullopt;
        offset += s.length;
    }
    return Unicode::trimScalars(slice, isTimeTrimmed);
}

} // namespace vellumark::WhatsAppDetail

namespace vellumark::WhatsApp::WhatsAppExportParser {

ShortText writtenTime(std::string_view bytes, const Candidate& c) {
    return writtenTime(bytes, c.lineStart, c.bodyStart);
}

ShortText writtenTime(std::string_view bytes, std::int64_t lineStart, std::int64_t bodyStart) {
    auto start = std::min(static_cast<std::size_t>(lineStart), bytes.size());
    auto end = std::min(static_cast<std::size_t>(bodyStart), bytes.size());
    if (end < start)
        end = start;
    std::string_view slice = bytes.substr(start, end - start);
    if (auto inPlace = WhatsAppDetail::writtenTimeInPlace(bytes, lineStart, bodyStart))
        return ShortText(*inPlace);
    std::string kept;
    kept.reserve(slice.size());
    std::size_t offset = 0;
    while (offset < slice.size()) {
        if (static_cast<unsigned char>(slice[offset]) < 0x80) {
            kept.push_back(slice[offset++]);
            continue;
        }
        ParserText::Scalar s = ParserText::decodeAt(slice, offset);
        if (!ParserText::isDirectionMark(s.value)) {
            if (s.value == ParserText::replacement)
                Utf8::append(kept, s.value);
            else
                kept.append(slice, offset, s.length);
        }
        offset += s.length;
    }
    return ShortText(Unicode::trimScalars(kept, WhatsAppDetail::isTimeTrimmed));
}

namespace {

// Every unknown time word needs an answer, and a calendar the automatic reading refused needs a
// choice.
Expected<void, WhatsAppImportError> checkAnswers(const WhatsAppExportAnalysis& analysis,
                                                 const WhatsAppParseOptions& options) {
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
    return {};
}

struct ChosenOrder {
    Order order;
    std::string basis;
};

// The user's order, or the analysis' when it settled one.
Expected<ChosenOrder, WhatsAppImportError> chosenOrder(const WhatsAppExportAnalysis& analysis,
                                                       const WhatsAppParseOptions& options) {
    if (options.dateOrder)
        return ChosenOrder{*options.dateOrder, "chosen by the user"};
    if (const auto* decided = analysis.dateOrder.asDecided())
        return ChosenOrder{decided->order, decided->basis};
    return Unexpected(WhatsAppImportError::dateOrderRequired());
}

// The headers read as messages: those of the dominant format, or every header when the loose
// lines are read too. The pass works on pointers into the raw chat's lists, so a long chat's
// candidates are not copied.
WorkingHeaders workingHeaders(const WhatsAppRawChat& raw, const WhatsAppParseOptions& options) {
    WorkingHeaders working;
    auto unread = [](const Candidate& c) {
        return UnreadHeader{c.lineStart, c.line};
    };
    if (raw.analysis.needsManualFormat || options.readLooseLines) {
        working.headers.reserve(raw.candidates.size() + raw.looseCandidates.size());
        for (const Candidate& c : raw.candidates)
            working.headers.push_back(&c);
        for (const Candidate& c : raw.looseCandidates)
            working.headers.push_back(&c);
        std::stable_sort(
            working.headers.begin(), working.headers.end(),
            [](const Candidate* a, const Candidate* b) { return a->lineStart < b->lineStart; });
        return working;
    }
    for (const Candidate& c : raw.looseCandidates)
        working.setAside.push_back(unread(c));
    for (const Candidate& c : raw.candidates) {
        if (!raw.dominant || formatKey(c) != *raw.dominant)
            working.setAside.push_back(unread(c));
    }
    if (raw.dominant) {
        working.dominant = raw.candidates;
        working.dominantKey = raw.dominant;
    }
    return working;
}

// The items under construction, with what the settling steps need to know of them.
struct BuiltItems {
    std::vector<WhatsAppParsedItem> items;
    std::int64_t cut = 0; // bodies cut at the length limit
    std::unordered_map<std::string, std::int64_t> tentativeCounts;
};

// The text before the first message, when a set-aside line stands there: one system item ahead
// of the messages.
void addLeadingItem(std::string_view bytes, const DateReading& dates, std::size_t& nextSetAside,
                    std::vector<WhatsAppParsedItem>& items) {
    const std::vector<UnreadHeader>& setAside = dates.setAside;
    const ReadHeader first = dates.resolved[0];
    if (setAside.empty() || setAside.front().lineStart >= first.lineStart)
        return;
    auto start = static_cast<std::size_t>(setAside.front().lineStart);
    std::size_t end = std::min(static_cast<std::size_t>(first.prevLineEnd), bytes.size());
    end = std::max(end, start);
    WhatsAppParsedItem lead;
    lead.index = -1;
    lead.line = static_cast<std::int32_t>(setAside.front().line);
    lead.date = first.date.addingSeconds(-0.001);
    lead.kind = WhatsAppLineKind::system();
    lead.text = trimSpacesAndMarks(
        ParserText::normalizeLineBreaks(Utf8::repaired(bytes.substr(start, end - start))));
    lead.readerNote = std::string(WhatsAppStrings::unreadLineNote);
    items.push_back(std::move(lead));
    while (nextSetAside < setAside.size() && setAside[nextSetAside].lineStart < first.lineStart)
        ++nextSetAside;
}

// One item per read header: its body cut out of the text and classified, its date, and a reader
// note when a set-aside line stands inside it.
Expected<BuiltItems, WhatsAppImportError> buildItems(std::string_view bytes, DateReading& dates,
                                                     const NameSet& attachmentNames,
                                                     const NameSet& colonNames,
                                                     const std::stop_token& stop) {
    std::size_t endOfText = bytes.size();
    while (endOfText > 0 && (bytes[endOfText - 1] == '\n' || bytes[endOfText - 1] == '\r'))
        --endOfText;
    WhatsAppDetail::ReadHeaders& resolved = dates.resolved;
    const std::vector<UnreadHeader>& setAside = dates.setAside;

    BuiltItems built;
    std::vector<WhatsAppParsedItem>& items = built.items;
    items.reserve(resolved.size() + 1);
    PageAdvice::adviseHugePages(items.data(), items.capacity() * sizeof(WhatsAppParsedItem));
    std::size_t nextSetAside = 0;
    addLeadingItem(bytes, dates, nextSetAside, items);

    std::int64_t messageIndex = 0;
    Date previousRead;
    for (std::size_t k = 0; k < resolved.size(); ++k) {
        if (k % WhatsAppDetail::parseCancelCheckInterval == 0 && stop.stop_requested())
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
            ++built.cut;
        }
        // The analysed text is clean UTF-8, so a body without a carriage return is read where it
        // lies; only the others are repaired and normalised into a copy of their own.
        std::string_view slice = bytes.substr(bodyStart, sliceEnd - bodyStart);
        std::string bodyCopy;
        std::string_view body = slice;
        if (slice.find('\r') == std::string_view::npos && Utf8::isValid(slice)) {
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

        WhatsAppParsedItem item =
            WhatsAppDetail::classifyBody(body, c.leadingMark, c.cls == HeaderClass::bracket,
                                         attachmentNames, colonNames, bodyCopy.empty());
        item.index = static_cast<std::int32_t>(messageIndex++);
        item.line = static_cast<std::int32_t>(c.line);
        item.date = date;
        item.wasTruncated = truncated;
        item.minuteOnly = c.minuteOnly;
        if (auto inPlace = WhatsAppDetail::writtenTimeInPlace(bytes, c.lineStart, c.bodyStart))
            item.writtenTime = ChatText::viewOf(*inPlace);
        else
            item.writtenTime = writtenTime(bytes, c.lineStart, c.bodyStart).view();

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
            ++built.tentativeCounts[*item.tentativeMarker];
        items.push_back(std::move(item));
    }
    return built;
}

// An attachment recognised through a marker text no list holds is kept only when that marker
// recurs; otherwise the item goes back to its text.
void settleTentativeAttachments(BuiltItems& built) {
    for (WhatsAppParsedItem& item : built.items) {
        if (item.tentativeMarker && built.tentativeCounts[*item.tentativeMarker] < 2 &&
            item.tentativeText) {
            item.kind = WhatsAppLineKind::text();
            item.text = *item.tentativeText;
            item.attachmentName.reset();
        }
        item.tentativeMarker.reset();
        item.tentativeText.reset();
    }
}

// Bracket-header lines whose text began with a left-to-right mark: omitted media written in a form
// no table lists, or a line WhatsApp wrote itself.
void settleLeftToRightMarkedLines(std::vector<WhatsAppParsedItem>& items) {
    bool anyMarked = std::any_of(items.begin(), items.end(),
                                 [](const WhatsAppParsedItem& item) { return item.lrmCandidate; });
    std::unordered_set<std::string> confirmed;
    for (const WhatsAppParsedItem& item : items) {
        if (anyMarked && item.sender && item.kind.kind == WhatsAppLineKind::Case::text &&
            !item.lrmCandidate)
            confirmed.insert(item.sender->str());
    }
    auto markedKey = [](const WhatsAppParsedItem& item) {
        return item.sender->str() + '\x01' +
               std::string(ParserText::trimChars(Casing::lowercased(item.text), ". <>"));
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
        bool unconfirmed =
            !confirmed.contains(item.sender->str()) && markedCounts[markedKey(item)] < 2;
        if (unconfirmed || item.text.find('\n') != std::string::npos) {
            makeSystem(item);
            continue;
        }
        std::string lower(ParserText::trimChars(Casing::lowercased(item.text), ". <>"));
        if (wordCount(lower) <= 3 && !GraphemeRanges::hasMoreClustersThan(lower, 30) &&
            !hasDecimalDigit(lower) && !GraphemeRanges::hasMoreClustersThan(item.text, 40)) {
            item.kind = WhatsAppLineKind::mediaOmitted(std::move(lower));
        } else {
            makeSystem(item);
        }
    }
}

// A sender of one message whose name is long is more likely the start of a text line. Gives the
// line numbers of the items it turned into system lines, for the note that says so.
std::vector<std::int64_t> dropLongLoneSenders(std::vector<WhatsAppParsedItem>& items) {
    // Only names of 46 characters or more can be long lone senders; a name of fewer bytes
    // cannot have that many characters.
    std::unordered_map<std::string_view, std::int64_t> senderCounts;
    for (const WhatsAppParsedItem& item : items) {
        if (item.sender && item.sender->size() >= kLongLoneSenderCharacters)
            ++senderCounts[*item.sender];
    }
    std::vector<std::int64_t> lines;
    for (WhatsAppParsedItem& item : items) {
        // A line that links a file or carries a caption is a message whoever wrote it, and its
        // system text would lose the reference.
        if (item.kind.kind == WhatsAppLineKind::Case::attachment || item.captioned)
            continue;
        if (item.sender && item.sender->size() >= kLongLoneSenderCharacters &&
            GraphemeRanges::hasMoreClustersThan(*item.sender, kLongLoneSenderCharacters - 1) &&
            senderCounts[*item.sender] == 1) {
            makeSystem(item);
            lines.push_back(item.line);
        }
    }
    return lines;
}

// The parsed chat: its items, participants in order of appearance, notes and warnings.
WhatsAppParsedChat finishedChat(std::vector<WhatsAppParsedItem> items, ChosenOrder order,
                                std::vector<std::string> notes,
                                const std::vector<UnreadHeader>& setAside,
                                const WhatsAppRawChat& raw, const WhatsAppParseOptions& options,
                                Date now) {
    WhatsAppParsedChat chat;
    std::unordered_set<std::string_view> seen;
    for (const WhatsAppParsedItem& item : items) {
        if (item.sender && seen.insert(*item.sender).second)
            chat.participants.push_back(item.sender->str());
    }
    const WhatsAppExportAnalysis& analysis = raw.analysis;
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
    chat.order = order.order;
    chat.orderBasis = std::move(order.basis);
    chat.timeZone = options.timeZone;
    chat.notes = warnings;
    chat.notes.insert(chat.notes.end(), notes.begin(), notes.end());
    chat.lineCount = raw.lineCount;
    chat.warnings = std::move(warnings);
    return chat;
}

// owned is the raw chat itself when the caller gave it up: its header lists then go back as soon
// as the dates are read.
Expected<WhatsAppParsedChat, WhatsAppImportError>
parseChat(const WhatsAppRawChat& raw, WhatsAppRawChat* owned, const WhatsAppParseOptions& options,
          const NameSet& attachmentNames, std::stop_token stop, Date now) {
    VELLUMARK_TRY(checkAnswers(raw.analysis, options));
    VELLUMARK_TRY_ASSIGN(ChosenOrder order, chosenOrder(raw.analysis, options));
    VELLUMARK_TRY_ASSIGN(
        DateReading dates,
        WhatsAppDetail::readDates(workingHeaders(raw, options), raw, options, order.order, stop));
    // The header lists are not needed past this point; their room goes back before the items
    // grow.
    if (owned) {
        std::vector<Candidate>().swap(owned->candidates);
        std::vector<Candidate>().swap(owned->looseCandidates);
        // After a first long chat the allocator serves lists of this size from its heap, where
        // freed room stays with the process; hand it back so that the items reuse real pages
        // rather than add to them.
        malloc_trim(0);
    }
    if (dates.resolved.empty()) {
        if (dates.firstImplausibleYear)
            return Unexpected(
                WhatsAppImportError::unsupportedCalendar(*dates.firstImplausibleYear));
        return Unexpected(WhatsAppImportError::noMessages());
    }

    std::vector<std::string> notes = raw.decodeNotes;
    for (std::string& note : WhatsAppDetail::dateNotes(dates, order.order, options.timeZone))
        notes.push_back(std::move(note));
    std::stable_sort(
        dates.setAside.begin(), dates.setAside.end(),
        [](const UnreadHeader& a, const UnreadHeader& b) { return a.lineStart < b.lineStart; });

    NameSet colonNames = raw.colonNames;
    colonNames.insert(options.colonNames.begin(), options.colonNames.end());
    // The items read their texts in place from the file, which the chat shares with the raw
    // chat; a raw chat the caller gave up lets go of it.
    std::shared_ptr<const std::string> fileText = raw.bytes.shared();
    if (owned)
        owned->bytes = SharedText();
    VELLUMARK_TRY_ASSIGN(BuiltItems built,
                         buildItems(*fileText, dates, attachmentNames, colonNames, stop));
    if (built.cut >= 1) {
        notes.push_back(
            pieces({ParserText::decimal(built.cut), " message(s) were longer than ", "4",
                    " MB and were cut at that length. The rest of each one is not in "
                    "this exhibit."}));
    }
    settleTentativeAttachments(built);
    settleLeftToRightMarkedLines(built.items);
    if (std::vector<std::int64_t> lines = dropLongLoneSenders(built.items); !lines.empty())
        notes.push_back(WhatsAppStrings::longLoneSendersNote(lines));
    WhatsAppParsedChat chat = finishedChat(std::move(built.items), std::move(order),
                                           std::move(notes), dates.setAside, raw, options, now);
    chat.fileText = std::move(fileText);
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
    return WhatsAppDetail::withoutExceptions(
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
    return WhatsAppDetail::withoutExceptions(
        [&] { return parseChat(raw, &raw, options, attachmentNames, std::move(stop), now); });
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
