// U+0000 taken out of a text the exhibit draws or names. Pango keeps only what comes before it
// (even when told the text's length) and PDF readers end a string at it, so a name, a message or
// a Bates prefix holding one would be cut short in the PDF while the workbook and the text copy
// show it whole. NUL is never part of a longer UTF-8 sequence, so valid text stays valid.
#pragma once

#include <algorithm>
#include <string>

namespace vellumark::RenderDetail {

inline void removeNul(std::string& text) {
    if (text.find('\0') != std::string::npos)
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
}

} // namespace vellumark::RenderDetail
