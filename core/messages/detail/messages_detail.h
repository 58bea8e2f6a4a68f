// Helpers shared by the files of the Messages database layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumark::MessagesDetail {

// An optional sign and decimal digits only; none on overflow.
std::optional<std::int64_t> decimalInteger(std::string_view text);

} // namespace vellumark::MessagesDetail
