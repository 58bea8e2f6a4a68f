// The raw word lists of the WhatsApp parser, as stored; the lookup sets and maps are built from
// them once per process by their users.
#pragma once

#include <span>
#include <string_view>

namespace vellumark::WhatsAppDetail::WordTables {

std::span<const std::string_view> deletedMarkers();
std::span<const std::string_view> mediaOmittedMarkers(); // holds two texts twice
std::span<const std::string_view> fileAttachedMarkers();
std::span<const std::string_view> editedMarkers();
std::span<const std::string_view> encryptionNoticePrefixes();
std::span<const std::string_view> connectorWords();
std::span<const std::string_view> eraWords();
std::span<const std::string_view> hijriMonthNames(); // month 1 first
std::string_view dayPeriodsBeforeTimeText();
std::string_view dayPeriodsAfterTimeText();

} // namespace vellumark::WhatsAppDetail::WordTables

namespace vellumark::WhatsApp {
namespace WordTables = WhatsAppDetail::WordTables;
} // namespace vellumark::WhatsApp
