// How one export's exhibit is labelled, numbered and laid out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model/record_hash.h"

namespace vellumark {

struct ExhibitOptions {
    std::optional<std::string> caseName;
    std::optional<std::string> exhibitLabel;
    std::optional<std::string> preparedBy;
    std::optional<std::string> batesPrefix;
    // The number of the first page.
    std::int64_t batesStart = 1;
    bool includeCoverPage = false;
    bool includeVerificationPage = true;
    // Identifier of the zone every time of the export is shown in ("Europe/Berlin"); ICU time
    // zones are made from it where dates are formatted.
    std::string timeZone = "UTC";
    // Watermark text for the pages; absent for none.
    std::optional<std::string> watermark;

    static constexpr auto fieldList() {
        return std::tuple{
            RecordHash::field("caseName", &ExhibitOptions::caseName),
            RecordHash::field("exhibitLabel", &ExhibitOptions::exhibitLabel),
            RecordHash::field("preparedBy", &ExhibitOptions::preparedBy),
            RecordHash::field("batesPrefix", &ExhibitOptions::batesPrefix),
            RecordHash::field("batesStart", &ExhibitOptions::batesStart),
            RecordHash::field("includeCoverPage", &ExhibitOptions::includeCoverPage),
            RecordHash::field("includeVerificationPage", &ExhibitOptions::includeVerificationPage),
            RecordHash::field("timeZone", &ExhibitOptions::timeZone),
            RecordHash::field("watermark", &ExhibitOptions::watermark)};
    }
    friend bool operator==(const ExhibitOptions& lhs, const ExhibitOptions& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::ExhibitOptions> {
    std::size_t operator()(const vellumark::ExhibitOptions& o) const noexcept {
        return vellumark::RecordHash::hashRecord(o);
    }
};
