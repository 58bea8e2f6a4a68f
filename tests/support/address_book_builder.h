// A contacts database of the Mac's address book (AddressBook-v22.abcddb) with its record, phone
// number and e-mail tables, written through the SQLite C API, and the folder layout that holds
// the main database and one database per account source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/sqlite_cells.h"

namespace vellumark::Fixtures {

class AddressBookBuilder {
public:
    // "<folder>/AddressBook-v22.abcddb".
    static std::filesystem::path mainDatabase(const std::filesystem::path& folder);
    // "<folder>/Sources/<source>/AddressBook-v22.abcddb".
    static std::filesystem::path sourceDatabase(const std::filesystem::path& folder,
                                                std::string_view source);

    // A contact; cells may be NULL, text or anything else a test needs.
    AddressBookBuilder& contact(std::int64_t key, SQLiteCell firstName, SQLiteCell lastName,
                                SQLiteCell organization = SQLiteCell::null());
    AddressBookBuilder& phone(std::int64_t owner, SQLiteCell number);
    AddressBookBuilder& email(std::int64_t owner, SQLiteCell address);
    // A phone row whose owner is NULL.
    AddressBookBuilder& ownerlessPhone(SQLiteCell number);

    AddressBookBuilder& withoutOrganizationColumn();
    AddressBookBuilder& withoutRecordTable();
    AddressBookBuilder& withoutPhoneTable();
    AddressBookBuilder& withoutEmailColumn();

    void write(const std::filesystem::path& file) const;

private:
    struct Value {
        SQLiteCell owner;
        SQLiteCell value;
    };

    std::vector<SQLiteCells> contacts_;
    std::vector<Value> phones_;
    std::vector<Value> emails_;
    bool organizationColumn_ = true;
    bool recordTable_ = true;
    bool phoneTable_ = true;
    bool emailColumn_ = true;
};

} // namespace vellumark::Fixtures
