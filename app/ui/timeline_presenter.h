// What the timeline column shows around and in its message list: the window title, the bars,
// the load overlay, the status bar, the picks alert, and each message row's values and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/date.h"
#include "core/model/conversation_event.h"
#include "core/model/message.h"
#include "core/model/redaction.h"

namespace vellumark {
class AppModel;
}

namespace vellumark::TimelinePresenter {

// The title bar's text: "Vellumark" without an open conversation, else a LEFT-TO-RIGHT MARK,
// the conversation's title with each name set apart (isolatedName) and, when there is one, " — "
// and the window subtitle (the date range or "All dates").
std::string windowTitle(const AppModel& model);

// "You picked …" under "Keep your picked messages?".
std::string keepPicksMessage(std::int64_t pickedCount, std::int64_t context);

enum class OverlayKind { none, loading, failed, empty };
struct Overlay {
    OverlayKind kind = OverlayKind::none;
    std::string title;
    std::string symbol;
    std::string description;
    friend bool operator==(const Overlay&, const Overlay&) = default;
};
Overlay loadOverlay(bool isLoading, bool hasMessages, const std::optional<std::string>& error,
                    bool useDateRange);

std::string pickBarText(std::int64_t pickedCount, std::int64_t excerptCount,
                        std::int64_t loadedCount);
std::string contextLabel(std::int64_t context);
std::string excerptBarText(std::int64_t pickedCount, std::int64_t context,
                           std::int64_t excerptCount, std::int64_t loadedCount);
std::optional<std::string> droppedPicksText(std::int64_t droppedCount);

struct StatusBar {
    std::string count;
    std::optional<std::string> range;
    std::optional<std::string> rangeAccessibility;
    std::optional<std::string> redactions;
    // What the screen reader says for the redactions: "18 redacted", without the dot that only
    // parts it from the count on screen.
    std::optional<std::string> redactionsAccessibility;
    std::string sources;
    bool busy = false;
    friend bool operator==(const StatusBar&, const StatusBar&) = default;
};
StatusBar statusBar(const AppModel& model);

// One message row's inputs, as the list decides them.
struct RowValues {
    const Message* message = nullptr;
    std::optional<Redaction> redaction;
    std::vector<std::string> hiddenWords;
    bool isPicking = false;
    bool isPicked = false;
    bool isIncluded = true;
    bool isContext = false;
};
RowValues rowValues(const AppModel& model, const Message& message);

// One character (grapheme) per character: line breaks kept, other white space a blank, the rest
// U+2588, so the shape of the text shows and none of it.
std::string blackout(std::string_view text);

struct TextPart {
    std::string text;
    bool blackedOut = false;
    friend bool operator==(const TextPart&, const TextPart&) = default;
};
struct RedactableText {
    std::vector<TextPart> parts;
    // The whole text hidden: drawn as a black block, not selectable.
    bool whole = false;
    std::string accessibilityLabel;
    friend bool operator==(const RedactableText&, const RedactableText&) = default;
};
RedactableText redactableText(const std::string& text, const std::optional<Redaction>& redaction);

std::string senderLabel(const Message& message);
// The sender as drawn: the name and the handle each set apart (isolatedName), so a name in a
// right-to-left script, or one that opens a direction and never closes it, keeps its handle after
// it and the handle's "+" in front.
std::string shownSenderLabel(const Message& message);
std::string serviceName(Service service);
// "EEE d MMM yyyy, HH:mm:ss zzz" in British English and the zone (the system's when unknown).
std::string timeText(Date date, const std::string& zoneID);
std::optional<std::string> stateDescription(const RowValues& values);
std::optional<std::string> unsentNote(const Message& message);
bool hasNoContent(const Message& message);
std::optional<std::string> editedLabel(const Message& message);
// The Edited label's help: each earlier text with the row's hidden words blacked out, one
// "Earlier: …" line each, or why they are hidden; empty without earlier versions.
std::string editHelp(const RowValues& values);
std::vector<std::string> shownReactions(const Message& message,
                                        const std::vector<std::string>& hiddenWords);
// A group event's sentence as its line draws it: the words of `terms` replaced as every export
// replaces them; the app's own sentence with each name set apart (isolatedName), so it reads in
// order in the app's left-to-right words; a sentence the source gives as it is set apart as a
// whole, with whatever direction it opens closed.
std::string eventText(const ConversationEvent& event, const std::vector<std::string>& terms);
// The event text, " · " and the time.
std::string eventLine(const ConversationEvent& event, const std::vector<std::string>& terms,
                      const std::string& zoneID);

} // namespace vellumark::TimelinePresenter
