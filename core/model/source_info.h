// The description of one read source, kept by each open source and listed on the verification
// page of an export.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/date.h"
#include "core/model/record_hash.h"
#include "core/model/source_kind.h"

namespace vellumark {

struct SourceInfo {
    SourceKind kind = SourceKind::iPhoneBackup;
    // The source's name as shown to the user.
    std::string label;
    // File-system path of the file or folder read.
    std::string path;
    std::optional<std::string> deviceName;
    std::optional<std::string> systemVersion;
    std::optional<Date> capturedAt;
    // The owner's handle as the source recorded it.
    std::optional<std::string> ownerHandle;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("kind", &SourceInfo::kind),
                          RecordHash::field("label", &SourceInfo::label),
                          RecordHash::field("path", &SourceInfo::path),
                          RecordHash::field("deviceName", &SourceInfo::deviceName),
                          RecordHash::field("systemVersion", &SourceInfo::systemVersion),
                          RecordHash::field("capturedAt", &SourceInfo::capturedAt),
                          RecordHash::field("ownerHandle", &SourceInfo::ownerHandle)};
    }
    friend bool operator==(const SourceInfo& lhs, const SourceInfo& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::SourceInfo> {
    std::size_t operator()(const vellumark::SourceInfo& s) const noexcept {
        return vellumark::RecordHash::hashRecord(s);
    }
};
