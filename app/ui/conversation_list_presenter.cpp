// The conversation list's rows and empty states as plain values.
#include "app/ui/conversation_list_presenter.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "app/model/text_helpers.h"
#include "app/ui/sidebar_presenter.h"

namespace vellumark::ConversationListPresenter {

namespace {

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

std::string joinedNames(const std::vector<std::string>& names) {
    std::string line;
    for (const auto& name : names) {
        if (!line.empty())
            line += ", ";
        line += name;
    }
    return line;
}

std::string isolatedName(const std::string& name) {
    return "\u2068" + name + "\u2069";
}

} // namespace

std::optional<std::string> participantsLine(const Conversation& conversation) {
    const std::string line = joinedNames(lineNames(conversation));
    if (line.empty() || line == conversation.title)
        return std::nullopt;
    return line;
}

std::string isolatedNames(const std::vector<std::string>& names) {
    std::string line;
    for (const auto& name : names) {
        if (!line.empty())
            line += ", ";
        line += isolatedName(name);
    }
    return line;
}

std::string shownTitle(const Conversation& conversation) {
    // A title the library made of the names (a group without a name of its own).
    std::vector<std::string> names;
    for (const auto& participant : conversation.participants)
        if (!participant.isMe)
            names.push_back(participant.displayName ? *participant.displayName
                                                    : participant.handle);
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
    const icu::UnicodeString pattern = generator->getBestPattern("dMMMy", status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString text;
    format.format(date.icuDate(), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string serviceName(SourceKind kind) {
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
    out.participantsLine = participantsLine(item.conversation);
    out.shownTitle = shownTitle(item.conversation);
    if (out.participantsLine)
        out.shownParticipants = isolatedNames(lineNames(item.conversation));
    out.countText = countPhrase(item.conversation.messageCount, "message",
                                formattedCount(item.conversation.messageCount));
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
    if (inputs.libraryLoading || !inputs.libraryRefreshed)
        return {EmptyKind::reading, localized("Reading messages\u2026"), "", "", {}};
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
