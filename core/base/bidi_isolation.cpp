// Names between isolate controls.
#include "core/base/bidi_isolation.h"

namespace vellumark {

std::string isolated(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 6);
    out += "\u2068";
    out += text;
    out += "\u2069";
    return out;
}

} // namespace vellumark
