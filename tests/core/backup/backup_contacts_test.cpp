// Names from a backup's address book and the normal form of handles used as its keys.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/backup/backup_contacts.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;

// Writes small address book databases with SQLite and checks which names come back for phone
// numbers and email addresses. Each Person becomes one row of names plus one row per value, linked
// by a row number. The tests load that file directly, through an open reader, or from inside an
// encrypted backup, and then look names up by handle. The HandleNormalizer tests cover the key
// form on which these lookups rest.
struct Person {
    std::optional<std::string> first;
    std::optional<std::string> last;
    std::optional<std::string> organization;
    std::vector<std::pair<int, std::string>> values;
};

// People are numbered from 1 in list order, and that number links their values to them. Passing
// false for withPersons leaves out the table of names but still writes the values. The function
// must return void because it uses ASSERT_EQ.
void writeAddressBook(const fs::path& file, const std::vector<Person>& people,
                      bool withPersons = true) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property "
                 "INTEGER, value TEXT)",
                 nullptr, nullptr, nullptr);
    if (withPersons) {
        sqlite3_exec(db,
                     "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, "
                     "Organization TEXT)",
                     nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* person = nullptr;
    sqlite3_stmt* value = nullptr;
    // Without the ABPerson table this fails and SQLite sets the statement to null, which the loop
    // below uses to skip the names.
    sqlite3_prepare_v2(db, "INSERT INTO ABPerson VALUES (?, ?, ?, ?)", -1, &person, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ABMultiValue (record_id, property, value) VALUES (?, ?, ?)",
                       -1, &value, nullptr);
    int row = 1;
    for (const auto& p : people) {
        if (person) {
            sqlite3_bind_int(person, 1, row);
            int column = 2;
            for (const auto& text : {p.first, p.last, p.organization}) {
                if (text) {
                    // SQLITE_TRANSIENT makes SQLite copy the text at once. This is needed because
                    // the braced list holds copies of the strings that are gone when the loop
                    // ends, before the statement is run.
                    sqlite3_bind_text(person, column, text->c_str(), -1, SQLITE_TRANSIENT);
                } else {
                    // A reset keeps the old bindings, so an absent field must be set to null
                    // explicitly. Otherwise Bob, who has no last name, would take over "Lee" from
                    // the person before him.
                    sqlite3_bind_null(person, column);
                }
                ++column;
            }
            sqlite3_step(person);
            // Makes the statement ready to run again for the next person.
            sqlite3_reset(person);
        }
        for (const auto& [property, text] : p.values) {
            sqlite3_bind_int(value, 1, row);
            sqlite3_bind_int(value, 2, property);
            sqlite3_bind_text(value, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(value);
            sqlite3_reset(value);
        }
        ++row;
    }
    // Statements must be finalized before the connection can close. Finalizing the null statement
    // of the case without names does nothing.
    sqlite3_finalize(person);
    sqlite3_finalize(value);
    sqlite3_close(db);
}

TEST(HandleNormalizer, NormalForms) {
    // Prefixes such as "tel:" and "SMS:" go in either case, and so do spaces, hyphens and
    // invisible marks. A plus is kept only at the front: "555+0100" becomes "5550100". One letter
    // makes the text something other than a number, so "555a0100" keeps its form, while names and
    // addresses are put in lower case, also beyond ASCII.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tel:+1 (555) 010-0199", "+15550100199"},
        {"+1\u2011555\u2011010\u20110199", "+15550100199"},
        {"\u200E+15550100199", "+15550100199"},
        {"mailto:Ann.Lee@Example.COM", "ann.lee@example.com"},
        {"  SMS:555 0100 ", "5550100"},
        {"555+0100", "5550100"},
        {"555a0100", "555a0100"},
        {"Bob", "bob"},
        {"mailto:ÜBER@Example.com", "über@example.com"},
        {"Ångström", "ångström"},
        {"", ""},
        {"\u0661\u0662\u0663", "\u0661\u0662\u0663"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(HandleNormalizer::normalize(input), output) << input;
    }
}

TEST(HandleNormalizer, PhoneSuffixKeys) {
    // The key is the last eight digits: "(212) 555-0100" has the digits 2125550100 and gives
    // "25550100". With only seven digits, as in "555-0100", or with letters in the text, there is
    // no key.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"555-0100", std::nullopt},         {"(212) 555-0100", "25550100"},
        {"+44 20 7946 0018", "79460018"},   {"ann@example.com", std::nullopt},
        {"212 555 0100 ext", std::nullopt},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(HandleNormalizer::phoneSuffixKey(input), output) << input;
    }
    EXPECT_TRUE(HandleNormalizer::isEmailAddress("a@b"));
    EXPECT_TRUE(HandleNormalizer::sameHandle("+1 (212) 555-0100", "tel:+12125550100"));
}

TEST(BackupContacts, DisplayNames) {
    using O = std::optional<std::string>;
    struct Case {
        O first, last, organization, expected;
    };
    // Parts are trimmed first, and one that is then empty counts as absent. The organization is
    // used only when neither name is left, so "Acme" does not appear beside "Ann Lee". If nothing
    // remains, there is no name rather than an empty one.
    const std::vector<Case> cases{
        {"  Ann ", std::nullopt, std::nullopt, "Ann"},
        {"Ann", "Lee", "Acme", "Ann Lee"},
        {" ", "Lee", std::nullopt, "Lee"},
        {std::nullopt, std::nullopt, " Acme ", "Acme"},
        {"", " \n", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackupContacts::displayName(c.first, c.last, c.organization), c.expected);
    }
}

class BackupContactsTest : public ::testing::Test {
protected:
    // Must stay above the path, whose initializer uses it; members are built in the order of their
    // declaration.
    Fixtures::ScratchDir scratch;
    fs::path file = scratch / "AddressBook.sqlitedb";
};

TEST_F(BackupContactsTest, ReadsNamesAndKeepsAmbiguityVisible) {
    writeAddressBook(
        file, {
                  {"Ann", "Lee", std::nullopt, {{3, "+1 (212) 555-0100"}, {4, "Ann@Example.com"}}},
                  {"Bob", std::nullopt, std::nullopt, {{3, "212-555-0100"}}},
                  {std::nullopt, std::nullopt, "Acme", {{3, "+44 20 7946 0018"}, {5, "ignored"}}},
                  {std::nullopt, std::nullopt, std::nullopt, {{3, "+1 999"}}},
              });
    auto contacts = BackupContacts::load(file);
    ASSERT_TRUE(contacts.has_value()) << description(contacts.error());
    // Values with property 3 or 4 become keys, while the one with property 5 does not. "+1 999" is
    // absent because its person has no name. Ann's and Bob's numbers differ only in the calling
    // code and stay two separate keys.
    EXPECT_EQ(contacts->namesByHandle,
              (std::map<std::string, std::string>{{"+12125550100", "Ann Lee"},
                                                  {"2125550100", "Bob"},
                                                  {"ann@example.com", "Ann Lee"},
                                                  {"+442079460018", "Acme"}}));
    EXPECT_EQ(contacts->count(), 4u);
    // The handle is normalized before the lookup, so the prefix and the capitals do not matter.
    EXPECT_EQ(contacts->name("mailto:ANN@example.com"), "Ann Lee");
    EXPECT_EQ(contacts->name("+44 20 7946 0018"), "Acme");
    EXPECT_EQ(contacts->name("+1 999"), std::nullopt);

    const Participant bare{"ann@example.com"};
    EXPECT_EQ(contacts->resolve(bare).displayName, "Ann Lee");
    const Participant named{"ann@example.com", "Annie", true};
    // A name the participant already has wins over the address book: "Annie" is not replaced by
    // "Ann Lee".
    EXPECT_EQ(contacts->resolve(named), named);
}

TEST_F(BackupContactsTest, SharedNumberWithACallingCodeIsAmbiguous) {
    writeAddressBook(file, {{"Ann", std::nullopt, std::nullopt, {{3, "+1 212 555 0100"}}},
                            {"Bob", std::nullopt, std::nullopt, {{3, "(212) 555-0100"}}}});
    auto reader = SQLiteReader::initCopying(file, 3);
    ASSERT_TRUE(reader.has_value());
    // The reader is closed before the results are checked, so the contacts must hold their own
    // data and not depend on the open database.
    auto contacts = BackupContacts::read(**reader, "1");
    (*reader)->close();
    ASSERT_TRUE(contacts.has_value());
    // Both numbers end in the same ten digits, 2125550100, so both people are candidates even
    // though only Ann's key matches exactly. With two candidates, name() gives nothing instead of
    // choosing one.
    EXPECT_EQ(contacts->names("+12125550100"), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(contacts->name("+12125550100"), std::nullopt);
    // The free function must reach the same candidates from just the map and the index.
    EXPECT_EQ(contactCandidateNames("+12125550100", contacts->namesByHandle, contacts->index),
              contacts->names("+12125550100"));
}

TEST_F(BackupContactsTest, MissingTablesMeanNoNames) {
    // Writes a value without the table of names. Loading must still succeed and give an empty
    // result, not an error.
    writeAddressBook(file, {{"Ann", std::nullopt, std::nullopt, {{3, "+1"}}}}, false);
    auto contacts = BackupContacts::load(file);
    ASSERT_TRUE(contacts.has_value());
    EXPECT_TRUE(contacts->isEmpty());
}

TEST_F(BackupContactsTest, LoadsFromAnEncryptedBackup) {
    const fs::path book = scratch / "book.db";
    writeAddressBook(book, {{"Ann", std::nullopt, std::nullopt, {{3, "+12125550100"}}}});
    Fixtures::BackupBuilder builder(scratch / "backup");
    builder.encryption = Fixtures::BackupEncryption{};
    // The finished database goes into the backup as raw bytes under the domain and path where the
    // loader looks for it.
    builder.addFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
                    Fixtures::readText(book));
    // The backup must be on disk before it can be opened below.
    builder.write();
    const SecureBytes secret = SecureBytes::fromText("secret");
    auto backup = IPhoneBackup::open(builder.folder, &secret, scratch / "work");
    ASSERT_TRUE(backup.has_value());
    auto contacts = BackupContacts::loadFromBackup(**backup);
    ASSERT_TRUE(contacts.has_value());
    // The spaced number is brought to the stored form "+12125550100" before it is looked up.
    EXPECT_EQ(contacts->name("+1 212 555 0100"), "Ann");
}

} // namespace
} // namespace vellumark
