// One row of the merged conversation list: the merged conversation and the sources that hold a
// copy of it, with the order in which the library publishes the list.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/model/conversation.h"
#include "core/model/record_hash.h"

namespace vellumark {

struct LibraryConversation {
    std::string id;
    Conversation conversation;
    // The SourceEntry id of every source that holds a copy.
    std::vector<std::string> sourceIDs;

    // Display order: newest last date first (no date sinks to the end), then title, then id,
    // texts compared by code point on their canonical composed forms.
    static bool displaysBefore(const LibraryConversation& a, const LibraryConversation& b);
    // A stable sort into display order.
    static void sortForDisplay(std::vector<LibraryConversation>& list);

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("id", &LibraryConversation::id),
                          RecordHash::field("conversation", &LibraryConversation::conversation),
                          RecordHash::field("sourceIDs", &LibraryConversation::sourceIDs)};
    }
    friend bool operator==(const LibraryConversation& lhs, const LibraryConversation& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::LibraryConversation> {
    std::size_t operator()(const vellumark::LibraryConversation& c) const noexcept {
        return vellumark::RecordHash::hashRecord(c);
    }
};
