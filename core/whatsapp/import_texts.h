// The vocabulary of the WhatsApp import: the sheet's and errors' texts (looked up in the "Core"
// table), the fixed English notes and warnings, and the multilingual marker tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::WhatsApp::WhatsAppStrings {

// ---- Localised static texts (looked up once, kept for the process) ----
const std::string& importTitle();
const std::string& importMenuTitle();
const std::string& iPhoneSteps();
const std::string& androidSteps();
const std::string& exportVersusBackup();
const std::string& ownerQuestion();
const std::string& ownerExplanation();
const std::string& dateOrderTitle();
const std::string& dateOrderExplanation();
const std::string& timeZoneExplanation();
const std::string& noMessages();
const std::string& zipDamaged();
const std::string& zipTooCompressed();
const std::string& fileChanged();

// The names the import sheets use for the same texts.
inline const std::string& iPhoneExportHelp() {
    return iPhoneSteps();
}
inline const std::string& androidExportHelp() {
    return androidSteps();
}
inline const std::string& backupOrExportHelp() {
    return exportVersusBackup();
}
inline const std::string& ownerHint() {
    return ownerExplanation();
}
inline const std::string& dateOrderPrompt() {
    return dateOrderTitle();
}
inline const std::string& dateOrderHint() {
    return dateOrderExplanation();
}
// Without an argument: the sheet's sentence on the time zone; with a zone: the source note.
inline const std::string& timeZoneNote() {
    return timeZoneExplanation();
}

// ---- Localised texts with arguments (looked up on every call) ----
std::string tooLarge(std::int64_t megabytes);
// An attachment of `bytes` refused by the limit of `limit` bytes per file.
std::string attachmentTooLarge(std::string_view name, std::int64_t bytes, std::int64_t limit);
std::string unsupportedCalendar(std::int64_t year);
std::string unreadableFormat(std::string_view sample);
std::string previewSummary(std::int64_t messages, std::int64_t people, bool isZip,
                           std::int64_t attachedFiles);
std::string dateOrderQuestion(const WhatsAppExampleDate& example);
std::string dayFirstChoice(const WhatsAppExampleDate& example);
std::string monthFirstChoice(const WhatsAppExampleDate& example);

// ---- Fixed English texts ----
inline constexpr std::string_view exportFileLabel = "WhatsApp chat export file";
inline constexpr std::string_view exportFileCaveat =
    "Exported chat file: a text file, not a database read. Vellumark cannot tell whether this "
    "file was changed before it was imported. Its SHA-256 was recorded when Vellumark read it, so "
    "later changes can be detected.";
inline constexpr std::string_view exportFileVerification =
    "WhatsApp export file: the source is a text file made by WhatsApp\u2019s \u201CExport "
    "chat\u201D function, not a read of WhatsApp\u2019s database. Vellumark cannot tell whether "
    "this file was changed before it was imported. Its SHA-256 (the hash of the file itself, "
    "below) was recorded when Vellumark read it, so later changes can be detected. The file holds "
    "no time zone: the times were read as the zone named in the notes, and the owner of the phone "
    "is not recorded in it. Vellumark does not verify that the messages are authentic. Whether "
    "this material is accepted as evidence is for the court.";
inline constexpr std::string_view databaseVerification =
    "WhatsApp database: read from ChatStorage.sqlite, WhatsApp\u2019s own database, inside the "
    "source named above, with the exact times stored by WhatsApp. Vellumark reads this data as it "
    "is and does not verify that WhatsApp or the owner of the phone did not alter it. Whether this "
    "material is accepted as evidence is for the court. The fingerprints below identify that "
    "database file.";
inline constexpr std::string_view unreadLineNote =
    "Vellumark note: this text holds a line that looks like the start of another message, whose "
    "date, time or sender could not be read. Check it against the phone.";
inline constexpr std::string_view futureDateNote =
    "Vellumark note: this date is in the future, so it may have been read wrongly.";
inline constexpr std::string_view outOfOrderNote =
    "Vellumark note: this message is out of time order in the file. It may be text pasted into "
    "the message above it, not a message of its own.";

std::string futureDatesWarning(std::int64_t count, std::int64_t line, std::string_view writtenTime,
                               std::string_view dateAsRead);
std::string outOfOrderWarning(std::int64_t count, std::int64_t line, std::string_view writtenTime);
std::string unreadLinesWarning(std::int64_t count, std::int64_t line);
std::string oneMessageNamesWarning(std::string_view list, std::int64_t more);
// The lines whose long lone sender made them system lines, by line number in the file.
std::string longLoneSendersNote(std::span<const std::int64_t> lines);
std::string dateOrderNote(WhatsAppDateOrder order, std::string_view basis);
std::string timeZoneNote(std::string_view timeZoneIdentifier);

// ---- Helpers ----
const std::vector<std::string>& englishMonthNames();
std::string monthName(std::int64_t month);
std::string ordinal(std::int64_t n);
bool isSpace(char32_t scalar);
bool isEncryptionNotice(std::string_view text);

// ---- Marker tables (lower-case; built once) ----
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
const std::unordered_set<char32_t>& directionMarks();
const TextSet& deletedMarkers();
const TextSet& mediaOmittedMarkers();
const TextSet& fileAttachedMarkers();
std::span<const std::string_view> editedMarkers();
std::span<const std::string_view> encryptionNoticePrefixes();

} // namespace vellumark::WhatsApp::WhatsAppStrings
