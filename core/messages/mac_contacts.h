// Names for the handles of the Mac's Messages database, read from the Mac's own address book: the
// main contacts database and one per account source, each read on a snapshot copy. A handle
// finds its names however its number is written.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/expected.h"
#include "core/base/nfc.h"
#include "core/model/handle_identity.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark {

// A phone number or e-mail address as the address book stores it, with its contact's name.
struct ContactRow {
    std::string value;
    std::string name;

    friend bool operator==(const ContactRow&, const ContactRow&) = default;
};

struct MacContacts {
    // The file name of every contacts database.
    static constexpr std::string_view databaseFileName = "AddressBook-v22.abcddb";

    // Normal form of a contact value (MessagesHandleNormalizer::normalize) to the name filed
    // under it first. Keys compare by canonical equivalence: an address written composed and
    // decomposed is one key.
    std::unordered_map<std::string, std::string, Nfc::Hash, Nfc::Equal> names;
    // Every usable (value, name) pair, filed by handle.
    HandleIdentity::Index<std::string> index;

    MacContacts() = default;
    MacContacts(const std::vector<ContactRow>& rows, std::optional<std::string> callingCode);
    // The entries taken as rows in the order of their handles' Unicode scalar values.
    static MacContacts fromNamesByHandle(const std::unordered_map<std::string, std::string>& names,
                                         std::optional<std::string> callingCode);

    // Reads every contacts database of the address-book folder. A database that cannot be
    // copied, opened or queried contributes what it gave before failing, or nothing; the load
    // fails only when cancelled.
    static Expected<MacContacts, SQLiteReaderError>
    load(const std::filesystem::path& addressBookFolder, std::optional<std::string> callingCode,
         std::stop_token stop = {});
    // The main database, then those of the "Sources" subfolders in name order; only files that
    // exist.
    static std::vector<std::filesystem::path>
    databaseURLs(const std::filesystem::path& addressBookFolder);
    // The usable rows of one open database, in reading order; fails only when cancelled.
    static Expected<std::vector<ContactRow>, SQLiteReaderError> readRows(SQLiteReader& reader,
                                                                         std::stop_token stop = {});

    // Every distinct name filed for the handle or for the same number written another way, best
    // matches first.
    std::vector<std::string> candidateNames(std::string_view handle) const;
};

} // namespace vellumark
