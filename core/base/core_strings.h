// The core's translatable sentences: the English text is the key into the "Core" table, and its
// "%@" placeholders are filled afterwards. Only English ships, so a missing table or entry gives
// the English text.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vellumark::CoreStrings {

inline constexpr std::string_view tableName = "Core";

// With no arguments the text comes back as looked up, placeholders and all.
std::string text(std::string_view english, std::initializer_list<std::string_view> arguments = {});
std::string text(std::string_view english, std::span<const std::string> arguments);

} // namespace vellumark::CoreStrings
