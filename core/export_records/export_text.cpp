// Grapheme clusters, lower-casing, joining and the space test come from base; upper-casing from
// ICU's root locale.
#include "core/export_records/export_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/text_join.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"

namespace vellumark::ExportText {

// Counting and cutting both rest on one list of cluster boundaries, which holds one entry more
// than there are clusters: three clusters have four boundaries and count as 3. An emoji built from
// several code points is therefore one character and is not split by a cut.
std::int64_t characterCount(std::string_view text) {
    return static_cast<std::int64_t>(GraphemeRanges::clusterBoundaries(text).size()) - 1;
}

std::string firstCharacters(std::string_view text, std::size_t count, bool* cut) {
    auto boundaries = GraphemeRanges::clusterBoundaries(text);
    bool longer = boundaries.size() - 1 > count;
    if (cut != nullptr)
        *cut = longer;
    if (!longer)
        return std::string(text);
    // Boundaries are UTF-16 offsets into UTF-8 text, so the cut goes through Utf16::substring.
    // With count 2, boundaries[2] is where the third cluster starts.
    return std::string(Utf16::substring(text, Utf16Range{0, boundaries[count]}));
}

std::string lowerCased(std::string_view text) {
    return Casing::lowercased(text);
}

std::string upperCased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return TextParts::joined(parts, separator);
}

bool isSpaceOrTab(char32_t scalar) {
    return Unicode::isSpaceSeparatorOrTab(scalar);
}

} // namespace vellumark::ExportText
