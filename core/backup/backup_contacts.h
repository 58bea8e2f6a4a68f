// Names for the bare phone numbers and e-mail addresses of a backup, read from its address book.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/backup/iphone_backup.h"
#include "core/base/expected.h"
#include "core/model/handle_identity.h"
#include "core/model/participant.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark {

namespace HandleNormalizer {

// Trimmed, scheme removed, format characters removed; an e-mail address lower-cased, a phone
// number reduced to an optional leading "+" and its digits, anything else lower-cased whole.
std::string normalize(std::string_view handle);
bool isEmailAddress(std::string_view text);
// The last 8 digits of a phone handle of at least 8 digits.
std::optional<std::string> phoneSuffixKey(std::string_view handle);
bool sameHandle(std::string_view first, std::string_view second);

} // namespace HandleNormalizer

struct BackupContacts {
    // Normalized handle to the first name found for it.
    std::map<std::string, std::string> namesByHandle;
    // Every handle as written, filed with its name, so that other spellings of it find the name.
    HandleIdentity::Index<std::string> index;

    BackupContacts() = default;
    BackupContacts(const std::vector<std::pair<std::string, std::string>>& rows,
                   std::optional<std::string> callingCode);

    // Missing tables give empty contacts; a failing query is passed on.
    static Expected<BackupContacts, SQLiteReaderError> read(SQLiteReader& reader,
                                                            std::optional<std::string> callingCode);
    // Reads a snapshot copy of the database file and removes the copy again.
    static Expected<BackupContacts, SQLiteReaderError> load(const std::filesystem::path& url);
    static Expected<BackupContacts, std::variant<BackupFailure, SQLiteReaderError>>
    loadFromBackup(IPhoneBackup& backup);

    static std::optional<std::string> displayName(const std::optional<std::string>& first,
                                                  const std::optional<std::string>& last,
                                                  const std::optional<std::string>& organization);

    // The name when the index files exactly one for the handle.
    std::optional<std::string> name(std::string_view handle) const;
    std::vector<std::string> names(std::string_view handle) const;
    // Fills in a missing display name.
    Participant resolve(const Participant& participant) const;

    std::size_t count() const { return namesByHandle.size(); }
    bool isEmpty() const { return namesByHandle.empty(); }

    friend bool operator==(const BackupContacts& a, const BackupContacts& b) {
        return a.namesByHandle == b.namesByHandle;
    }
};

// Every contact name filed under the handle, exact canonical match first, then candidate keys.
std::vector<std::string> contactCandidateNames(std::string_view handle,
                                               const std::map<std::string, std::string>& names,
                                               const HandleIdentity::Index<std::string>& index);

} // namespace vellumark
