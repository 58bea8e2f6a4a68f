// The timeline's texts and row values as plain functions of the model.
#include "app/ui/timeline_presenter.h"

#include <algorithm>
#include <map>
#include <memory>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "core/base/bidi_isolation.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/export_records/export_redaction.h"

#include "app/model/app_model.h"
#include "app/model/redaction_logic.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"
#include "app/ui/conversation_list_presenter.h"

namespace vellumark::TimelinePresenter {

namespace {

// Digits without grouping: 1200 stays "1200". The status texts use formattedCount instead.
std::string plainDigits(std::int64_t value) {
    return std::to_string(value);
}

std::string messagesPhrase(std::int64_t count) {
    return countPhrase(count, "message", formattedCount(count));
}

// The app's sentence with each hidden span replaced and each name set apart, so a name in a
// right-to-left script keeps its own direction without turning the English words around it. A
// hidden span inside a name stays inside its isolate; one that crosses a name's edge stands
// outside, and what is left of the name is set apart on its own, so no isolate is left open or
// closed twice.
std::string withNamesIsolated(const ConversationEvent::Sentence& sentence,
                              const std::vector<Utf16Span>& hidden) {
    std::vector<Utf16Range> stretches;
    for (const Utf16Span& name : sentence.names) {
        // Starts as the whole name and is cut back where a hidden span crosses an edge. For a name
        // at 10 to 20, a span at 5 to 12 moves the start to 12 and one at 18 to 25 moves the end
        // to 18. A span at 14 to 16, or one that begins exactly at 10 and ends inside, changes
        // nothing.
        Utf16Range stretch = toRange(name);
        for (const Utf16Span& span : hidden) {
            if (span.location < name.location && name.location < span.end())
                stretch.lower = span.end();
            if (span.location < name.end() && name.end() < span.end())
                stretch.upper = span.location;
        }
        // A blank at a cut edge stays outside, between the placeholder and the name (a hidden
        // span never starts or ends with one: words are matched without their blanks).
        const std::string_view cut = Utf16::substring(sentence.text, stretch);
        const std::string_view kept = Unicode::trimScalars(cut, Unicode::isWhiteSpace);
        // Nothing is left to set apart, for instance when a span at 5 to 20 covers a name at 10 to
        // 20 and the stretch shrinks to 20 to 20.
        if (kept.empty())
            continue;
        // kept is a view into cut, so the distance between their pointers is the number of bytes
        // trimmed in front. It is converted to UTF-16 units, as the stretch counts in those: "
        // Ann" moves the start on by 1 and gives a length of 3.
        stretch.lower +=
            Utf16::length(cut.substr(0, static_cast<std::size_t>(kept.data() - cut.data())));
        stretch.upper = stretch.lower + Utf16::length(kept);
        stretches.push_back(stretch);
    }
    // The text falls into pieces at every bound; no bound lies inside a hidden span.
    std::vector<std::int64_t> bounds{0, Utf16::length(sentence.text)};
    for (const Utf16Span& span : hidden) {
        bounds.push_back(span.location);
        bounds.push_back(span.end());
    }
    for (const Utf16Range& stretch : stretches) {
        bounds.push_back(stretch.lower);
        bounds.push_back(stretch.upper);
    }
    // Sorted and without duplicates, neighbouring bounds enclose pieces that are never empty. With
    // 30 units of text, a name at 10 to 20 and a hidden span at 14 to 16, the bounds are 0, 10,
    // 14, 16, 20 and 30, which make five pieces.
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::string out;
    // Collects the pieces of the name being read, so that the whole of it goes into one isolate.
    std::string held;
    // The stretch that held belongs to, or null between names. It points into stretches, which
    // must not change from here on.
    const Utf16Range* open = nullptr;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const Utf16Range piece{bounds[i], bounds[i + 1]};
        const auto stretch = std::find_if(stretches.begin(), stretches.end(), [&](auto& s) {
            return s.lower <= piece.lower && piece.upper <= s.upper;
        });
        const Utf16Range* owner = stretch == stretches.end() ? nullptr : &*stretch;
        // The owner has changed, so the name collected so far is complete. Comparing addresses
        // keeps two names that touch in separate isolates.
        if (open && owner != open) {
            out += isolatedName(held);
            held.clear();
        }
        open = owner;
        std::string& sink = owner ? held : out;
        const auto span = std::find_if(hidden.begin(), hidden.end(), [&](auto& h) {
            return h.location <= piece.lower && piece.upper <= h.end();
        });
        // Visible text is copied. A hidden span gives one placeholder, at the piece where it
        // starts, and goes into the same sink as the text around it, so inside a name it stays
        // within the isolate.
        if (span == hidden.end())
            sink += Utf16::substring(sentence.text, piece);
        else if (span->location == piece.lower)
            sink += ExportRedaction::placeholder;
    }
    // A name that reaches the end of the sentence has no later piece to close it.
    if (open)
        out += isolatedName(held);
    return out;
}

} // namespace

