// The whole text is built in one string; every outside text passes through clean() first.
#include "core/export/text_appendix.h"

#include <unicode/uchar.h>

#include "core/base/bidi_isolation.h"
#include "core/base/utf8.h"
#include "core/export/exhibit_workbook.h"
#include "core/export_records/excerpt.h"
#include "core/export_records/render_texts.h"

namespace vellumark::TextAppendix {

namespace {

// Plain text with no control character but tabs and line feeds, and no CR: cleaning keeps it.
bool alreadyClean(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // The test looks at bytes, so any non-ASCII letter also answers false ("é" starts with
        // 0xC3). False only means the text needs the slower walk, not that something in it will
        // change.
        if (byte >= 0x7F || (byte < 0x20 && byte != '\t' && byte != '\n'))
            return false;
    }
    return true;
}

void appendClean(std::string_view input, std::string& out) {
    // Empty input also ends here, so everything below works on at least one byte.
    if (alreadyClean(input)) {
        out += input;
        return;
    }
    // `repaired` stays empty for valid input, which is how the next line knows to read `input`
    // itself. `text` may point into `repaired`, so that string has to live until the walk is over.
    std::string repaired = Utf8::isValid(input) ? std::string() : Utf8::repaired(input);
    std::string_view text = repaired.empty() ? input : std::string_view(repaired);
    bool afterCR = false;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t offset, std::size_t length) {
        // `afterCR` holds for just one scalar, so CR LF gives one line feed while a lone CR still
        // gives its own: "a\r\nb" becomes "a\nb", and "\r\r\n" becomes two line feeds.
        bool wasCR = afterCR;
        afterCR = false;
        if (c == U'\r') {
            out += '\n';
            afterCR = true;
            return;
        }
        if (c == U'\n') {
            if (!wasCR)
                out += '\n';
            return;
        }
        // This has to come before the control test below: U+0085 lies between 0x7F and 0x9F and
        // would be dropped there, joining two lines. As line feeds, these breaks also get the
        // indent in `appendIndented`.
        if (c == 0x85 || c == 0x2028 || c == 0x2029) {
            out += '\n';
            return;
        }
        if (c == U'\t') {
            out += '\t';
            return;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return;
        if (c == 0x202D || c == 0x202E) {
            // An override makes the text read otherwise than its characters: it is shown, as in
            // the PDF and the workbook.
            out += showBidiOverrides(text.substr(offset, length));
            return;
        }
        // The scalar's own bytes are copied, so nothing is encoded anew.
        out.append(text, offset, length);
    });
}

void appendIndented(std::string_view text, std::string& out) {
    // `out` may already hold the whole document so far. Searching from `start` keeps the earlier
    // lines from being indented again.
    std::size_t start = out.size();
    out += indent;
    appendClean(text, out);
    // Every line break of the cleaned text starts an indented line.
    for (std::size_t at = out.find('\n', start); at != std::string::npos;
         at = out.find('\n', at + 1 + indent.size()))
        out.insert(at + 1, indent);
    // Added after the loop, so that the closing line feed gets no indent behind it. Empty text
    // still gives one line holding only the indent.
    out += '\n';
}

bool hasRightToLeftLetter(std::string_view text) {
    bool found = false;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
        // Only the classes of right-to-left letters count, Hebrew and Arabic among them.
        // Arabic-Indic digits have a class of their own and do not make a text right-to-left here.
        const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
        found = found || direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
    });
    return found;
}

// One piece of the sender line on one line, with every isolate or embedding it opens closed at
// its end: an isolate left open would carry the rest of the line (the handle, the service, the
// page) into the piece's own direction, far from where it is written.
std::string senderPiece(std::string_view text) {
    // The text is cleaned first, so the closing marks are worked out for the characters that are
    // really written.
    return withOpenBidiClosed(singleLine(text));
}

