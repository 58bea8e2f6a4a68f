// Setting a name apart from the text around it for bidirectional display.
#pragma once

#include <string>
#include <string_view>

namespace vellumark {

// The text between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: a name in a right-to-left
// script keeps its own direction without turning the text around it.
std::string isolated(std::string_view text);

} // namespace vellumark
