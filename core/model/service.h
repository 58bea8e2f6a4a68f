// The messaging service a message went over.
#pragma once

#include <optional>
#include <string_view>

#include "core/model/raw_value.h"

namespace vellumark {

enum class Service {
    iMessage,
    sms,
    rcs,
    unknown,
    whatsApp,
};

std::string_view rawValue(Service service);
template <> std::optional<Service> fromRawValue<Service>(std::string_view raw);

} // namespace vellumark
