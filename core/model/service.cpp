// Raw texts of the services; note that they are not the case names ("SMS", not "sms").
#include "core/model/service.h"

namespace vellumark {

std::string_view rawValue(Service service) {
    switch (service) {
    case Service::iMessage:
        return "iMessage";
    case Service::sms:
        return "SMS";
    case Service::rcs:
        return "RCS";
    case Service::unknown:
        return "unknown";
    case Service::whatsApp:
        return "WhatsApp";
    }
    return "unknown";
}

template <> std::optional<Service> fromRawValue<Service>(std::string_view raw) {
    for (Service service :
         {Service::iMessage, Service::sms, Service::rcs, Service::unknown, Service::whatsApp}) {
        if (rawValue(service) == raw)
            return service;
    }
    return std::nullopt;
}

} // namespace vellumark
