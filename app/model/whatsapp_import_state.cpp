// The store is a dictionary from file key to a record {"order", "owner", "zone", "entry", "at"};
// any other shape reads as empty and is replaced by the next write.
#include "app/model/whatsapp_import_state.h"

#include <QUuid>
#include <algorithm>

namespace vellumark {
namespace {

using Json = nlohmann::json;
namespace WC = WhatsAppChoices;

// An import starts in make, which fills the state from the opened export's analysis and from the
// answers remembered for the same text. canImport then holds the import back until the open
// questions are answered. The answers live in one settings dictionary: each change reads all of
// it, alters one record, writes it back and prunes. Lookups come through rememberedValue, which
// passes over expired records, so an old answer stops counting even before a prune removes it.
Json readStore(const SettingsStore& settings) {
    auto stored = settings.dictionary(WC::settingsKey);
    if (!stored)
        return Json::object();
    for (const auto& [key, record] : stored->items())
        if (!record.is_object())
            return Json::object();
    return *stored;
}

// A record without a numeric time counts as written at second 0, so pruning sees it as long
// expired.
double stamp(const Json& record) {
    auto at = record.find("at");
    return at != record.end() && at->is_number() ? at->get<double>() : 0.0;
}

void writeRecordField(const std::string& fileKey, SettingsStore& settings, Date now,
                      std::string_view field, Json value) {
    Json store = readStore(settings);
    // operator[] inserts null for a new key, which the next step turns into an object. An existing
    // record keeps its other fields, so answers can be stored one at a time.
    Json& record = store[fileKey];
    if (!record.is_object())
        record = Json::object();
    record[std::string(field)] = std::move(value);
    // The record has one time for all its fields, so changing the owner also renews the stored
    // date order and zone.
    record["at"] = now.unixSeconds();
    settings.setValue(WC::settingsKey, std::move(store));
    // Pruning reads the settings again, so it must follow setValue. The record just written has
    // age 0 and passes the lifetime test.
    WC::pruneRememberedChoices(settings, now);
}

} // namespace

WhatsAppImportState WhatsAppImportState::make(WhatsApp::WhatsAppExportFile::Opened file,
                                              const SettingsStore& settings, Date now,
                                              std::string defaultZoneID) {
    WhatsAppImportState state;
    state.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // The id and the default zone are set before the file is checked, so a state without a file
    // still has both.
    state.timeZoneID = std::move(defaultZoneID);
    state.file = std::move(file);
    if (!state.file)
        return state;
    const WhatsApp::WhatsAppImportPreview& preview = state.file->preview;
    const std::string& key = preview.textSHA256;
    // A remembered order wins over the one the analysis decided; with neither, dateOrder stays
    // empty and canImport returns false.
    state.dateOrder = WC::rememberedDateOrder(key, settings, now);
    if (!state.dateOrder)
        if (const auto* decided = preview.analysis.dateOrder.asDecided())
            state.dateOrder = decided->order;
    // A remembered owner counts only while this chat has a sender of that name (how the text is
    // read can change its senders); otherwise the suggestion stands, as for a new chat. So the
    // owner imported is always one the picker can show.
    auto owner = WC::rememberedValue(key, "owner", settings, now);
    const auto& senders = preview.analysis.senders;
    auto isSender = [&](const std::string& name) {
        return std::any_of(senders.begin(), senders.end(),
                           [&](const WhatsApp::WhatsAppSenderCount& s) { return s.name == name; });
    };
    // An empty stored name is an answer in itself, "no owner": ownerName then stays unset and the
    // suggestion is not used. The suggestion applies only when nothing valid is stored or the name
    // is no longer a sender.
    if (owner && owner->is_string() &&
        (owner->get<std::string>().empty() || isSender(owner->get<std::string>()))) {
        std::string name = owner->get<std::string>();
        if (!name.empty())
            state.ownerName = std::move(name);
    } else {
        state.ownerName = preview.suggestedOwner;
    }
    auto zone = WC::rememberedValue(key, "zone", settings, now);
    if (zone && zone->is_string())
        state.timeZoneID = zone->get<std::string>();
    return state;
}

// A marker counts as answered once dayPeriods has an entry for it, whichever choice that entry
// holds. The words come out in the order of the analysis.
std::vector<std::string> WhatsAppImportState::unansweredTimeWords() const {
    std::vector<std::string> out;
    if (!file)
        return out;
    for (const std::string& word : file->preview.analysis.unknownTimeMarkers)
        if (!dayPeriods.contains(word))
            out.push_back(word);
    return out;
}

bool WhatsAppImportState::canImport() const {
    if (!file)
        return false;
    const WhatsApp::WhatsAppExportAnalysis& analysis = file->preview.analysis;
    if (!analysis.dateOrder.isDecided() && !dateOrder)
        return false;
    if (!unansweredTimeWords().empty())
        return false;
    // A year outside the supported calendars cannot be left to the automatic choice; picking any
    // other calendar value lifts this block.
    if (analysis.unsupportedCalendarYear && calendar == WhatsApp::WhatsAppCalendarChoice::automatic)
        return false;
    return !isImporting;
}

std::vector<std::string>
WhatsAppImportState::ownerChoices(const WhatsApp::WhatsAppExportAnalysis& analysis,
                                  const std::optional<std::string>& suggestedOwner,
                                  const std::optional<std::string>& chosenOwner) {
    const auto& senders = analysis.senders;
    std::vector<std::string> out;
    // Up to 200 senders, the analysis order is kept and neither extra name is added.
    if (senders.size() <= 200) {
        for (const auto& sender : senders)
            out.push_back(sender.name);
        return out;
    }
    std::vector<std::size_t> order(senders.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Indices are sorted because the senders are const. The sort is stable, so ties keep the
    // analysis order: counts 5, 9, 5 give the indices 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return senders[a].count > senders[b].count;
    });
    for (std::size_t i = 0; i < 200; ++i)
        out.push_back(senders[order[i]].name);
    // The list can grow to 202 names. The search covers names just added, so a suggested owner who
    // is also the chosen one appears once.
    for (const auto* name : {&suggestedOwner, &chosenOwner})
        if (*name && std::find(out.begin(), out.end(), **name) == out.end())
            out.push_back(**name);
    return out;
}

