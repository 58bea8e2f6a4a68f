// Enumerations are made from their stored raw text by exact, case-sensitive match; an unknown text
// gives no value and the caller picks the fallback. The model's enumerations and WhatsApp's
// choices specialise this one template.
#pragma once

#include <optional>
#include <string_view>

namespace vellumark {

// Specialized next to each enumeration that has raw values, e.g. fromRawValue<SourceKind>("...").
template <class Enum> std::optional<Enum> fromRawValue(std::string_view raw);

} // namespace vellumark
