// Counts are plain decimal numbers; "s" follows unless a count is exactly 1.
#include "core/export_records/export_scope.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "core/export_records/export_text.h"

namespace vellumark {

using ExportText::lowerCased;

namespace {

// Builds the sentences that tell a reader what an export holds, from the counts, range, excerpt
// and source notes in ExportScope. The notes steer the wording: with any note present,
// scopeDescription stops claiming completeness, and a note about unreadable call history changes
// how the call count reads. exportSourceNotes brings older notes to the current wording before
// they are shown.
std::string plural(std::int64_t count, std::string_view word) {
    std::string text = std::to_string(count) + " " + std::string(word);
    if (count != 1)
        text += "s";
    return text;
}

// Both wordings contain phrases that callHistoryUnreadable looks for, so a note is recognised
// before and after the replacement. A change to either text has to keep that true.
constexpr std::string_view oldCallsNote =
    "Calls not available: the call history could not be read, so no calls are included";
constexpr std::string_view currentCallsNote =
    "Calls not available from this source: its call history could not be read";

} // namespace

ExportScope::ExcerptInfo::ExcerptInfo(std::set<std::string> ids, std::int64_t contextValue,
                                      std::int64_t shownValue, std::int64_t total,
                                      std::optional<std::int64_t> picked)
    : pickedIDs(std::move(ids)), context(std::max<std::int64_t>(contextValue, 0)),
      shown(shownValue), totalInRange(total) {
    // The size is read from the member because ids has been moved from. The picked total is never
    // below the number of distinct ids: five ids with a given total of 3 yield 5, with 8 yield 8.
    auto size = static_cast<std::int64_t>(pickedIDs.size());
    pickedTotal = std::max(picked.value_or(size), size);
}

std::int64_t ExportScope::ExcerptInfo::omittedCount() const {
    return totalInRange > shown ? totalInRange - shown : 0;
}

std::string ExportScope::rangePhrase() const {
    return requestedRange ? "in the selected date range" : "in the conversation";
}

std::string ExportScope::scopeDescription(std::int64_t messageCount) const {
    // An excerpt uses its own counts and ignores messageCount, as in "Excerpt: 12 of 340 messages
    // in the conversation, with 1 message of context; omitted messages are marked".
    if (excerpt) {
        return "Excerpt: " + std::to_string(excerpt->shown) + " of " +
               std::to_string(excerpt->totalInRange) + " messages " + rangePhrase() + ", with " +
               plural(excerpt->context, "message") + " of context; omitted messages are marked";
    }
    std::string phrase;
    if (sourceNotes.empty())
        phrase = requestedRange ? "All messages in the selected date range"
                                : "Complete conversation as stored in the sources";
    else
        phrase = requestedRange ? "All messages in the selected date range that could be read"
                                : "All messages that could be read from the sources";
    return phrase + " (" + plural(messageCount, "message") +
           (sourceNotes.empty() ? ")" : "); see Source notes");
}

bool ExportScope::callHistoryUnreadable() const {
    return std::any_of(sourceNotes.begin(), sourceNotes.end(), [](const std::string& note) {
        return lowerCased(note).find("call history could not be read") != std::string::npos ||
               note.find("Calls not available") != std::string::npos;
    });
}

std::string ExportScope::callCountText(std::int64_t callCount) const {
    if (!callHistoryUnreadable())
        return std::to_string(callCount);
    // A zero would read as if there had been no calls, so it is replaced by words when some
    // history could not be read. A positive count is kept and qualified.
    if (callCount == 0)
        return "Not available (the call history could not be read)";
    return std::to_string(callCount) +
           " (the call history of some sources could not be read; see Source notes)";
}

// Three events with one left out read "Group history before this excerpt (3 group events dated
// before the first exported message; 1 earlier group event not shown)".
std::string ExportScope::groupHistoryText() const {
    std::string text = std::string(groupHistoryTitle) + " (" +
                       plural(historyEventCount, "group event") +
                       " dated before the first exported message";
    if (historyEventsNotShown > 0)
        text += "; " + plural(historyEventsNotShown, "earlier group event") + " not shown";
    return text + ")";
}

std::vector<std::string> ExportScope::displaySourceNotes() const {
    return exportSourceNotes(sourceNotes);
}

std::vector<std::string> exportSourceNotes(const std::vector<std::string>& notes) {
    std::vector<std::string> result;
    // Each note is copied, so the caller's list keeps its wording. The search resumes behind the
    // inserted text, which keeps a replacement from being searched again.
    for (std::string note : notes) {
        for (auto at = note.find(oldCallsNote); at != std::string::npos;
             at = note.find(oldCallsNote, at + currentCallsNote.size()))
            note.replace(at, oldCallsNote.size(), currentCallsNote);
        // Comparing after the rewrite lets an old note and its current twin collapse into one, at
        // the place of the first.
        if (std::find(result.begin(), result.end(), note) == result.end())
            result.push_back(std::move(note));
    }
    return result;
}

} // namespace vellumark
