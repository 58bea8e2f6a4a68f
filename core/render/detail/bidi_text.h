// Visible bidirectional override marks for the exhibit's own texts until the shared helper is in.
#pragma once

#include <string>
#include <string_view>

namespace vellumark::render_detail {

// Every U+202E written as "[U+202E]" and every U+202D as "[U+202D]".
std::string visibleOverrides(std::string_view text);

} // namespace vellumark::render_detail
