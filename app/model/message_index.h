// Positions of the loaded messages by one of their keys (id or evidence id): an open-addressing
// table of positions into the message list itself, so building it for a long conversation
// copies no text and allocates once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/message.h"

namespace vellumark {

class MessageIndex {
public:
    // A key as the texts it joins (an evidence id is built from its prefix and guid or id).
    using Key = Message::EvidenceKey;
    using KeyOf = Key (*)(const Message&);

    MessageIndex() = default;
    // Indexes the list by the key; when two messages share a key, the later one is found.
    // The list must outlive the index and stay unchanged.
    MessageIndex(const std::vector<Message>& messages, KeyOf keyOf);

    std::optional<std::size_t> find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).has_value(); }
    // The number of distinct keys.
    std::size_t size() const { return size_; }

    static Key byID(const Message& message) { return {{}, message.id}; }
    static Key byEvidenceID(const Message& message) { return message.evidenceKey(); }

private:
    static std::size_t hash(Key key);
    static bool sameKey(Key lhs, Key rhs);

    static constexpr std::uint32_t empty = UINT32_MAX;
    const std::vector<Message>* messages_ = nullptr;
    KeyOf keyOf_ = nullptr;
    std::vector<std::uint32_t> slots_;
    std::size_t size_ = 0;
};

} // namespace vellumark
