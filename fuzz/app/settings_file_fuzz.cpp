// Feeds arbitrary bytes to the application as its settings file and reads it through the store
// the window uses and the readers of what it remembers (the next exhibit label and Bates number,
// the case name of a conversation, the remembered answers of a WhatsApp import); then records an
// export as the window does and opens the file again, which must read back what was written.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/exhibit_memory.h"
#include "app/model/settings_store.h"
#include "app/model/time_zones.h"
#include "app/model/whatsapp_import_state.h"
#include "fuzz/support/fuzz_scratch.h"

namespace {

using namespace vellumark;

// 2024-06-01 09:00 UTC.
const Date now = Date::fromUnixSeconds(1717232400);
constexpr std::size_t keysTried = 4;

void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The first keys of a stored dictionary, and one it surely lacks.
std::vector<std::string> someKeys(const SettingsStore& settings, std::string_view key) {
    std::vector<std::string> keys{"", "VM"};
    if (auto dictionary = settings.dictionary(key))
        for (const auto& [entry, value] : dictionary->items()) {
            if (keys.size() >= keysTried + 2)
                break;
            keys.push_back(entry);
        }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzzing::clearScratchFolder();
    const std::filesystem::path file = Fuzzing::scratchFolder() / "Vellumark" / "settings.json";
    writeFile(file, data, size);

    JsonFileSettingsStore settings(file);
    if (settings.openingProblem()) {
        if (settings.openingProblem()->empty())
            __builtin_trap(); // a settings file put aside is told in a sentence
        Fuzzing::clearScratchFolder();
        return 0;
    }
    for (const std::string& key : settings.keys())
        static_cast<void>(settings.value(key));

    if (auto zone = settings.string("export.timeZone")) {
        TimeZones::isKnown(*zone);
        TimeZones::knownIdentifier(*zone);
    }
    std::string label = ExhibitMemory::suggestedExhibitLabel(settings);
    std::vector<std::string> prefixes = someKeys(settings, "exhibit.batesNextByPrefix");
    for (const std::string& prefix : prefixes)
        ExhibitMemory::nextBatesNumber(settings, prefix);
    std::vector<std::string> conversations = someKeys(settings, "exhibit.caseNameByConversation");
    for (const std::string& conversation : conversations)
        ExhibitMemory::caseNameForConversation(settings, conversation);
    for (const std::string& fileKey : someKeys(settings, WhatsAppChoices::settingsKey)) {
        static_cast<void>(WhatsAppChoices::rememberedValue(fileKey, "owner", settings, now));
        static_cast<void>(WhatsAppChoices::rememberedDateOrder(fileKey, settings, now));
    }

    // An export of a few pages under the last prefix, as the window records it.
    const std::string& prefix = prefixes.back();
    const std::int64_t start = ExhibitMemory::nextBatesNumber(settings, prefix);
    ExportSummary summary;
    summary.pageCount = 3;
    ExhibitMemory::recordBatesAfterExport(settings, prefix, start, summary);
    ExhibitMemory::rememberExhibitLabel(settings, label);
    ExhibitMemory::rememberCaseName(settings, "Case " + conversations.back(), conversations.back());
    WhatsAppChoices::pruneRememberedChoices(settings, now);
    if (settings.lastWriteError())
        __builtin_trap(); // the scratch folder is writable

    JsonFileSettingsStore reopened(file);
    if (reopened.openingProblem())
        __builtin_trap(); // nothing is written that the next start refuses
    const std::int64_t next = ExhibitMemory::nextBatesNumber(reopened, prefix);
    if (next != ExhibitMemory::nextBatesNumber(settings, prefix))
        __builtin_trap(); // the recorded number reads back
    if (ExhibitMemory::caseNameForConversation(reopened, conversations.back()) !=
        ExhibitMemory::caseNameForConversation(settings, conversations.back()))
        __builtin_trap(); // the remembered case name reads back
    Fuzzing::clearScratchFolder();
    return 0;
}
