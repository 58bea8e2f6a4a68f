// The Messages sheet is never built as a whole: everything its rows share is computed once, and
// each row is made when the writer asks for it.
#include "core/export/exhibit_workbook.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/export_records/export_text.h"
#include "core/export_records/render_texts.h"

namespace vellumark {

using ExportText::firstCharacters;
using ExportText::joined;

// Turns a message's service into the word printed in the Service column. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when one is added; the
// return after it answers for a value outside the listed ones.
std::string_view exportLabel(Service service) {
    switch (service) {
    case Service::iMessage:
        return "iMessage";
    case Service::sms:
        return "SMS";
    case Service::rcs:
        return "RCS";
    case Service::unknown:
        return "Unknown";
    case Service::whatsApp:
        return "WhatsApp";
    }
    return "Unknown";
}

// Used for the Source column of both messages and events. A value outside the listed kinds gives
// an empty label, which leaves the cell blank. The views point at string literals, so they stay
// valid however long a caller keeps them.
std::string_view exportLabel(SourceKind kind) {
    switch (kind) {
    case SourceKind::iPhoneBackup:
        return "iPhone backup";
    case SourceKind::macMessages:
        return "Mac Messages";
    case SourceKind::whatsAppExport:
        return "WhatsApp export file";
    case SourceKind::whatsAppBackup:
        return "WhatsApp (iPhone backup)";
    case SourceKind::whatsAppMac:
        return "WhatsApp for Mac";
    }
    return "";
}

namespace ExhibitWorkbook {

namespace {

using Cell = XLSXCell;

// ICU holds the identifier as UTF-16, so it is converted to UTF-8 here. The Messages sheet does
// this once for all its rows and keeps the result in its context.
std::string zoneIdentifierOf(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    std::string identifier;
    id.toUTF8String(identifier);
    return identifier;
}

// Prints the zone with the offset in force at this date, so rows on either side of a clock change
// differ. For America/New_York in July, raw is -18000000 ms and dst 3600000 ms, which gives -14400
// seconds and the text "America/New_York (UTC-04:00)".
std::string zoneTextWith(const icu::TimeZone& zone, std::string_view identifier, Date date) {
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    double udate = date.icuDate();
    // ICU is asked only about a finite time. Otherwise raw and dst keep their zeros and the text
    // shows UTC+00:00. The false argument says that the time is UTC, not local wall time.
    if (std::isfinite(udate))
        zone.getOffset(udate, false, raw, dst, status);
    std::int64_t offset = U_SUCCESS(status) ? (static_cast<std::int64_t>(raw) + dst) / 1000 : 0;
    // The sign is printed apart from the digits, because dividing a negative offset would put a
    // minus on both hours and minutes. An offset of -12600 seconds becomes 12600, then 3 hours and
    // 1800 seconds, printed as -03:30.
    std::int64_t magnitude = std::llabs(offset);
    return fmt::format("{} (UTC{}{:02}:{:02})", identifier, offset >= 0 ? "+" : "-",
                       magnitude / 3600, (magnitude % 3600) / 60);
}

const std::vector<XLSXColumn>& summaryColumns() {
    static const std::vector<XLSXColumn> columns{{"Item", 28, false}, {"Value", 110, true}};
    return columns;
}

// Cells are matched to these columns by position alone. A column added, moved or removed here
// needs the same change in messageRow and eventRow, or the values after it land under the wrong
// heading.
const std::vector<XLSXColumn>& messageColumns() {
    static const std::vector<XLSXColumn> columns{
        {"Date", 12, false},     {"Time", 10, false},      {"Time zone", 24, false},
        {"Sender", 24, false},   {"Handle", 22, false},    {"Direction", 10, false},
        {"Service", 10, false},  {"Text", 70, true},       {"Attachments", 30, true},
        {"Reply to", 40, true},  {"Edited at", 22, false}, {"Earlier versions", 50, true},
        {"Unsent at", 30, true}, {"Reactions", 24, true},  {"Source", 22, false},
        {"Excerpt", 10, false},  {"PDF page", 9, false},   {"Bates", 16, false},
        {"Type", 14, false},     {"Note", 50, true}};
    return columns;
}

// The order must match the cells that make() pushes for each call.
const std::vector<XLSXColumn>& callColumns() {
    static const std::vector<XLSXColumn> columns{{"Date", 12, false},
                                                 {"Time", 10, false},
                                                 {"Time zone", 24, false},
                                                 {"Direction", 10, false},
                                                 {"Contact", 24, false},
                                                 {"Handle", 22, false},
                                                 {"Duration (h:mm:ss)", 18, false},
                                                 {"Service", 16, false}};
    return columns;
}

// The order must match the cells that make() pushes for each exported attachment.
const std::vector<XLSXColumn>& attachmentColumns() {
    static const std::vector<XLSXColumn> columns{
        {"Message date", 20, false}, {"Time zone", 24, false},     {"Sender", 24, false},
        {"File name", 36, false},    {"Type", 18, false},          {"Size", 12, false},
        {"SHA-256", 68, false},      {"Path in export", 50, false}};
    return columns;
}

// With no terms the scrubber is not run and the text is copied unchanged.
std::string scrubbedWith(const RedactionTerms& terms, std::string_view text) {
    return terms.isEmpty() ? std::string(text) : ExportScrubber::scrub(terms, text);
}

// Picks the handle shown for something the owner sent. The row's own handle wins unless it is
// blank or just "me" in any letter case; then the owner's handle is used, or an empty text when
// that is unknown. So " Me " is trimmed, lowercased to "me" and replaced by the owner's handle.
// Scrubbing comes last so that it covers whichever was chosen.
std::string ownerHandleRule(std::string_view handle, const std::optional<std::string>& owner,
                            const RedactionTerms& terms) {
    std::string trimmed(Unicode::trimWhiteSpace(handle));
    std::string lower = Casing::asciiLowercased(trimmed);
    std::string chosen = !trimmed.empty() && lower != "me" ? trimmed : owner.value_or("");
    return scrubbedWith(terms, chosen);
}

// Everything the rows of the Messages sheet share, computed once before the first row.
struct MessagesContext {
    // The selection outlives the sheets: the folder run writes them while its request lives.
    const ExportSelection* selectionPointer = nullptr;
    const ExportSelection& selection() const { return *selectionPointer; }
    // The redaction in force for each message, looked up by message ID.
    RedactionDictionary resolved;
    // Attachment ID to the name the attachment carries in the export.
    std::unordered_map<std::string, std::string> names;
    // Message GUID to position in the selection's messages, used to find the message a reply
    // points to.
    std::unordered_map<std::string, std::size_t> guidIndex;
    // Each row: a message index, or an event index marked by isEvent.
    std::vector<std::pair<bool, std::size_t>> order;
    std::unique_ptr<icu::TimeZone> zone;
    // The zone as the export options spell it, handed to readingNotes. The zoneID below is read
    // back from the ICU zone object and is the one printed in the Time zone column.
    std::string zoneIdentifier;
    std::string zoneID;
    // Starts out null, so make() has to assign it before the first row is asked for.
    WholeSecondDateFormatter formatter{nullptr};
    std::optional<std::string> owner;
    RedactionTerms terms;
    // Pages and Bates numbers are keyed by ID and serve messages and events alike.
    std::map<std::string, std::int64_t> pages;
    std::map<std::string, std::string> bates;
    std::map<std::string, std::vector<SourceKind>> sources;
    // Absent when the export is not an excerpt, which leaves the Excerpt column blank. When
    // present, a message whose ID is not in the set counts as context.
    std::optional<std::set<std::string>> picked;

