// Info.plist is read with the bounded property-list parser; only its date is used.
#include "app/model/source_descriptions.h"

#include <map>
#include <memory>
#include <mutex>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include "core/backup/backup_locator.h"
#include "core/base/property_list.h"
#include "core/base/utf8.h"

#include "app/model/private_files.h"
#include "app/model/text_helpers.h"

namespace vellumark {
namespace {

constexpr std::string_view middleDot = " \u00b7 ";

bool hasNamesake(const SourceEntry& entry, const std::vector<SourceEntry>& sources) {
    for (const SourceEntry& other : sources)
        if (other.id != entry.id && other.title == entry.title)
            return true;
    return false;
}

} // namespace

std::string lastCharacters(std::string_view text, std::size_t count) {
    std::vector<std::size_t> starts;
    Utf8::forEachScalar(
        text, [&](char32_t, std::size_t offset, std::size_t) { starts.push_back(offset); });
    if (starts.size() <= count)
        return std::string(text);
    return std::string(text.substr(starts[starts.size() - count]));
}

std::optional<std::string> lastBackupTimeText(const std::filesystem::path& backupFolder) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::string> cache;
    {
        // Held only for the lookup, so reading and parsing a file does not hold up other callers.
        std::lock_guard lock(mutex);
        if (auto found = cache.find(backupFolder); found != cache.end())
            return found->second;
    }
    auto bytes =
        PrivateFiles::read(backupFolder / "Info.plist", BackupLocator::maximumPropertyListSize);
    // Failures are not cached, so a later call tries the file again.
    if (!bytes)
        return std::nullopt;
    auto list = PropertyList::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!list || !list->root().isDictionary())
        return std::nullopt;
    auto date = list->root()["Last Backup Date"].date();
    if (!date)
        return std::nullopt;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!format)
        return std::nullopt;
    icu::UnicodeString shown;
    format->format(date->icuDate(), shown);
    std::string text;
    shown.toUTF8String(text);
    std::lock_guard lock(mutex);
    // Two threads may have read the same folder meanwhile; emplace keeps the first text stored.
    cache.emplace(backupFolder, text);
    return text;
}

std::string sourceRowSubtitle(const SourceEntry& entry, const std::vector<SourceEntry>& sources,
                              const BackupTimeReader& backupTime) {
    std::vector<std::string> parts;
    std::string subtitle = entry.subtitle;
    bool isBackup = entry.kind.kindCase == SourceEntry::Kind::Case::iPhoneBackup;
    if (entry.kind.isEncryptedBackup()) {
        parts.push_back(localized(entry.isLocked ? "Encrypted, locked" : "Encrypted, unlocked"));
        // The state already leads the line, so its mark is cut from the subtitle wherever it
        // occurs. Each erase shortens the string, so the loop ends.
        for (std::size_t at; (at = subtitle.find(" \u00b7 encrypted")) != std::string::npos;)
            subtitle.erase(at, std::string_view(" \u00b7 encrypted").size());
    }
    parts.push_back(subtitle);
    // The extras tell entries with equal titles apart. The time may be absent, but the folder part
    // is added regardless: a folder named "backup-1A2B3C" is shown by its last six characters,
    // "1A2B3C".
    if (isBackup && hasNamesake(entry, sources)) {
        if (backupTime)
            if (auto time = backupTime(entry.kind.url))
                parts.push_back(localized("at %@", {*time}));
        parts.push_back(
            localized("folder \u2026%@", {lastCharacters(entry.kind.url.filename().string(), 6)}));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += middleDot;
        out += parts[i];
    }
    return out;
}

} // namespace vellumark
