// The parser's door to the "Core" string table: the English text is the key, the translation is
// used when a table is installed, and "%@" placeholders are filled in order afterwards.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vellumark::WhatsApp::CoreText {

// The key's translation (the key itself while no table is installed), unformatted.
std::string lookUp(std::string_view key);

// The looked-up text with each "%@" replaced by the next argument, in order. With no arguments
// the text comes back unchanged, placeholders included.
std::string text(std::string_view key, std::initializer_list<std::string_view> arguments = {});

} // namespace vellumark::WhatsApp::CoreText
