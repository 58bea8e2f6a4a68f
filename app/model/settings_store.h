// The application's stored settings ("export.timeZone", the exhibit memory, the remembered
// WhatsApp answers): JSON values by key, kept in memory for tests or in a private JSON file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/private_files.h"

namespace vellumark {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, nlohmann::json value) = 0;
    virtual void removeValue(std::string_view key) = 0;
    virtual std::vector<std::string> keys() const = 0;

    // The value when it is a string; anything else counts as absent.
    std::optional<std::string> string(std::string_view key) const;
    // The value when it is an object; anything else counts as absent.
    std::optional<nlohmann::json> dictionary(std::string_view key) const;
};

class MemorySettingsStore final : public SettingsStore {
public:
    std::optional<nlohmann::json> value(std::string_view key) const override;
    void setValue(std::string_view key, nlohmann::json value) override;
    void removeValue(std::string_view key) override;
    std::vector<std::string> keys() const override;

private:
    std::map<std::string, nlohmann::json, std::less<>> values_;
};

// The settings as one JSON object in a file of our own, owner-only because conversation ids,
// case names and owner names are personal data. Every change rewrites the file atomically. One
// application instance owns the file (the instance guard), so no other writer's changes need
// merging.
class JsonFileSettingsStore final : public SettingsStore {
public:
    // Far more than the settings ever hold; a larger file would be decoded on the window's
    // thread at start-up.
    static constexpr std::size_t sizeLimit = 2 * 1024 * 1024;

    // Reads the file when it exists. A file that cannot be read or does not decode (a symbolic
    // link, not a regular file, larger than `sizeLimit`, not a JSON object) is moved aside, never
    // overwritten, and the store starts empty; `openingProblem` then says so. When it cannot
    // even be moved aside, the store keeps its changes in memory only.
    explicit JsonFileSettingsStore(std::filesystem::path file);

    // "<config home>/Vellumark/settings.json".
    static std::filesystem::path defaultFile();

    std::optional<nlohmann::json> value(std::string_view key) const override;
    void setValue(std::string_view key, nlohmann::json value) override;
    void removeValue(std::string_view key) override;
    std::vector<std::string> keys() const override;

    const std::optional<std::string>& openingProblem() const { return openingProblem_; }
    // The last write failure, cleared by the next successful write; tests read it.
    const std::optional<PrivateFileError>& lastWriteError() const { return lastWriteError_; }

private:
    void write();

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> openingProblem_;
    std::optional<PrivateFileError> lastWriteError_;
    bool writesBlocked_ = false;
};

} // namespace vellumark
