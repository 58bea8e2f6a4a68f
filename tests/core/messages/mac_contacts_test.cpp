// Contacts from the Mac's address book: composed names, usable values, older schemas, the main
// database and its sources in order, duplicates, and the handle normal form behind the names.
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/mac_contacts.h"
#include "core/messages/messages_handle_normalizer.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/address_book_builder.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using Fixtures::AddressBookBuilder;
using Fixtures::SQLiteCell;
using MacContactsTest = Fixtures::PrivateStorageTest;
using Names = std::vector<std::string>;

// Address books are written into the scratch folder and read at two levels: rowsOf opens one
// database and returns its rows as MacContacts::readRows gives them, while load walks a whole
// folder and builds the lookup tables. Handles are looked up in the form that
// MessagesHandleNormalizer produces, so its rules are pinned first. For a handle with several
// names, names holds the first one filed and candidateNames lists the distinct ones in filing
// order, which makes the reading order of databases and rows part of the result. rowsOf records a
// failure and returns an empty list, so a comparison after it still runs.
std::vector<ContactRow> rowsOf(const fs::path& database) {
    auto reader = SQLiteReader::initCopying(database);
    EXPECT_TRUE(reader.has_value()) << description(reader.error());
    if (!reader)
        return {};
    // The result is held first and the reader closed before it is examined, so the database is
    // closed on the failure path too.
    auto rows = MacContacts::readRows(**reader);
    (*reader)->close();
    EXPECT_TRUE(rows.has_value());
    return rows ? std::move(*rows) : std::vector<ContactRow>{};
}

TEST(MessagesHandleNormalizer, Normalize) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A leading "00" becomes "+", so "0049 30 1234" gives "+49301234". A plus counts only at the
    // very start: "1+2" gives "12", and the one after "sip:" is lost. With no ASCII digit, or with
    // an @ as in the addresses here, the text is trimmed and lowercased instead, beyond ASCII as
    // well: "É" becomes "é".
    std::vector<Case> cases = {
        {"+1 (555) 123-4567", "+15551234567"},
        {"(555) 123-4567", "5551234567"},
        {"0049 30 1234", "+49301234"},
        {"0012", "+12"},
        {"  Anna.Berg@Example.COM ", "anna.berg@example.com"},
        {"ÉLODIE@EXAMPLE.FR\n", "élodie@example.fr"},
        {" Hello World ", "hello world"},
        {"tel:555-1234", "5551234"},
        {"sip:+15551234567", "15551234567"},
        {"1+2", "12"},
        {"", ""},
        {" \t\n", ""},
        // A digit with a combining keycap is one character but not a digit.
        {"1\u20E3 2", "2"},
        // Digits of other scripts are not ASCII digits: the text stays text.
        {"\u0661\u0662\u0663", "\u0661\u0662\u0663"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MessagesHandleNormalizer::normalize(c.text), c.expected);
    }
}

TEST(MessagesHandleNormalizer, SuffixKey) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // The key is the last eight digits: "+1 (555) 123-4567" holds 15551234567 and gives
    // "51234567". Seven digits are too few and give no key. Digits of other scripts do count here,
    // unlike in normalize: nine of them give the last eight, still in their own script.
    std::vector<Case> cases = {
        {"+1 (555) 123-4567", "51234567"},
        {"12345678", "12345678"},
        {"1234567", std::nullopt},
        {"anna@example.com", std::nullopt},
        {"no digits", std::nullopt},
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
         "\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MessagesHandleNormalizer::suffixKey(c.text), c.expected);
    }
}

