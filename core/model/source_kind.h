// The kind of store a record was read from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/raw_value.h"

namespace vellumark {

// Lists the stores a record can come from, with the conversion to raw text and back.
enum class SourceKind : std::uint8_t {
    iPhoneBackup,
    macMessages,
    whatsAppExport,
    whatsAppBackup,
    whatsAppMac,
};

// fromRawValue searches only this array, so a kind left out here could be written but not read
// back.
inline constexpr std::array<SourceKind, 5> allSourceKinds{
    SourceKind::iPhoneBackup,   SourceKind::macMessages, SourceKind::whatsAppExport,
    SourceKind::whatsAppBackup, SourceKind::whatsAppMac,
};

std::string_view rawValue(SourceKind kind);
template <> std::optional<SourceKind> fromRawValue<SourceKind>(std::string_view raw);

} // namespace vellumark
