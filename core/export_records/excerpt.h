// Picked messages with their context: runs of shown messages and counts of the ones left out
// between them, and the counts the PDF and the text copy print before each run.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/model/message.h"

namespace vellumark {

struct Excerpt {
    struct Omitted {
        std::int64_t count = 0;
        friend bool operator==(const Omitted&, const Omitted&) = default;
    };
    // A run of shown messages, or a gap of left-out ones.
    using Segment = std::variant<std::vector<Message>, Omitted>;

    std::vector<Segment> segments;
    // `Message.id` of every picked message found in the list.
    std::set<std::string> pickedIDs;

    // `context` below 0 counts as 0; picked ids are `Message.id` values.
    static Excerpt build(const std::vector<Message>& messages, const std::set<std::string>& picked,
                         std::int64_t context);

    // The shown messages in order. An excerpt about to be dropped hands over its own records.
    std::vector<Message> messages() const&;
    std::vector<Message> messages() &&;
};

inline constexpr std::string_view omittedAtEndKey = "#end";

// For each run after a gap, the id of its first message mapped to the gap's size; the size of a
// final gap under "#end".
std::map<std::string, std::int64_t> omittedBefore(const Excerpt& excerpt);

} // namespace vellumark
