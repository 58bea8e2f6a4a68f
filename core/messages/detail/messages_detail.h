// Helpers shared by the files of the Messages database layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumark::MessagesDetail {

// An optional sign and decimal digits only; none on overflow.
std::optional<std::int64_t> decimalInteger(std::string_view text);

// White space of any script, line breaks and NUL: what a stored handle may carry at its ends
// without naming anyone by it.
bool isHandlePadding(char32_t scalar);

// The stored handle, or none when it is absent or blank: a handle that is empty or made only
// of padding names nobody, so it is read as no handle at all, as a NULL one is.
std::optional<std::string> handleOrNone(std::optional<std::string> handle);

} // namespace vellumark::MessagesDetail
