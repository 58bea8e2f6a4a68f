// Text helpers that the exhibit PDF, the workbook and the text copy share, so all three word the
// same facts alike: the export's date formatters, the phrase for a list of source kinds, the
// attachment count phrase and visible bidirectional overrides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/timezone.h>

#include "core/model/export_date_formatter.h"
#include "core/model/source_kind.h"

namespace vellumark {

// The export zone and its four whole-second formatters.
struct RenderFormatters {
    std::shared_ptr<const icu::TimeZone> timeZone;
    WholeSecondDateFormatter timestamp;
    WholeSecondDateFormatter day;
    WholeSecondDateFormatter date;
    WholeSecondDateFormatter month;

    // An identifier ICU does not know gives GMT, as ICU does everywhere else.
    static RenderFormatters make(std::string_view zoneIdentifier);
};

// The ICU zone of an identifier (GMT when unknown).
std::unique_ptr<icu::TimeZone> exportTimeZone(std::string_view identifier);

// "the iPhone backup and WhatsApp in the iPhone backup"; "another source" for none.
std::string listPhrase(const std::vector<SourceKind>& kinds);

// "5 attachments: 2 exported, 1 not available in source, 2 redacted (not exported)".
std::string attachmentCountText(std::int64_t total, std::int64_t missing, std::int64_t redacted);

// U+202D and U+202E as the visible texts "[U+202D]" and "[U+202E]".
std::string showBidiOverrides(std::string_view text);

} // namespace vellumark
