// The document builder: prepared lookups, shared texts and the row builders every section uses.
#include "core/render/document_builder.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/bidi_isolation.h"
#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/export_records/export_support.h"
#include "core/model/handle_identity.h"
#include "core/model/handle_map.h"
#include "core/render/detail/joined.h"

namespace vellumark {

namespace {
// The tape a block built on a worker thread records into; none outside such a block.
thread_local LayoutTape* currentTape = nullptr;

// Only a count of exactly 1 drops the s, so 0 gives "0 images" and 1 gives "1 image". The s is
// simply appended, so the word passed must form its plural that way.
std::string plural(std::int64_t count, std::string_view word) {
    return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

// A text of the user's as the document information shows it. A viewer shows these texts in its
// title bar and properties, where a bidirectional override would turn the text around and a
// control left open would carry on into the text after it: an override shows as its visible
// marker, as the pages, the workbook and the text copy show it, and every isolate and embedding
// the text opens is closed where it ends.
std::string informationText(std::string_view text) {
    // Scrubbed text comes in here, and the overrides become markers first, so the closing step
    // only has to balance the controls that are still in the text.
    return withOpenBidiClosed(showBidiOverrides(text));
}

// The zone's offset from UTC in force at that instant, daylight saving included. ICU answers in
// milliseconds: a raw offset of -18000000 with 3600000 of daylight saving gives -14400 seconds. A
// failed lookup counts as UTC.
int zoneOffsetSeconds(const icu::TimeZone& zone, Date date) {
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(date.icuDate(), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}
} // namespace

// Numbers the local days from 1970-01-01 as day 0, so two times can be compared by day without
// formatting either. A time out of range, or one whose zone offset cannot be had, gets a default
// LocalDay instead of a number.
LocalDay localDay(const icu::TimeZone& zone, Date date) {
    const double seconds = date.secondsSinceReferenceDate();
    // About 3,000 years either way: far inside what the calendar handles exactly.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11)
        return {};
    // The formatters print the whole second a time lies in, and the calendar's day is the local
    // time (UTC plus the zone's offset then) divided into whole days, as below.
    const double utc = Date(std::floor(seconds)).icuDate();
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(utc, false, raw, dst, status);
    if (U_FAILURE(status))
        return {};
    // The floor, not a cast, keeps times before 1970 on the right day: 02:00 UTC on 1970-01-01 at
    // an offset of -5 hours is -10800000 ms, or -0.125 days, which belongs to day -1 and would be
    // cut to 0.
    const double local = utc + static_cast<double>(raw) + static_cast<double>(dst);
    return LocalDay{true, static_cast<std::int64_t>(std::floor(local / 86400000.0))};
}

std::string serviceName(Service service) {
    return service == Service::unknown ? "Unknown service" : std::string(rawValue(service));
}

// The limits are tested before the cast below, since a double that does not fit a 64-bit integer
// cannot be cast to one. Negative durations pass the test and come out as "0:00".
std::string durationText(double x) {
    if (!std::isfinite(x) || !(x < 315576000.0))
        return "unknown";
    // Rounding comes before the choice of format, so 3599.5 becomes 3600 and prints as "1:00:00",
    // not as sixty minutes. 3725.4 prints as "1:02:05".
    double rounded = std::round(x);
    auto s = static_cast<std::int64_t>(rounded < 1 ? 0 : rounded);
    if (s < 3600)
        return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

// Units step by 1000, not 1024: 1,536,000 bytes is 1536 KB, then 1.536 MB, shown as "1.5 MB". GB
// is the largest unit, so 2,500,000,000,000 bytes reads "2500.0 GB".
std::string byteCountText(std::optional<std::int64_t> bytes) {
    if (!bytes)
        return "size unknown";
    if (*bytes < 1000)
        return fmt::format("{} bytes", *bytes);
    double x = static_cast<double>(*bytes) / 1000;
    const char* unit = "KB";
    if (x >= 1000) {
        x /= 1000;
        unit = "MB";
        if (x >= 1000) {
            x /= 1000;
            unit = "GB";
        }
    }
    return fmt::format("{:.1f} {}", x, unit);
}

// Begins with its own separator, so it is meant to be added straight to the end of another text.
std::string imageCountSuffix(std::int64_t count) {
    return "; " + plural(count, "image");
}

// Tests wide spans of code points rather than single scripts, from Hebrew at U+0590 up to U+1CFF
// and so on, so some simple scripts such as Georgian count too. Latin, Greek, Cyrillic letters
// below U+0590 and the Hangul syllables do not. The flag only ever turns on; the scan still runs
// to the end of the text.
bool containsComplexScript(std::string_view text) {
    bool found = false;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
        found = found || (c >= 0x0590 && c <= 0x1CFF) || (c >= 0xA800 && c <= 0xABFF) ||
                (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
                (c >= 0x10800 && c <= 0x11FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
    });
    return found;
}

// Looks for the scalars that join to a neighbour: the zero width joiner, the keycap mark, the skin
// tones and the tag characters. A flag made of two regional indicators is not caught, while a
// joiner in text without emoji is.
bool containsCombinedEmoji(std::string_view text) {
    bool found = false;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
        found = found || c == 0x200D || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
                (c >= 0xE0020 && c <= 0xE007F);
    });
    return found;
}

// The formatters read the time zone from input_, not from the parameter that was moved away, so
// input_ must stay declared before fmt_ in the class: members are initialised in the order of
// their declaration.
DocumentBuilder::DocumentBuilder(RenderInput input, PageGeometry geometry)
    : fonts_(Fonts::make()), input_(std::move(input)), g_(geometry),
      fmt_(RenderFormatters::make(input_.options.timeZone)) {
    const auto& messages = input_.selection.messages;
    // Settled before anything else because the attachment names worked out further down depend on
    // the redactions.
    redactions_ = ExportRedaction::resolveForMessages(
        ExportRedaction::mergedByMessage(input_.redactions), messages);
    // Gathers the distinct offsets in force over the whole selection, so a New York conversation
    // running from winter into summer holds both -18000 and -14400 for the time zone summary.
    std::set<int> offsets;
    std::string previousMonth;
    LocalDay previousDay;
    // Sized once, before the loop: entries are addressed by message index and messageTexts hands
    // out references to them, which a later resize would leave dangling.
    messageTexts_.resize(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        // The first message with a given guid keeps the index; later ones with the same guid do
        // not replace it.
        if (m.guid && !guidIndex_.contains(*m.guid))
            guidIndex_.emplace(*m.guid, static_cast<std::int64_t>(i));
        offsets.insert(zoneOffsetSeconds(*fmt_.timeZone, m.date));
        // A message on the same day as the one before is in the same month.
        const LocalDay day = localDay(*fmt_.timeZone, m.date);
        messageTexts_[i].day = day;
        // The test on i keeps the first message from being compared with a day that was never set,
        // so it reaches the month check whatever its date is.
        if (i > 0 && sameDay(day, previousDay))
            continue;
        previousDay = day;
        std::string month = fmt_.month.stringFromDate(m.date);
        // Compares with the month last seen, not with all months so far: messages in May, May,
        // June and May get starts at indexes 0, 2 and 3. The first message gets a start even if
        // its month formats as an empty text.
        if (i == 0 || month != previousMonth)
            monthStarts_[static_cast<std::int64_t>(i)] = month;
        previousMonth = std::move(month);
    }
    for (const Call& call : input_.selection.calls)
        offsets.insert(zoneOffsetSeconds(*fmt_.timeZone, call.date));
    // With neither messages nor calls, the offset on the day of the export stands in, so the
    // summary has at least one offset to describe.
    if (offsets.empty())
        offsets.insert(zoneOffsetSeconds(*fmt_.timeZone, input_.settings.exportDate));
    zoneText_ = timeZoneSummary(offsets, *fmt_.timeZone);
    // Names handed in with the input are taken as they are and none are worked out beside them; an
    // attachment absent from them falls back to its scrubbed file name in attachmentName.
    if (!input_.attachments.displayNames.empty()) {
        displayNames_.insert(input_.attachments.displayNames.begin(),
                             input_.attachments.displayNames.end());
    } else {
        auto names =
            AttachmentNaming::exportNames(messages, redactions_, input_.settings.redactionTerms);
        displayNames_.insert(names.begin(), names.end());
    }
    // Two forms of the same fact: the single handle fills in for the owner in participantLabel,
    // the full list makes the owner's line in participantLines.
    ownHandle_ = ownerHandle(input_.sources, messages);
    ownHandles_ = ownerHandles(input_.sources, messages);
}

// Sends every layout to the tape of the block being built on this thread, or to the builder's own
// tape when there is none, so the row builders need not know which thread they run on. The text is
// copied into shared ownership, so the caller's may go.
std::vector<LaidLine> DocumentBuilder::layoutText(const AttributedText& text, BreakMode mode,
                                                  double width) {
    LayoutTape& tape = currentTape ? *currentTape : tape_;
    return tape.layout(std::make_shared<AttributedText>(text), mode, width);
}

// Formats the time on first request and keeps it. The formatter comes from the caller so that a
// worker can use one of its own. There is no lock and no range check here: the index must be
// valid, and two threads must not ask for the same one at once.
const DocumentBuilder::MessageTexts&
DocumentBuilder::messageTexts(std::int64_t index, const WholeSecondDateFormatter& timestamp) {
    MessageTexts& texts = messageTexts_[static_cast<std::size_t>(index)];
    if (!texts.ready) {
        texts.time = timestamp.stringFromDate(
            input_.selection.messages[static_cast<std::size_t>(index)].date);
        texts.ready = true;
    }
    return texts;
}

// The message is matched by address, not by content, so a copy of a selected message is formatted
// afresh. In a block built by blockWithOwnTape the time is already filled in, and the shared
// formatter passed here is then not used.
std::string DocumentBuilder::messageTime(std::int64_t index, const Message& message) {
    const auto& messages = input_.selection.messages;
    // Only the selection's own message has its texts kept under its index.
    if (index < 0 || index >= static_cast<std::int64_t>(messages.size()) ||
        &messages[static_cast<std::size_t>(index)] != &message)
        return fmt_.timestamp.stringFromDate(message.date);
    return messageTexts(index, fmt_.timestamp).time;
}

// Hands over a spare formatter, or a new copy when all are lent out, so the number of copies
// follows the number of blocks in work at once rather than the number of messages. The caller owns
// it until it gives it back.
std::unique_ptr<WholeSecondDateFormatter> DocumentBuilder::borrowTimestamp() {
    {
        std::lock_guard lock(spareLock_);
        if (!spareTimestamps_.empty()) {
            auto formatter = std::move(spareTimestamps_.back());
            spareTimestamps_.pop_back();
            return formatter;
        }
    }
    // Outside the lock's scope, so copying a formatter does not hold up other threads borrowing or
    // returning one.
    return std::make_unique<WholeSecondDateFormatter>(fmt_.timestamp);
}

void DocumentBuilder::returnTimestamp(std::unique_ptr<WholeSecondDateFormatter> formatter) {
    std::lock_guard lock(spareLock_);
    spareTimestamps_.push_back(std::move(formatter));
}

// Builds one message's rows apart from the builder's tape and returns them with the tape that
// recorded their layouts; the two belong together.
std::pair<std::vector<Row>, LayoutTape> DocumentBuilder::blockWithOwnTape(std::int64_t index) {
    {
        std::unique_ptr<WholeSecondDateFormatter> timestamp = borrowTimestamp();
        // Must come before messageBlock: it fills the time through the borrowed formatter, so the
        // block finds it ready and does not format it with the one all threads share.
        messageTexts(index, *timestamp);
        returnTimestamp(std::move(timestamp));
    }
    LayoutTape own;
    own.reset(LayoutTape::Mode::record);
    // From here until it is cleared, every layoutText call on this thread records into the local
    // tape.
    currentTape = &own;
    std::vector<Row> rows =
        messageBlock(index, input_.selection.messages[static_cast<std::size_t>(index)]);
    // Cleared before the tape is moved out, so the next layout on this thread does not go to a
    // tape that no longer exists.
    currentTape = nullptr;
    return {std::move(rows), std::move(own)};
}

std::string DocumentBuilder::scrub(std::string_view text) const {
    return ExportScrubber::scrub(input_.settings.redactionTerms, text);
}

const Redaction* DocumentBuilder::redactionOf(const std::string& messageID) const {
    return ExportRedaction::find(redactions_, messageID);
}

// Locked because blocks may be built on several threads. As a set, it holds an attachment once
// however often it is noted.
void DocumentBuilder::noteMissing(const std::string& attachmentID) {
    std::lock_guard lock(missingLock_);
    missingAttachmentIDs_.insert(attachmentID);
}

// Returns a copy made under the lock, so the caller can go through it while other threads still
// add to the original.
std::set<std::string> DocumentBuilder::missingAttachmentIDs() const {
    std::lock_guard lock(missingLock_);
    return missingAttachmentIDs_;
}

// Anchors number the messages first and the conversation's events after them. With 100 messages
// and 3 events, 99 is the last message, 100 the first event and 102 the last; 103 and negative
// anchors have no key.
std::optional<std::string> DocumentBuilder::anchorKey(std::int64_t anchor) const {
    const auto messageCount = static_cast<std::int64_t>(input_.selection.messages.size());
    if (anchor >= 0 && anchor < messageCount)
        return input_.selection.messages[static_cast<std::size_t>(anchor)].id;
    const auto& events = input_.selection.conversation.events;
    if (anchor >= messageCount && anchor - messageCount < static_cast<std::int64_t>(events.size()))
        return events[static_cast<std::size_t>(anchor - messageCount)].id;
    return std::nullopt;
}

// The excerpt mark is added after scrubbing, so a redaction term cannot alter it.
std::string DocumentBuilder::headerTitle() const {
    std::string title = scrub(input_.selection.conversation.title);
    if (input_.settings.scope.excerpt)
        title += "  \u00B7  Excerpt";
    return title;
}

// Label and title each close their own direction controls before being joined, so the label cannot
// turn the colon or the title around. A missing part leaves no stray colon, and with both missing
// the result is empty, which documentInfo replaces.
std::string DocumentBuilder::documentTitle() const {
    std::vector<std::string> parts;
    if (input_.options.exhibitLabel && !input_.options.exhibitLabel->empty())
        parts.push_back(informationText(*input_.options.exhibitLabel));
    std::string title = scrub(input_.selection.conversation.title);
    if (!title.empty())
        parts.push_back(informationText(title));
    return RenderDetail::joined(parts, ": ");
}

DocumentInfo DocumentBuilder::documentInfo() const {
    DocumentInfo info;
    info.title = documentTitle();
    if (info.title.empty())
        info.title = "Messages export";
    info.creator = input_.settings.version.description();
    // Only the title goes through informationText, before the date range is added, so a control
    // left open in the title ends before the comma.
    info.subject =
        std::string(input_.settings.scope.excerpt ? "Excerpt of messages: " : "Messages: ") +
        informationText(scrub(input_.selection.conversation.title)) + ", " + dateRangeText();
    // Scrubbing comes first, so the terms are matched against the text as the user wrote it,
    // without the markers and closing controls added afterwards.
    if (input_.options.preparedBy && !input_.options.preparedBy->empty())
        info.author = informationText(scrub(*input_.options.preparedBy));
    if (input_.options.caseName && !input_.options.caseName->empty())
        info.keywords = informationText(scrub(*input_.options.caseName));
    return info;
}

std::string DocumentBuilder::timestampText(std::optional<Date> date) const {
    return date ? fmt_.timestamp.stringFromDate(*date) : "(time not recorded)";
}

// Reads only the two ends of the list and swaps them if the newest comes first. It gives the true
// range for messages sorted by date in either direction, not for an unsorted list.
std::string DocumentBuilder::dateRangeText() const {
    const auto& messages = input_.selection.messages;
    if (messages.empty())
        return "No messages in the selection";
    Date a = messages.front().date;
    Date b = messages.back().date;
    if (b < a)
        std::swap(a, b);
    return fmt_.timestamp.stringFromDate(a) + " to " + fmt_.timestamp.stringFromDate(b);
}

// A name or handle is one line wherever it is shown: a tab or line break in it is a space, as in
// the text copy.
std::string DocumentBuilder::participantLabel(const Participant& participant,
                                              bool fromOwner) const {
    // For the owner, a blank handle or a bare "me" in any case, such as " Me ", tells a reader
    // nothing, so the handle found in the sources takes its place; when there is none either, the
    // label is just "Me".
    if (fromOwner || participant.isMe) {
        std::string handle(Unicode::trimWhiteSpace(participant.handle));
        std::optional<std::string> shown = handle;
        if (handle.empty() || Casing::asciiLowercased(handle) == "me")
            shown = ownHandle_;
        if (!shown)
            return "Me";
        // The isolate goes on last so that it encloses the final text: the handle then reads left
        // to right even beside a right-to-left name.
        return "Me (" + isolateLeftToRight(singleLine(scrub(*shown))) + ")";
    }
    std::string handle = isolateLeftToRight(singleLine(scrub(participant.handle)));
    if (participant.displayName && !participant.displayName->empty())
        return isolatedUnlessEmpty(singleLine(scrub(*participant.displayName))) + " (" + handle +
               ")";
    return handle;
}

// Works the list out once and returns a reference to the kept copy. It runs in a fixed order: the
// owner, the listed participants, the people in events, then senders found only in messages.
const std::vector<std::string>& DocumentBuilder::participantLines() {
    if (participantLines_)
        return *participantLines_;
    std::vector<std::string> lines;
    const auto& messages = input_.selection.messages;
    if (!ownHandles_.empty()) {
        std::vector<std::string> shown;
        // A handle that scrubbing leaves empty is kept without isolates, so the list does not
        // carry invisible controls around nothing.
        for (const std::string& handle : ownHandles_) {
            std::string scrubbed = scrub(handle);
            shown.push_back(scrubbed.empty() ? scrubbed : isolateLeftToRight(scrubbed));
        }
        lines.push_back("Me (owner of the sources): " + RenderDetail::joined(shown, ", "));
    } else if (std::any_of(messages.begin(), messages.end(),
                           [](const Message& m) { return m.isFromMe; })) {
        lines.push_back("Me (owner of the sources)");
    }
    std::set<std::string> seen;
    HandleMap<bool> equivalent;
    std::vector<Participant> collected;
    // Admits a person once. Either test is enough to reject: the same canonical key, or a handle
    // the map takes as equal to one already in. The first one in wins, so a listed participant's
    // name is kept over the one on a message.
    auto consider = [&](const Participant& p) {
        if (p.isMe)
            return;
        std::string key = HandleIdentity::canonical(p.handle);
        if (seen.contains(key) || equivalent.lookup(p.handle))
            return;
        seen.insert(key);
        equivalent.insert(p.handle, true);
        collected.push_back(p);
    };
    for (const Participant& p : input_.selection.conversation.participants)
        consider(p);
    for (const ConversationEvent& event : input_.selection.conversation.events) {
        if (event.actor && !event.actor->handle.empty())
            consider(*event.actor);
        if (event.target && !event.target->handle.empty())
            consider(*event.target);
    }
    // A quick filter on the exact handle, so the canonical form is worked out once per distinct
    // sender and not once per message. The owner's messages are skipped before their handle is
    // recorded.
    std::set<std::string> rawSeen;
    for (const Message& m : messages) {
        if (m.isFromMe || !rawSeen.insert(m.sender.handle).second)
            continue;
        consider(m.sender);
    }
    for (const Participant& p : collected)
        lines.push_back(participantLabel(p, false));
    participantLines_ = std::move(lines);
    return *participantLines_;
}

// Kept as an optional so that an empty set counts as worked out and is not computed again for each
// source described.
const std::set<std::string>& DocumentBuilder::encryptedPaths() {
    if (!encryptedPaths_)
        encryptedPaths_ =
            SourceFingerprint::decryptedSourcePaths(input_.settings.sourceFingerprints);
    return *encryptedPaths_;
}

// The settings' notes, when there are any, replace the scope's entirely; the two lists are not
// merged.
std::vector<std::string> DocumentBuilder::sourceNoteLines() const {
    const std::vector<std::string>& notes = !input_.settings.sourceNotes.empty()
                                                ? input_.settings.sourceNotes
                                                : input_.settings.scope.sourceNotes;
    std::vector<std::string> lines;
    for (const std::string& note : exportSourceNotes(notes))
        lines.push_back(scrub(note));
    return lines;
}

// Puts the scrubbed notes alone into a scope, so the answer follows from the very lines
// sourceNoteLines gives the document.
bool DocumentBuilder::callHistoryUnreadable() const {
    ExportScope notesOnly;
    notesOnly.sourceNotes = sourceNoteLines();
    return notesOnly.callHistoryUnreadable();
}

std::string DocumentBuilder::callCountText() const {
    ExportScope notesOnly;
    notesOnly.sourceNotes = sourceNoteLines();
    const auto& calls = input_.selection.calls;
    const auto& messages = input_.selection.messages;
    std::string text = notesOnly.callCountText(static_cast<std::int64_t>(calls.size()));
    // The range is taken from the first and last message, so the check that there are messages
    // must precede it: front and back of an empty list are undefined.
    if (!calls.empty() && input_.settings.scope.callsLimitedToExcerpt && !messages.empty())
        text += " (only calls between the first and last exported message, " +
                fmt_.date.stringFromDate(messages.front().date) + " to " +
                fmt_.date.stringFromDate(messages.back().date) + ")";
    return text;
}

std::string DocumentBuilder::attachmentSummary() const {
    std::int64_t total = 0, missing = 0, redacted = 0;
    for (const Message& m : input_.selection.messages) {
        const Redaction* r = redactionOf(m.id);
        for (const Attachment& a : m.attachments) {
            ++total;
            // Redaction is tested first, so a redacted attachment without a file counts as
            // redacted and not as missing. Of five attachments, two redacted and one other without
            // a file, the counts are 5, 1 missing and 2 redacted.
            if (r && r->redactAttachments)
                ++redacted;
            else if (!hasAttachmentFile(a))
                ++missing;
        }
    }
    return attachmentCountText(total, missing, redacted);
}

// An entry with neither flag set hides nothing and is left out; one with both set still counts as
// one message.
std::int64_t DocumentBuilder::redactedMessageCount() const {
    return std::count_if(redactions_.begin(), redactions_.end(), [](const auto& entry) {
        return entry.second.redactText || entry.second.redactAttachments;
    });
}

std::optional<std::string> DocumentBuilder::attachmentFile(const Attachment& attachment) const {
    // When a file map is given it decides alone: an attachment not in it has no file, even if it
    // carries a local path.
    if (input_.attachments.files) {
        auto found = input_.attachments.files->find(attachment.id);
        if (found == input_.attachments.files->end())
            return std::nullopt;
        return found->second.string();
    }
    if (attachment.localURL)
        return attachment.localURL->string();
    return std::nullopt;
}

std::string DocumentBuilder::attachmentName(const Attachment& attachment) const {
    if (auto found = displayNames_.find(attachment.id); found != displayNames_.end())
        return found->second;
    return scrub(attachment.filename);
}

// Tries the sizes given with the input, then the attachment's own count when no file map is in use
// and its file exists, and last the count recorded in the data.
std::string DocumentBuilder::attachmentSizeText(const Attachment& attachment) const {
    if (auto found = input_.attachments.sizes.find(attachment.id);
        found != input_.attachments.sizes.end())
        return byteCountText(found->second);
    if (!input_.attachments.files && hasAttachmentFile(attachment))
        return byteCountText(attachment.byteCount);
    // A recorded count of zero or less is treated as not known, unlike a size from the two sources
    // above.
    if (!attachment.byteCount || *attachment.byteCount < 1)
        return "size unknown";
    // Labelled so that a reader does not take a recorded number for the size of a file at hand.
    return byteCountText(attachment.byteCount) + " (size recorded by Messages)";
}

// Shows the first 16 characters of the digest with an ellipsis, enough to match it against a full
// listing but not a full digest. An empty stored hash counts as not computed.
std::string DocumentBuilder::attachmentDigestText(const Attachment& attachment) const {
    auto found = input_.attachments.hashes.find(attachment.id);
    if (found != input_.attachments.hashes.end() && !found->second.empty())
        return "SHA-256 " + found->second.substr(0, 16) + "\u2026";
    return "SHA-256 not computed";
}

std::string DocumentBuilder::sourceDescription(const SourceInfo& source) {
    std::vector<std::string> parts;
    parts.push_back(exportLabel(source, encryptedPaths().contains(source.path)));
    if (source.deviceName && !source.deviceName->empty())
        parts.push_back(scrub(*source.deviceName));
    if (auto system = systemLabel(source))
        parts.push_back(*system);
    if (source.capturedAt) {
        std::string prefix;
        // What the date means depends on the kind of source, so the word before it does too: when
        // a backup was made, the date of an export file, or when the source was read.
        switch (source.kind) {
        case SourceKind::iPhoneBackup:
        case SourceKind::whatsAppBackup:
            prefix = "backup ";
            break;
        case SourceKind::whatsAppExport:
            prefix = "file dated ";
            break;
        default:
            prefix = "read ";
            break;
        }
        parts.push_back(prefix + fmt_.timestamp.stringFromDate(*source.capturedAt));
    }
    return RenderDetail::joined(parts, ", ");
}

// Row builders.

std::vector<Row> DocumentBuilder::lineRows(const std::vector<LaidLine>& lines, const TextRef&,
                                           bool centred, bool keepWithNext) {
    std::vector<Row> rows;
    for (const LaidLine& line : lines) {
        double x = centred ? g_.marginX + (contentWidth() - line.width) / 2 : g_.marginX;
        rows.push_back(lineRow(line, x, keepWithNext));
    }
    return rows;
}

Row DocumentBuilder::lineRow(const LaidLine& line, double x, bool keepWithNext) {
    const double lead = std::max(minimumLeading, line.leading);
    Row row;
    row.height = std::ceil(line.ascent + line.descent + lead);
    row.ops.emplace_back(
        TextOp{line.text,
               {LineSpec{line.location, line.length, x, line.ascent + lead / 2, 0, row.height}}});
    row.keepWithNext = keepWithNext;
    return row;
}

std::vector<Row> DocumentBuilder::paragraphRows(std::string_view text, const Font& font,
                                                const Color& color) {
    AttributedText styled = attributedText(text, font, color);
    styled.setParagraphDirection(WritingDirection::leftToRight);
    return lineRows(layoutText(styled, BreakMode::word, contentWidth()), nullptr, false, false);
}

// Each row, both spacers included, is marked to stay with the next, so the chain runs unbroken
// from the space above the heading to the first row that follows it.
std::vector<Row> DocumentBuilder::headingRows(std::string_view text, const Font& font,
                                              double spaceBefore) {
    std::vector<Row> rows{spacerRow(spaceBefore, true)};
    AttributedText styled = attributedText(text, font, Palette::text);
    styled.setParagraphDirection(WritingDirection::leftToRight);
    for (Row& row :
         lineRows(layoutText(styled, BreakMode::word, contentWidth()), nullptr, false, true))
        rows.push_back(std::move(row));
    rows.push_back(spacerRow(4, true));
    return rows;
}

// The whole note is one row, so its frame is drawn in one piece. The width given to the layout is
// 16 less than the box, matching the 8 of padding where the lines start.
std::vector<Row> DocumentBuilder::boxedNote(std::string_view text) {
    AttributedText styled = attributedText(text, fonts_.subheading, Palette::text);
    styled.setParagraphDirection(WritingDirection::leftToRight);
    auto lines = layoutText(styled, BreakMode::word, contentWidth() - 16);
    if (lines.empty())
        return {};
    Row row;
    double y = 6;
    // The texts wait here because the box's height is known only after the last line, yet its fill
    // must be drawn before them or it would cover them. Two lines of 14 take y from 6 to 34, for a
    // box 40 high.
    std::vector<DrawOp> texts;
    for (const LaidLine& line : lines) {
        double lead = std::max(2.0, line.leading);
        double height = std::ceil(line.ascent + line.descent + lead);
        texts.emplace_back(TextOp{line.text,
                                  {LineSpec{line.location, line.length, g_.marginX + 8,
                                            y + line.ascent + lead / 2, y, y + height}}});
        y += height;
    }
    row.height = y + 6;
    Rect box{g_.marginX, 0, contentWidth(), row.height};
    row.ops.emplace_back(FillOp{box, Palette::tableFill});
    row.ops.emplace_back(StrokeOp{box, Palette::text});
    for (DrawOp& op : texts)
        row.ops.push_back(std::move(op));
    return {row};
}

Row DocumentBuilder::tableRow(const std::vector<Cell>& cells, std::optional<Color> fill,
                              bool keepWithNext) {
    std::vector<DrawOp> texts;
    // The least height of a row, which also holds for a row whose cells are all empty.
    double height = 14;
    for (const Cell& cell : cells) {
        AttributedText text = cell.text;
        text.setParagraphDirection(WritingDirection::leftToRight);
        // The 6 taken off is the padding of 3 on either side, which must agree with the x offset
        // of the lines below.
        auto lines = layoutText(text, cell.mode, cell.width - 6);
        if (lines.empty())
            continue;
        double y = 3;
        for (const LaidLine& line : lines) {
            double lead = std::max(2.0, line.leading);
            double lineHeight = std::ceil(line.ascent + line.descent + lead);
            texts.emplace_back(TextOp{line.text,
                                      {LineSpec{line.location, line.length, cell.x + 3,
                                                y + line.ascent + lead / 2, y, y + lineHeight}}});
            y += lineHeight;
        }
        // The tallest cell sets the row's height, and the others stay aligned to the top. A cell
        // with three lines of 12 needs 3 + 36 + 3, or 42.
        height = std::max(height, y + 3);
    }
    Row row;
    row.height = height;
    if (fill)
        row.ops.emplace_back(FillOp{Rect{g_.marginX, 0, contentWidth(), height}, *fill});
    for (DrawOp& op : texts)
        row.ops.push_back(std::move(op));
    // The rule lies inside the row's own bottom half point, so a filled row below does not paint
    // over it.
    row.ops.emplace_back(
        FillOp{Rect{g_.marginX, height - 0.5, contentWidth(), 0.5}, Palette::rule});
    row.keepWithNext = keepWithNext;
    return row;
}

// Gives each column's left edge and width, running on from the margin. With a margin of 50 and a
// content width of 500, fractions 0.28 and 0.72 give 140 wide at 50 and 360 wide at 190. Fractions
// adding up to more than 1 would run past the content.
std::vector<std::pair<double, double>>
DocumentBuilder::columns(const std::vector<double>& fractions) const {
    std::vector<std::pair<double, double>> out;
    double x = g_.marginX;
    for (double fraction : fractions) {
        double width = fraction * contentWidth();
        out.emplace_back(x, width);
        x += width;
    }
    return out;
}

std::vector<Row>
DocumentBuilder::keyValueRows(const std::vector<std::pair<std::string, std::string>>& pairs,
                              const std::set<std::string>& highlighted) {
    auto cols = columns({0.28, 0.72});
    std::vector<Row> rows;
    for (const auto& [label, value] : pairs) {
        // Highlighting goes by the label's exact text, so a label reworded in one place must be
        // reworded in the other; a highlighted label that matches no pair has no effect.
        bool strong = highlighted.contains(label);
        std::vector<Cell> cells{
            Cell{attributedText(label, fonts_.smallBold, Palette::text), cols[0].first,
                 cols[0].second, BreakMode::word},
            Cell{attributedText(value, strong ? fonts_.smallBold : fonts_.small, Palette::text),
                 cols[1].first, cols[1].second, BreakMode::word}};
        rows.push_back(tableRow(
            cells, strong ? std::optional<Color>(Palette::tableFill) : std::nullopt, false));
    }
    return rows;
}

// Pairs texts with columns by position and stops at the shorter list, so surplus texts are dropped
// and surplus columns stay empty.
std::vector<DocumentBuilder::Cell>
DocumentBuilder::headerCells(const std::vector<std::string>& texts,
                             const std::vector<std::pair<double, double>>& cols) const {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < std::min(texts.size(), cols.size()); ++i)
        cells.push_back(Cell{attributedText(texts[i], fonts_.smallBold, Palette::text),
                             cols[i].first, cols[i].second, BreakMode::word});
    return cells;
}

// Pairs texts and columns as headerCells does, so both must be given the same columns for the body
// to line up under its header.
std::vector<DocumentBuilder::Cell>
DocumentBuilder::bodyCells(const std::vector<std::string>& texts,
                           const std::vector<std::pair<double, double>>& cols) const {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < std::min(texts.size(), cols.size()); ++i)
        cells.push_back(Cell{attributedText(texts[i], fonts_.small, Palette::text), cols[i].first,
                             cols[i].second, BreakMode::word});
    return cells;
}

} // namespace vellumark
