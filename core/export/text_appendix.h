// The plain-text copy of an export, "Messages as text.txt": every exported message in reading
// order with its date, sender, notes, text, earlier versions, attachments and reactions, the
// group events between them and markers for the messages an excerpt leaves out. LF only, no BOM.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/export/bundle_request.h"

namespace vellumark::TextAppendix {

inline constexpr std::string_view fileName = "Messages as text.txt";
inline constexpr std::string_view indent = "  ";

// `stopped`, when given, is asked every few hundred messages: once it says stop, the copy is left
// unfinished and the empty text comes back, so a cancelled export does not wait for a long one.
std::string build(const ExportSelection& selection, const ExhibitOptions& options,
                  const RedactionDictionary& redactions,
                  const std::map<std::string, std::int64_t>& pages,
                  const std::map<std::string, std::string>& bates, const ExportDocumentInfo& info,
                  Date exportDate, const std::function<bool()>& stopped = nullptr);

// Control characters removed, every line break an LF, writing-direction overrides shown as
// "[U+202D]" and "[U+202E]"; broken UTF-8 repaired.
std::string clean(std::string_view text);
std::string singleLine(std::string_view text);
std::string indented(std::string_view text);
std::string omittedMarker(std::int64_t count);

} // namespace vellumark::TextAppendix
