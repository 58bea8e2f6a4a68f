// The conversation list's rows and empty states as plain values.
#include "app/ui/conversation_list_presenter.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "core/base/text_join.h"

#include "app/model/text_helpers.h"
#include "app/ui/sidebar_presenter.h"

namespace vellumark::ConversationListPresenter {

namespace {

// Turns library conversations into the strings a row shows, and the state of the library into the
// message laid over an empty list. Nothing is stored between calls: row() gathers the other
// participants' names once, then derives the plain line, the isolated line, the title, the date
// and the counts from them and from the conversation. The plain joined names are used for
// comparing with the title, the isolated ones for drawing. emptyState() is a chain of tests in
// which the first match wins.
std::vector<std::string> lineNames(const Conversation& conversation) {
    std::vector<std::string> names;
    for (const auto& participant : conversation.participants) {
        if (participant.isMe)
            continue;
        names.push_back(conversation.isGroup && participant.displayName ? *participant.displayName
                                                                        : participant.handle);
    }
    return names;
}

// The names joined by ", ". Not TextParts::joined: an empty name at the start gets no separator
// after it, so a line whose first name is empty starts with the next name.
std::string joinedNames(const std::vector<std::string>& names) {
    std::string line;
    for (const auto& name : names) {
        // The test looks at the text so far, not at the position, so an empty name further on
        // keeps its separators: "Ann", "", "Bob" gives "Ann, , Bob".
        if (!line.empty())
            line += ", ";
        line += name;
    }
    return line;
}

// The names joined by ", ", each set apart (isolatedName).
std::string isolatedNames(const std::vector<std::string>& names) {
    std::vector<std::string> isolatedParts;
    isolatedParts.reserve(names.size());
    for (const auto& name : names)
        isolatedParts.push_back(isolatedName(name));
    return TextParts::joined(isolatedParts, ", ");
}

// The participants line of a conversation whose other participants have these names.
std::optional<std::string> participantsLineFrom(const std::vector<std::string>& names,
                                                const std::string& title) {
    const std::string line = joinedNames(names);
    // Empty when nobody but the user takes part; equal to the title when the line would only say
    // the same thing twice.
    if (line.empty() || line == title)
        return std::nullopt;
    return line;
}

} // namespace

std::optional<std::string> participantsLine(const Conversation& conversation) {
    return participantsLineFrom(lineNames(conversation), conversation.title);
}

std::string shownTitle(const Conversation& conversation) {
    // A title the library made of the names (a group without a name of its own).
    std::vector<std::string> names;
    // Display names are preferred here even outside a group, unlike in lineNames, which uses the
    // handle there.
    for (const auto& participant : conversation.participants)
        if (!participant.isMe)
            names.push_back(participant.displayName ? *participant.displayName
                                                    : participant.handle);
    // With Ann and Bob, the title "Ann, Bob" matches and each name is isolated by itself. A single
    // name needs no such test, as isolating the whole title does the same.
    if (names.size() > 1 && joinedNames(names) == conversation.title)
        return isolatedNames(names);
    return isolatedName(conversation.title);
}

std::string shortDate(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return {};
    // The skeleton names the fields only; the locale decides their order and punctuation, so US
    // English puts the month before the day and British English after it.
    const icu::UnicodeString pattern = generator->getBestPattern("dMMMy", status);
    icu::SimpleDateFormat format(pattern, locale, status);
    // One check covers both calls above, since ICU functions do nothing once the status holds a
    // failure.
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString text;
    format.format(date.icuDate(), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string serviceName(SourceKind kind) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a kind is added.
    switch (kind) {
    case SourceKind::whatsAppExport:
    case SourceKind::whatsAppBackup:
    case SourceKind::whatsAppMac:
        return "WhatsApp";
    case SourceKind::iPhoneBackup:
    case SourceKind::macMessages:
        break;
    }
    return "Messages";
}

RowPresentation row(const LibraryConversation& item, const std::vector<std::string>& sourceNames) {
    RowPresentation out;
    out.service = serviceName(item.conversation.source);
    out.id = item.id;
    out.title = item.conversation.title;
    if (item.conversation.lastDate)
        out.dateText = shortDate(*item.conversation.lastDate);
    const std::vector<std::string> names = lineNames(item.conversation);
    out.participantsLine = participantsLineFrom(names, item.conversation.title);
    out.shownTitle = shownTitle(item.conversation);
    // Set exactly when participantsLine is. The row delegate measures by one and paints by the
    // other, so they must stay in step.
    if (out.participantsLine)
        out.shownParticipants = isolatedNames(names);
    out.countText = countPhrase(item.conversation.messageCount, "message",
                                formattedCount(item.conversation.messageCount));
    // Two sources named "Mac" and "Phone" give "Mac + Phone"; no sources leave the text empty.
    for (const auto& name : sourceNames) {
        if (!out.sourceNames.empty())
            out.sourceNames += " + ";
        out.sourceNames += name;
    }
    return out;
}

EmptyState emptyState(const EmptyInputs& inputs) {
    if (!inputs.listEmpty)
        return {};
    // A library that has not yet refreshed counts as reading, so the list does not claim to have
    // no conversations before the first result.
    if (inputs.libraryLoading || !inputs.libraryRefreshed)
        return {EmptyKind::reading, localized("Reading messages\u2026"), "", "", {}};
    // Tested before the source's own state: a search over a locked source reports the search miss,
    // not the lock.
    if (!inputs.search.empty())
        return {EmptyKind::searchMiss,
                localized("No Results for \u201c%@\u201d", {inputs.search}),
                "magnifyingglass",
                localized("Check the spelling or try a new search."),
                {}};
    if (inputs.selectedSource && inputs.selectedSource->isLocked)
        return {EmptyKind::locked,
                localized("%@ Is Locked", {inputs.selectedSource->title}),
                "lock",
                localized("This backup is encrypted. Unlock it with the backup password to see "
                          "its conversations."),
                {localized("Unlock\u2026")}};
    // The list view picks these buttons by position, the refresh first and the guide second, so
    // their order and number are part of the contract.
    if (inputs.selectedSource && inputs.selectedSource->unreadableReason)
        return {EmptyKind::unreadable,
                sourceFailureTitle(*inputs.selectedSource),
                "exclamationmark.triangle",
                *inputs.selectedSource->unreadableReason + "\n\n" +
                    sourceFailureAdvice(*inputs.selectedSource),
                {localized("Refresh"), localized("How to Make a Backup")}};
    return {EmptyKind::noConversations,
            localized("No Conversations"),
            "bubble.left.and.bubble.right",
            localized("This source has no conversations. Choose All Messages or another source."),
            {}};
}

} // namespace vellumark::ConversationListPresenter
