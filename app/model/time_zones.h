// The model's time zone by identifier. ICU gives GMT for an identifier it does not know, which
// would silently move every day; an unknown identifier is detected and the system's zone used.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/timezone.h>

namespace vellumark::TimeZones {

// Whether the system knows a zone by this identifier.
bool isKnown(std::string_view identifier);

// The zone of that identifier, or the system's current zone when it names none.
std::unique_ptr<icu::TimeZone> resolve(std::string_view identifier);

std::string systemZoneID();

} // namespace vellumark::TimeZones