// Contacts 1 to 7 each try one way of composing a name, and the values added after them are mostly
// ones that must not produce a row.
TEST_F(MacContactsTest, ComposesNamesAndKeepsOnlyUsableValues) {
    AddressBookBuilder book;
    book.contact(1, SQLiteCell::of("  Anna\t"), SQLiteCell::null())
        .phone(1, SQLiteCell::of("+1 555 0001"));
    book.contact(2, SQLiteCell::of("Anna"), SQLiteCell::of("Berg"))
        .phone(2, SQLiteCell::of("+1 555 0002"));
    // First and last name are blank, so the organization stands in. Contact 4 shows that it is
    // then taken as stored, with its outer blanks.
    book.contact(3, SQLiteCell::of(" "), SQLiteCell::of("\t"), SQLiteCell::of("ACME"))
        .phone(3, SQLiteCell::of("+1 555 0003"));
    book.contact(4, SQLiteCell::null(), SQLiteCell::null(), SQLiteCell::of("  Org Untrimmed "))
        .phone(4, SQLiteCell::of("+1 555 0004"));
    // With no first name, last name or organization there is nothing to show, so the number is
    // dropped.
    book.contact(5, SQLiteCell::null(), SQLiteCell::null()).phone(5, SQLiteCell::of("+1 555 0005"));
    // Blanks and tabs around a name are trimmed, but the newline after "Bob" stays, giving "Bob\n
    // Blob".
    book.contact(6, SQLiteCell::of("Bob\n"), SQLiteCell::of("Blob"))
        .email(6, SQLiteCell::of("Bob@Example.com"));
    // A name stored as a blob is used when it is UTF-8. The last name is not, so it is left out
    // and the first name stands alone.
    book.contact(7, SQLiteCell::blob("Zo\xC3\xAB"), SQLiteCell::blob("\xFF"))
        .phone(7, SQLiteCell::of("+1 555 0007"));
    // Four values without a row of their own follow: a blank number, a null number, one whose
    // owner 99 does not exist, and one with no owner.
    book.phone(2, SQLiteCell::of("   "));
    book.phone(2, SQLiteCell::null());
    book.phone(99, SQLiteCell::of("+1 555 0099"));
    book.ownerlessPhone(SQLiteCell::of("+1 555 0100"));
    book.email(2, SQLiteCell::of("anna@example.com"));
    book.write(scratch / "book.abcddb");

    std::vector<ContactRow> expected = {
        {"+1 555 0001", "Anna"},
        {"+1 555 0002", "Anna Berg"},
        {"+1 555 0003", "ACME"},
        {"+1 555 0004", "  Org Untrimmed "},
        {"+1 555 0007", "Zoë"},
        {"Bob@Example.com", "Bob\n Blob"},
        {"anna@example.com", "Anna Berg"},
    };
    EXPECT_EQ(rowsOf(scratch / "book.abcddb"), expected);
}

