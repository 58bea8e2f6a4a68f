// Name helpers of the export roads.
#include "core/whatsapp/detail/export_names.h"

#include <vector>

#include "core/base/casing.h"
#include "core/base/nfc.h"
#include "core/base/utf8.h"

namespace vellumark::WhatsAppDetail {

// Name and text helpers that work on views and signal failure by value: an empty string or
// nullopt. File names are cut at the last slash, then at the last dot. Comparison and search both
// fold case, but search works scalar by scalar so that it can return byte offsets into the
// original text.
std::string_view lastComponent(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lowerExtension(std::string_view path) {
    std::string_view name = lastComponent(path);
    std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: "a/.cfg" gives nothing, "a/b.tar.GZ"
    // gives "gz".
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return lowercased(name.substr(dot + 1));
}

std::string lowercased(std::string_view text) {
    return Casing::lowercased(text);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    return Nfc::equal(lowercased(a), lowercased(b));
}

std::optional<Found> findIgnoringCase(std::string_view text, std::string_view needle,
                                      std::size_t from) {
    std::u32string wanted;
    // The needle is not folded, so callers must pass it in lower case.
    Utf8::forEachScalar(
        needle, [&](char32_t scalar, std::size_t, std::size_t) { wanted.push_back(scalar); });
    if (wanted.empty() || from > text.size())
        return std::nullopt;
    std::u32string scalars;
    std::vector<std::size_t> offsets;
    Utf8::forEachScalar(text.substr(std::min(from, text.size())),
                        [&](char32_t scalar, std::size_t offset, std::size_t) {
                            scalars.push_back(Casing::simpleLowercase(scalar));
                            // Lowercasing can change byte lengths, so each scalar keeps its
                            // original offset.
                            offsets.push_back(from + offset);
                        });
    std::size_t found = scalars.find(wanted);
    if (found == std::u32string::npos)
        return std::nullopt;
    std::size_t after = found + wanted.size();
    return Found{offsets[found], after < offsets.size() ? offsets[after] : text.size()};
}

} // namespace vellumark::WhatsAppDetail
