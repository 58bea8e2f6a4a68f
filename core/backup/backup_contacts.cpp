// A backup's address book read into names by handle, and the handle normalizing the lookup uses:
// a URL scheme dropped, a phone number cut to its digits and leading plus, an e-mail address in
// lower case.
#include "core/backup/backup_contacts.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/casing.h"
#include "core/base/handle_normalizer.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/model/handle_identity.h"

namespace vellumark {

namespace {

// Missing text and text of white space alone both come back as nullopt, so displayName needs to
// test for presence only. "  Ann " gives "Ann".
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto trimmed = Unicode::trimWhiteSpace(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

} // namespace

namespace HandleNormalizer {

std::string normalize(std::string_view handle) {
    std::string_view trimmed = Unicode::trimWhiteSpace(handle);
    // At most one scheme is cut, since the loop stops at its first match: "tel:sms:5" leaves
    // "sms:5". The prefix is lower-cased before the comparison, so "TEL:" matches too.
    for (std::string_view scheme : {"tel:", "sms:", "mailto:", "imessage:"}) {
        if (trimmed.size() >= scheme.size() &&
            Casing::lowercased(trimmed.substr(0, scheme.size())) == scheme) {
            trimmed.remove_prefix(scheme.size());
            break;
        }
    }
    const std::string text = removingFormatCharacters(trimmed);
    if (isEmailAddress(text)) {
        // A second trim is needed because cutting the scheme can expose white space: "mailto: A@B"
        // leaves " A@B", which becomes "a@b".
        return Casing::lowercased(Unicode::trimWhiteSpace(text));
    }
    std::string result;
    // Set once a character shows that the text is no phone number. The callback has no way to end
    // the walk early, so later characters are skipped, and the digits gathered so far are dropped
    // in favour of the whole text in lower case.
    bool stopped = false;
    Utf8::forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        if (stopped) {
            return;
        }
        if (scalar >= U'0' && scalar <= U'9') {
            result.push_back(static_cast<char>(scalar));
        } else if (scalar == U'+') {
            // A plus counts only in front of the first digit: "+49 30" gives "+4930", while
            // "49+30" gives "4930".
            if (result.empty()) {
                result.push_back('+');
            }
        } else if (!Unicode::isWhiteSpace(scalar) && !HandleIdentity::isPhoneSeparator(scalar)) {
            stopped = true;
        }
    });
    if (stopped) {
        return Casing::lowercased(Unicode::trimWhiteSpace(text));
    }
    if (!result.empty()) {
        return result;
    }
    // Reached when the text held nothing but white space and separators, or nothing at all. An
    // empty handle therefore gives an empty key, which the BackupContacts constructor skips.
    return Casing::lowercased(text);
}

// One "@" anywhere is enough; the rest of the text is not checked. normalize asks this before it
// collects digits, so that "123@host" is kept whole and not cut to "123".
bool isEmailAddress(std::string_view text) {
    return text.find('@') != std::string_view::npos;
}

// National and international spellings of a number meet in one key: "+49 151 23456789" and "0151
// 23456789" both give "23456789".
std::optional<std::string> phoneSuffixKey(std::string_view handle) {
    const std::string normalized = normalize(handle);
    if (isEmailAddress(normalized)) {
        return std::nullopt;
    }
    std::string digits;
    for (char c : normalized) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    // The normalized handle must be digits throughout, apart from one leading plus. "room
    // 12345678" has eight digits but is refused here, because normalize left its letters in.
    if (normalized != digits && normalized != "+" + digits) {
        return std::nullopt;
    }
    // Shorter numbers get no key, and the subtraction below would wrap around for them.
    if (digits.size() < 8) {
        return std::nullopt;
    }
    return digits.substr(digits.size() - 8);
}

bool sameHandle(std::string_view first, std::string_view second) {
    return HandleIdentity::sameHandle(first, second);
}

} // namespace HandleNormalizer

BackupContacts::BackupContacts(const std::vector<std::pair<std::string, std::string>>& rows,
                               std::optional<std::string> callingCode)
    : index(std::move(callingCode)) {
    // Row order matters: try_emplace keeps the first name for a key and ignores later ones. The
    // index is given every row with a usable key, under the handle as written, so a second name
    // for the same handle still reaches it.
    for (const auto& [handle, name] : rows) {
        std::string key = HandleNormalizer::normalize(handle);
        // Blank handles would otherwise all share the empty key and give unrelated contacts one
        // name.
        if (key.empty()) {
            continue;
        }
        namesByHandle.try_emplace(std::move(key), name);
        index.insert(handle, name);
    }
}

