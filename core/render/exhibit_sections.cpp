// Cover page, calls table and verification page.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/export_records/export_support.h"
#include "core/render/detail/joined.h"
#include "core/render/document_builder.h"

namespace vellumark {

namespace {

// Both the cover and the verification page end with this text, so a change here changes both. On
// the verification page its length also counts towards how many pages that section takes.
constexpr std::string_view closingStatement =
    "Exported with Vellumark from the sources listed. Message content is reproduced as stored; no "
    "messages were "
    "added or changed. Redactions, if any, are marked.";

// The verification page: the space above each of its subheadings and above its closing
// statement, and the shares of the content width its tables' columns take.
constexpr double subheadingSpace = 14;
constexpr double closingStatementSpace = 12;
// The shares of each table add up to 1, here 0.24 + 0.24 + 0.18 + 0.34, so its columns fill the
// content width. Each list needs as many entries as its table has header cells, because the row
// code picks columns by position; a new column means new shares, a new header and a new cell in
// every row.
const std::vector<double> sourceColumnShares = {0.24, 0.24, 0.18, 0.34};
// The digest takes 0.61 of the width because a SHA-256 in hex is 64 characters without a space.
const std::vector<double> fingerprintColumnShares = {0.20, 0.19, 0.61};
const std::vector<double> attachmentColumnShares = {0.06, 0.22, 0.27, 0.11, 0.34};

using RenderDetail::joined;

// Takes the second list by value so that the rows of a temporary are moved through and not copied.
// Order is kept, and an empty list adds nothing.
void append(std::vector<Row>& rows, std::vector<Row> more) {
    for (Row& row : more)
        rows.push_back(std::move(row));
}

// Lets a phrase that normally opens a sentence follow a semicolon. Only an ASCII capital in the
// first byte changes: "Group" becomes "group", while a digit, a lower-case letter or the first
// byte of a multi-byte UTF-8 character stays as it is, so such a character is never broken.
std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace

// Builds the cover from top to bottom: label, case name, excerpt note, the table of facts and the
// closing statement. The facts are gathered as label and value pairs first and laid out in one
// call at the end, so the order in which they are added is the order in which they print.
Section DocumentBuilder::coverSection() {
    const auto n = static_cast<std::int64_t>(input_.selection.messages.size());
    const auto& options = input_.options;
    Section section;
    auto& rows = section.rows;
    rows.push_back(spacerRow(40));
    // The text is wrapped to the full content width before its lines become rows, so a long label
    // or case name runs over several centred lines.
    auto centred = [&](std::string_view text, const Font& font) {
        return lineRows(
            layoutText(attributedText(text, font, Palette::text), BreakMode::word, contentWidth()),
            nullptr, true, false);
    };
    // An absent label and an empty one are treated alike: neither the text nor the gap below it is
    // added. The case name follows the same rule, but the gap of 18 after it is added in either
    // case.
    if (options.exhibitLabel && !options.exhibitLabel->empty()) {
        append(rows, centred(*options.exhibitLabel, fonts_.exhibit));
        rows.push_back(spacerRow(10));
    }
    if (options.caseName && !options.caseName->empty())
        append(rows, centred(*options.caseName, fonts_.title));
    rows.push_back(spacerRow(18));
    const auto& excerpt = input_.settings.scope.excerpt;
    // An excerpt states its scope twice, in this box and again in the "Selection" fact, so a
    // reader of the cover alone learns that messages were left out.
    if (excerpt) {
        append(rows, boxedNote(input_.settings.scope.scopeDescription(n)));
        rows.push_back(spacerRow(10));
    }
    std::vector<std::pair<std::string, std::string>> facts;
    facts.emplace_back("Conversation", scrub(input_.selection.conversation.title));
    facts.emplace_back("Participants", joined(participantLines()));
    facts.emplace_back("Selection", input_.settings.scope.scopeDescription(n));
    facts.emplace_back("Messages dated", dateRangeText());
    // For an excerpt the count is given against the whole range: 12 messages out of 340 print as
    // "12 shown of 340", followed by the range phrase. Without an excerpt the bare count is
    // printed.
    facts.emplace_back("Messages", excerpt ? std::to_string(n) + " shown of " +
                                                 std::to_string(excerpt->totalInRange) + " " +
                                                 input_.settings.scope.rangePhrase()
                                           : std::to_string(n));
    facts.emplace_back("Attachments", attachmentSummary());
    // An unreadable call history keeps this line even when there are no calls; otherwise the cover
    // would look the same as one for a history that was read and held none. The line is dropped
    // only when the history was readable and empty.
    if (!input_.selection.calls.empty() || callHistoryUnreadable())
        facts.emplace_back("Calls", callCountText());
    std::vector<std::string> sources;
    for (const SourceInfo& source : input_.sources)
        sources.push_back(sourceDescription(source));
    facts.emplace_back("Sources read", sources.empty() ? "Not recorded" : joined(sources));
    // A source left out is named here, so the exhibit never looks whole without it.
    std::vector<std::string> notRead;
    for (const SourceNotRead& source : input_.settings.sourcesNotRead)
        notRead.push_back(sourceDescription(source.source) + ": " + scrub(source.reason));
    if (!notRead.empty())
        facts.emplace_back("Sources not read", joined(notRead));
    if (auto notes = sourceNoteLines(); !notes.empty())
        facts.emplace_back("Source notes", joined(notes));
    if (options.preparedBy && !options.preparedBy->empty())
        facts.emplace_back("Prepared by", *options.preparedBy);
    facts.emplace_back("Exported", fmt_.timestamp.stringFromDate(input_.settings.exportDate));
    facts.emplace_back("Time zone used", zoneText_);
    facts.emplace_back("Software", input_.settings.version.detailedDescription());
    // The set names a row by its label, so "Selection" must stay spelled as it is in the facts
    // above. It is filled for an excerpt only.
    append(rows, keyValueRows(facts, excerpt ? std::set<std::string>{"Selection"}
                                             : std::set<std::string>{}));
    rows.push_back(spacerRow(20));
    addGreyText(rows, closingStatement);
    section.showsHeader = false;
    return section;
}

// Heading, a sentence on which calls are covered, then one table row for each call. The sentence
// carries the limits of the list, namely its date range and whether part of the history could not
// be read, so it has to follow the same settings as the selection itself.
Section DocumentBuilder::callsSection() {
    const auto& calls = input_.selection.calls;
    const auto& messages = input_.selection.messages;
    Section section;
    auto& rows = section.rows;
    append(rows, headingRows("Calls (" + std::to_string(calls.size()) + ")", fonts_.heading, 0));
    // The longer wording points to the source notes, where the unreadable history is described, so
    // the table is not taken for a complete list.
    std::string clause =
        callHistoryUnreadable()
            ? "from the call history of the sources listed that could be read (see Source notes)"
            : "from the call history of the sources listed";
    // The test for messages must come before front() and back(), which are undefined on an empty
    // vector; with no messages the sentence falls back to the range phrase. The two ends are
    // printed as the first and last exported message, which relies on the selection being in time
    // order.
    std::string sentence = input_.settings.scope.callsLimitedToExcerpt && !messages.empty()
                               ? "Calls with the conversation participants between the first and "
                                 "last exported message (" +
                                     fmt_.timestamp.stringFromDate(messages.front().date) + " to " +
                                     fmt_.timestamp.stringFromDate(messages.back().date) + "), " +
                                     clause + "."
                               : "Calls with the conversation participants " +
                                     input_.settings.scope.rangePhrase() + ", " + clause + ".";
    append(rows, paragraphRows(sentence, fonts_.small, Palette::secondaryText));
    rows.push_back(spacerRow(6, true));
    // These five shares also add up to 1, and the same columns are used for the header and the
    // body so that the cells line up.
    auto cols = columns({0.30, 0.13, 0.30, 0.15, 0.12});
    rows.push_back(tableRow(
        headerCells({"Date and time", "Direction", "Participant", "Service", "Duration"}, cols),
        Palette::tableFill, true));
    // The selection is read-only here, so pointers to its calls are sorted and the calls
    // themselves stay where they are. The pointers hold as long as the list is not changed, which
    // nothing in this method does.
    std::vector<const Call*> sorted;
    for (const Call& call : calls)
        sorted.push_back(&call);
    // Calls with the same date keep the order they have in the selection. A fixed order matters
    // because the section must come out the same in the measuring and the drawing pass.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Call* a, const Call* b) { return a->date < b->date; });
    for (const Call* call : sorted) {
        // Any direction other than incoming or outgoing is printed as "Missed", so a new enum
        // value would show up under that word until it gets a case here.
        std::string direction = call->direction == CallDirection::incoming   ? "Incoming"
                                : call->direction == CallDirection::outgoing ? "Outgoing"
                                                                             : "Missed";
        // The dash is for a missed call with no duration. A missed call that has one still shows
        // it, and an incoming or outgoing call of zero seconds goes through durationText like any
        // other.
        std::string duration = call->direction == CallDirection::missed && call->duration == 0
                                   ? "-"
                                   : durationText(call->duration);
        rows.push_back(tableRow(
            bodyCells({fmt_.timestamp.stringFromDate(call->date), direction,
                       participantLabel(call->participant, false), call->service, duration},
                      cols),
            std::nullopt, false));
    }
    return section;
}

// Called once for each page total that is tried and again when the final page is drawn, so equal
// totals must give equal rows. With 9 content pages the first try passes 10; if the section then
// fills 2 pages, the next passes 11, and if it still fills 2, 11 is the total. The total itself
// enters through addSettingsRows alone, but any step that adds or drops rows can change the page
// count. The steps' order matters too, since the texts refer to what stands "below" or "above".
Section DocumentBuilder::verificationSection(std::int64_t totalPages) {
    Section section;
    std::vector<Row>& rows = section.rows;
    addVerificationIntro(rows);
    addSoftwareRows(rows);
    addSourceRows(rows);
    addFingerprintRows(rows);
    addSelectionRows(rows);
    addSettingsRows(rows, totalPages);
    addTotalsRows(rows);
    addAttachmentHashRows(rows);
    rows.push_back(spacerRow(closingStatementSpace));
    addGreyText(rows, closingStatement);
    return section;
}

void DocumentBuilder::addSubheading(std::vector<Row>& rows, std::string_view text) {
    append(rows, headingRows(text, fonts_.subheading, subheadingSpace));
}

void DocumentBuilder::addGreyText(std::vector<Row>& rows, std::string_view text) {
    append(rows, paragraphRows(text, fonts_.small, Palette::secondaryText));
}

// Sets one body cell in the small or the monospaced font. x and width are the two halves of an
// entry from columns(). Callers pass word breaks for prose and cluster breaks for paths, file
// names and digests, which may hold no space to break at and would not fit their column otherwise.
DocumentBuilder::Cell DocumentBuilder::verificationCell(std::string_view text, double x,
                                                        double width, bool mono,
                                                        BreakMode mode) const {
    return Cell{attributedText(text, mono ? fonts_.mono : fonts_.small, Palette::text), x, width,
                mode};
}

// The page's heading and what it lists.
void DocumentBuilder::addVerificationIntro(std::vector<Row>& rows) {
    const auto& scope = input_.settings.scope;
    // No space is asked for above this heading, unlike the subheadings, because the section starts
    // on a fresh page.
    append(rows, headingRows("Verification", fonts_.heading, 0));
    // The files named here depend on whether the text appendix is exported. The list should match
    // what SHA256SUMS.txt holds, since it tells the reader which hashes to look for there.
    addGreyText(
        rows,
        std::string("This page lists the software, the sources read with a fingerprint of each "
                    "database read, the "
                    "export settings, the selection and the SHA-256 hash of each exported "
                    "attachment. SHA256SUMS.txt "
                    "in the export folder lists the same attachment hashes plus the hashes of ") +
            (scope.textAppendix ? "this PDF, the Excel file and Messages as text.txt"
                                : "this PDF and the Excel file") +
            ", so anyone can check that the files have not changed since they were exported. "
            "Vellumark opens sources "
            "read-only and reads working copies of the databases.");
}

// The software that made the exhibit, when, and the time zone its times are in.
void DocumentBuilder::addSoftwareRows(std::vector<Row>& rows) {
    addSubheading(rows, "Software and export");
    append(rows,
           keyValueRows({{"Software", input_.settings.version.detailedDescription()},
                         {"Exported", fmt_.timestamp.stringFromDate(input_.settings.exportDate)},
                         {"Time zone used", zoneText_}},
                        {}));
}

// The sources read and those that could not be, and what a WhatsApp source is.
void DocumentBuilder::addSourceRows(std::vector<Row>& rows) {
    // Sources that were read are numbered from 1, and those that could not be read carry on from
    // there: with two read and one not, the last is number 3. The fingerprint table refers to
    // sources by the same numbers, so both must walk input_.sources in the same order.
    addSubheading(rows, "Sources");
    auto sourceCols = columns(sourceColumnShares);
    rows.push_back(
        tableRow(headerCells({"Source", "Device and system", "Captured", "Path"}, sourceCols),
                 Palette::tableFill, true));
    auto sourceLabel = [&](const SourceInfo& source, std::size_t k) {
        // Encryption is looked up by the exact stored path. The path is passed through scrub only
        // when it is printed, so scrubbing cannot spoil the lookup.
        bool encrypted = encryptedPaths().contains(source.path);
        std::string text = std::to_string(k) + ". " + exportLabel(source, encrypted);
        if (encrypted)
            text += "\nEncrypted backup, read with the password the user entered";
        return text;
    };
    // The device's name and system, as far as the source records them.
    auto deviceParts = [&](const SourceInfo& source) {
        // Missing parts are left out instead of being replaced by a placeholder; an empty result
        // lets the caller decide whether "Not recorded" is needed.
        std::vector<std::string> device;
        if (source.deviceName && !source.deviceName->empty())
            device.push_back(scrub(*source.deviceName));
        if (auto system = systemLabel(source))
            device.push_back(*system);
        return device;
    };
    // A source's row: its label, device, when it was captured and its path.
    auto sourceRow = [&](const std::string& label, const std::string& deviceText,
                         const SourceInfo& source) {
        std::string captured =
            source.capturedAt ? fmt_.timestamp.stringFromDate(*source.capturedAt) : "Not recorded";
        return tableRow({verificationCell(label, sourceCols[0].first, sourceCols[0].second, false,
                                          BreakMode::word),
                         verificationCell(deviceText, sourceCols[1].first, sourceCols[1].second,
                                          false, BreakMode::word),
                         verificationCell(captured, sourceCols[2].first, sourceCols[2].second,
                                          false, BreakMode::word),
                         verificationCell(scrub(source.path), sourceCols[3].first,
                                          sourceCols[3].second, true, BreakMode::cluster)},
                        std::nullopt, false);
    };
    for (std::size_t k = 0; k < input_.sources.size(); ++k) {
        const SourceInfo& source = input_.sources[k];
        std::string deviceText = joined(deviceParts(source), ", ");
        // The owner goes on a line of its own under the device. The line break is added only if a
        // device text stands before it, so a source with just an owner does not start with a blank
        // line, and "Not recorded" appears only when device, system and owner are all missing.
        if (auto owner = cleanedOwnerHandle(source.ownerHandle)) {
            if (!deviceText.empty())
                deviceText += "\n";
            // The handle is scrubbed first and wrapped afterwards, so the direction marks stay
            // outside the text that scrub works on.
            deviceText += "Owner: " + isolateLeftToRight(scrub(displayHandle(*owner)));
        }
        if (deviceText.empty())
            deviceText = "Not recorded";
        rows.push_back(sourceRow(sourceLabel(source, k + 1), deviceText, source));
    }
    const auto& notRead = input_.settings.sourcesNotRead;
    // A source that was not read gets the same four cells, but its label carries the reason and
    // says that its messages are absent. It is labelled as not encrypted and has no owner line.
    for (std::size_t k = 0; k < notRead.size(); ++k) {
        const SourceInfo& source = notRead[k].source;
        std::string label = std::to_string(input_.sources.size() + k + 1) + ". " +
                            exportLabel(source, false) + "\nNot read: " + scrub(notRead[k].reason) +
                            ". Its messages are not in this exhibit.";
        std::vector<std::string> device = deviceParts(source);
        std::string deviceText = device.empty() ? "Not recorded" : joined(device, ", ");
        rows.push_back(sourceRow(label, deviceText, source));
    }
    // The header row has already been added, so this sentence stands below an empty table.
    if (input_.sources.empty() && notRead.empty())
        append(rows,
               paragraphRows("No source details were recorded.", fonts_.small, Palette::text));
    // Only sources that were read are searched. A WhatsApp source that could not be read therefore
    // adds none of the explanations below, which describe how its data was read.
    auto hasKind = [&](std::initializer_list<SourceKind> kinds) {
        return std::any_of(input_.sources.begin(), input_.sources.end(), [&](const SourceInfo& s) {
            return std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end();
        });
    };
    // This text sends the reader to the hash "below" and to the zone "named in the notes", so the
    // fingerprint and selection parts have to stay after this one.
    if (hasKind({SourceKind::whatsAppExport}))
        addGreyText(rows,
                    "WhatsApp export file: the source is a text file made by WhatsApp\u2019s "
                    "\u201CExport chat\u201D function, not "
                    "a read of WhatsApp\u2019s database. Vellumark cannot tell whether this file "
                    "was changed before it was "
                    "imported. Its SHA-256 (the hash of the file itself, below) was recorded when "
                    "Vellumark read it, so later "
                    "changes can be detected. The file holds no time zone: the times were read as "
                    "the zone named in the notes, "
                    "and the owner of the phone is not recorded in it. Vellumark does not verify "
                    "that the messages are "
                    "authentic. Whether this material is accepted as evidence is for the court.");
    if (hasKind({SourceKind::whatsAppBackup, SourceKind::whatsAppMac}))
        addGreyText(rows, "WhatsApp database: read from ChatStorage.sqlite, WhatsApp\u2019s own "
                          "database, inside the source named "
                          "above, with the exact times stored by WhatsApp. Vellumark reads this "
                          "data as it is and does not verify "
                          "that WhatsApp or the owner of the phone did not alter it. Whether this "
                          "material is accepted as evidence "
                          "is for the court. The fingerprints below identify that database file.");
}

// The SHA-256 of each database file read.
void DocumentBuilder::addFingerprintRows(std::vector<Row>& rows) {
    addSubheading(rows, "Source database fingerprints");
    // Repeated fingerprints are reduced before the rows are made, so a database recorded more than
    // once is not listed once for each record.
    auto fingerprintRows = SourceFingerprint::verificationRows(
        SourceFingerprint::uniqued(input_.settings.sourceFingerprints));
    if (!fingerprintRows.empty()) {
        std::string intro = "SHA-256 of each database file as read (computed on Vellumark's "
                            "private working copy, never "
                            "the original).";
        // Added when at least one source was an encrypted backup, because two kinds of hash then
        // appear in the table and only that of the stored file can be compared directly with the
        // backup folder.
        if (!encryptedPaths().empty())
            intro += " For an encrypted backup, the file as stored in the backup folder and the "
                     "decrypted content "
                     "Vellumark read are both listed: the stored file's hash can be checked "
                     "against the backup folder; "
                     "the decrypted hash cannot be reproduced from the encrypted file without the "
                     "backup password.";
        addGreyText(rows, intro);
        auto cols = columns(fingerprintColumnShares);
        rows.push_back(
            tableRow(headerCells({"Source", "File", "SHA-256"}, cols), Palette::tableFill, true));
        for (const VerificationRow& row : fingerprintRows) {
            std::string label;
            // Finds the source's number in the table above by comparing raw paths; the first match
            // wins. A fingerprint whose path belongs to no listed source keeps an empty label and
            // is shown with its path below, so its digest is still printed.
            for (std::size_t k = 0; k < input_.sources.size(); ++k)
                if (input_.sources[k].path == row.sourcePath) {
                    label = "Source " + std::to_string(k + 1) + ": " +
                            exportLabel(input_.sources[k],
                                        encryptedPaths().contains(input_.sources[k].path));
                    break;
                }
            if (label.empty())
                label = "Source\n" + scrub(row.sourcePath);
            rows.push_back(tableRow(
                {verificationCell(label, cols[0].first, cols[0].second, false, BreakMode::word),
                 verificationCell(row.label, cols[1].first, cols[1].second, false, BreakMode::word),
                 verificationCell(row.digest, cols[2].first, cols[2].second, true,
                                  BreakMode::cluster)},
                std::nullopt, false));
        }
    } else {
        addGreyText(rows, "No database fingerprints were recorded for this export.");
    }
}

// What was selected and how: the conversation, range, excerpt, events, redactions, merging and
// filters.
void DocumentBuilder::addSelectionRows(std::vector<Row>& rows) {
    const auto& messages = input_.selection.messages;
    const auto n = static_cast<std::int64_t>(messages.size());
    const auto& scope = input_.settings.scope;
    addSubheading(rows, "Selection and filters");
    // Collects the rows in print order. Many are conditional, so the length of this part varies
    // between exhibits, but for one exhibit it must be the same on every call or the page total
    // could not settle.
    std::vector<std::pair<std::string, std::string>> selection;
    selection.emplace_back("Conversation", scrub(input_.selection.conversation.title));
    selection.emplace_back("Participants", joined(participantLines()));
    selection.emplace_back("Selection", scope.scopeDescription(n));
    // These are the bounds that were asked for, which can be wider than the dates of the messages
    // found; the next row gives the latter.
    selection.emplace_back(
        "Date range selected",
        scope.requestedRange ? fmt_.timestamp.stringFromDate(scope.requestedRange->lower) + " to " +
                                   fmt_.timestamp.stringFromDate(scope.requestedRange->upper)
                             : "None (whole conversation)");
    selection.emplace_back("Messages dated", dateRangeText());
    // Shown and omitted add up to the messages in the range: 12 shown of 340 gives 328 omitted.
    // The lower limit of 0 keeps a negative number off the page should shown exceed the total.
    if (const auto& e = scope.excerpt)
        selection.emplace_back(
            "Excerpt",
            fmt::format("{} picked message(s) with up to {} message(s) of context before "
                        "and after; {} of {} messages {} shown, {} omitted, each gap "
                        "marked in the conversation",
                        e->pickedTotal, e->context, e->shown, e->totalInRange, scope.rangePhrase(),
                        std::max<std::int64_t>(0, e->totalInRange - e->shown)));
    if (const auto& events = input_.selection.conversation.events; !events.empty()) {
        std::string text = std::to_string(events.size()) +
                           " group event(s) (name changes, members added, removed or leaving) "
                           "shown as centred lines "
                           "between the messages";
        // The history text is joined on in lower case after a semicolon. It depends on the
        // conversation having events at all: without any, the whole row is left out.
        if (scope.historyEventCount >= 1)
            text += "; " + lowerFirst(scope.groupHistoryText()) + " at the start";
        selection.emplace_back("Group events", text);
    }
    {
        // The value starts with the count of redacted messages or "None", and up to two clauses
        // are added to either. Removed words are counted apart from messages, so with no redacted
        // message and 3 terms it begins "None; 3 redacted word(s) removed".
        std::int64_t redacted = redactedMessageCount();
        std::string text =
            redacted > 0 ? std::to_string(redacted) +
                               " message(s) with redacted text or attachments, marked in black"
                         : "None";
        if (scope.redactionTermCount > 0)
            text += "; " + std::to_string(scope.redactionTermCount) +
                    " redacted word(s) removed from all text, names and file names";
        if (scope.redactionsWidened > 0)
            text += "; " + std::to_string(scope.redactionsWidened) +
                    " message(s) redacted in full because the text changed after the redaction was "
                    "made and the "
                    "redacted words could not be found again";
        selection.emplace_back("Redactions", text);
    }
    // With a single source nothing can be merged, so the row is left out. With more than one it is
    // printed even for a count of 0, which tells the reader that duplicates were looked for.
    if (input_.sources.size() > 1)
        selection.emplace_back(
            "Merging",
            std::to_string(scope.mergedDuplicates) +
                " message(s) found in more than one source are shown once, matched by the "
                "Messages GUID, or by sender, text and time when a copy has no GUID");
    for (const std::string& note : input_.settings.filterNotes)
        selection.emplace_back("Filter", note);
    if (auto notes = sourceNoteLines(); !notes.empty())
        selection.emplace_back("Source notes", joined(notes));
    if (scope.textAppendix)
        selection.emplace_back(
            "Text copy",
            "Messages as text.txt in the export folder holds the message text in reading "
            "order, for search and copy. The Excel file holds the same text.");
    {
        // Every message's text is read for these; the page is laid out for each page total tried,
        // so they are worked out once.
        if (!searchFindings_) {
            // An empty list is stored as well, so "looked and found nothing" differs from "not
            // looked yet" and the messages are not read again. The stored result holds only while
            // the selection stays unchanged during the builder's life. Each search stops at the
            // first message that matches.
            std::vector<std::string> found;
            if (std::any_of(messages.begin(), messages.end(),
                            [](const Message& m) { return containsComplexScript(m.shownText()); }))
                found.push_back("scripts (for example Arabic) that some PDF viewers cannot search "
                                "or copy correctly");
            if (std::any_of(messages.begin(), messages.end(),
                            [](const Message& m) { return containsCombinedEmoji(m.shownText()); }))
                found.push_back("combined emoji (for example family or skin-tone emoji) that copy "
                                "out of the PDF as their "
                                "separate parts");
            searchFindings_ = std::move(found);
        }
        const std::vector<std::string>& findings = *searchFindings_;
        // Both findings are joined into one sentence with ", and ". The verb after the file names
        // changes with the appendix: the Excel file alone "holds" the exact text, together with
        // the text file they "hold" it.
        if (!findings.empty())
            selection.emplace_back(
                "Search note",
                "Some messages use " + joined(findings, ", and ") +
                    ", although they print correctly. The Excel file" +
                    (scope.textAppendix ? " and Messages as text.txt hold" : " holds") +
                    " the exact text.");
    }
    append(rows, keyValueRows(selection, {}));
}

// The options the exhibit was made with, its page count and Bates range among them.
void DocumentBuilder::addSettingsRows(std::vector<Row>& rows, std::int64_t totalPages) {
    // The one part of the page that prints the page total, as "Pages" and as the end of the Bates
    // range. Going from 99 to 100 pages lengthens the text and may wrap a line, which is why the
    // total has to be tried until the section laid out for it fills the expected pages.
    const auto& options = input_.options;
    addSubheading(rows, "Export settings");
    // One trim for the prefix, shared with the page footers, so both print the same labels.
    const std::string prefix = Bates::trimmedPrefix(options.batesPrefix);
    std::string batesText = "Not used";
    if (!prefix.empty()) {
        // The last page has index total - 1: prefix "A", start 1 and 12 pages give "A000001 to
        // A000012". The total is raised to at least 1, since index -1 has no label. "Out of range"
        // can be laid out while the total is being settled, but renderExhibit then refuses such a
        // start before it creates the file. The prefix is printed in full here even where the
        // footers shorten it.
        auto first = Bates::label(0, prefix, options.batesStart);
        auto last =
            Bates::label(std::max<std::int64_t>(totalPages, 1) - 1, prefix, options.batesStart);
        batesText = first && last ? *first + " to " + *last : "Out of range";
    }
    append(rows, keyValueRows(
                     {{"Exhibit label", options.exhibitLabel.value_or("None")},
                      {"Case", options.caseName.value_or("None")},
                      {"Prepared by", options.preparedBy.value_or("Not stated")},
                      {"Paper size", input_.settings.pageSize == ExhibitPageSize::a4
                                         ? "A4 (210 x 297 mm)"
                                         : "US Letter (8.5 x 11 in)"},
                      {"Pages", std::to_string(totalPages)},
                      {"Bates numbers", batesText},
                      {"Cover page", options.includeCoverPage ? "Included" : "Not included"},
                      {"Watermark", options.watermark ? "\"" + *options.watermark + "\"" : "None"}},
                     {}));
}

// Counts of the messages, by service and kind, attachments and calls.
void DocumentBuilder::addTotalsRows(std::vector<Row>& rows) {
    const auto& messages = input_.selection.messages;
    const auto n = static_cast<std::int64_t>(messages.size());
    addSubheading(rows, "Totals");
    std::int64_t sent = std::count_if(messages.begin(), messages.end(),
                                      [](const Message& m) { return m.isFromMe; });
    // Messages are counted under the service's display name, so services that share a name are
    // added together.
    std::map<std::string, std::int64_t> byService;
    for (const Message& m : messages)
        ++byService[serviceName(m.service)];
    std::vector<std::string> serviceEntries;
    for (const auto& [name, count] : byService)
        serviceEntries.push_back(name + " " + std::to_string(count));
    // Sorts the finished entries by their bytes, in which capitals come before small letters: "SMS
    // 4" stands before "iMessage 9".
    std::sort(serviceEntries.begin(), serviceEntries.end());
    // A message that was edited and later unsent counts as unsent only, so the two numbers never
    // include the same message twice.
    std::int64_t edited = std::count_if(messages.begin(), messages.end(),
                                        [](const Message& m) { return m.isEdited && !m.isUnsent; });
    std::int64_t unsent = std::count_if(messages.begin(), messages.end(),
                                        [](const Message& m) { return m.isUnsent; });
    std::int64_t images = 0;
    // Adds 1 for each image. Redacted attachments are counted too, as the loop does not look at
    // redactions.
    for (const Message& m : messages)
        for (const Attachment& a : m.attachments)
            images += a.isImage();
    append(rows, keyValueRows(
                     {{"Messages", std::to_string(n) + " (" + std::to_string(sent) +
                                       " sent by me, " + std::to_string(n - sent) + " received)"},
                      {"By service", joined(serviceEntries, ", ")},
                      {"Edited / unsent", std::to_string(edited) + " / " + std::to_string(unsent)},
                      {"Attachments", attachmentSummary() + imageCountSuffix(images)},
                      {"Calls", callCountText()}},
                     {}));
}

// Each attachment with its message's time, size and SHA-256.
void DocumentBuilder::addAttachmentHashRows(std::vector<Row>& rows) {
    const auto& messages = input_.selection.messages;
    // Counts pairs of message and attachment, so a file attached to two messages counts twice. The
    // heading's number equals the last row number in the table, because the loops below walk the
    // same pairs.
    std::int64_t pairs = 0;
    for (const Message& m : messages)
        pairs += static_cast<std::int64_t>(m.attachments.size());
    addSubheading(rows, "Attachments (" + std::to_string(pairs) + ")");
    if (pairs > 0) {
        auto cols = columns(attachmentColumnShares);
        rows.push_back(
            tableRow(headerCells({"#", "Message time", "File name", "Size", "SHA-256"}, cols),
                     Palette::tableFill, true));
        std::int64_t number = 0;
        for (std::size_t index = 0; index < messages.size(); ++index) {
            const Message& m = messages[index];
            // May be null when the message has no redaction, so the pointer is tested before its
            // flag is read. The flag covers all attachments of the message at once.
            const Redaction* r = redactionOf(m.id);
            for (const Attachment& a : m.attachments) {
                ++number;
                bool redacted = r && r->redactAttachments;
                // Redaction covers name, size and digest together. A size or hash left in place
                // could still identify the file to someone who holds a copy.
                Cell name = redacted ? Cell{redactedRun(fonts_.small, "[Redacted]"), cols[2].first,
                                            cols[2].second, BreakMode::cluster}
                                     : verificationCell(attachmentName(a), cols[2].first,
                                                        cols[2].second, false, BreakMode::cluster);
                std::string size = redacted ? "-" : attachmentSizeText(a);
                // The default for an attachment whose file is not there. Redaction is tested
                // first, so a redacted file never shows its hash even if one was computed; a file
                // that is present but has no entry in the hashes prints "Not computed".
                Cell digest = verificationCell("Not available in source", cols[4].first,
                                               cols[4].second, false, BreakMode::cluster);
                if (redacted) {
                    digest = verificationCell("Not exported (redacted)", cols[4].first,
                                              cols[4].second, false, BreakMode::cluster);
                } else if (hasAttachmentFile(a)) {
                    auto hash = input_.attachments.hashes.find(a.id);
                    digest = verificationCell(
                        hash != input_.attachments.hashes.end() ? hash->second : "Not computed",
                        cols[4].first, cols[4].second, true, BreakMode::cluster);
                }
                rows.push_back(tableRow(
                    {verificationCell(std::to_string(number), cols[0].first, cols[0].second, false,
                                      BreakMode::word),
                     verificationCell(messageTime(static_cast<std::int64_t>(index), m),
                                      cols[1].first, cols[1].second, false, BreakMode::word),
                     name,
                     verificationCell(size, cols[3].first, cols[3].second, false, BreakMode::word),
                     digest},
                    std::nullopt, false));
            }
        }
    } else {
        append(rows,
               paragraphRows("No attachments in the selection.", fonts_.small, Palette::text));
    }
}

// Connects the exporter's interface to the renderer: it builds the content, fills in the run and
// hands both to renderExhibit, which does all drawing and file work. The thread count is left at
// its default of 0, meaning one for each core.
Expected<RenderResult, ExhibitRenderError>
ExhibitPdfEngine::render(const ExhibitPDFRenderer& renderer, const ExportSelection& selection,
                         const std::vector<SourceInfo>& sources, const ExhibitOptions& options,
                         const std::vector<Redaction>& redactions,
                         const RenderAttachments& attachments, const std::filesystem::path& pdf,
                         const std::function<void(double)>& progress) const {
    RenderInput input{selection, sources, options, redactions, attachments, renderer};
    // The page size given here must be the one set on the run below. The builder wraps its lines
    // to this geometry, and renderExhibit places them on pages whose geometry it works out from
    // run.pageSize. input is moved away and must not be used afterwards.
    DocumentBuilder builder(std::move(input), exhibitGeometry(renderer.pageSize));
    // Cancellation reaches the work by two ways: the builder gets the object itself for use during
    // layout, and renderExhibit gets a function to ask between pages. Without a cancellation
    // object the function stays empty, which renderExhibit takes as never cancelled.
    builder.cancellation = renderer.cancellation;
    RenderRun run;
    run.pageSize = renderer.pageSize;
    run.options = options;
    run.progress = progress;
    if (renderer.cancellation)
        run.isCancelled = [cancellation = renderer.cancellation] {
            return cancellation->isCancelled();
        };
    auto result = renderExhibit(builder, run, pdf.string());
    if (result)
        return std::move(*result);
    // The renderer's error is translated into the type this interface returns, with the
    // destination path supplied for it.
    return Unexpected(exhibitRenderError(result.error(), pdf));
}

} // namespace vellumark
