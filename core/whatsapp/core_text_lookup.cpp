// No string table can be installed yet, so every key stands as its English text.
#include "core/whatsapp/core_text_lookup.h"

namespace vellumark::whatsapp::core_text {

std::string lookUp(std::string_view key) {
    return std::string(key);
}

std::string text(std::string_view key, std::initializer_list<std::string_view> arguments) {
    std::string format = lookUp(key);
    if (arguments.size() == 0)
        return format;
    std::string out;
    out.reserve(format.size() + 32);
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next != arguments.end())
                out.append(*next++);
            ++i;
            continue;
        }
        out.push_back(format[i]);
    }
    return out;
}

} // namespace vellumark::whatsapp::core_text
