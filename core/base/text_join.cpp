// Joining texts and taking a stored path's last component.
#include "core/base/text_join.h"

namespace vellumark::TextParts {

// Joins strings with a separator between neighbours, and cuts a slash-separated path down to its
// last part.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::size_t size = 0;
    for (const std::string& part : parts)
        size += part.size() + separator.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::string lastPathComponent(std::string_view path) {
    // Stopping at one character keeps the root: "//" becomes "/", while "a/b//" becomes "a/b" and
    // gives "b". An empty path gives an empty string.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace vellumark::TextParts