TEST_F(MacContactsTest, OlderAndPartialSchemasGiveWhatTheyHave) {
    struct Case {
        std::string name;
        AddressBookBuilder book;
        std::vector<ContactRow> expected;
    };
    // The same contact goes into each schema, so the differences in the result come from the
    // missing table or column alone. The builder is taken by value and returned, which lets a
    // temporary be filled inside the case list.
    auto filled = [](AddressBookBuilder book) {
        book.contact(1, SQLiteCell::of("Anna"), SQLiteCell::of("Berg"))
            .phone(1, SQLiteCell::of("+15550001"))
            .email(1, SQLiteCell::of("anna@example.com"));
        return book;
    };
    // A missing part costs only what depends on it: without the phone table the e-mail address is
    // still read. Without the record table there are no names to attach, so the result is empty,
    // yet still a success, as rowsOf expects.
    std::vector<Case> cases = {
        {"no organization column",
         filled(AddressBookBuilder().withoutOrganizationColumn()),
         {{"+15550001", "Anna Berg"}, {"anna@example.com", "Anna Berg"}}},
        {"no phone table",
         filled(AddressBookBuilder().withoutPhoneTable()),
         {{"anna@example.com", "Anna Berg"}}},
        {"no e-mail column",
         filled(AddressBookBuilder().withoutEmailColumn()),
         {{"+15550001", "Anna Berg"}}},
        {"no record table", filled(AddressBookBuilder().withoutRecordTable()), {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The index keeps the file names apart, so no case writes over another's database.
        fs::path file = scratch / ("book" + std::to_string(i) + ".abcddb");
        cases[i].book.write(file);
        EXPECT_EQ(rowsOf(file), cases[i].expected);
    }
}

TEST_F(MacContactsTest, ReadsTheMainDatabaseThenSourcesInNameOrder) {
    fs::path folder = scratch / "AddressBook";
    AddressBookBuilder main;
    main.contact(1, SQLiteCell::of("Main"), SQLiteCell::of("Name"))
        .phone(1, SQLiteCell::of("+15551230000"));
    main.write(AddressBookBuilder::mainDatabase(folder));
    AddressBookBuilder sourceB;
    // The first number clashes with the main database and the second with source A, each in
    // another spelling. Source B is also written before source A, so the expected order cannot
    // come from creation order.
    sourceB.contact(1, SQLiteCell::of("Source"), SQLiteCell::of("B"))
        .phone(1, SQLiteCell::of("+1 555 123 0000"))
        .phone(1, SQLiteCell::of("+15559990000"));
    sourceB.write(AddressBookBuilder::sourceDatabase(folder, "B-source"));
    AddressBookBuilder sourceA;
    // The "00" prefix normalizes to "+15559990000", the number that source B also holds.
    sourceA.contact(1, SQLiteCell::of("Source"), SQLiteCell::of("A"))
        .phone(1, SQLiteCell::of("0015559990000"));
    sourceA.write(AddressBookBuilder::sourceDatabase(folder, "A-source"));
    AddressBookBuilder hidden;
    hidden.contact(1, SQLiteCell::of("Hidden"), SQLiteCell::null())
        .email(1, SQLiteCell::of("h@example.com"));
    hidden.write(AddressBookBuilder::sourceDatabase(folder, ".hidden"));
    // Neither a folder with a database nor a folder at all: skipped without a word.
    fs::create_directories(folder / "Sources" / "empty");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the folder is scanned.
    std::ofstream(folder / "Sources" / "plain-file") << "x";
    // A database that cannot be opened contributes nothing and stops nothing.
    fs::create_directories(folder / "Sources" / "C-damaged");
    std::ofstream(AddressBookBuilder::sourceDatabase(folder, "C-damaged")) << "not a database";

    // Source folders are ordered by name, and "." sorts before "A", so the hidden one comes first.
    // The damaged database is listed too: listing does not open the files, and the failure appears
    // only while loading.
    std::vector<fs::path> expectedURLs = {
        AddressBookBuilder::mainDatabase(folder),
        AddressBookBuilder::sourceDatabase(folder, ".hidden"),
        AddressBookBuilder::sourceDatabase(folder, "A-source"),
        AddressBookBuilder::sourceDatabase(folder, "B-source"),
        AddressBookBuilder::sourceDatabase(folder, "C-damaged"),
    };
    EXPECT_EQ(MacContacts::databaseURLs(folder), expectedURLs);

    auto loaded = MacContacts::load(folder, std::string("1"));
    ASSERT_TRUE(loaded);
    const MacContacts& contacts = *loaded;
    // The main database is read first, so its name wins the conflict in `names`; both names stay
    // candidates for the number.
    EXPECT_EQ(contacts.names.at("+15551230000"), "Main Name");
    EXPECT_EQ(contacts.candidateNames("+15551230000"), (Names{"Main Name", "Source B"}));
    // Both sources have this number, and A is read before B.
    EXPECT_EQ(contacts.names.at("+15559990000"), "Source A");
    // The handle is normalized before the lookup, so the punctuation makes no difference.
    EXPECT_EQ(contacts.candidateNames("+1 (555) 999-0000"), (Names{"Source A", "Source B"}));
    EXPECT_EQ(contacts.names.at("h@example.com"), "Hidden");
    EXPECT_EQ(contacts.candidateNames("H@Example.com"), Names{"Hidden"});
    // Two phone numbers and one e-mail address; the clashing spellings did not add keys.
    EXPECT_EQ(contacts.names.size(), 3u);

    // Without a Sources folder only the main database is read.
    fs::remove_all(folder / "Sources");
    EXPECT_EQ(MacContacts::databaseURLs(folder), (std::vector<fs::path>{expectedURLs[0]}));
}

TEST_F(MacContactsTest, MissingOrEmptyFoldersGiveNoContacts) {
    // One folder does not exist and the other exists but holds no address book. Both must load
    // successfully with no contacts, not fail.
    for (const fs::path& folder : {scratch / "nowhere", scratch.path()}) {
        SCOPED_TRACE(folder.string());
        EXPECT_TRUE(MacContacts::databaseURLs(folder).empty());
        auto contacts = MacContacts::load(folder, std::nullopt);
        ASSERT_TRUE(contacts);
        EXPECT_TRUE(contacts->names.empty());
        EXPECT_TRUE(contacts->candidateNames("+15551234567").empty());
    }
}

// The first two rows are one number under two names, and the last row repeats the second exactly.
TEST(MacContacts, DuplicatesAndNationalNumbers) {
    MacContacts contacts({{"+1 555 123 4567", "First"},
                          {"+15551234567", "Second"},
                          {"(555) 765-4321", "National"},
                          {"+15551234567", "Second"}},
                         std::string("1"));
    EXPECT_EQ(contacts.names.at("+15551234567"), "First");
    // The repeated row adds no second "Second": candidates are distinct names, in the order first
    // seen.
    EXPECT_EQ(contacts.candidateNames("+15551234567"), (Names{"First", "Second"}));
    // Two different names share the number, so there is no unique value, although names still
    // answers with the first.
    EXPECT_EQ(contacts.index.uniqueValue("+15551234567"), std::nullopt);
    // A contact stored as a national number is found from the international handle.
    EXPECT_EQ(contacts.candidateNames("+15557654321"), Names{"National"});
    EXPECT_EQ(contacts.index.uniqueValue("+15557654321"), "National");
    EXPECT_TRUE(contacts.candidateNames("+15550000000").empty());
}

// The two spellings look the same but differ in bytes: one has U+00E9, the other "e" followed by
// U+0301.
TEST(MacContacts, AnAddressWrittenComposedAndDecomposedIsOneKey) {
    const std::string composed = "jos\u00e9@example.com";
    const std::string decomposed = "jose\u0301@example.com";
    MacContacts contacts({{composed, "First"}, {decomposed, "Second"}}, std::nullopt);
    EXPECT_EQ(contacts.names.size(), 1u);
    EXPECT_EQ(contacts.names.at(composed), "First");
    // The raw text goes straight to names, so its own key comparison must treat both spellings as
    // equal. A plain comparison of bytes would not find this one.
    EXPECT_EQ(contacts.names.at(decomposed), "First");
}

TEST_F(MacContactsTest, ACancelledLoadIsCancelledNotEmpty) {
    fs::path folder = scratch / "AddressBook";
    AddressBookBuilder main;
    // The folder holds a readable contact, so an empty result could not be mistaken for the right
    // answer.
    main.contact(1, SQLiteCell::of("Main"), SQLiteCell::of("Name"))
        .phone(1, SQLiteCell::of("+15551230000"));
    main.write(AddressBookBuilder::mainDatabase(folder));
    std::stop_source cancelled;
    cancelled.request_stop();
    auto contacts = MacContacts::load(folder, std::nullopt, cancelled.get_token());
    // A damaged database is passed over during a load, but cancellation must reach the caller as
    // an error, or a stopped load would look like an address book without contacts.
    ASSERT_FALSE(contacts);
    EXPECT_TRUE(contacts.error().isCancellation());
}

TEST(MacContacts, NamesByHandleAreTakenInScalarOrder) {
    // Both phone handles normalize to "+15551234567", so the order in which they are filed decides
    // which name wins. "Later" is listed first here to show that the listed order does not matter.
    MacContacts contacts = MacContacts::fromNamesByHandle(
        {{"+15551234567", "Later"}, {"+1 555 123 4567", "Earlier"}, {"z@example.com", "Zed"}},
        std::nullopt);
    // "+1 555..." sorts before "+155..." (a blank before a digit), so its name is filed first.
    EXPECT_EQ(contacts.names.at("+15551234567"), "Earlier");
    EXPECT_EQ(contacts.candidateNames("+15551234567"), (Names{"Earlier", "Later"}));
    EXPECT_EQ(contacts.names.at("z@example.com"), "Zed");
}

} // namespace
} // namespace vellumark