std::string windowTitle(const AppModel& model) {
    auto conversation = model.selectedConversation();
    if (!conversation)
        return "Vellumark";
    // A title bar lays the title out in a base direction of its own, often taken from the first
    // letter with a direction, which the isolate around a right-to-left name does not hide from
    // it: the leading LEFT-TO-RIGHT MARK makes every title bar read the name, then the dates.
    std::string title =
        "\u200E" + ConversationListPresenter::shownTitle(conversation->conversation);
    // No window subtitle here: the title bar carries it after a dash.
    if (const std::string subtitle = model.windowSubtitle(); !subtitle.empty())
        title += " \u2014 " + subtitle;
    return title;
}

// Uses plain digits for both numbers, unlike the bar above the messages, which groups the count of
// picks with formattedCount.
std::string keepPicksMessage(std::int64_t pickedCount, std::int64_t context) {
    return localized(
        "You picked %@. If you keep them, Export makes an excerpt of them with %@ "
        "messages of context, and a bar above the messages shows that an excerpt is "
        "active. If you discard them, Export includes every message shown.",
        {countPhrase(pickedCount, "message", plainDigits(pickedCount)), plainDigits(context)});
}

// The order of the tests decides what is shown. Loading covers the view only while there are no
// messages, so a reload leaves the old ones visible. An error comes next and is shown even over
// messages, and only without one is an empty list explained. Otherwise the default Overlay is
// returned.
Overlay loadOverlay(bool isLoading, bool hasMessages, const std::optional<std::string>& error,
                    bool useDateRange) {
    if (isLoading && !hasMessages)
        return {OverlayKind::loading, localized("Loading messages\u2026"), "", ""};
    if (error)
        return {OverlayKind::failed, localized("Could Not Load Messages"),
                "exclamationmark.triangle", *error};
    if (!hasMessages)
        return {OverlayKind::empty, localized("No Messages"), "calendar",
                useDateRange ? localized("There are no messages in this date range.")
                             : localized("This conversation has no messages.")};
    return {};
}

// With nothing picked the text counts the loaded messages, because the export then takes them all;
// excerptCount is used only once there are picks.
std::string pickBarText(std::int64_t pickedCount, std::int64_t excerptCount,
                        std::int64_t loadedCount) {
    if (pickedCount > 0)
        return localized("%@ picked \u00b7 %@ in the excerpt",
                         {formattedCount(pickedCount), messagesPhrase(excerptCount)});
    return localized(
        "Tick the messages you want. No messages picked yet, so Export includes all %@.",
        {messagesPhrase(loadedCount)});
}

std::string contextLabel(std::int64_t context) {
    return localized("Context: %@ before and after each", {plainDigits(context)});
}

std::string excerptBarText(std::int64_t pickedCount, std::int64_t context,
                           std::int64_t excerptCount, std::int64_t loadedCount) {
    return localized("Excerpt active: %@ with %@ messages of context. Export includes %@ of %@.",
                     {countPhrase(pickedCount, "picked message", plainDigits(pickedCount)),
                      plainDigits(context), plainDigits(excerptCount),
                      countPhrase(loadedCount, "message", plainDigits(loadedCount))});
}

