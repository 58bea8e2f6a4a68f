// What the conversation list shows: each row's lines and which empty state stands over an
// empty list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/library/library_conversation.h"
#include "core/library/source_entry.h"
#include "core/model/conversation.h"

namespace vellumark::ConversationListPresenter {

struct RowPresentation {
    std::string id;
    std::string title;
    std::optional<std::string> dateText;
    std::optional<std::string> participantsLine;
    // The title and the participants line as drawn: each name set apart (isolatedName), so a name
    // in a right-to-left script, or one that opens a direction, never turns the list around.
    std::string shownTitle;
    std::optional<std::string> shownParticipants;
    std::string countText;
    // "WhatsApp" or "Messages": which service the conversation is from, so namesakes differ.
    std::string service;
    std::string sourceNames;
    friend bool operator==(const RowPresentation&, const RowPresentation&) = default;
};

// The other participants' handles (display names in a group), shown only when they say more
// than the title.
std::optional<std::string> participantsLine(const Conversation& conversation);

// The conversation's title as shown: a title made of the other participants' names has each
// name set apart (isolatedName), any other title is set apart whole.
std::string shownTitle(const Conversation& conversation);

// Day, abbreviated month and year in the current locale and the system's zone.
std::string shortDate(Date date);

// The service a conversation's store belongs to.
std::string serviceName(SourceKind kind);

RowPresentation row(const LibraryConversation& item, const std::vector<std::string>& sourceNames);

enum class EmptyKind { none, reading, searchMiss, locked, unreadable, noConversations };

struct EmptyState {
    EmptyKind kind = EmptyKind::none;
    std::string title;
    std::string symbol;
    std::string description;
    // Button titles in order; the first is the default button where there is one.
    std::vector<std::string> buttons;
    friend bool operator==(const EmptyState&, const EmptyState&) = default;
};

struct EmptyInputs {
    bool listEmpty = false;
    bool libraryLoading = false;
    bool libraryRefreshed = false;
    std::string search;
    std::optional<SourceEntry> selectedSource;
};

EmptyState emptyState(const EmptyInputs& inputs);

} // namespace vellumark::ConversationListPresenter
