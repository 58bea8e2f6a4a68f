// Joining texts with a separator, for the document's lists and table cells.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumark::render_detail {

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator = "\n") {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace vellumark::render_detail
