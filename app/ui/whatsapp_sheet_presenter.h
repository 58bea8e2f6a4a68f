// What the WhatsApp import sheet shows for an opened chat: the file line, the date-order line or
// question with its example and suggestion, and the Import button's tooltip.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/whatsapp/whatsapp_export_file.h"

#include "app/model/whatsapp_import_state.h"

namespace vellumark::WhatsAppSheetPresenter {

struct DateOrderEntry {
    std::string title;
    // None for "Choose…".
    std::optional<WhatsApp::WhatsAppDateOrder> order;
    // The entry's object name, empty when it has none.
    std::string identifier;
    friend bool operator==(const DateOrderEntry&, const DateOrderEntry&) = default;
};

struct DateOrderQuestion {
    std::string question;
    // "From your file: “…”" with the example header, when the file has one.
    std::optional<std::string> exampleLine;
    std::string hint;
    std::vector<DateOrderEntry> entries;
    // Which order keeps the messages in time order, when the analysis could tell.
    std::optional<std::string> suggestionLine;
    friend bool operator==(const DateOrderQuestion&, const DateOrderQuestion&) = default;
};

// The messages, people and files of the chat, under its file name. The message count is every
// dated line the file holds (its headers), the chat's own system lines included, so it can be
// larger than the number of messages the import lists; the people are the senders.
std::string fileSummary(const WhatsApp::WhatsAppImportPreview& preview);
// "Dates read as day/month/year: …." when the analysis decided the order, else none.
std::optional<std::string> decidedDateLine(const WhatsApp::WhatsAppExportAnalysis& analysis);
// The question when the analysis left the order open, else none.
std::optional<DateOrderQuestion>
dateOrderQuestion(const WhatsApp::WhatsAppExportAnalysis& analysis);
// What Import does, or the first question it still waits for (the date order, a day-period word,
// the calendar).
std::string importToolTip(const WhatsAppImportState& state);
// The title of the collapsed help about exports and backups.
std::string backupOrExportTitle();

} // namespace vellumark::WhatsAppSheetPresenter
