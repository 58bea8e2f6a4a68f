// Media types of files that WhatsApp keeps: the test for a stored text that is a plain media type,
// and the usual type of a file-name extension.
#pragma once

#include <optional>
#include <string_view>

namespace vellumark::MediaTypes {

// True for "type/subtype" made of the registered name characters only (letters, digits and
// "!#$&-^_.+", each part at most 127 characters and starting with a letter or digit): no
// parameters, spaces or other text that could ride along into an export.
bool isPlainMIMEType(std::string_view text);

// The preferred media type of a lower-case file-name extension ("jpg", "opus", ...), or nothing
// for an extension the table does not know.
std::optional<std::string_view> preferredMIMEType(std::string_view lowercasedExtension);

} // namespace vellumark::MediaTypes