Expected<BackupContacts, SQLiteReaderError>
BackupContacts::read(SQLiteReader& reader, std::optional<std::string> callingCode) {
    // A check that fails is treated like a missing table: the result is empty contacts, not an
    // error. The calling code is moved at most once, since the loop returns right after.
    for (const char* table : {"ABMultiValue", "ABPerson"}) {
        auto exists = reader.tableExists(table);
        if (!exists || !*exists) {
            return BackupContacts({}, std::move(callingCode));
        }
    }
    // The ordering decides which name comes first for a handle that several people share, and so
    // which one namesByHandle keeps. The join leaves out values that belong to no person.
    static constexpr std::string_view sql =
        "SELECT p.First AS first, p.Last AS last, p.Organization AS org, m.value AS value\n"
        "FROM ABMultiValue m JOIN ABPerson p ON p.ROWID = m.record_id\n"
        "WHERE m.property IN (3, 4) AND m.value IS NOT NULL\n"
        "ORDER BY p.ROWID, m.UID";
    std::vector<std::pair<std::string, std::string>> rows;
    // A row without a value, or whose three name columns are all blank, is dropped here and never
    // reaches the map or the index.
    auto ran = reader.forEachRow(sql, {}, [&rows](const SQLiteRow& row) {
        auto value = row.string("value");
        if (!value) {
            return;
        }
        auto name = displayName(row.string("first"), row.string("last"), row.string("org"));
        if (!name) {
            return;
        }
        rows.emplace_back(std::move(*value), std::move(*name));
    });
    if (!ran) {
        return Unexpected(ran.error());
    }
    return BackupContacts(rows, std::move(callingCode));
}

Expected<BackupContacts, SQLiteReaderError> BackupContacts::load(const std::filesystem::path& url) {
    auto reader = SQLiteReader::initCopying(url, 3);
    if (!reader) {
        return Unexpected(reader.error());
    }
    // The result is held until the reader is closed, so closing happens whether the query worked
    // or failed. No calling code is known on this path, so the index is built without one.
    auto contacts = read(**reader, std::nullopt);
    (*reader)->close();
    return contacts;
}

// The variant keeps the two stages apart for the caller: a BackupFailure comes from extracting the
// address book, an SQLiteReaderError from opening or querying it.
Expected<BackupContacts, std::variant<BackupFailure, SQLiteReaderError>>
BackupContacts::loadFromBackup(IPhoneBackup& backup) {
    auto extracted = backup.extractAddressBook();
    if (!extracted) {
        return Unexpected(std::variant<BackupFailure, SQLiteReaderError>(extracted.error()));
    }
    auto contacts = load(*extracted);
    if (!contacts) {
        return Unexpected(std::variant<BackupFailure, SQLiteReaderError>(contacts.error()));
    }
    return std::move(*contacts);
}

// The organization is a last resort, used when both personal names are blank. First " ", last
// "Lee" and organization "Bakery" give "Lee"; three blank parts give nullopt.
std::optional<std::string>
BackupContacts::displayName(const std::optional<std::string>& first,
                            const std::optional<std::string>& last,
                            const std::optional<std::string>& organization) {
    auto firstName = trimmedNonEmpty(first);
    auto lastName = trimmedNonEmpty(last);
    if (firstName && lastName) {
        return *firstName + " " + *lastName;
    }
    if (firstName) {
        return firstName;
    }
    if (lastName) {
        return lastName;
    }
    return trimmedNonEmpty(organization);
}

std::optional<std::string> BackupContacts::name(std::string_view handle) const {
    return index.uniqueValue(handle);
}

std::vector<std::string> BackupContacts::names(std::string_view handle) const {
    return index.lookup(handle);
}

Participant BackupContacts::resolve(const Participant& participant) const {
    // The test is for presence, so a display name that is set but empty is kept as well. When the
    // lookup finds no single name, the copy's display name stays unset.
    if (participant.displayName) {
        return participant;
    }
    Participant resolved = participant;
    resolved.displayName = name(participant.handle);
    return resolved;
}

std::vector<std::string> contactCandidateNames(std::string_view handle,
                                               const std::map<std::string, std::string>&,
                                               const HandleIdentity::Index<std::string>& index) {
    return index.lookup(handle);
}

} // namespace vellumark
