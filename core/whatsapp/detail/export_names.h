// Name helpers that the export roads, the attachment index and the source share: last path
// components, extensions, and comparisons that ignore case or composition.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumark::WhatsAppDetail {

// The text after the last "/" (all of it when there is none).
std::string_view lastComponent(std::string_view path);
// The lower-cased text after the last "." of the last component; empty when the component has
// no dot or only a leading one.
std::string lowerExtension(std::string_view path);
// Full lower-casing (Unicode default case mapping).
std::string lowercased(std::string_view text);
// Equal once both sides are lower-cased and composed.
bool equalIgnoringCase(std::string_view a, std::string_view b);
// The byte range in `text` of the first match of a lower-case `needle` at or after `from`,
// comparing scalar by scalar through the one-to-one lower-case mapping.
struct Found {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<Found> findIgnoringCase(std::string_view text, std::string_view needle,
                                      std::size_t from = 0);

} // namespace vellumark::WhatsAppDetail
