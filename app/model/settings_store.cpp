// The file store keeps the decoded object in memory and writes it whole after each change; the
// values are small.
#include "app/model/settings_store.h"

#include <QStandardPaths>
#include <QString>

namespace vellumark {

// Stores JSON values by key behind one interface, in memory or in a file. The typed readers go
// through the virtual value call, so they apply the same rule to either store. The file store
// fills values_ once, in its constructor; after that reads are answered from memory, and a change
// alters values_ first and then calls write. A failed write therefore leaves the change in memory,
// and the next successful one saves it with the rest.
std::optional<std::string> SettingsStore::string(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<nlohmann::json> SettingsStore::dictionary(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_object())
        return std::nullopt;
    return found;
}

std::optional<nlohmann::json> MemorySettingsStore::value(std::string_view key) const {
    // The map's transparent comparator lets find take the string_view without building a string.
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void MemorySettingsStore::setValue(std::string_view key, nlohmann::json value) {
    values_.insert_or_assign(std::string(key), std::move(value));
}

void MemorySettingsStore::removeValue(std::string_view key) {
    auto found = values_.find(key);
    if (found != values_.end())
        values_.erase(found);
}

std::vector<std::string> MemorySettingsStore::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : values_)
        out.push_back(key);
    return out;
}

JsonFileSettingsStore::JsonFileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {
    auto bytes = PrivateFiles::read(file_, sizeLimit);
    // A missing file returns before the move aside, so a first start reports no problem. The test
    // relies on the exact reason text "missing".
    if (!bytes && bytes.error().kind == PrivateFileError::Kind::cannotRead &&
        bytes.error().reason == "missing")
        return; // no settings yet: start with the defaults
    std::string problem;
    if (bytes) {
        nlohmann::json decoded = nlohmann::json::parse(*bytes, nullptr, false);
        if (!decoded.is_discarded() && decoded.is_object()) {
            values_ = std::move(decoded);
            return;
        }
        problem = "not a settings file";
    } else {
        // The limit of 2 * 1024 * 1024 bytes comes out as "larger than 2 MB".
        problem = bytes.error().kind == PrivateFileError::Kind::tooLarge
                      ? "larger than " + std::to_string(sizeLimit / (1024 * 1024)) + " MB"
                      : bytes.error().reason;
    }
    auto aside = PrivateFiles::moveAside(file_);
    if (!aside) {
        // The unreadable file is still at file_, so write must not replace it.
        writesBlocked_ = true;
        openingProblem_ = "The settings file could not be read (" + problem +
                          "); the defaults are used and changes are not saved.";
        return;
    }
    openingProblem_ = "The settings file could not be read (" + problem + ") and was kept as " +
                      aside->filename().string() + "; the defaults are used.";
}

std::filesystem::path JsonFileSettingsStore::defaultFile() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(base.toStdString()) / "Vellumark" / "settings.json";
}

std::optional<nlohmann::json> JsonFileSettingsStore::value(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return *found;
}

void JsonFileSettingsStore::setValue(std::string_view key, nlohmann::json value) {
    values_[std::string(key)] = std::move(value);
    write();
}

void JsonFileSettingsStore::removeValue(std::string_view key) {
    // erase returns the number of entries removed, 0 or 1, so an absent key causes no write.
    if (values_.erase(std::string(key)) > 0)
        write();
}

std::vector<std::string> JsonFileSettingsStore::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : values_.items())
        out.push_back(key);
    return out;
}

void JsonFileSettingsStore::write() {
    if (writesBlocked_)
        return;
    auto folder = PrivateFiles::makeFolder(file_.parent_path());
    if (!folder) {
        // Setters return nothing, so a failure is only recorded here; values_ keeps the change.
        lastWriteError_ = folder.error();
        return;
    }
    // The same limit as for reading, so that a saved file is not one the next start would refuse
    // for its size.
    auto written = PrivateFiles::writeAtomically(file_, values_.dump(), sizeLimit);
    if (!written) {
        lastWriteError_ = written.error();
        return;
    }
    lastWriteError_.reset();
}

} // namespace vellumark
