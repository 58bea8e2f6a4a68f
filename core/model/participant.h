// One person in a conversation, or the sender of a message.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/model/optional_string.h"
#include "core/model/record_hash.h"

namespace vellumark {

struct Participant {
    // The address or name by which the source identifies the person; may be empty.
    std::string handle;
    // Absent for most senders, so it costs one pointer until it is given.
    OptionalString displayName;
    // The participant is the owner of the source.
    bool isMe = false;

    // "Me", "Me (handle)", "Name (handle)" or the bare handle; fixed English, never translated.
    std::string displayLabel() const;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("handle", &Participant::handle),
                          RecordHash::accessedField<std::optional<std::string>>(
                              "displayName",
                              [](const Participant& p) { return p.displayName.view(); },
                              +[](Participant& p, std::optional<std::string>&& v) {
                                  p.displayName = std::move(v);
                              }),
                          RecordHash::field("isMe", &Participant::isMe)};
    }
    friend bool operator==(const Participant& lhs, const Participant& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::Participant> {
    std::size_t operator()(const vellumark::Participant& p) const noexcept {
        return vellumark::RecordHash::hashRecord(p);
    }
};
