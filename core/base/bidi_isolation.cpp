// Names between isolate controls, and texts that leave none of their direction controls open.
#include "core/base/bidi_isolation.h"

#include <vector>

#include "core/base/utf8.h"

namespace vellumark {

std::string isolated(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 6);
    out += "\u2068";
    out += text;
    out += "\u2069";
    return out;
}

std::string isolatedUnlessEmpty(std::string_view text) {
    return text.empty() ? std::string() : isolated(text);
}

// The controls are matched as the bidirectional algorithm matches them: POP DIRECTIONAL
// FORMATTING closes the innermost embedding or override unless an isolate is opened after it,
// and POP DIRECTIONAL ISOLATE closes the innermost isolate with everything opened inside it.
std::string withOpenBidiClosed(std::string_view text) {
    std::vector<bool> open; // true for an isolate
    std::size_t isolates = 0;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
        switch (c) {
        case 0x202A: // LEFT-TO-RIGHT EMBEDDING
        case 0x202B: // RIGHT-TO-LEFT EMBEDDING
        case 0x202D: // LEFT-TO-RIGHT OVERRIDE
        case 0x202E: // RIGHT-TO-LEFT OVERRIDE
            open.push_back(false);
            break;
        case 0x2066: // LEFT-TO-RIGHT ISOLATE
        case 0x2067: // RIGHT-TO-LEFT ISOLATE
        case 0x2068: // FIRST STRONG ISOLATE
            open.push_back(true);
            ++isolates;
            break;
        case 0x202C: // POP DIRECTIONAL FORMATTING
            if (!open.empty() && !open.back())
                open.pop_back();
            break;
        case 0x2069: // POP DIRECTIONAL ISOLATE
            if (isolates == 0)
                break;
            while (!open.back())
                open.pop_back();
            open.pop_back();
            --isolates;
            break;
        default:
            break;
        }
    });
    std::string out(text);
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        out += *it ? "\u2069" : "\u202C";
    return out;
}

} // namespace vellumark
