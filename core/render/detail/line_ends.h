// The scalars that end a paragraph, and those that end a line, as the line breaker treats them.
#pragma once

namespace vellumark::RenderDetail {

inline bool isParagraphEnd(char32_t c) {
    return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2029;
}

inline bool isLineSeparatorScalar(char32_t c) {
    return isParagraphEnd(c) || c == 0x2028 || c == 0x0B || c == 0x0C;
}

} // namespace vellumark::RenderDetail
