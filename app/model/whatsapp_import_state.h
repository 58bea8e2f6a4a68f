// The open questions of one WhatsApp import, the remembered answers per chat text (settings key
// "whatsapp.choices.v2") and the counters that recognise stale results of the import flow.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/date.h"

#include "app/model/library_providing.h"
#include "app/model/settings_store.h"

namespace vellumark {

struct WhatsAppFlowGate {
    std::uint64_t generation = 0;
    std::uint64_t flow = 0;
    friend bool operator==(const WhatsAppFlowGate&, const WhatsAppFlowGate&) = default;
};

struct WhatsAppImportState {
    std::string id;
    // The opened export; its preview holds the analysis the questions come from and the chat
    // text's SHA-256, the key of the remembered answers.
    WhatsApp::WhatsAppExportFile::Opened file;
    std::optional<WhatsApp::WhatsAppDateOrder> dateOrder;
    std::optional<std::string> ownerName;
    std::string timeZoneID;
    std::optional<std::string> error;
    bool isImporting = false;
    std::map<std::string, WhatsApp::WhatsAppDayPeriodChoice> dayPeriods;
    WhatsApp::WhatsAppCalendarChoice calendar = WhatsApp::WhatsAppCalendarChoice::automatic;
    WhatsApp::NameSet colonNames;

    // A new state with the file's remembered answers applied.
    static WhatsAppImportState make(WhatsApp::WhatsAppExportFile::Opened file,
                                    const SettingsStore& settings, Date now,
                                    std::string defaultZoneID);

    // False without a file, whatever the answers.
    bool canImport() const;
    std::vector<std::string> unansweredTimeWords() const;
    // The names the owner picker offers: every sender up to 200, else the 200 busiest, then the
    // suggested and the chosen owner when they are not among them.
    static std::vector<std::string>
    ownerChoices(const WhatsApp::WhatsAppExportAnalysis& analysis,
                 const std::optional<std::string>& suggestedOwner,
                 const std::optional<std::string>& chosenOwner = std::nullopt);
};

namespace WhatsAppChoices {

inline constexpr std::string_view settingsKey = "whatsapp.choices.v2";
inline constexpr double lifetimeSeconds = 7'776'000;
inline constexpr std::size_t maximumRecords = 50;

std::optional<nlohmann::json> rememberedValue(const std::string& fileKey, std::string_view field,
                                              const SettingsStore& settings, Date now);
std::optional<WhatsApp::WhatsAppDateOrder>
rememberedDateOrder(const std::string& fileKey, const SettingsStore& settings, Date now);
void rememberDateOrder(const std::string& fileKey, SettingsStore& settings, Date now,
                       WhatsApp::WhatsAppDateOrder order);
void rememberOwner(const std::string& fileKey, SettingsStore& settings, Date now,
                   const std::optional<std::string>& owner);
void rememberTimeZone(const std::string& fileKey, SettingsStore& settings, Date now,
                      const std::string& zoneID);
void rememberEntry(const std::string& fileKey, SettingsStore& settings, Date now,
                   const std::string& entryID);
void rememberValue(const std::string& fileKey, SettingsStore& settings, Date now,
                   const std::string& value, std::string_view field);
void pruneRememberedChoices(SettingsStore& settings, Date now);
void forgetChoices(const std::string& entryID, SettingsStore& settings);

} // namespace WhatsAppChoices
} // namespace vellumark
