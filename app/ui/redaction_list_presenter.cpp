// The redaction list's texts.
#include "app/ui/redaction_list_presenter.h"

#include <memory>

#include <unicode/smpdtfmt.h>

#include "app/model/app_model.h"
#include "app/model/redaction_logic.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"

namespace vellumark::RedactionListPresenter {

// Builds the redaction list's texts from the model on request and keeps nothing between calls. The
// functions do not depend on each other: the heading, the count beside a saved term, the title and
// description of a redacted message, and the line about redactions that are out of view.
// Redactions are looked up by message key, so a row can be described even when its message is not
// loaded.
std::string title(const AppModel& model) {
    const auto conversation = model.selectedConversation();
    if (!conversation)
        return localized("Redactions in this conversation");
    return localized("Redactions in %@", {conversation->conversation.title});
}

std::string termCountLine(const AppModel& model, const std::string& term) {
    if (model.termCounting())
        return localized("counting\u2026");
    RedactionLogic::Hits hits;
    // The term has to be spelled exactly as in the model's list. One that is not found keeps the
    // default hits.
    for (const auto& [word, found] : model.termHits())
        if (word == term) {
            hits = found;
            break;
        }
    return localized("%@ in the messages shown", {RedactionLogic::hitsSummary(hits)});
}

MessageRow messageRow(const AppModel& model, const std::string& key) {
    MessageRow row;
    const Message* message = model.messageWithKey(key);
    if (!message) {
        row.title = localized("Message not shown now");
    } else {
        // Falls back from "Me" to the display name and then to the handle.
        const std::string sender = message->isFromMe             ? localized("Me")
                                   : message->sender.displayName ? *message->sender.displayName
                                                                 : message->sender.handle;
        UErrorCode status = U_ZERO_ERROR;
        // The locale is fixed, so month names stay English whatever the system's language.
        icu::SimpleDateFormat format(icu::UnicodeString(u"d MMM yyyy, HH:mm zzz"),
                                     icu::Locale("en_GB"), status);
        // adoptTimeZone() takes ownership of the raw pointer and deletes it, hence release().
        format.adoptTimeZone(TimeZones::resolve(model.timeZoneID()).release());
        icu::UnicodeString text;
        format.format(message->date.icuDate(), text);
        std::string date;
        text.toUTF8String(date);
        row.title = senderAndWhen(sender, date);
    }
    std::vector<std::string> parts;
    const auto manual = model.manualRedactions().find(key);
    const bool wholeText = manual != model.manualRedactions().end() && manual->second.redactText;
    if (model.isSavedAsCharacterPositions(key))
        parts.push_back(localized("Whole text (saved by an earlier version as character positions, "
                                  "so the whole text is hidden)"));
    else if (wholeText)
        parts.push_back(localized("Whole text"));
    const auto words = model.redactedWords(key);
    // Once the whole text is redacted by hand, naming single words in it would add nothing.
    if (!words.empty() && !wholeText) {
        if (words.size() == 1) {
            parts.push_back(localized("The word \"%@\"", {words.front()}));
        } else {
            std::string joined;
            for (const auto& word : words) {
                if (!joined.empty())
                    joined += ", ";
                // Two words a and b become "a", "b", with the quotes included.
                joined += "\"" + word + "\"";
            }
            parts.push_back(localized("The words %@", {joined}));
        }
    }
    if (manual != model.manualRedactions().end() && manual->second.redactAttachments)
        parts.push_back(localized("Attachments"));
    // Joins the parts in the order found: "Whole text" followed by "Attachments" reads "Whole text
    // and Attachments".
    for (const auto& part : parts)
        row.description =
            row.description.empty() ? part : localized("%@ and %@", {row.description, part});
    return row;
}

// Zero or less gives no line at all. A count of 1 needs its own sentence because the verbs change
// too, not just the noun.
std::optional<std::string> hiddenLine(std::int64_t hiddenCount) {
    if (hiddenCount < 1)
        return std::nullopt;
    const std::string phrase =
        countPhrase(hiddenCount, "redacted message", formattedCount(hiddenCount));
    if (hiddenCount == 1)
        return localized(
            "%@ is outside the dates or source shown now. It applies again when shown.", {phrase});
    return localized("%@ are outside the dates or source shown now. They apply again when shown.",
                     {phrase});
}

} // namespace vellumark::RedactionListPresenter
