// What carries over from one export to the next: the next exhibit label, the next free Bates
// number per prefix, the case name per conversation, and the default paper size.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/export_records/export_request.h"
#include "core/model/message.h"

#include "app/model/settings_store.h"

namespace vellumark::ExhibitMemory {

std::int64_t nextBatesNumber(const SettingsStore& settings, std::string_view prefix);

// Stores the number after the last one the export used, never going back. The range's last
// label is read after the prefix, so a prefix that ends in digits ("DOC1") is not read as part
// of the number; every sum saturates at the largest 64-bit value.
void recordBatesAfterExport(SettingsStore& settings, std::string_view prefix, std::int64_t start,
                            const ExportSummary& summary);

// The number that the text's trailing Unicode digits spell, when they are ASCII digits that fit
// 64 bits.
std::optional<std::int64_t> trailingNumber(const std::optional<std::string>& text);

void rememberExhibitLabel(SettingsStore& settings, std::string_view label);
// The label the last export used, as remembered (none before the first).
std::optional<std::string> lastExhibitLabel(const SettingsStore& settings);
// Whether two labels name the same exhibit: equal once trimmed as a remembered label is, and
// not empty.
bool sameLabel(std::string_view a, std::string_view b);
std::string suggestedExhibitLabel(const SettingsStore& settings);
// "Exhibit 9" → "Exhibit 10", "Exhibit Z" → "Exhibit AA"; a label with no successor (the largest
// 64-bit number) or fitting no rule comes back unchanged.
std::string nextExhibitLabel(std::string_view label);
std::string incrementCapitals(std::string_view capitals);

std::string caseNameForConversation(const SettingsStore& settings, std::string_view conversationID);
void rememberCaseName(SettingsStore& settings, std::string_view caseName,
                      std::string_view conversationID);
// The case name last used in any conversation (none before the first).
std::optional<std::string> lastCaseName(const SettingsStore& settings);

// From the region of the process's default locale.
bool defaultPaperIsUSLetter();
bool isUSLetterRegion(std::string_view region);

struct KeyedMessages {
    std::vector<Message> messages;
    std::set<std::string> pickedKeys;
    std::int64_t context = 0;
};
KeyedMessages messagesWithKeys(std::vector<Message> messages, bool picksApply,
                               const std::set<std::string>& picked, std::int64_t context);

} // namespace vellumark::ExhibitMemory
