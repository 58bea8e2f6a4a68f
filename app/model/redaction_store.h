// One private JSON file per conversation holding its manual redactions, its words redacted by
// selection and its redaction words: written after every edit, read when the conversation opens.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/expected.h"
#include "core/model/redaction.h"

namespace vellumark {

struct RedactionStoreError {
    enum class Kind {
        // The folder could not be made or the file not written; the earlier file is untouched.
        cannotSave,
        // The file exists but could not be read, decoded, or moved aside.
        cannotRead,
    };
    Kind kind = Kind::cannotSave;
    std::string reason;
    friend bool operator==(const RedactionStoreError&, const RedactionStoreError&) = default;
};

std::string description(const RedactionStoreError& error);

class RedactionStore {
public:
    // What one file holds.
    struct Saved {
        int version = 2;
        std::vector<Redaction> items;
        std::vector<std::string> terms;
        std::map<std::string, std::vector<std::string>> words;
        friend bool operator==(const Saved&, const Saved&) = default;
    };

    // A read file, and where an unreadable one was put aside (it then reads as empty).
    struct Loaded {
        Saved saved;
        std::optional<std::filesystem::path> keptUnreadableAs;
    };

    // Room for a redaction on every message of a conversation of well over a hundred thousand
    // messages; a larger file would be decoded on the window's thread.
    static constexpr std::size_t fileSizeLimit = 32 * 1024 * 1024;

    explicit RedactionStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // "<data home>/Vellumark/Redactions".
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }
    // The SHA-256 of the conversation id as 64 hex digits, plus ".json".
    std::filesystem::path fileURL(const std::string& conversationID) const;

    // Writes the file (owner-only, in an owner-only folder), or removes it when there is nothing
    // to keep. Items are written by message id, so equal redactions give equal bytes. More than
    // `fileSizeLimit` bytes are not written (cannotSave), so no file is saved that `load` refuses.
    Expected<void, RedactionStoreError>
    save(int version, std::vector<Redaction> items, const std::vector<std::string>& terms,
         const std::map<std::string, std::vector<std::string>>& words,
         const std::string& conversationID) const;

    // A missing file reads as empty. A file that cannot be read (a symbolic link, larger than
    // `fileSizeLimit`) or does not decode is moved aside under a name that says so and reads as
    // empty; the failure case means it could not even be moved, so
    // the caller must not write over it.
    Expected<Loaded, RedactionStoreError> load(const std::string& conversationID) const;

    // Whether the folder lists a name ending in ".json"; an unlistable folder holds none.
    bool hasSavedRedactions() const;
    // Removes the folder with everything in it; failures are ignored. Only a real folder at an
    // absolute, normalised path named "Redactions" is removed: anything else, a link there
    // included, is left alone, and links inside go as links, their targets untouched.
    void deleteAll() const;

    static std::string encode(const Saved& saved);
    static std::optional<Saved> decode(std::string_view bytes);

private:
    std::filesystem::path folder_;
};

} // namespace vellumark
