// Linear probing over a power-of-two table at most half full.
#include "app/model/message_index.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace vellumark {

// Places the position of each message in a slot chosen by its key's hash, and find repeats that
// walk until it meets the key or an empty slot. The slots hold no text, so each comparison builds
// the key again from the list through keyOf. Filling and finding must share the same hash, mask
// and step, or stored keys become unreachable.
MessageIndex::MessageIndex(const std::vector<Message>& messages, KeyOf keyOf)
    : messages_(&messages), keyOf_(keyOf) {
    // Five messages ask for 10 slots and get 16, mask 15. The slots left empty are what end every
    // probe.
    std::size_t capacity = std::bit_ceil(std::max<std::size_t>(messages.size() * 2, 8));
    slots_.assign(capacity, empty);
    std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Key key = keyOf(messages[i]);
        for (std::size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
            std::uint32_t& held = slots_[slot];
            if (held == empty) {
                held = static_cast<std::uint32_t>(i);
                ++size_;
                break;
            }
            // A repeated key overwrites the position and leaves size_ alone.
            if (sameKey(keyOf(messages[held]), key)) {
                held = static_cast<std::uint32_t>(i);
                break;
            }
        }
    }
}

std::optional<std::size_t> MessageIndex::find(std::string_view key) const {
    // A default-built index has no slots, and the mask below would wrap.
    if (slots_.empty())
        return std::nullopt;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash({{}, key}) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t held = slots_[slot];
        if (held == empty)
            return std::nullopt;
        if (keyOf_((*messages_)[held]) == key)
            return held;
    }
}

bool MessageIndex::sameKey(Key lhs, Key rhs) {
    if (lhs.prefix.size() + lhs.rest.size() != rhs.prefix.size() + rhs.rest.size())
        return false;
    if (lhs.prefix == rhs.prefix)
        return lhs.rest == rhs.rest;
    // Equal lengths but different splits, such as "ab"+"c" and "a"+"bc", need the joined text.
    return lhs == rhs.joined();
}

// FNV-1a over the joined bytes, so a key hashes alike however it is split.
std::size_t MessageIndex::hash(Key key) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::string_view part : {key.prefix, key.rest}) {
        for (char c : part) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
    }
    return static_cast<std::size_t>(h);
}

} // namespace vellumark