// Gives no text for a count below 1. The two sentences are whole for singular and plural, because
// the verb and pronoun after the phrase change too.
std::optional<std::string> droppedPicksText(std::int64_t droppedCount) {
    if (droppedCount < 1)
        return std::nullopt;
    const std::string phrase =
        countPhrase(droppedCount, "picked message", formattedCount(droppedCount));
    if (droppedCount == 1)
        return localized(
            "%@ left the excerpt because it is outside the date range or source shown.", {phrase});
    return localized("%@ left the excerpt because they are outside the date range or source shown.",
                     {phrase});
}

StatusBar statusBar(const AppModel& model) {
    StatusBar out;
    out.count = messagesPhrase(static_cast<std::int64_t>(model.messages().size()));
    // The range texts stay empty when the filter is off, and also when it is on but the model has
    // no text for it.
    if (model.useDateRange()) {
        if (auto text = model.dateRangeText()) {
            out.range = localized("\u00b7 %@", {*text});
            out.rangeAccessibility = localized("Date range %@", {*text});
        }
    }
    // Also shown when there are words to redact but no message contains them, and then reads "0
    // redacted". The number counts messages with a redaction, not hidden words.
    if (!model.effectiveRedactions().empty() || !model.redactTerms().empty()) {
        const std::string count =
            formattedCount(static_cast<std::int64_t>(model.effectiveRedactions().size()));
        out.redactions = localized("\u00b7 %@ redacted", {count});
        out.redactionsAccessibility = localized("%@ redacted", {count});
    }
    out.sources = localized("\u00b7 From %@", {model.readSourcesText()});
    out.busy = model.isLoadingMessages();
    return out;
}

// Works out what a row needs from the model's picks and redactions. With A picked and an excerpt
// of A, B and C, A is picked, B and C are context, and D is not included. With no picks every
// message is included and none is context.
RowValues rowValues(const AppModel& model, const Message& message) {
    RowValues out;
    // Only the address is kept, so the message must outlive the returned values; editHelp reads it
    // again.
    out.message = &message;
    const std::string& key = message.evidenceID();
    if (auto it = model.effectiveRedactions().find(key); it != model.effectiveRedactions().end())
        out.redaction = it->second;
    // The words hidden in this message alone come first, then the terms that hold for the whole
    // conversation.
    out.hiddenWords = model.redactedWords(key);
    for (const auto& term : model.redactTerms())
        out.hiddenWords.push_back(term);
    out.isPicking = model.isPicking();
    out.isPicked = model.picked().contains(key);
    out.isIncluded = model.picked().empty() || model.excerptKeys().contains(key);
    out.isContext = !model.picked().empty() && out.isIncluded && !out.isPicked;
    return out;
}

// Draws one block for each visible character, whatever its number of code points, and keeps spaces
// and line breaks, so that the text wraps much as before: "Ann Lee" becomes three blocks, a space
// and three blocks.
std::string blackout(std::string_view text) {
    std::string out;
    // The boundaries are UTF-16 offsets, and each neighbouring pair encloses one cluster. Starting
    // at 1 also covers an empty text, for which the loop does not run.
    const auto bounds = GraphemeRanges::clusterBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::string_view cluster =
            Utf16::substring(text, Utf16Range{bounds[i - 1], bounds[i]});
        if (cluster.empty())
            continue;
        // The first code point decides for the whole cluster. A carriage return with its line feed
        // is one cluster and is copied whole below; a letter with a combining accent gives one
        // block.
        const char32_t first = Utf8::decode(cluster, 0).scalar;
        switch (first) {
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U'\u0085':
        case U'\u2028':
        case U'\u2029':
            out += cluster;
            continue;
        default:
            break;
        }
        // The various blanks, such as the no-break and the ideographic space, all become a plain
        // space. A zero-width space, U+200B, lies just outside the range and gives a block.
        const bool space = first == U' ' || first == U'\t' || first == U'\u00a0' ||
                           first == U'\u1680' || (first >= U'\u2000' && first <= U'\u200a') ||
                           first == U'\u202f' || first == U'\u205f' || first == U'\u3000';
        out += space ? " " : "\u2588";
    }
    return out;
}

