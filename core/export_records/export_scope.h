// What one export contains (date range, excerpt, redaction and merge counts, source notes, group
// history) and the sentences that describe it on every output.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/date.h"

namespace vellumark {

struct DateInterval {
    Date lower;
    Date upper;
    friend bool operator==(const DateInterval&, const DateInterval&) = default;
};

struct ExportScope {
    struct ExcerptInfo {
        // `Message.id` of every picked message: the id the excerpt, the text copy, the workbook
        // and the PDF all look picks up by.
        std::set<std::string> pickedIDs;
        std::int64_t context = 0;
        std::int64_t shown = 0;
        std::int64_t totalInRange = 0;
        std::int64_t pickedTotal = 0;

        ExcerptInfo() = default;
        ExcerptInfo(std::set<std::string> pickedIDs, std::int64_t context, std::int64_t shown,
                    std::int64_t totalInRange,
                    std::optional<std::int64_t> pickedTotal = std::nullopt);

        std::int64_t omittedCount() const;
        friend bool operator==(const ExcerptInfo&, const ExcerptInfo&) = default;
    };

    static constexpr std::int64_t groupHistoryLimit = 20;
    static constexpr std::string_view groupHistoryTitle = "Group history before this excerpt";

    std::optional<DateInterval> requestedRange;
    std::optional<ExcerptInfo> excerpt;
    std::int64_t redactionTermCount = 0;
    std::int64_t mergedDuplicates = 0;
    bool callsLimitedToExcerpt = false;
    bool textAppendix = false;
    std::vector<std::string> sourceNotes;
    std::int64_t redactionsWidened = 0;
    std::int64_t historyEventCount = 0;
    std::int64_t historyEventsNotShown = 0;

    bool isExcerpt() const { return excerpt.has_value(); }
    std::string rangePhrase() const;
    std::string scopeDescription(std::int64_t messageCount) const;
    bool callHistoryUnreadable() const;
    std::string callCountText(std::int64_t callCount) const;
    std::string groupHistoryText() const;
    std::vector<std::string> displaySourceNotes() const;

    friend bool operator==(const ExportScope&, const ExportScope&) = default;
};

// Notes as exports show them: the old wording of the unreadable call history replaced by the
// current one, then repeats dropped.
std::vector<std::string> exportSourceNotes(const std::vector<std::string>& notes);

} // namespace vellumark
