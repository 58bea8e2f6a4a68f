// What the source sidebar shows for each source: its failure wording, the row's second line,
// mark, tooltip, screen-reader texts and context menu, and the error line under the list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/library/library_error.h"
#include "core/library/source_entry.h"

namespace vellumark {

std::string sourceFailureTitle(const SourceEntry& entry);
std::string sourceFailureAdvice(const SourceEntry& entry);

namespace SidebarPresenter {

enum class RowMark { none, warning, lock };

enum class RowMenuItem { unlock, removeWhatsApp };

struct SourceRowPresentation {
    std::string title;
    // "Could not be read", the joined warnings, or nothing.
    std::optional<std::string> secondLine;
    std::string subtitle;
    RowMark mark = RowMark::none;
    std::string tooltip;
    std::string accessibilityValue;
    std::string accessibilityHint;
    std::vector<RowMenuItem> menu;
    std::string symbol;
    friend bool operator==(const SourceRowPresentation&, const SourceRowPresentation&) = default;
};

SourceRowPresentation row(const SourceEntry& entry, const std::string& subtitle);

// The library's error under the list: only when no source carries its own reason.
std::optional<std::string> errorLine(const std::optional<LibraryError>& lastError,
                                     const std::vector<SourceEntry>& sources);

} // namespace SidebarPresenter
} // namespace vellumark
