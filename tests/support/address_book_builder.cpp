// Address-book fixtures.
#include "tests/support/address_book_builder.h"

#include <utility>

namespace vellumark::Fixtures {

// Collects contacts, phone numbers and e-mail addresses in memory and writes them out as one
// SQLite database in a single step. The chained calls only append rows or clear flags, and nothing
// reaches the disk before the write. The flags leave out a table or a column, so a reader can be
// tested against an incomplete schema. Rows are not checked against each other: an owner may name
// a contact that was not added.
std::filesystem::path AddressBookBuilder::mainDatabase(const std::filesystem::path& folder) {
    return folder / "AddressBook-v22.abcddb";
}

std::filesystem::path AddressBookBuilder::sourceDatabase(const std::filesystem::path& folder,
                                                         std::string_view source) {
    return folder / "Sources" / source / "AddressBook-v22.abcddb";
}

AddressBookBuilder& AddressBookBuilder::contact(std::int64_t key, SQLiteCell firstName,
                                                SQLiteCell lastName, SQLiteCell organization) {
    SQLiteCells cells = {{"Z_PK", SQLiteCell::of(key)},
                         {"ZFIRSTNAME", std::move(firstName)},
                         {"ZLASTNAME", std::move(lastName)}};
    // The flag is read when the contact is added, not when the file is written, so a contact added
    // earlier keeps its organization cell.
    if (organizationColumn_)
        cells.emplace_back("ZORGANIZATION", std::move(organization));
    contacts_.push_back(std::move(cells));
    return *this;
}

AddressBookBuilder& AddressBookBuilder::phone(std::int64_t owner, SQLiteCell number) {
    phones_.push_back({SQLiteCell::of(owner), std::move(number)});
    return *this;
}

AddressBookBuilder& AddressBookBuilder::email(std::int64_t owner, SQLiteCell address) {
    emails_.push_back({SQLiteCell::of(owner), std::move(address)});
    return *this;
}

AddressBookBuilder& AddressBookBuilder::ownerlessPhone(SQLiteCell number) {
    phones_.push_back({SQLiteCell::null(), std::move(number)});
    return *this;
}

// Call this before adding contacts. Earlier ones already hold a ZORGANIZATION cell, and the table
// would then have no column for it.
AddressBookBuilder& AddressBookBuilder::withoutOrganizationColumn() {
    organizationColumn_ = false;
    return *this;
}

// The contacts stay in memory but are not written; phone and e-mail rows still are, with owners
// that point at nothing.
AddressBookBuilder& AddressBookBuilder::withoutRecordTable() {
    recordTable_ = false;
    return *this;
}

AddressBookBuilder& AddressBookBuilder::withoutPhoneTable() {
    phoneTable_ = false;
    return *this;
}

// Unlike the missing phone table, this keeps the e-mail table and drops only its ZADDRESS column.
// The flag is read at write time, so it can be set before or after the addresses are added.
AddressBookBuilder& AddressBookBuilder::withoutEmailColumn() {
    emailColumn_ = false;
    return *this;
}

// Leaves the builder unchanged, so the same content can be written to several files, such as a
// main and a source database.
void AddressBookBuilder::write(const std::filesystem::path& file) const {
    SQLiteWriter writer(file);
    // Columns carry no declared type so that each value keeps the storage class it is given.
    if (recordTable_) {
        // Z_ENT is created but gets no value, so it stays NULL. Z_PK is the exception to the
        // untyped columns: it is SQLite's integer row id, so each contact needs its own key.
        writer.execute(organizationColumn_
                           ? "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT, "
                             "ZFIRSTNAME, ZLASTNAME, ZORGANIZATION)"
                           : "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT, "
                             "ZFIRSTNAME, ZLASTNAME)");
        for (const SQLiteCells& cells : contacts_)
            writer.insert("ZABCDRECORD", cells);
    }
    if (phoneTable_) {
        writer.execute("CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, ZOWNER, "
                       "ZFULLNUMBER, ZLABEL)");
        // No Z_PK is given, so SQLite numbers the rows itself; the link to a contact is ZOWNER
        // alone.
        for (const Value& phone : phones_)
            writer.insert("ZABCDPHONENUMBER",
                          {{"ZOWNER", phone.owner}, {"ZFULLNUMBER", phone.value}});
    }
    writer.execute(emailColumn_
                       ? "CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER, "
                         "ZADDRESS, ZLABEL)"
                       : "CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER, "
                         "ZLABEL)");
    // Without the address column there is nowhere to put the values, so the table is left empty.
    if (emailColumn_) {
        for (const Value& email : emails_)
            writer.insert("ZABCDEMAILADDRESS",
                          {{"ZOWNER", email.owner}, {"ZADDRESS", email.value}});
    }
}

} // namespace vellumark::Fixtures
