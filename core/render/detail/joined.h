// Joining texts with a separator, for the document's lists and table cells (a line break unless
// told otherwise).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/text_join.h"

namespace vellumark::RenderDetail {

inline std::string joined(const std::vector<std::string>& parts,
                          std::string_view separator = "\n") {
    return TextParts::joined(parts, separator);
}

} // namespace vellumark::RenderDetail
