// Joining texts with a separator, and the last component of a stored path: small text helpers
// that the readers and the outputs share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumark::TextParts {

std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The last component of a stored path, trailing slashes ignored ("/" stays "/").
std::string lastPathComponent(std::string_view path);

} // namespace vellumark::TextParts
