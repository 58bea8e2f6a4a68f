// The file format: {"version": 2, "items": [Redaction...], "terms": [...], "words": {key: [...]}}.
#include "app/model/redaction_store.h"

#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/sha256.h"

#include "app/model/private_files.h"

namespace vellumark {

using Json = nlohmann::json;

// Keeps the redactions of each conversation in a JSON file of its own and converts them to and
// from JSON. save gathers its arguments into a Saved value, encodes it and writes it atomically;
// load reads the bytes and decodes them all or nothing, moving a file that fails aside so that a
// later save starts a new one. Both get the path from fileURL, so they agree on the name. The
// object holds only the folder path, and nothing is cached between calls.
std::string description(const RedactionStoreError& error) {
    switch (error.kind) {
    case RedactionStoreError::Kind::cannotSave:
        return "The redactions could not be saved (" + error.reason + ").";
    case RedactionStoreError::Kind::cannotRead:
        return "The saved redactions of this conversation could not be read (" + error.reason +
               ").";
    }
    return "The redactions could not be used.";
}

std::filesystem::path RedactionStore::defaultFolder() {
    // GenericDataLocation leaves out the application's name, so it is added here. An empty answer
    // from Qt would give the relative path "Vellumark/Redactions", which deleteAll refuses to
    // touch.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(base.toStdString()) / "Vellumark" / "Redactions";
}

std::filesystem::path RedactionStore::fileURL(const std::string& conversationID) const {
    // Hashing gives a file name of fixed length without separators, whatever characters the id
    // holds.
    return folder_ / (sha256Hex(conversationID) + ".json");
}

std::string RedactionStore::encode(const Saved& saved) {
    Json items = Json::array();
    for (const Redaction& item : saved.items)
        items.push_back(item.storedForm());
    Json words = Json::object();
    // Keys with an empty list are dropped: {"a": [], "b": ["x"]} is written as {"b": ["x"]}. The
    // JSON object keeps its keys sorted, which helps equal content give equal bytes.
    for (const auto& [key, list] : saved.words)
        if (!list.empty())
            words[key] = list;
    Json object = {
        {"version", saved.version},
        {"items", std::move(items)},
        {"terms", saved.terms},
        {"words", std::move(words)},
    };
    return object.dump();
}

std::optional<RedactionStore::Saved> RedactionStore::decode(std::string_view bytes) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    Json json = Json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    Saved saved;
    // A file without a version counts as version 1, although a fresh Saved starts at 2.
    saved.version = 1;
    if (auto v = json.find("version"); v != json.end()) {
        if (!v->is_number_integer())
            return std::nullopt;
        saved.version = v->get<int>();
    }
    if (auto items = json.find("items"); items != json.end()) {
        if (!items->is_array())
            return std::nullopt;
        for (const Json& item : *items) {
            auto redaction = Redaction::fromStoredForm(item);
            // One bad item refuses the whole file: skipping it would quietly drop a redaction,
            // while a refusal lets load keep the file aside.
            if (!redaction)
                return std::nullopt;
            saved.items.push_back(std::move(*redaction));
        }
    }
    // May leave out partly filled when it returns false; both callers then give up the whole
    // result.
    auto readStrings = [](const Json& list, std::vector<std::string>& out) {
        if (!list.is_array())
            return false;
        for (const Json& s : list) {
            if (!s.is_string())
                return false;
            out.push_back(s.get<std::string>());
        }
        return true;
    };
    if (auto terms = json.find("terms"); terms != json.end() && !readStrings(*terms, saved.terms))
        return std::nullopt;
    if (auto words = json.find("words"); words != json.end()) {
        if (!words->is_object())
            return std::nullopt;
        for (const auto& [key, list] : words->items())
            if (!readStrings(list, saved.words[key]))
                return std::nullopt;
    }
    return saved;
}

Expected<void, RedactionStoreError>
RedactionStore::save(int version, std::vector<Redaction> items,
                     const std::vector<std::string>& terms,
                     const std::map<std::string, std::vector<std::string>>& words,
                     const std::string& conversationID) const {
    std::filesystem::path file = fileURL(conversationID);
    // Keys with empty lists count as nothing to keep, matching what encode leaves out.
    bool anyWords = std::any_of(words.begin(), words.end(),
                                [](const auto& entry) { return !entry.second.empty(); });
    if (items.empty() && terms.empty() && !anyWords) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return {};
    }
    // Stable, so items with the same message id keep the caller's order.
    std::stable_sort(items.begin(), items.end(), [](const Redaction& a, const Redaction& b) {
        return a.messageID < b.messageID;
    });
    auto folder = PrivateFiles::makeFolder(folder_);
    if (!folder)
        return Unexpected(RedactionStoreError{RedactionStoreError::Kind::cannotSave,
                                              description(folder.error())});
    Saved saved{version, std::move(items), terms, words};
    auto written = PrivateFiles::writeAtomically(file, encode(saved), fileSizeLimit);
    if (!written)
        return Unexpected(RedactionStoreError{RedactionStoreError::Kind::cannotSave,
                                              description(written.error())});
    return {};
}

Expected<RedactionStore::Loaded, RedactionStoreError>
RedactionStore::load(const std::string& conversationID) const {
    std::filesystem::path file = fileURL(conversationID);
    auto bytes = PrivateFiles::read(file, fileSizeLimit);
    // Only the reason text tells a missing file from other read failures, so this literal must
    // match the one PrivateFiles gives; otherwise a conversation with nothing saved would go on to
    // moveAside.
    if (!bytes && bytes.error().kind == PrivateFileError::Kind::cannotRead &&
        bytes.error().reason == "missing")
        return Loaded{Saved{}, std::nullopt};
    if (bytes) {
        if (auto saved = decode(*bytes))
            return Loaded{std::move(*saved), std::nullopt};
    }
    // Unreadable: keep it where nothing will write over it.
    auto aside = PrivateFiles::moveAside(file);
    if (!aside)
        return Unexpected(
            RedactionStoreError{RedactionStoreError::Kind::cannotRead, description(aside.error())});
    Loaded loaded;
    loaded.keptUnreadableAs = *aside;
    return loaded;
}

bool RedactionStore::hasSavedRedactions() const {
    std::error_code error;
    // A folder that cannot be opened gives the end iterator at once, and a failed increment sets
    // error, so either ends the loop without a throw.
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().ends_with(".json"))
            return true;
    return false;
}

void RedactionStore::deleteAll() const {
    // The folder comes from the environment (the data home): a path that is not plainly the
    // application's own folder is never emptied.
    if (!folder_.is_absolute() || folder_.lexically_normal() != folder_ ||
        folder_.filename() != "Redactions")
        return;
    std::error_code ignored;
    // symlink_status looks at the entry itself, where status would follow a link and report its
    // target. A missing folder is not a directory either and returns here.
    if (std::filesystem::symlink_status(folder_, ignored).type() !=
        std::filesystem::file_type::directory)
        return;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace vellumark
