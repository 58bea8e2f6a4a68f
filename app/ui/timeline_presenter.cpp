// The timeline's texts and row values as plain functions of the model.
#include "app/ui/timeline_presenter.h"

#include <map>
#include <memory>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "core/base/grapheme_ranges.h"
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

std::string plainDigits(std::int64_t value) {
    return std::to_string(value);
}

std::string messagesPhrase(std::int64_t count) {
    return countPhrase(count, "message", formattedCount(count));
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

std::string keepPicksMessage(std::int64_t pickedCount, std::int64_t context) {
    return localized(
        "You picked %@. If you keep them, Export makes an excerpt of them with %@ "
        "messages of context, and a bar above the messages shows that an excerpt is "
        "active. If you discard them, Export includes every message shown.",
        {countPhrase(pickedCount, "message", plainDigits(pickedCount)), plainDigits(context)});
}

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
    if (model.useDateRange()) {
        if (auto text = model.dateRangeText()) {
            out.range = localized("\u00b7 %@", {*text});
            out.rangeAccessibility = localized("Date range %@", {*text});
        }
    }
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

RowValues rowValues(const AppModel& model, const Message& message) {
    RowValues out;
    out.message = &message;
    const std::string& key = message.evidenceID();
    if (auto it = model.effectiveRedactions().find(key); it != model.effectiveRedactions().end())
        out.redaction = it->second;
    out.hiddenWords = model.redactedWords(key);
    for (const auto& term : model.redactTerms())
        out.hiddenWords.push_back(term);
    out.isPicking = model.isPicking();
    out.isPicked = model.picked().contains(key);
    out.isIncluded = model.picked().empty() || model.excerptKeys().contains(key);
    out.isContext = !model.picked().empty() && out.isIncluded && !out.isPicked;
    return out;
}

std::string blackout(std::string_view text) {
    std::string out;
    const auto bounds = GraphemeRanges::clusterBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::string_view cluster =
            Utf16::substring(text, Utf16Range{bounds[i - 1], bounds[i]});
        if (cluster.empty())
            continue;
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
        const bool space = first == U' ' || first == U'\t' || first == U'\u00a0' ||
                           first == U'\u1680' || (first >= U'\u2000' && first <= U'\u200a') ||
                           first == U'\u202f' || first == U'\u205f' || first == U'\u3000';
        out += space ? " " : "\u2588";
    }
    return out;
}

RedactableText redactableText(const std::string& text, const std::optional<Redaction>& redaction) {
    RedactableText out;
    if (!redaction || !redaction->redactText) {
        out.parts.push_back({text, false});
        out.accessibilityLabel = text;
        return out;
    }
    if (redaction->wordsOnly || !redaction->ranges().empty()) {
        for (auto& segment : RedactionLogic::segments(text, redaction->ranges()))
            out.parts.push_back(
                {segment.redacted ? blackout(segment.text) : segment.text, segment.redacted});
        out.accessibilityLabel = RedactionLogic::plainText(text, redaction->ranges());
        return out;
    }
    out.whole = true;
    out.parts.push_back({blackout(text), true});
    out.accessibilityLabel = localized("Text redacted");
    return out;
}

std::string senderLabel(const Message& message) {
    if (!message.isFromMe)
        return message.sender.displayLabel();
    const std::string& handle = message.sender.handle;
    std::string lower;
    for (char c : handle)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!handle.empty() && lower != "me")
        return localized("Me (%@)", {handle});
    return localized("Me");
}

std::string shownSenderLabel(const Message& message) {
    const Participant& sender = message.sender;
    if (message.isFromMe || sender.isMe) {
        const std::string plain = senderLabel(message);
        if (!message.isFromMe || plain == localized("Me"))
            return plain;
        return localized("Me (%@)", {isolated(sender.handle)});
    }
    if (sender.displayName)
        return isolated(*sender.displayName) + " (" + isolated(sender.handle) + ")";
    return isolated(sender.handle);
}

std::string serviceName(Service service) {
    return std::string(rawValue(service));
}

std::string timeText(Date date, const std::string& zoneID) {
    // One formatter per zone for the life of the process; rows are painted on the window's thread.
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    auto& formatter = formatters[zoneID];
    if (!formatter) {
        UErrorCode status = U_ZERO_ERROR;
        formatter = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString(u"EEE d MMM yyyy, HH:mm:ss zzz"), icu::Locale("en_GB"), status);
        if (U_FAILURE(status)) {
            formatter.reset();
            return {};
        }
        formatter->adoptTimeZone(TimeZones::resolve(zoneID).release());
    }
    icu::UnicodeString text;
    formatter->format(date.icuDate(), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<std::string> stateDescription(const RowValues& values) {
    if (values.isPicked)
        return localized("Picked");
    if (values.isContext)
        return localized("Included as context");
    if (values.isIncluded)
        return std::nullopt;
    return localized("Not in the excerpt, not exported");
}

std::optional<std::string> unsentNote(const Message& message) {
    if (!message.isUnsent)
        return std::nullopt;
    return message.service == Service::whatsApp ? localized("Deleted by the sender")
                                                : localized("Unsent by the sender");
}

bool hasNoContent(const Message& message) {
    return message.text.empty() && message.attachments.empty() && !message.isUnsent &&
           !message.bodyUndecodable;
}

std::optional<std::string> editedLabel(const Message& message) {
    if (!message.isEdited)
        return std::nullopt;
    const auto count = static_cast<std::int64_t>(message.rare().previousVersions.size());
    if (count == 0)
        return localized("Edited");
    if (count == 1)
        return localized("Edited, %@ earlier version", {formattedCount(count)});
    return localized("Edited, %@ earlier versions", {formattedCount(count)});
}

std::string editHelp(const RowValues& values) {
    const Message& message = *values.message;
    if (message.rare().previousVersions.empty())
        return {};
    const auto versions =
        RedactionLogic::redactedEarlierVersions(message, values.redaction, values.hiddenWords);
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
    if (terms.isEmpty())
        return message.rare().reactions;
    std::vector<std::string> out;
    for (const auto& line : message.rare().reactions)
        out.push_back(ExportScrubber::scrub(terms, line));
    return out;
}

std::string eventLine(const ConversationEvent& event, const std::vector<std::string>& terms,
                      const std::string& zoneID) {
    const RedactionTerms matcher(terms);
    std::string text = event.displayText();
    if (!matcher.isEmpty())
        text = ExportScrubber::scrub(matcher, text);
    return localized("%@ \u00b7 %@", {text, timeText(event.date, zoneID)});
}

} // namespace vellumark::TimelinePresenter
