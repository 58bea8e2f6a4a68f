// Small text measures the export's outputs share: characters counted and cut as grapheme
// clusters, locale-independent case mapping, and joining.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::ExportText {

std::int64_t characterCount(std::string_view text);
// The first `count` characters; `cut` tells whether anything was left out.
std::string firstCharacters(std::string_view text, std::size_t count, bool* cut = nullptr);
// Full Unicode case mapping without a locale.
std::string lowerCased(std::string_view text);
std::string upperCased(std::string_view text);
std::string joined(const std::vector<std::string>& parts, std::string_view separator);
// A space separator (Unicode category Zs) or a tab.
bool isSpaceOrTab(char32_t scalar);

} // namespace vellumark::ExportText