// There are three outcomes: the text unchanged, the text with some stretches blacked out, or the
// whole text blacked out. The accessibility label is set in each, so a screen reader does not read
// rows of blocks.
RedactableText redactableText(const std::string& text, const std::optional<Redaction>& redaction) {
    RedactableText out;
    // A redaction that does not concern the text, for example one without redactText, leaves it as
    // it is.
    if (!redaction || !redaction->redactText) {
        out.parts.push_back({text, false});
        out.accessibilityLabel = text;
        return out;
    }
    // A redaction limited to words comes here even without ranges, so it does not fall through to
    // blacking out the whole message.
    if (redaction->wordsOnly || !redaction->ranges().empty()) {
        for (auto& segment : RedactionLogic::segments(text, redaction->ranges()))
            out.parts.push_back(
                {segment.redacted ? blackout(segment.text) : segment.text, segment.redacted});
        out.accessibilityLabel = RedactionLogic::plainText(text, redaction->ranges());
        return out;
    }
    // No ranges and not limited to words means that all of the text is hidden. The label is a
    // fixed phrase and holds nothing of the message.
    out.whole = true;
    out.parts.push_back({blackout(text), true});
    out.accessibilityLabel = localized("Text redacted");
    return out;
}

std::string senderLabel(const Message& message) {
    if (!message.isFromMe)
        return message.sender.displayLabel();
    const std::string& handle = message.sender.handle;
    // Lowers ASCII letters only and so does not depend on the locale. It is used just for the
    // comparison below; the label shows the handle as it was written.
    std::string lower;
    for (char c : handle)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A handle that is empty or spells "me" in any case adds nothing, so the label is plain "Me".
    if (!handle.empty() && lower != "me")
        return localized("Me (%@)", {handle});
    return localized("Me");
}

// The same label as senderLabel, but with names and handles isolated for display, so one in a
// right-to-left script does not reorder the brackets and words around it.
std::string shownSenderLabel(const Message& message) {
    const Participant& sender = message.sender;
    if (message.isFromMe || sender.isMe) {
        const std::string plain = senderLabel(message);
        // Comparing with plain "Me" reuses senderLabel's decision whether the handle is worth
        // showing. A sender marked isMe on a message that is not isFromMe keeps the label
        // senderLabel gave.
        if (!message.isFromMe || plain == localized("Me"))
            return plain;
        return localized("Me (%@)", {isolatedName(sender.handle)});
    }
    // The name and the handle are isolated separately, which leaves the brackets in the direction
    // of the line.
    if (sender.displayName)
        return isolatedName(*sender.displayName) + " (" + isolatedName(sender.handle) + ")";
    return isolatedName(sender.handle);
}

std::string serviceName(Service service) {
    return std::string(rawValue(service));
}

