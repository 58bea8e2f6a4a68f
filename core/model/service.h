// The messaging service a message went over.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/raw_value.h"

namespace vellumark {

enum class Service : std::uint8_t {
    iMessage,
    sms,
    rcs,
    unknown,
    whatsApp,
};

std::string_view rawValue(Service service);
template <> std::optional<Service> fromRawValue<Service>(std::string_view raw);

} // namespace vellumark