// "Name (handle)". A name with a right-to-left letter would take the handle after it into its
// own run ("(+972…)" drawn as "(…972+)" and before the name): a LEFT-TO-RIGHT MARK between the
// two ends the name's run. The mark stands outside both, after the name's own runs are closed, so
// a search for the name alone or the handle alone still finds the line.
std::string nameAndHandle(std::string_view name, std::string_view handle) {
    std::string shown = senderPiece(name);
    if (hasRightToLeftLetter(shown))
        shown += "\u200E";
    return shown + " (" + senderPiece(handle) + ")";
}

} // namespace

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendClean(text, out);
    return out;
}

// Cleaning comes first, so every kind of line break is already a line feed and CR LF leaves one
// space, not two. Changing single bytes is sound in UTF-8, where a tab or line feed byte is never
// part of a longer character. Outside text put through here cannot start a line of its own.
std::string singleLine(std::string_view text) {
    std::string out = clean(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n')
            c = ' ';
    }
    return out;
}

// The result ends in its own line feed, so a caller adds none.
std::string indented(std::string_view text) {
    std::string out;
    appendIndented(text, out);
    return out;
}

std::string omittedMarker(std::int64_t count) {
    return "\n[... " + std::to_string(count) + (count == 1 ? " message" : " messages") +
           " omitted from this excerpt ...]\n";
}

// How many messages go by between two questions whether to stop: a few milliseconds' work.
constexpr std::size_t stopEvery = 256;

