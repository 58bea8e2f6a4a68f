// The sidebar's decisions, kept apart from the widgets so that every case is tested without a
// display.
#include "app/ui/sidebar_presenter.h"

#include <algorithm>

#include "app/model/text_helpers.h"

namespace vellumark {

using Case = SourceEntry::Kind::Case;

// Turns a source entry into the texts, mark and menu of its sidebar row, without touching a widget
// or keeping state between calls. The row function reads three facts of the entry, an unreadable
// reason, warnings and a lock, and ranks them separately for each output field. The failure title
// feeds the tooltip and the hint of an unreadable row. The error line looks at the whole list
// instead, and gives way when a row already carries a reason.
std::string sourceFailureTitle(const SourceEntry& entry) {
    switch (entry.kind.kindCase) {
    case Case::macMessages:
        return LibraryText::macMessagesUnreadable();
    case Case::iPhoneBackup:
        return LibraryText::backupUnreadable();
    case Case::whatsAppExport:
        return localized("This WhatsApp file could not be read");
    }
    // A value outside the listed cases gets the backup wording. With no default label, a compiler
    // that checks switches can still report a newly added case.
    return LibraryText::backupUnreadable();
}

std::string sourceFailureAdvice(const SourceEntry& entry) {
    switch (entry.kind.kindCase) {
    case Case::macMessages:
        return localized("Quit the Messages app, then choose Refresh. If it still cannot be read, "
                         "restart the Mac and try again, or use an iPhone backup instead.");
    case Case::iPhoneBackup:
        return localized("The backup may be damaged or incomplete. Make a new backup of the "
                         "iPhone in Finder, then choose Refresh.");
    case Case::whatsAppExport:
        return localized("Export the chat from WhatsApp again and import the new file.");
    }
    // Unlike the title, the advice has no fallback wording, so a kind outside the three cases
    // yields a title with empty advice.
    return {};
}

namespace SidebarPresenter {

namespace {

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (const auto& line : lines) {
        // The test is on the text built so far, not on the position: {"A", "B"} with a space gives
        // "A B", while {"", "B"} gives just "B".
        if (!out.empty())
            out += separator;
        out += line;
    }
    return out;
}

std::string symbolFor(Case kind) {
    switch (kind) {
    case Case::macMessages:
        return "desktopcomputer";
    case Case::iPhoneBackup:
        return "iphone";
    case Case::whatsAppExport:
        return "bubble.left.and.text.bubble.right";
    }
    return "iphone";
}

} // namespace

SourceRowPresentation row(const SourceEntry& entry, const std::string& subtitle) {
    SourceRowPresentation out;
    out.title = entry.title;
    out.subtitle = subtitle;
    out.symbol = symbolFor(entry.kind.kindCase);
    const bool unreadable = entry.unreadableReason.has_value();
    const bool warned = !entry.warnings.empty();
    const std::string warningsLine = joined(entry.warnings, " ");

    // A failure hides the warnings here. With neither, secondLine stays unset, which makes the
    // view leave that label out.
    if (unreadable)
        out.secondLine = localized("Could not be read");
    else if (warned)
        out.secondLine = warningsLine;

    if (unreadable || warned)
        out.mark = RowMark::warning;
    else if (entry.isLocked)
        out.mark = RowMark::lock;

    // The reason is dereferenced only under this test, which has established that it is present.
    // Warnings get a line each here, although the row itself runs them together with spaces.
    if (unreadable)
        out.tooltip = localized("%@. %@", {sourceFailureTitle(entry), *entry.unreadableReason});
    else if (warned)
        out.tooltip = subtitle + "\n" + joined(entry.warnings, "\n");
    else
        out.tooltip = subtitle;

    if (unreadable)
        out.accessibilityValue =
            localized("Could not be read. %@. %@", {*entry.unreadableReason, subtitle});
    else if (warned)
        out.accessibilityValue = localized("Warning: %@. %@", {warningsLine, subtitle});
    else
        out.accessibilityValue = subtitle;

    // For the hint the lock outranks warnings; for the mark a problem outranks the lock.
    if (unreadable)
        out.accessibilityHint = localized("%@: %@. Select it to see what to do",
                                          {sourceFailureTitle(entry), *entry.unreadableReason});
    else if (entry.isLocked)
        out.accessibilityHint = localized("Asks for the backup password");
    else if (warned)
        out.accessibilityHint = localized("Shows only the messages from this source. Some of its "
                                          "recent messages could not be read");
    else
        out.accessibilityHint = localized("Shows only the messages from this source");

    // The menu ignores the ranking used above: a locked entry with warnings shows the warning mark
    // and still offers to unlock.
    if (entry.isLocked)
        out.menu.push_back(RowMenuItem::unlock);
    if (entry.kind.kindCase == Case::whatsAppExport)
        out.menu.push_back(RowMenuItem::removeWhatsApp);
    return out;
}

std::optional<std::string> errorLine(const std::optional<LibraryError>& lastError,
                                     const std::vector<SourceEntry>& sources) {
    // A cancelled operation counts as no error, so nothing appears under the list for it.
    if (!lastError || lastError->kind == LibraryError::Kind::cancelled)
        return std::nullopt;
    // One source with a reason is enough to suppress the line, even if the library's error
    // concerns something else.
    const bool someSourceExplains = std::any_of(sources.begin(), sources.end(), [](const auto& s) {
        return s.unreadableReason.has_value();
    });
    if (someSourceExplains)
        return std::nullopt;
    return description(*lastError);
}

} // namespace SidebarPresenter
} // namespace vellumark
