// Raw texts of the source kinds: the case names, as stored and exchanged.
#include "core/model/source_kind.h"

namespace vellumark {

std::string_view rawValue(SourceKind kind) {
    switch (kind) {
    case SourceKind::iPhoneBackup:
        return "iPhoneBackup";
    case SourceKind::macMessages:
        return "macMessages";
    case SourceKind::whatsAppExport:
        return "whatsAppExport";
    case SourceKind::whatsAppBackup:
        return "whatsAppBackup";
    case SourceKind::whatsAppMac:
        return "whatsAppMac";
    }
    return "iPhoneBackup";
}

template <> std::optional<SourceKind> fromRawValue<SourceKind>(std::string_view raw) {
    for (SourceKind kind : allSourceKinds) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

} // namespace vellumark