std::string timeText(Date date, const std::string& zoneID) {
    // One formatter per zone for the life of the process; rows are painted on the window's thread.
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    // A new zone gets a null entry here, and the reference lets the code below fill it in place.
    auto& formatter = formatters[zoneID];
    if (!formatter) {
        UErrorCode status = U_ZERO_ERROR;
        // The locale is fixed, so the names of days and months do not follow the computer's
        // language.
        formatter = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString(u"EEE d MMM yyyy, HH:mm:ss zzz"), icu::Locale("en_GB"), status);
        if (U_FAILURE(status)) {
            // Leaves the entry null, so the next call for this zone tries again; this one returns
            // an empty text.
            formatter.reset();
            return {};
        }
        // adoptTimeZone takes ownership, hence release(): a unique_ptr that kept the zone would
        // delete it a second time.
        formatter->adoptTimeZone(TimeZones::resolve(zoneID).release());
    }
    icu::UnicodeString text;
    formatter->format(date.icuDate(), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A picked message is also included, so the picked test has to come before the test for included.
// While nothing is picked all rows are included and have no description.
std::optional<std::string> stateDescription(const RowValues& values) {
    if (values.isPicked)
        return localized("Picked");
    if (values.isContext)
        return localized("Included as context");
    if (values.isIncluded)
        return std::nullopt;
    return localized("Not in the excerpt, not exported");
}

// The wording depends on the service, since WhatsApp speaks of deleting a message and the others
// here of unsending it.
std::optional<std::string> unsentNote(const Message& message) {
    if (!message.isUnsent)
        return std::nullopt;
    return message.service == Service::whatsApp ? localized("Deleted by the sender")
                                                : localized("Unsent by the sender");
}

// An unsent message and one whose body could not be decoded do not count as empty, even with
// neither text nor attachments, so they can be told apart from a message that holds nothing.
bool hasNoContent(const Message& message) {
    return message.text.empty() && message.attachments.empty() && !message.isUnsent &&
           !message.bodyUndecodable;
}

std::optional<std::string> editedLabel(const Message& message) {
    if (!message.isEdited)
        return std::nullopt;
    const auto count = static_cast<std::int64_t>(message.rare().previousVersions.size());
    // The message is marked as edited, but no earlier version was kept, so no number is given.
    if (count == 0)
        return localized("Edited");
    if (count == 1)
        return localized("Edited, %@ earlier version", {formattedCount(count)});
    return localized("Edited, %@ earlier versions", {formattedCount(count)});
}

// Gives an empty text when there are no earlier versions, otherwise one line for each. The
// versions pass through the message's redaction and hidden words first, so the help does not
// reveal what the row hides.
std::string editHelp(const RowValues& values) {
    const Message& message = *values.message;
    if (message.rare().previousVersions.empty())
        return {};
    const auto versions =
        RedactionLogic::redactedEarlierVersions(message, values.redaction, values.hiddenWords);
    // No result means that the redaction covers the earlier versions altogether; the help says so
    // instead of showing nothing.
    if (!versions)
        return localized("Earlier versions are hidden because this message is redacted.");
    std::string out;
    for (const std::string& text : *versions) {
        if (!out.empty())
            out += '\n';
        out += localized("Earlier: %@", {text});
    }
    return out;
}

std::vector<std::string> shownReactions(const Message& message,
                                        const std::vector<std::string>& hiddenWords) {
    const RedactionTerms terms(hiddenWords);
    // Without any term there is nothing to replace, so the lines are returned unchanged.
    if (terms.isEmpty())
        return message.rare().reactions;
    std::vector<std::string> out;
    for (const auto& line : message.rare().reactions)
        out.push_back(ExportScrubber::scrub(terms, line));
    return out;
}

std::string eventText(const ConversationEvent& event, const std::vector<std::string>& terms) {
    const ConversationEvent::Sentence sentence = event.displaySentence();
    const RedactionTerms matcher(terms);
    // The spans are offsets into this very sentence, so they must be applied to sentence.text and
    // not to a text that has already been changed.
    const std::vector<Utf16Span> hidden = matcher.ranges(sentence.text);
    if (event.kind == ConversationEvent::Kind::system) {
        // The source's own sentence, in whatever language the phone spoke: set apart as a whole,
        // it keeps its own direction and the time stays after it.
        return isolatedUnlessEmpty(withOpenBidiClosed(
            GraphemeRanges::replace(hidden, sentence.text, ExportRedaction::placeholder)));
    }
    // Other events are sentences of the app with names inside, so only the names are set apart and
    // the sentence keeps the direction of the app's own words.
    return withNamesIsolated(sentence, hidden);
}

// The event's text comes already redacted and isolated from eventText, so the time after it keeps
// its place even when the text runs from right to left.
std::string eventLine(const ConversationEvent& event, const std::vector<std::string>& terms,
                      const std::string& zoneID) {
    return localized("%@ \u00b7 %@", {eventText(event, terms), timeText(event.date, zoneID)});
}

} // namespace vellumark::TimelinePresenter