    XLSXSheet::Row row(std::int64_t index) const;
    XLSXSheet::Row messageRow(const Message& m) const;
    XLSXSheet::Row eventRow(const ConversationEvent& e) const;
    std::string replyText(const Message& m) const;
};

// Pushes two cells in every case, so the columns after them stay in place. An ID the PDF step gave
// no page or Bates number gets an empty cell rather than a zero.
void addPageAndBates(XLSXSheet::Row& row, const std::map<std::string, std::int64_t>& pages,
                     const std::map<std::string, std::string>& bates, const std::string& id) {
    auto page = pages.find(id);
    row.push_back(page == pages.end() ? Cell::makeEmpty()
                                      : Cell::makeNumber(static_cast<double>(page->second)));
    auto number = bates.find(id);
    row.push_back(number == bates.end() ? Cell::makeEmpty() : Cell::makeText(number->second));
}

// Maps a sheet row to a message or an event through order, so the two kinds can be interleaved
// without copying either. An index below zero or past the end gives an empty row.
XLSXSheet::Row MessagesContext::row(std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(order.size()))
        return {};
    auto [isEvent, position] = order[static_cast<std::size_t>(index)];
    if (isEvent)
        return eventRow(selection().conversation.events[position]);
    return messageRow(selection().messages[position]);
}

// Describes the message being replied to as sender, time, Bates number if it has one, and a short
// quote. Returns an empty text when the message is not a reply.
std::string MessagesContext::replyText(const Message& m) const {
    if (!m.rare().replyToGUID || m.rare().replyToGUID->empty())
        return {};
    // The lookup covers only the messages of this export, so a reply to one outside it gets a
    // fixed sentence instead of a quote.
    auto found = guidIndex.find(*m.rare().replyToGUID);
    if (found == guidIndex.end())
        return "A message not included in this export";
    const Message& t = selection().messages[found->second];
    // The quoted message's own redaction applies here, not that of the reply. It runs on the full
    // text before the quote is shortened; cutting first could split a redacted passage and shift
    // what the redaction is matched against.
    std::string quote =
        ExportRedaction::apply(t.shownText(), ExportRedaction::find(resolved, t.id));
    bool cut = false;
    // A quote of 130 characters keeps its first 120 and gains an ellipsis; one of 120 or fewer is
    // left whole because cut stays false.
    std::string shortQuote = firstCharacters(quote, 120, &cut);
    if (cut)
        quote = shortQuote + "\u2026";
    std::string reply = ExportScrubber::senderLabel(t.sender, t.isFromMe, terms) + ", " +
                        formatter.stringFromDate(t.date);
    if (auto number = bates.find(t.id); number != bates.end())
        reply += " (" + number->second + ")";
    // A quote with no text is shown as "(attachment)", so the reply cell does not end in a bare
    // colon.
    return reply + ": " + (quote.empty() ? std::string("(attachment)") : quote);
}

// Builds the cells strictly in the order of messageColumns. Each branch below must push exactly
// one cell for its column, even when there is nothing to show.
XLSXSheet::Row MessagesContext::messageRow(const Message& m) const {
    const Redaction* r = ExportRedaction::find(resolved, m.id);
    bool fromOwner = isFromOwner(m);
    std::string_view shown = m.shownText();
    // Words the redaction takes out of the shown text. They are replaced again in the earlier
    // versions and the reactions below, which can repeat the same words.
    std::vector<std::string> hidden = redactedWords(r, shown);

    XLSXSheet::Row row;
    row.reserve(20);
    row.push_back(Cell::makeDate(m.date));
    row.push_back(Cell::makeTime(m.date));
    row.push_back(Cell::makeText(zoneTextWith(*zone, zoneID, m.date)));
    row.push_back(Cell::makeText(ExportScrubber::senderLabel(m.sender, fromOwner, terms)));
    row.push_back(Cell::makeText(fromOwner ? ownerHandleRule(m.sender.handle, owner, terms)
                                           : scrubbedWith(terms, m.sender.handle)));
    row.push_back(Cell::makeText(fromOwner ? "Sent" : "Received"));
    row.push_back(Cell::makeText(std::string(exportLabel(m.service))));
    // Tells an unreadable body apart from a message that simply has no text. Unsent messages are
    // left out because the Unsent at column explains their missing text.
    if (m.text.empty() && m.bodyUndecodable && !m.isUnsent)
        row.push_back(
            Cell::makeText("[Message text could not be decoded from the source database]"));
    else
        row.push_back(Cell::makeText(ExportRedaction::apply(shown, r)));

    // One placeholder stands for the whole list, so neither the names nor the number of files
    // shows. A message without attachments takes the other branch and gets an empty text.
    if (r != nullptr && r->redactAttachments && !m.attachments.empty()) {
        row.push_back(Cell::makeText(std::string(ExportRedaction::placeholder)));
    } else {
        std::vector<std::string> files;
        for (const Attachment& a : m.attachments) {
            auto name = names.find(a.id);
            // The mapped names were made by exportNames, which was given the redactions and terms.
            // Only the fallback to the source's file name has to be scrubbed here.
            files.push_back(name != names.end() ? name->second : scrubbedWith(terms, a.filename));
        }
        row.push_back(Cell::makeText(joined(files, "; ")));
    }
    row.push_back(Cell::makeText(replyText(m)));

    std::string editedAt, unsentAt, earlier;
    // Unsent takes precedence over edited: a message that is both fills Unsent at and leaves
    // Edited at empty. Its earlier versions are still listed further down.
    if (m.isUnsent) {
        unsentAt = m.rare().dateUnsent ? formatter.stringFromDate(*m.rare().dateUnsent)
                                       : "Yes (time not recorded)";
        if (m.service == Service::whatsApp)
            unsentAt = "Deleted: " + unsentAt;
        // The order of these cases decides which explanation the reader gets. With empty text, no
        // recovered text and one earlier version, the first two tests fail and the third points to
        // the Earlier versions column. Only when all three fail is the original called
        // unavailable.
        if (m.text.empty() && m.rare().recoveredText && !m.rare().recoveredText->empty())
            unsentAt +=
                "; text above is still stored in " + listPhrase(m.rare().recoveredTextSources);
        else if (!m.text.empty())
            unsentAt += "; text above is still stored in the source";
        else if (!m.rare().previousVersions.empty())
            unsentAt += "; earlier versions recorded before it was unsent are in the Earlier "
                        "versions column";
        else
            unsentAt += "; original text not available";
    } else if (m.isEdited) {
        editedAt = m.rare().dateEdited ? formatter.stringFromDate(*m.rare().dateEdited)
                                       : "Yes (time not recorded)";
    }
    if ((m.isUnsent || m.isEdited) && !m.rare().previousVersions.empty()) {
        // Text redaction without ranges covers the whole message, so its earlier versions are
        // hidden behind a single placeholder. With ranges the versions are listed, and the hidden
        // words are replaced by content, since positions in the current text need not fit an older
        // wording.
        if (r != nullptr && r->redactText && r->ranges().empty()) {
            earlier = std::string(ExportRedaction::placeholder);
        } else {
            std::vector<std::string> lines;
            for (const MessageVersion& version : m.rare().previousVersions) {
                std::string when =
                    version.date ? formatter.stringFromDate(*version.date) : "time not recorded";
                lines.push_back(
                    when + ": " +
                    ExportRedaction::replaceWords(scrubbedWith(terms, version.text), hidden));
            }
            earlier = joined(lines, "\n");
        }
    }
    row.push_back(Cell::makeText(editedAt));
    row.push_back(Cell::makeText(earlier));
    row.push_back(Cell::makeText(unsentAt));

    std::vector<std::string> reactions;
    for (const std::string& line : m.rare().reactions)
        reactions.push_back(ExportRedaction::replaceWords(scrubbedWith(terms, line), hidden));
    row.push_back(Cell::makeText(joined(reactions, "; ")));

    std::vector<std::string> labels;
    // A message listed in the sources map shows each of its kinds, such as "iPhone backup, Mac
    // Messages". One that is not listed shows the source it was read from.
    if (auto found = sources.find(m.id); found != sources.end()) {
        for (SourceKind kind : found->second)
            labels.emplace_back(exportLabel(kind));
    } else {
        labels.emplace_back(exportLabel(m.source));
    }
    row.push_back(Cell::makeText(joined(labels, ", ")));
    row.push_back(Cell::makeText(!picked ? "" : picked->contains(m.id) ? "Picked" : "Context"));
    addPageAndBates(row, pages, bates, m.id);
    row.push_back(Cell::makeText("Message"));
    row.push_back(Cell::makeText(joined(m.readingNotes(zoneIdentifier), " ")));
    return row;
}

// Fills the same columns as messageRow, with empty cells where an event has no value. It stops
// after Type, one cell short of a message row, because an event has no Note.
XLSXSheet::Row MessagesContext::eventRow(const ConversationEvent& e) const {
    XLSXSheet::Row row;
    row.reserve(19);
    row.push_back(Cell::makeDate(e.date));
    row.push_back(Cell::makeTime(e.date));
    row.push_back(Cell::makeText(zoneTextWith(*zone, zoneID, e.date)));
    if (e.actor) {
        row.push_back(Cell::makeText(ExportScrubber::senderLabel(*e.actor, e.actor->isMe, terms)));
        row.push_back(Cell::makeText(e.actor->isMe ? ownerHandleRule(e.actor->handle, owner, terms)
                                                   : scrubbedWith(terms, e.actor->handle)));
    } else {
        row.push_back(Cell::makeText(""));
        row.push_back(Cell::makeText(""));
    }
    // The Group events row of the summary tells readers to look for this word in the Direction
    // column, so the two texts must change together.
    row.push_back(Cell::makeText("Event"));
    row.push_back(Cell::makeEmpty());
    // The app's sentence is English with names in it: it reads left to right even when it
    // starts with a name in a right-to-left script. The source's own sentence keeps its own.
    std::string text = scrubbedWith(terms, e.displayText());
    row.push_back(e.kind == ConversationEvent::Kind::system
                      ? Cell::makeText(std::move(text))
                      : Cell::makeLeftToRightText(std::move(text)));
    // Stands in for the six columns from Attachments to Reactions, so that the source label lands
    // in the Source column.
    for (int i = 0; i < 6; ++i)
        row.push_back(Cell::makeEmpty());
    row.push_back(Cell::makeText(std::string(exportLabel(e.source))));
    row.push_back(Cell::makeEmpty());
    addPageAndBates(row, pages, bates, e.id);
    row.push_back(Cell::makeText("Group event"));
    return row;
}

// Changes only the first byte, so it suits plain ASCII words: "missed" becomes "Missed". The cast
// to unsigned char is needed because toupper is undefined for a negative char value.
std::string capitalised(std::string_view word) {
    std::string text(word);
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

// Reads the identifier from the zone on each call. Message and event rows use zoneTextWith with
// the stored identifier instead.
std::string zoneText(const icu::TimeZone& zone, Date date) {
    return zoneTextWith(zone, zoneIdentifierOf(zone), date);
}

// Shared by the summary and the Messages sheet, so timestamps read the same in both. The pattern
// ends with the zone's short name.
WholeSecondDateFormatter timestampFormatter(const icu::TimeZone& zone) {
    return makeExportDateFormatter("yyyy-MM-dd HH:mm:ss zzz", zone);
}

// Returns the item and value pairs in the order they appear on the Summary sheet. Items that do
// not apply, such as an empty exhibit label or the excerpt line of a full export, are left out
// rather than shown blank.
std::vector<std::pair<std::string, std::string>>
summaryRows(const ExportSelection& selection, const ExhibitOptions& options,
            const RedactionDictionary& resolved, const std::vector<ExportedAttachment>& attachments,
            std::int64_t pageCount, const ExportDocumentInfo& info, Date exportDate,
            const std::optional<std::string>& pdfFileName, const RedactionTerms& terms) {
    const ExportScope& scope = info.scope;
    const auto& messages = selection.messages;
    const auto& conversation = selection.conversation;
    auto zone = exportTimeZone(options.timeZone);
    auto formatter = timestampFormatter(*zone);
    auto count = [](auto n) {
        return std::to_string(n);
    };
    std::vector<std::pair<std::string, std::string>> rows;

    rows.emplace_back("Selection",
                      scope.scopeDescription(static_cast<std::int64_t>(messages.size())));
    if (auto notes = scope.displaySourceNotes(); !notes.empty())
        rows.emplace_back("Source notes", joined(notes, "\n"));
    if (options.exhibitLabel && !options.exhibitLabel->empty())
        rows.emplace_back("Exhibit label", *options.exhibitLabel);
    if (options.caseName && !options.caseName->empty())
        rows.emplace_back("Case", *options.caseName);
    rows.emplace_back("Conversation", scrubbedWith(terms, conversation.title));

    std::vector<std::string> participants;
    std::vector<std::string> handles;
    for (const auto& handle : ownerHandles(info.sources, messages))
        handles.push_back(scrubbedWith(terms, handle));
    // When no owner handle is known, the owner is still listed if at least one message was sent by
    // them. Participants marked as me are skipped below, so the owner does not appear twice.
    if (!handles.empty())
        participants.push_back("Me (owner of the sources): " + joined(handles, ", "));
    else if (std::any_of(messages.begin(), messages.end(),
                         [](const Message& m) { return m.isFromMe; }))
        participants.emplace_back("Me (owner of the sources)");
    for (const Participant& p : conversation.participants) {
        if (p.isMe)
            continue;
        participants.push_back(p.displayName ? scrubbedWith(terms, *p.displayName) + " (" +
                                                   scrubbedWith(terms, p.handle) + ")"
                                             : scrubbedWith(terms, p.handle));
    }
    rows.emplace_back("Participants", joined(participants, "\n"));

    if (!messages.empty()) {
        // Compares the two ends of the list, so the earlier one is printed first whether the
        // messages run forwards or backwards.
        Date first = std::min(messages.front().date, messages.back().date);
        Date last = std::max(messages.front().date, messages.back().date);
        rows.emplace_back("Messages dated", formatter.stringFromDate(first) + " to " +
                                                formatter.stringFromDate(last));
    }
    rows.emplace_back("Date range selected",
                      scope.requestedRange
                          ? formatter.stringFromDate(scope.requestedRange->lower) + " to " +
                                formatter.stringFromDate(scope.requestedRange->upper)
                          : "None (whole conversation)");
    if (const auto& e = scope.excerpt) {
        // With 30 messages shown of 200 in range, this reports 170 omitted. The maximum with zero
        // keeps the figure from going negative should shown exceed the total.
        rows.emplace_back("Excerpt",
                          count(e->shown) + " of " + count(e->totalInRange) +
                              " messages shown: " + count(e->pickedIDs.size()) +
                              " picked (\"Picked\" in the Excerpt column) " + "with up to " +
                              count(e->context) + " message(s) of context (\"Context\"); " +
                              count(std::max<std::int64_t>(0, e->totalInRange - e->shown)) +
                              " message(s) omitted. The PDF marks each gap.");
    }
    rows.emplace_back("Messages", count(messages.size()));
    if (!conversation.events.empty()) {
        std::string text = count(conversation.events.size()) +
                           " (rows with Direction \"Event\" on the Messages sheet)";
        if (scope.historyEventCount > 0) {
            // The history events are part of the total printed just before, not an addition to it.
            // Those not shown are counted separately in the brackets.
            text += "; the first " + count(scope.historyEventCount) +
                    " are the group history before this excerpt" +
                    ", dated before the first exported message";
            if (scope.historyEventsNotShown > 0)
                text += " (" + count(scope.historyEventsNotShown) +
                        " earlier group event(s) not shown)";
        }
        rows.emplace_back("Group events", text);
    }
    std::string calls = scope.callCountText(static_cast<std::int64_t>(selection.calls.size()));
    if (scope.callsLimitedToExcerpt && !selection.calls.empty())
        calls += " (only calls between the first and last exported message)";
    rows.emplace_back("Calls", calls);

    // Total and redacted are counted from the selected messages, while missing comes from the list
    // of what the folder run handled. One redacted message with three attachments adds three to
    // both total and redacted.
    std::int64_t total = 0, redacted = 0;
    for (const Message& m : messages) {
        total += static_cast<std::int64_t>(m.attachments.size());
        const Redaction* r = ExportRedaction::find(resolved, m.id);
        if (r != nullptr && r->redactAttachments)
            redacted += static_cast<std::int64_t>(m.attachments.size());
    }
    std::int64_t missing = missingAttachmentCount(attachments);
    rows.emplace_back("Attachments", attachmentCountText(total, missing, redacted));

    // An entry with neither flag set is not counted, and a message with both text and attachments
    // redacted counts once.
    std::int64_t redactedMessages =
        std::count_if(resolved.begin(), resolved.end(), [](const auto& entry) {
            return entry.second.redactText || entry.second.redactAttachments;
        });
    std::string redactions =
        redactedMessages == 0
            ? std::string("None")
            : count(redactedMessages) + " message(s) with redacted text or attachments";
    if (scope.redactionTermCount > 0)
        redactions +=
            "; " + count(scope.redactionTermCount) + " redacted word(s) removed everywhere";
    if (scope.redactionsWidened > 0)
        redactions +=
            "; " + count(scope.redactionsWidened) +
            " message(s) redacted in full because the text changed after the redaction was made";
    rows.emplace_back("Redactions", redactions);
    if (info.sources.size() > 1)
        rows.emplace_back(
            "Merging",
            count(scope.mergedDuplicates) +
                " message(s) found in more than one source are shown once, matched by the " +
                "Messages GUID, or by sender, text and time when a copy has no GUID");

    // Collects the distinct offsets of the message dates. Messages from January and July in New
    // York give -18000 and -14400 seconds, so the summary can name both. With no messages, the
    // export date supplies the single offset.
    std::set<int> offsets;
    auto offsetAt = [&](Date date) {
        std::int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        if (std::isfinite(date.icuDate()))
            zone->getOffset(date.icuDate(), false, raw, dst, status);
        return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
    };
    for (const Message& m : messages)
        offsets.insert(offsetAt(m.date));
    if (messages.empty())
        offsets.insert(offsetAt(exportDate));
    rows.emplace_back("Time zone", timeZoneSummary(offsets, *zone) +
                                       ". Date and time cells are in this zone; the Time zone "
                                       "column gives each row's offset.");
    rows.emplace_back("Exported", formatter.stringFromDate(exportDate));
    rows.emplace_back("Software", info.version.detailedDescription());

    auto decrypted = SourceFingerprint::decryptedSourcePaths(info.fingerprints);
    for (std::size_t n = 0; n < info.sources.size(); ++n) {
        const SourceInfo& s = info.sources[n];
        std::vector<std::string> parts{exportLabel(s, decrypted.contains(s.path))};
        if (s.deviceName && !s.deviceName->empty())
            parts.push_back(scrubbedWith(terms, *s.deviceName));
        if (auto system = systemLabel(s))
            parts.push_back(*system);
        if (s.capturedAt) {
            // The captured date means something different for each kind of source: when a backup
            // was made, the date of an export file, or when a live database was read.
            std::string prefix =
                s.kind == SourceKind::iPhoneBackup || s.kind == SourceKind::whatsAppBackup
                    ? "backup "
                : s.kind == SourceKind::whatsAppExport ? "file dated "
                                                       : "read ";
            parts.push_back(prefix + formatter.stringFromDate(*s.capturedAt));
        }
        // Numbering follows the order of info.sources and starts at 1. The checksum rows below
        // refer to these numbers, so both must use the same list.
        rows.emplace_back("Source " + count(n + 1),
                          joined(parts, ", ") + ", " + scrubbedWith(terms, s.path));
    }
    for (const VerificationRow& v : SourceFingerprint::verificationRows(info.fingerprints)) {
        std::string where;
        auto found = std::find_if(info.sources.begin(), info.sources.end(),
                                  [&](const SourceInfo& s) { return s.path == v.sourcePath; });
        where = found != info.sources.end() ? "Source " + count(found - info.sources.begin() + 1)
                                            : scrubbedWith(terms, v.sourcePath);
        rows.emplace_back("Source database SHA-256", v.label + ", " + where + ": " + v.digest);
    }
    if (scope.textAppendix)
        rows.emplace_back(
            "Text copy",
            "Messages as text.txt: the message text in reading order, for search and copy.");
    // A page count below 1 leaves out the brackets and prints the file name alone.
    if (pdfFileName)
        rows.emplace_back("PDF", *pdfFileName +
                                     (pageCount >= 1 ? " (" + count(pageCount) + " pages)" : ""));
    rows.emplace_back(
        "Checksums",
        "SHA256SUMS.txt in the export folder lists the SHA-256 of every exported file.");
    return rows;
}

// Prepares the shared context, then returns the sheets Summary, Messages, Calls and Attachments in
// that order. Three of them are built in full here; the Messages sheet gets a callback that makes
// one row at a time.
std::vector<XLSXSheet> make(const ExportSelection& selection, const ExhibitOptions& options,
                            const std::vector<Redaction>& redactions,
                            const std::map<std::string, std::vector<SourceKind>>& sources,
                            const std::vector<ExportedAttachment>& attachments,
                            const PDFRenderOutput& pdf, const ExportDocumentInfo& info,
                            Date exportDate, const std::optional<std::string>& pdfFileName) {
    auto context = std::make_shared<MessagesContext>();
    context->selectionPointer = &selection;
    context->resolved = ExportRedaction::resolveForMessages(
        ExportRedaction::mergedByMessage(redactions), selection.messages);
    context->terms = info.terms;
    // The zone comes before the identifier and the formatter, which are both derived from it.
    // Likewise the redactions are resolved above because exportNames below needs them.
    context->zone = exportTimeZone(options.timeZone);
    context->zoneIdentifier = options.timeZone;
    context->zoneID = zoneIdentifierOf(*context->zone);
    context->formatter = timestampFormatter(*context->zone);
    context->owner = ownerHandle(info.sources, selection.messages);
    context->names =
        AttachmentNaming::exportNames(selection.messages, context->resolved, info.terms);
    for (std::size_t i = 0; i < selection.messages.size(); ++i) {
        const auto& guid = selection.messages[i].guid;
        // If two messages carry the same GUID, the first one keeps the entry and replies quote
        // that one. Messages without a GUID cannot be found as reply targets.
        if (guid)
            context->guidIndex.try_emplace(*guid, i);
    }
    // An event goes before the first message dated strictly after it (after the last message
    // when there is none); the running latest date makes that one binary search per event.
    const auto& events = selection.conversation.events;
    const auto& messages = selection.messages;
    // Message dates may step backwards, but a binary search needs sorted values. Dates 10, 30, 20,
    // 40 become 10, 30, 30, 40. An event at 25 then lands before the message dated 30, one at 30
    // before the message dated 40, and one at 50 after the last.
    std::vector<Date> latest;
    latest.reserve(messages.size());
    for (const Message& m : messages)
        latest.push_back(latest.empty() || m.date > latest.back() ? m.date : latest.back());
    // (message position it goes before, event index), kept in list order for equal positions.
    std::vector<std::pair<std::size_t, std::size_t>> placements;
    placements.reserve(events.size());
    for (std::size_t e = 0; e < events.size(); ++e) {
        auto at = std::upper_bound(latest.begin(), latest.end(), events[e].date);
        placements.emplace_back(static_cast<std::size_t>(at - latest.begin()), e);
    }
    std::stable_sort(placements.begin(), placements.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    context->order.reserve(events.size() + messages.size());
    std::size_t next = 0;
    // Runs one step past the last message so that events placed at the end are written too. With
    // no messages, that single step writes out the events.
    for (std::size_t i = 0; i <= messages.size(); ++i) {
        for (; next < placements.size() && placements[next].first == i; ++next)
            context->order.emplace_back(true, placements[next].second);
        if (i < messages.size())
            context->order.emplace_back(false, i);
    }
    context->pages = pdf.messagePages;
    context->bates = pdf.messageBates;
    context->sources = sources;
    if (info.scope.excerpt)
        context->picked = info.scope.excerpt->pickedIDs;

    std::vector<XLSXSheet::Row> callRows;
    // A copy is sorted because the selection is const. The stable sort keeps calls with the same
    // date in their original order.
    std::vector<Call> calls = selection.calls;
    std::stable_sort(calls.begin(), calls.end(),
                     [](const Call& a, const Call& b) { return a.date < b.date; });
    for (const Call& c : calls) {
        callRows.push_back(
            {Cell::makeDate(c.date), Cell::makeTime(c.date),
             Cell::makeText(zoneText(*context->zone, c.date)),
             Cell::makeText(capitalised(rawValue(c.direction))),
             Cell::makeText(scrubbedWith(info.terms, c.participant.displayName.value_or(""))),
             Cell::makeText(scrubbedWith(info.terms, c.participant.handle)),
             Cell::makeDuration(c.duration), Cell::makeText(c.service)});
    }
    std::vector<XLSXSheet::Row> attachmentRows;
    for (const ExportedAttachment& x : attachments) {
        // Prefers "Me", then the display name, then the handle.
        std::string sender =
            x.sender.isMe ? std::string("Me") : x.sender.displayName.value_or(x.sender.handle);
        // An unknown size is left empty, so it cannot be mistaken for a file of zero bytes. An
        // attachment that was not copied keeps its row and says so in the path column.
        attachmentRows.push_back(
            {Cell::makeDateTime(x.messageDate),
             Cell::makeText(zoneText(*context->zone, x.messageDate)),
             Cell::makeText(scrubbedWith(info.terms, sender)), Cell::makeText(x.displayName),
             Cell::makeText(x.mimeType.value_or("")),
             x.byteCount ? Cell::makeNumber(static_cast<double>(*x.byteCount)) : Cell::makeEmpty(),
             Cell::makeText(x.sha256.value_or("")),
             Cell::makeText(
                 x.relativePath.value_or("Missing (file not available in the source)"))});
    }
    std::vector<XLSXSheet::Row> summary;
    for (auto& [item, value] :
         summaryRows(selection, options, context->resolved, attachments, pdf.pageCount, info,
                     exportDate, pdfFileName, info.terms))
        summary.push_back({Cell::makeText(item), Cell::makeText(value)});

    std::vector<XLSXSheet> sheets;
    sheets.push_back(XLSXSheet::withRows("Summary", summaryColumns(), std::move(summary)));
    // Events and messages together, so the writer asks for exactly the rows that order holds.
    auto count = static_cast<std::int64_t>(context->order.size());
    // The callback holds its own reference to the context, which therefore outlives this function.
    // The context must be complete by now, because nothing updates it once rows are requested.
    sheets.push_back(
        XLSXSheet::withProvider("Messages", messageColumns(), count,
                                [context](std::int64_t index) { return context->row(index); }));
    sheets.push_back(XLSXSheet::withRows("Calls", callColumns(), std::move(callRows)));
    sheets.push_back(
        XLSXSheet::withRows("Attachments", attachmentColumns(), std::move(attachmentRows)));
    return sheets;
}

} // namespace ExhibitWorkbook
} // namespace vellumark
