// One earlier text of an edited message.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/date.h"
#include "core/model/record_hash.h"

namespace vellumark {

struct MessageVersion {
    // When this version was current; absent when the source does not say.
    std::optional<Date> date;
    std::string text;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("date", &MessageVersion::date),
                          RecordHash::field("text", &MessageVersion::text)};
    }
    friend bool operator==(const MessageVersion& lhs, const MessageVersion& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::MessageVersion> {
    std::size_t operator()(const vellumark::MessageVersion& v) const noexcept {
        return vellumark::RecordHash::hashRecord(v);
    }
};