namespace WhatsAppChoices {

std::optional<Json> rememberedValue(const std::string& fileKey, std::string_view field,
                                    const SettingsStore& settings, Date now) {
    Json store = readStore(settings);
    auto record = store.find(fileKey);
    if (record == store.end() || record->empty())
        return std::nullopt;
    // The limit is 7,776,000 seconds, or 90 days, and a record exactly that old still counts. One
    // without a numeric time is not expired here, but the next prune drops it.
    auto at = record->find("at");
    if (at != record->end() && at->is_number() &&
        now.unixSeconds() - at->get<double>() > lifetimeSeconds)
        return std::nullopt;
    auto value = record->find(std::string(field));
    if (value == record->end())
        return std::nullopt;
    return *value;
}

std::optional<WhatsApp::WhatsAppDateOrder>
rememberedDateOrder(const std::string& fileKey, const SettingsStore& settings, Date now) {
    auto value = rememberedValue(fileKey, "order", settings, now);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromRawValue<WhatsApp::WhatsAppDateOrder>(value->get<std::string>());
}

void rememberDateOrder(const std::string& fileKey, SettingsStore& settings, Date now,
                       WhatsApp::WhatsAppDateOrder order) {
    writeRecordField(fileKey, settings, now, "order", std::string(WhatsApp::rawValue(order)));
}

// No owner is stored as an empty string, so that make can tell this answer from a question never
// answered.
void rememberOwner(const std::string& fileKey, SettingsStore& settings, Date now,
                   const std::optional<std::string>& owner) {
    writeRecordField(fileKey, settings, now, "owner", owner.value_or(std::string()));
}

void rememberTimeZone(const std::string& fileKey, SettingsStore& settings, Date now,
                      const std::string& zoneID) {
    rememberValue(fileKey, settings, now, zoneID, "zone");
}

void rememberEntry(const std::string& fileKey, SettingsStore& settings, Date now,
                   const std::string& entryID) {
    rememberValue(fileKey, settings, now, entryID, "entry");
}

void rememberValue(const std::string& fileKey, SettingsStore& settings, Date now,
                   const std::string& value, std::string_view field) {
    writeRecordField(fileKey, settings, now, field, value);
}

void pruneRememberedChoices(SettingsStore& settings, Date now) {
    Json store = readStore(settings);
    double nowSeconds = now.unixSeconds();
    std::vector<std::pair<std::string, double>> live;
    for (const auto& [key, record] : store.items())
        if (nowSeconds - stamp(record) <= lifetimeSeconds)
            live.emplace_back(key, stamp(record));
    // Expired records are already out, so the cap applies to live ones: of 53, the three with the
    // oldest times go. At 50 or fewer no sorting is needed.
    if (live.size() > maximumRecords) {
        std::stable_sort(live.begin(), live.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        live.resize(maximumRecords);
    }
    Json kept = Json::object();
    for (const auto& [key, at] : live)
        kept[key] = store[key];
    settings.setValue(settingsKey, std::move(kept));
    // Each prune also removes settings that start with one of these three prefixes. The store's
    // own key, "whatsapp.choices.v2", matches none of them.
    for (const std::string& key : settings.keys())
        if (key.starts_with("whatsapp.dateOrder.") || key.starts_with("whatsapp.owner.") ||
            key.starts_with("whatsapp.timeZone."))
            settings.removeValue(key);
}

void forgetChoices(const std::string& entryID, SettingsStore& settings) {
    Json store = readStore(settings);
    // erase returns the iterator after the removed record, so the loop steps forward only when it
    // keeps one. Several chat texts can name the same entry and all of them go; records without an
    // "entry" stay.
    for (auto it = store.begin(); it != store.end();) {
        auto entry = it->find("entry");
        if (!it->empty() && entry != it->end() && entry->is_string() &&
            entry->get<std::string>() == entryID)
            it = store.erase(it);
        else
            ++it;
    }
    settings.setValue(settingsKey, std::move(store));
}

} // namespace WhatsAppChoices
} // namespace vellumark