// Writes the heading, then the messages in the selection's order with the group events merged in
// by date, then a marker for messages left out at the end. An empty string means that `stopped`
// answered true; a finished text always has at least the heading.
std::string build(const ExportSelection& selection, const ExhibitOptions& options,
                  const RedactionDictionary& redactions,
                  const std::map<std::string, std::int64_t>& pages,
                  const std::map<std::string, std::string>& bates, const ExportDocumentInfo& info,
                  Date exportDate, const std::function<bool()>& stopped) {
    const RedactionTerms& terms = info.terms;
    const ExportScope& scope = info.scope;
    auto zone = exportTimeZone(options.timeZone);
    auto formatter = makeExportDateFormatter("yyyy-MM-dd HH:mm:ss zzz", *zone);
    auto resolved = ExportRedaction::resolveForMessages(redactions, selection.messages);
    // Needs `resolved` from the line before, so the two cannot change places.
    auto names = AttachmentNaming::exportNames(selection.messages, resolved, terms);
    auto owner = ownerHandle(info.sources, selection.messages);
    // Without an excerpt the set is empty, and no message is marked ", Selected".
    std::set<std::string> picked =
        scope.excerpt ? scope.excerpt->pickedIDs : std::set<std::string>{};
    // Callers use this on the raw text, before `singleLine`, `senderPiece` or `indented`, so the
    // scrubber meets the text before cleaning has changed it.
    auto applied = [&](std::string_view text) {
        return terms.isEmpty() ? std::string(text) : ExportScrubber::scrub(terms, text);
    };

    std::string out;
    // An estimate only: 1000 messages reserve 164,096 bytes, and a longer text makes the string
    // grow.
    out.reserve(selection.messages.size() * 160 + 4096);
    std::vector<std::string> titleParts;
    if (options.exhibitLabel && !options.exhibitLabel->empty())
        titleParts.push_back(singleLine(*options.exhibitLabel));
    // Emptiness is tested after scrubbing, so a title that scrubs away to nothing leaves no stray
    // ": " in the first line.
    if (std::string title = applied(selection.conversation.title); !title.empty())
        titleParts.push_back(singleLine(title));
    out += "Messages as text: ";
    for (std::size_t i = 0; i < titleParts.size(); ++i)
        out += (i > 0 ? ": " : "") + titleParts[i];
    out += '\n';
    out +=
        singleLine(scope.scopeDescription(static_cast<std::int64_t>(selection.messages.size()))) +
        "\n";
    if (auto handles = ownerHandles(info.sources, selection.messages); !handles.empty()) {
        out += "Me (owner of the sources): ";
        for (std::size_t i = 0; i < handles.size(); ++i)
            out += (i > 0 ? ", " : "") + singleLine(applied(handles[i]));
        out += '\n';
    }
    out += "Exported " + formatter.stringFromDate(exportDate) + " with " +
           info.version.detailedDescription() + ". Times are in " + singleLine(options.timeZone) +
           ".\n";
    if (auto notes = scope.displaySourceNotes(); !notes.empty()) {
        out += "Source notes:\n";
        for (const auto& note : notes)
            out += "- " + singleLine(note) + "\n";
    }
    out += "The PDF is the exhibit. This file repeats the message text in reading order so it can "
           "be searched and "
           "copied (some PDF viewers cannot search Arabic and some other scripts in the PDF). "
           "Redactions are applied "
           "as in the PDF.\n";
    out += "Each entry starts with a line in square brackets written by Vellumark; the lines of a "
           "message below it "
           "are indented by " +
           std::to_string(indent.size()) +
           " spaces. Control characters are removed and line breaks are written as LF.\n";

    const auto& events = selection.conversation.events;
    // The first event not yet written. The message loop and the loop after it share this index, so
    // each event is written once. The merge looks only at the event under the cursor, so it relies
    // on `events` being in date order.
    std::size_t cursor = 0;
    auto writeEvent = [&](std::size_t index) {
        const ConversationEvent& e = events[index];
        // The cursor passes index 0 once, so this heading appears at most once, before the first
        // event.
        if (index == 0 && scope.historyEventCount > 0)
            out += "\n" + scope.groupHistoryText() + ":\n";
        out += "\n[" + formatter.stringFromDate(e.date) +
               "] Group event: " + singleLine(applied(e.displayText()));
        if (auto page = pages.find(e.id); page != pages.end())
            out += ", PDF page " + std::to_string(page->second);
        if (auto number = bates.find(e.id); number != bates.end())
            out += ", " + showBidiOverrides(number->second);
        out += '\n';
    };

    std::size_t built = 0;
    for (const Message& m : selection.messages) {
        // Asks at the 256th message, the 512th and so on; a shorter selection never asks. The text
        // built so far is thrown away, so no caller gets half an appendix.
        if (stopped && ++built % stopEvery == 0 && stopped())
            return {};
        // The count is stored under the message that follows the gap, so the marker goes before
        // that message and before the events that lead up to it.
        if (auto gap = info.omittedBefore.find(m.id);
            gap != info.omittedBefore.end() && gap->second > 0)
            out += omittedMarker(gap->second);
        // An event with exactly the message's date is not earlier, so it is written after that
        // message.
        while (cursor < events.size() && events[cursor].date < m.date)
            writeEvent(cursor++);

        // The owner is "Me" with the message's own handle, else the handle found for the whole
        // selection, else "Me" alone. Anyone else is shown by name and handle, or by handle alone
        // when the name is missing or empty.
        std::string sender;
        if (isFromOwner(m)) {
            auto handle = cleanedOwnerHandle(m.sender.handle);
            if (!handle)
                handle = owner;
            sender = handle ? "Me (" + senderPiece(applied(*handle)) + ")" : std::string("Me");
        } else if (m.sender.displayName && !m.sender.displayName->empty()) {
            sender = nameAndHandle(applied(*m.sender.displayName), applied(m.sender.handle));
        } else {
            sender = senderPiece(applied(m.sender.handle));
        }
        out += "\n[";
        out += formatter.stringFromDate(m.date);
        out += "] ";
        out += singleLine(sender);
        out += ", ";
        out += exportLabel(m.service);
        if (auto page = pages.find(m.id); page != pages.end())
            out += ", PDF page " + std::to_string(page->second);
        if (auto number = bates.find(m.id); number != bates.end())
            out += ", " + showBidiOverrides(number->second);
        if (picked.contains(m.id))
            out += ", Selected";
        out += '\n';

        // Unsent goes before edited: a message that is both gets only this note, though its
        // earlier versions are still listed below.
        if (m.isUnsent) {
            out += std::string(indent) + "(" + m.unsentLabel() +
                   (m.rare().dateUnsent ? formatter.stringFromDate(*m.rare().dateUnsent)
                                        : std::string("(time not recorded)"));
            // The cases run from most to least that is left. Recovered text counts only when the
            // message's own text is empty, and earlier versions are mentioned only when neither
            // text exists.
            if (m.text.empty() && m.rare().recoveredText && !m.rare().recoveredText->empty())
                out += "; the text below is still stored in " +
                       listPhrase(m.rare().recoveredTextSources) + ")";
            else if (!m.text.empty())
                out += "; the text below is still stored in the source)";
            else if (!m.rare().previousVersions.empty())
                out += "; earlier versions recorded before it was unsent are listed below)";
            else
                out += "; the original text is not available in the sources)";
            out += '\n';
        } else if (m.isEdited) {
            out += std::string(indent) + "(Edited at " +
                   (m.rare().dateEdited ? formatter.stringFromDate(*m.rare().dateEdited)
                                        : std::string("(time not recorded)")) +
                   "; the latest version is shown)\n";
        }
        for (const auto& note : m.readingNotes(options.timeZone))
            out += std::string(indent) + "(" + clean(note) + ")\n";

        // Null when the message has no redaction, so the later uses of `r` test for it.
        const Redaction* r = ExportRedaction::find(resolved, m.id);
        std::string_view source = m.shownText();
        // Ranges fit only the shown text, so the words they cover are kept to be removed from
        // earlier versions and reactions too. If "Dana" is covered here, a reaction quoting "Dana"
        // loses it as well.
        std::vector<std::string> hidden = redactedWords(r, source);
        // Redacted before `appendIndented` cleans it: cleaning can shift positions (CR LF shrinks
        // to one character), and the ranges would then cover the wrong text.
        std::string body = ExportRedaction::apply(source, r);
        if (m.text.empty() && m.bodyUndecodable && !m.isUnsent)
            body = "[Message text could not be decoded from the source database]";
        // Without this test an empty body would leave a line holding only the indent.
        if (!body.empty())
            appendIndented(body, out);
        if (m.isUnsent || m.isEdited) {
            for (const MessageVersion& version : m.rare().previousVersions) {
                // Text redaction without ranges hides the whole message, so each earlier version
                // becomes the placeholder. Otherwise only the hidden words are replaced.
                std::string text =
                    r != nullptr && r->redactText && r->ranges().empty()
                        ? std::string(ExportRedaction::placeholder)
                        : ExportRedaction::replaceWords(applied(version.text), hidden);
                out += indented("Earlier version (" +
                                (version.date ? formatter.stringFromDate(*version.date)
                                              : std::string("time not recorded")) +
                                "): " + text);
            }
        }
        if (!m.attachments.empty()) {
            std::string list;
            if (r != nullptr && r->redactAttachments) {
                // One placeholder stands for the whole list, so not even the number of attachments
                // shows.
                list = std::string(ExportRedaction::placeholder);
            } else {
                for (std::size_t i = 0; i < m.attachments.size(); ++i) {
                    const Attachment& a = m.attachments[i];
                    // An attachment without an export name falls back to its own file name,
                    // scrubbed.
                    auto name = names.find(a.id);
                    list += (i > 0 ? "; " : "") +
                            (name != names.end() ? name->second : applied(a.filename));
                }
            }
            out += std::string(indent) + "Attachments: " + singleLine(list) + "\n";
        }
        if (!m.rare().reactions.empty()) {
            std::string list;
            for (std::size_t i = 0; i < m.rare().reactions.size(); ++i)
                list += (i > 0 ? "; " : "") +
                        ExportRedaction::replaceWords(applied(m.rare().reactions[i]), hidden);
            out += std::string(indent) + "Reactions: " + singleLine(list) + "\n";
        }
    }
    // Writes the events dated at or after the last message, or all of them when the selection has
    // no messages.
    while (cursor < events.size())
        writeEvent(cursor++);
    // This key stands for the end of the selection instead of a message, so the loop above does
    // not write its count.
    if (auto end = info.omittedBefore.find(std::string(omittedAtEndKey));
        end != info.omittedBefore.end() && end->second > 0)
        out += omittedMarker(end->second);
    return out;
}

} // namespace vellumark::TextAppendix
