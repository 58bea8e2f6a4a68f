// The WhatsApp import sheet's texts and entries, decided from the opened chat's analysis.
#include "app/ui/whatsapp_sheet_presenter.h"

#include <algorithm>

#include "core/whatsapp/import_texts.h"

#include "app/model/text_helpers.h"

namespace vellumark::WhatsAppSheetPresenter {

using WhatsApp::WhatsAppDateOrder;

// Turns the state of an opened chat into the localized texts and choices of the import sheet,
// without changing that state. The date order comes out either as a plain line or as a question
// with its entries, depending on whether the analysis decided it. The tooltip reads the same
// analysis together with the user's answers so far, so it names what is still open.
std::string fileSummary(const WhatsApp::WhatsAppImportPreview& preview) {
    const auto& analysis = preview.analysis;
    return WhatsApp::WhatsAppStrings::previewSummary(
        analysis.headerCount, static_cast<std::int64_t>(analysis.senders.size()), preview.isZip,
        preview.attachmentFileCount);
}

std::optional<std::string> decidedDateLine(const WhatsApp::WhatsAppExportAnalysis& analysis) {
    // The pointer is null unless the order was decided, so an undecided order gives no line at
    // all.
    const auto* decided = analysis.dateOrder.asDecided();
    if (decided == nullptr)
        return std::nullopt;
    return localized("Dates read as %@: %@.", {WhatsApp::pattern(decided->order), decided->basis});
}

std::optional<DateOrderQuestion>
dateOrderQuestion(const WhatsApp::WhatsAppExportAnalysis& analysis) {
    const auto* open = analysis.dateOrder.asAmbiguous();
    if (open == nullptr)
        return std::nullopt;
    namespace strings = WhatsApp::WhatsAppStrings;
    // The example date is optional: with it the question and the day-first and month-first entries
    // are worded around that date, without it they fall back to general wording and exampleLine
    // stays empty.
    const auto& example = analysis.exampleDate;
    DateOrderQuestion out;
    out.question = example ? strings::dateOrderQuestion(*example) : strings::dateOrderPrompt();
    if (example)
        out.exampleLine = localized("From your file: \u201c%@\u201d", {example->header});
    out.hint = strings::dateOrderHint();
    // Only orders among the analysis's candidates become entries. They are tested one by one
    // below, so the list runs day, month, year first whatever order the candidates are in.
    const auto offers = [&](WhatsAppDateOrder order) {
        return std::find(open->candidates.begin(), open->candidates.end(), order) !=
               open->candidates.end();
    };
    // The placeholder comes first and carries no order, so showing it does not count as an answer.
    out.entries.push_back({localized("Choose\u2026"), std::nullopt, ""});
    if (offers(WhatsAppDateOrder::dayMonthYear))
        out.entries.push_back({example ? strings::dayFirstChoice(*example)
                                       : WhatsApp::title(WhatsAppDateOrder::dayMonthYear),
                               WhatsAppDateOrder::dayMonthYear, "whatsapp.import.dateOrder.dmy"});
    if (offers(WhatsAppDateOrder::monthDayYear))
        out.entries.push_back({example ? strings::monthFirstChoice(*example)
                                       : WhatsApp::title(WhatsAppDateOrder::monthDayYear),
                               WhatsAppDateOrder::monthDayYear, "whatsapp.import.dateOrder.mdy"});
    if (offers(WhatsAppDateOrder::yearMonthDay))
        out.entries.push_back({WhatsApp::title(WhatsAppDateOrder::yearMonthDay),
                               WhatsAppDateOrder::yearMonthDay, ""});
    // A suggestion only adds this sentence: no entry is marked, moved or dropped for it, and the
    // choice stays with the user.
    if (open->suggestion)
        out.suggestionLine = localized("The messages stay in time order only when read as %@, "
                                       "which suggests it, but only you can be sure.",
                                       {WhatsApp::pattern(*open->suggestion)});
    return out;
}

std::string importToolTip(const WhatsAppImportState& state) {
    // The questions Import waits for, in the order the sheet asks them.
    if (state.file) {
        const auto& analysis = state.file->preview.analysis;
        // An order picked by the user settles this as well as one decided by the analysis.
        if (!analysis.dateOrder.isDecided() && !state.dateOrder)
            return localized("Choose the date order first");
        // Only the first open word is named, even when several are left.
        if (const auto words = state.unansweredTimeWords(); !words.empty())
            return localized("Choose what \u201c%@\u201d next to the time means first",
                             {words.front()});
        // Automatic counts as unanswered only when the analysis found a year in an unsupported
        // calendar; otherwise it is a valid choice.
        if (analysis.unsupportedCalendarYear &&
            state.calendar == WhatsApp::WhatsAppCalendarChoice::automatic)
            return localized("Choose the calendar the years use first");
    }
    // Checked after the questions, so an open question is shown even during an import. With no
    // file the questions are skipped and this is the first test.
    if (state.isImporting)
        return localized("Reading the chat");
    return localized("Import this chat");
}

std::string backupOrExportTitle() {
    return localized("Export file or phone backup?");
}

} // namespace vellumark::WhatsAppSheetPresenter
