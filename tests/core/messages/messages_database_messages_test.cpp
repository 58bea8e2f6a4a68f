// The messages and attachments of a chat: row decoding, missing tables, blob limits and the
// edit history.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "core/messages/messages_database.h"

#include "tests/core/messages/messages_database_fixture.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/typedstream_builder.h"

namespace vellumark {
namespace {

using Fixtures::ChatCell;
using Fixtures::ChatDBBuilder;
using Fixtures::ChatDBSchema;
using Fixtures::ChatRow;
using Fixtures::MessagesDatabaseTest;
using Fixtures::someSeconds;
namespace ts = Fixtures::TypedStream;

// Makes one entry of an edit history. A null text or an empty date leaves its key out, which is
// how the tests form incomplete entries. The dictionary takes over the nodes passed in, so they
// must not be freed or used again, and the caller owns the result.
plist_t versionEntry(plist_t text, std::optional<plist_t> date) {
    plist_t entry = plist_new_dict();
    if (text != nullptr)
        plist_dict_set_item(entry, "t", text);
    if (date)
        plist_dict_set_item(entry, "d", *date);
    return entry;
}

plist_t stringNode(const char* text) {
    return plist_new_string(text);
}

// The bytes are copied into the node, so the argument may be a temporary.
plist_t dataNode(const Fixtures::Bytes& bytes) {
    return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// {"ec": {key: [entries...]}} as a binary (or XML) property list.
Fixtures::Bytes summaryInfo(std::vector<std::pair<std::string, std::vector<plist_t>>> parts,
                            bool xml = false) {
    // Everything below is attached to this root, including the caller's entries, so the single
    // plist_free at the end releases the whole tree. An entry can therefore go into only one call.
    plist_t root = plist_new_dict();
    plist_t ec = plist_new_dict();
    for (auto& [key, entries] : parts) {
        plist_t list = plist_new_array();
        for (plist_t entry : entries)
            plist_array_append_item(list, entry);
        plist_dict_set_item(ec, key.c_str(), list);
    }
    plist_dict_set_item(root, "ec", ec);
    // An unrelated key beside "ec", which the reader has to pass over.
    plist_dict_set_item(root, "other", plist_new_uint(1));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (xml)
        plist_to_xml(root, &out, &length);
    else
        plist_to_bin(root, &out, &length);
    // The buffer belongs to libplist, so it is copied before being released with the function that
    // matches the chosen format.
    Fixtures::Bytes bytes(out, out + length);
    if (xml)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

// Each case gives a blob and the current text and compares the whole list, so order, dates and
// dropped entries are checked together.
TEST(MessagesDatabaseEditHistory, VersionsInPartOrderWithoutTheCurrentText) {
    auto entry = [](const char* text, double date) {
        return versionEntry(stringNode(text), plist_new_real(date));
    };
    struct Case {
        std::string name;
        Fixtures::Bytes blob;
        std::string current;
        std::vector<MessageVersion> expected;
    };
    std::vector<Case> cases;
    // Part "2" comes before "10", which plain text order would reverse, and "x" follows the
    // numbers. "now" is dropped because it equals the current text, even though versions from
    // later parts come after it.
    cases.push_back(
        {"parts in numeric order, non-numbers last",
         summaryInfo({{"x", {entry("x1", 30)}},
                      {"10", {entry("ten-a", 20), entry("ten-b", 21)}},
                      {"2", {entry("two-a", 10), entry("now", 11)}}}),
         "now",
         {{Date(10), "two-a"}, {Date(20), "ten-a"}, {Date(21), "ten-b"}, {Date(30), "x1"}}});
    cases.push_back({"a single version equal to the text gives none",
                     summaryInfo({{"0", {entry("same", 5)}}}),
                     "same",
                     {}});
    // Eight entries leave five versions. A date of 0 or 4e9 is treated as absent while the text is
    // kept, and the large integer is read as nanoseconds, giving 700,000,000 seconds. The boolean
    // text, the absent text and the three undecodable bytes drop their entries. The attributed
    // string yields "body", without its placeholder character and the space.
    cases.push_back(
        {"entry dates",
         summaryInfo(
             {{"0",
               {versionEntry(stringNode("zero"), plist_new_real(0)),
                versionEntry(stringNode("nanos"), plist_new_uint(700'000'000'000'000'000ULL)),
                versionEntry(stringNode("far"), plist_new_real(4e9)),
                versionEntry(stringNode("date"), plist_new_date(100, 0)),
                versionEntry(plist_new_bool(1), plist_new_real(1)),
                versionEntry(nullptr, plist_new_real(1)),
                versionEntry(dataNode(ts::attributedString("\uFFFC body")), std::nullopt),
                versionEntry(dataNode({1, 2, 3}), plist_new_real(3))}}}),
         "current",
         {{std::nullopt, "zero"},
          {Date(700'000'000.0), "nanos"},
          {std::nullopt, "far"},
          {Date(100), "date"},
          {std::nullopt, "body"}}});
    cases.push_back(
        {"XML form", summaryInfo({{"0", {entry("old", 7)}}}, true), "new", {{Date(7), "old"}}});
    // Unreadable bytes give an empty history, the same result as having no history, not an error.
    cases.push_back({"not a property list", {'n', 'o', 'p', 'e'}, "", {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessagesDatabase::editHistoryFromSummaryInfo(c.blob, c.current), c.expected);
    }

    // A root that is not a dictionary, and "ec" that is not one.
    plist_t array = plist_new_array();
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(array, &out, &length);
    Fixtures::Bytes arrayBlob(out, out + length);
    plist_to_bin_free(out);
    plist_free(array);
    EXPECT_TRUE(MessagesDatabase::editHistoryFromSummaryInfo(arrayBlob, "").empty());
}

// A binary property list of the given objects: a list of references makes an array, none makes
// the integer 1. References and offsets take four bytes.
Fixtures::Bytes binaryPlist(const std::vector<std::optional<std::vector<std::uint32_t>>>& objects) {
    Fixtures::Bytes bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    // Writes the low width bytes of value, highest byte first, as the format requires: 7 with
    // width 4 becomes 0, 0, 0, 7.
    auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // The start of each object is noted before it is written, because the offset table that
        // follows the objects needs it.
        offsets.push_back(bytes.size());
        if (!object) {
            bytes.insert(bytes.end(), {0x10, 0x01});
            continue;
        }
        // Up to 14 references fit in the low half of the marker byte, so two references give 0xA2.
        // From 15 on, that half is set to 0xF and the count follows as a four-byte integer.
        if (object->size() < 15) {
            bytes.push_back(static_cast<std::uint8_t>(0xA0 | object->size()));
        } else {
            bytes.insert(bytes.end(), {0xAF, 0x12});
            put(object->size(), 4);
        }
        for (std::uint32_t reference : *object)
            put(reference, 4);
    }
    // The position of the table is taken before the offsets are appended, since the trailer has to
    // point at its start.
    std::uint64_t table = bytes.size();
    for (std::uint64_t offset : offsets)
        put(offset, 4);
    // The trailer must be exactly 32 bytes: six zeros, the widths of offsets and references, then
    // the object count, the root index and the table position at eight bytes each. Object 0 is the
    // root, so callers put the outermost array first.
    bytes.insert(bytes.end(), 6, 0);
    bytes.insert(bytes.end(), {4, 4});
    put(objects.size(), 8);
    put(0, 8);
    put(table, 8);
    return bytes;
}

// These inputs could exhaust the stack or memory if they were parsed recursively or expanded. They
// are expected to give an empty history, as an unreadable blob does.
TEST(MessagesDatabaseEditHistory, HostilePropertyListsAreRefusedBeforeParsing) {
    // The builder makes lists the parser reads.
    Fixtures::Bytes small = binaryPlist({std::vector<std::uint32_t>{1, 1}, std::nullopt});
    plist_t parsed = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(small.data()),
                      static_cast<std::uint32_t>(small.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(plist_array_get_size(parsed), 2u);
    plist_free(parsed);

    // Object i holds only object i + 1, and the last object is an integer. A depth of 3 gives
    // three objects: an array holding an array holding 1.
    auto chain = [](std::uint32_t depth) {
        std::vector<std::optional<std::vector<std::uint32_t>>> objects;
        for (std::uint32_t i = 0; i + 1 < depth; ++i)
            objects.push_back(std::vector<std::uint32_t>{i + 1});
        objects.push_back(std::nullopt);
        return binaryPlist(objects);
    };
    // Each level refers twice to the next: 40 levels stand for 2^40 nodes.
    std::vector<std::optional<std::vector<std::uint32_t>>> doubling;
    // Only 41 objects are written, and nesting is 40 arrays deep. The number of nodes after
    // expansion is the problem here, so a limit on blob size or on depth alone need not catch it.
    for (std::uint32_t i = 0; i < 40; ++i)
        doubling.push_back(std::vector<std::uint32_t>{i + 1, i + 1});
    doubling.push_back(std::nullopt);

    // Repeats the opening text and then the closing text depth times, inside the "ec" value. Since
    // open can hold more than a tag, a case can place misleading text at every level.
    auto nestedXML = [](std::string_view open, std::string_view close, std::size_t depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ec</key>";
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        text += "</dict></plist>";
        return Fixtures::Bytes(text.begin(), text.end());
    };
    struct Case {
        std::string name;
        Fixtures::Bytes blob;
    };
    // The self-holding array is object 0 referring to 0, and reference 7 points past a list of one
    // object. The last three XML cases aim at a depth count made by searching for "</array>" or
    // "/>": comments, element text and quoted attributes contain those characters without closing
    // a level, so the count would stay low while the real depth reaches 20,000.
    std::vector<Case> cases = {
        {"deep binary chain", chain(100'000)},
        {"binary array holding itself", binaryPlist({std::vector<std::uint32_t>{0}})},
        {"binary references that expand", binaryPlist(doubling)},
        {"binary reference past the objects", binaryPlist({std::vector<std::uint32_t>{7}})},
        {"deep XML", nestedXML("<array>", "</array>", 20'000)},
        {"XML whose end tags hide in comments",
         nestedXML("<array><!-- </array> -->", "</array>", 20'000)},
        {"XML whose text looks like an empty tag",
         nestedXML("<array><string>/></string>", "</array>", 20'000)},
        {"XML whose tags claim to close themselves in quotes",
         nestedXML("<array x=\"/>\">", "</array>", 20'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MessagesDatabase::editHistoryFromSummaryInfo(c.blob, "").empty());
    }
    // Nesting a real edit history never comes near the limit.
    EXPECT_TRUE(MessagesDatabase::editHistoryFromSummaryInfo(chain(20), "").empty());
}

// Numbers sort by value and come before other keys. "+2" and "2" have equal value, yet they come
// out in the opposite of their input order, so the tie is settled by the text of the key and not
// by the stable sort.
TEST(MessagesDatabaseEditHistory, KeyOrder) {
    // The twenty-digit key is beyond the 64-bit range. It must neither wrap around nor fail, and
    // is expected after 10 and before the words.
    std::vector<std::string> keys{"x", "10", "2", "-1", "+2", "a", "99999999999999999999"};
    std::stable_sort(keys.begin(), keys.end(), MessagesDatabase::editKeyPrecedes);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"-1", "+2", "2", "10", "99999999999999999999", "a", "x"}));
}

TEST_F(MessagesDatabaseTest, MessageRowsAreDecodedOncePerRow) {
    // The row ids are declared outside the block because the checks need them after the builder is
    // gone.
    std::int64_t hello = 0, undecodable = 0, textDate = 0, plain = 0, nullDate = 0, tie1 = 0,
                 tie2 = 0;
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}});
        std::int64_t other = builder.chat({{"guid", "D"}});
        std::int64_t alice = builder.handle("alice@example.com");
        std::int64_t bob = builder.handle("bob@example.com");
        // T2 is inserted first and so has the lower row id, but T1 is joined to the chat first.
        // With equal dates this tells sorting by row id apart from sorting by join order.
        tie2 = builder.message({{"guid", "T2"}, {"text", "tie 2"}, {"date", 50}});
        tie1 = builder.message({{"guid", "T1"}, {"text", "tie 1"}, {"date", 50}});
        builder.join(chat, tie1);
        builder.join(chat, tie2);
        // The repeated join, and the join to a second chat, must not make this message appear
        // twice in the first chat.
        builder.join(chat, tie2);
        builder.join(other, tie2);
        // The text holds only the attachment placeholder, so the attributed body has to supply
        // "Hello". A read date of 0 means not read. The "e:" caller id names no one, so the owner
        // comes from the account with its prefix removed.
        hello = builder.message({{"guid", "H"},
                                 {"text", "\uFFFC"},
                                 {"attributedBody", ts::attributedString("\uFFFCHello")},
                                 {"date", 100},
                                 {"date_read", 0},
                                 {"date_delivered", 101},
                                 {"is_from_me", 0},
                                 {"service", "iMessage"},
                                 {"handle_id", alice},
                                 {"thread_originator_guid", "T1"},
                                 {"destination_caller_id", "e:"},
                                 {"account", "e:me@example.com"}},
                                chat);
        undecodable = builder.message(
            {{"guid", "U"}, {"attributedBody", ChatCell::Blob{1, 2, 3}}, {"date", 200}}, chat);
        // The next three messages take the row ids textDate + 1 to textDate + 3, and the checks
        // below compute them that way. Inserting another message among them would shift those
        // checks.
        textDate = builder.message({{"guid", "S"}, {"text", "text date"}, {"date", "soon"}}, chat);
        // A body beside a usable text is not needed, but still counts; one beside a text that
        // is not valid UTF-8 gives the text.
        builder.message({{"guid", "B1"},
                         {"text", "plain text"},
                         {"attributedBody", ts::attributedString("other")},
                         {"date", 250}},
                        chat);
        // 0xC3 starts a two-byte sequence and 0x28 cannot continue it, so the stored text is
        // invalid and the body is used instead.
        builder.message({{"guid", "B2"},
                         {"text", ChatCell::Blob{0xC3, 0x28}},
                         {"attributedBody", ts::attributedString("from the body")},
                         {"date", 251}},
                        chat);
        // A body of zero bytes counts as no body, so hasAttributedBody must be false and nothing
        // is reported as undecodable.
        builder.message(
            {{"guid", "B3"}, {"text", "x"}, {"attributedBody", ChatCell::Blob{}}, {"date", 252}},
            chat);
        nullDate = builder.message({{"guid", "N"}, {"text", "no date"}}, chat);
        // The two handle columns are resolved separately: other_handle finds Bob, while 999
        // matches no handle row. That has to leave the sender empty and still keep the message.
        plain = builder.message({{"guid", "G"},
                                 {"text", "renamed"},
                                 {"date", 300},
                                 {"item_type", 2},
                                 {"group_title", "New name"},
                                 {"other_handle", bob},
                                 {"handle_id", 999}},
                                chat);
        std::int64_t photo =
            builder.attachment({{"guid", "A1"},
                                {"filename", "~/Library/Messages/Attachments/p.jpg"},
                                {"mime_type", "image/jpeg"},
                                {"total_bytes", 42},
                                {"transfer_name", "p.jpg"}});
        std::int64_t note = builder.attachment({{"guid", nullptr}});
        // The note is attached first although its row was created after the photo's, so the
        // expected order is that of attaching. The photo is attached twice and must be listed
        // once.
        builder.attach(hello, note);
        builder.attach(hello, photo);
        builder.attach(hello, photo);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto records = database->messages(1);
    ASSERT_TRUE(records.has_value()) << description(records.error());

    std::vector<std::int64_t> order;
    for (const auto& record : *records)
        order.push_back(record.rowID);
    // SQLite's order: NULL before numbers before text.
    ASSERT_EQ(order.size(), 10u);
    // By date this is NULL, 50, 50, 100, 200, 250, 251, 252, 300 and then the text "soon". The
    // text row is last even though it was inserted before several of the others.
    EXPECT_EQ(order,
              (std::vector<std::int64_t>{nullDate, tie2, tie1, hello, undecodable, textDate + 1,
                                         textDate + 2, textDate + 3, plain, textDate}));
    // Ties by ROWID: tie2 was inserted first.
    ASSERT_LT(tie2, tie1);

    // The result is dereferenced without comparing it to end(), so the row id given must be in the
    // list.
    auto find = [&](std::int64_t rowID) -> const MessagesDatabase::MessageRecord& {
        return *std::find_if(records->begin(), records->end(),
                             [&](const auto& r) { return r.rowID == rowID; });
    };
    const auto& h = find(hello);
    EXPECT_EQ(h.text, "Hello");
    EXPECT_TRUE(h.hasAttributedBody);
    EXPECT_FALSE(h.bodyUndecodable);
    EXPECT_EQ(h.date, Date(100));
    EXPECT_EQ(h.dateRead, std::nullopt);
    EXPECT_EQ(h.dateDelivered, Date(101));
    EXPECT_EQ(h.handle, "alice@example.com");
    EXPECT_EQ(h.service, "iMessage");
    EXPECT_EQ(h.threadOriginatorGUID, "T1");
    EXPECT_EQ(h.ownerHandle, "me@example.com");
    ASSERT_EQ(h.attachments.size(), 2u);
    // An attachment with a NULL guid is kept, with the guid absent rather than made up.
    EXPECT_EQ(h.attachments[0].guid, std::nullopt);
    EXPECT_EQ(h.attachments[1].guid, "A1");
    EXPECT_EQ(h.attachments[1].storedPath, "~/Library/Messages/Attachments/p.jpg");
    EXPECT_EQ(h.attachments[1].totalBytes, 42);
    EXPECT_EQ(h.attachments[1].transferName, "p.jpg");

    struct Body {
        std::string text;
        bool hasBody;
    };
    std::vector<Body> bodies{{"plain text", true}, {"from the body", true}, {"x", false}};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i].text);
        // Position i in the list above belongs to row textDate + 1 + i, so the order of the bodies
        // must match the order of insertion.
        const auto& record = find(textDate + 1 + static_cast<std::int64_t>(i));
        EXPECT_EQ(record.text, bodies[i].text);
        EXPECT_EQ(record.hasAttributedBody, bodies[i].hasBody);
        EXPECT_FALSE(record.bodyUndecodable);
    }

    const auto& u = find(undecodable);
    // With neither text nor a readable body the message stays in the list with empty text. The
    // flag lets a caller tell this from a message that was really empty, and oversizedData stays
    // false because three bytes are far below the limit.
    EXPECT_EQ(u.text, "");
    EXPECT_TRUE(u.hasAttributedBody);
    EXPECT_TRUE(u.bodyUndecodable);
    EXPECT_FALSE(u.oversizedData);

    // A date that sorts as text or as NULL still decodes to no date, so the position in the list
    // is the only trace of it.
    EXPECT_EQ(find(textDate).date, std::nullopt);
    EXPECT_EQ(find(nullDate).date, std::nullopt);

    const auto& g = find(plain);
    EXPECT_EQ(g.itemType, 2);
    EXPECT_EQ(g.groupTitle, "New name");
    EXPECT_EQ(g.otherHandle, "bob@example.com");
    EXPECT_EQ(g.handle, std::nullopt);
}

// Optional tables and columns may be absent from a database, and the query must then be built
// without them. The message still has to arrive, with those fields empty.
TEST_F(MessagesDatabaseTest, WithoutHandleTableMessagesComeWithoutHandles) {
    ChatDBSchema schema;
    schema.omittedTables = {"handle", "attachment"};
    schema.omittedColumns = {{"message", "attributedBody"},
                             {"message", "message_summary_info"},
                             {"message", "date_read"}};
    {
        ChatDBBuilder builder(dbPath(), schema);
        std::int64_t chat = builder.chat({{"guid", "C"}});
        // Both columns point at row 1 of a table that does not exist here, so a join made
        // regardless would fail the whole query.
        builder.message({{"text", "hi"}, {"date", 5}, {"handle_id", 1}, {"other_handle", 1}}, chat);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto records = database->messages(1);
    ASSERT_TRUE(records.has_value()) << description(records.error());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().text, "hi");
    EXPECT_EQ(records->front().handle, std::nullopt);
    EXPECT_EQ(records->front().otherHandle, std::nullopt);
    EXPECT_TRUE(records->front().attachments.empty());
    // A chat id that matches nothing is a success with an empty list, not an error.
    auto unknown = database->messages(42);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->empty());
}

// The database is opened only for its reader; the rows come from the statement itself. The exact
// text of the guard is checked first, then its effect on values at and above the limit.
TEST_F(MessagesDatabaseTest, BlobsAboveTheLimitAreNeverFetched) {
    ChatDBBuilder(dbPath(), ChatDBSchema{{}, {}, {}, false}).finish();
    auto database = open();
    ASSERT_TRUE(database);
    // The set holds "attributedbody" while the guard is asked for "attributedBody", so the lookup
    // has to ignore case.
    SQLiteReader::ColumnSet columns{"attributedbody", "message_summary_info"};
    const std::string limitText = std::to_string(MessagesDatabase::maxBlobBytes);
    // An absent column still yields both names as NULL, so the decoder can ask for the same
    // columns whatever the table has.
    EXPECT_EQ(MessagesDatabase::guardedBlobColumn("attributedBody", {"guid"}),
              "NULL AS attributedBody, NULL AS attributedBody_size");
    // The length is tested inside the statement, so a larger value is replaced by NULL before it
    // reaches the program. The separate size is what later distinguishes such a value from one
    // that was NULL all along.
    EXPECT_EQ(MessagesDatabase::guardedBlobColumn("attributedBody", columns),
              "CASE WHEN length(m.attributedBody) <= " + limitText +
                  " THEN m.attributedBody END AS attributedBody, CASE WHEN "
                  "typeof(m.attributedBody) = 'blob' THEN length(m.attributedBody) END AS "
                  "attributedBody_size");

    // The guard's own select items over rows made in the statement, with the limit scaled down
    // to 4 bytes so that no 64 MiB value is needed; rows are decoded as the query decodes them,
    // with the sizes scaled back up.
    auto scaled = [&](std::string_view column) {
        std::string item = MessagesDatabase::guardedBlobColumn(column, columns);
        // Only the first number is replaced, which is the one the length is compared with. A
        // changed wording of the guard would break this, and the check above would show it.
        item.replace(item.find(limitText), limitText.size(), "4");
        std::string size = std::string(column) + "_size";
        // Adds the difference back to the reported size, so 4 bytes become exactly maxBlobBytes
        // and 5 become one more. The decoder compares with the real limit and so draws the same
        // line as the scaled statement. A NULL size stays NULL under the addition.
        item.replace(item.rfind(" AS " + size), std::string::npos,
                     " + " + std::to_string(MessagesDatabase::maxBlobBytes - 4) + " AS " + size);
        return item;
    };
    // The made-up table is named m because the guard's items refer to m. Its rows are a body at
    // the limit, a body above it without and with text, an oversized summary, and a body stored as
    // text.
    std::string sql = "WITH m AS (SELECT 1 AS ROWID, 'at limit' AS text, x'01020304' AS "
                      "attributedBody, NULL AS message_summary_info"
                      " UNION ALL SELECT 2, NULL, x'0102030405', NULL"
                      " UNION ALL SELECT 3, 'kept', x'0102030405', NULL"
                      " UNION ALL SELECT 4, 't', NULL, x'0102030405'"
                      " UNION ALL SELECT 5, 'x', 'abc', x'00')"
                      " SELECT m.ROWID AS rowid, m.text AS text, " +
                      scaled("attributedBody") + ", " + scaled("message_summary_info") + " FROM m";
    std::vector<MessagesDatabase::MessageRecord> records;
    // Shared by all rows of the query, so the decoder can recognise a row id it has already met.
    std::unordered_set<std::int64_t> seen;
    auto ran = database->reader()->forEachRow(sql, {}, [&](const SQLiteRow& row) {
        auto size = row.int64("attributedBody_size");
        // A size exists only for blob values. For those, the value must be NULL exactly when the
        // size is above the limit; the row whose body is the text 'abc' has no size and skips this
        // check.
        if (size) {
            EXPECT_EQ(row.isNull("attributedBody"), *size > MessagesDatabase::maxBlobBytes);
        }
        if (auto record = MessagesDatabase::decodeMessageRow(row, seen))
            records.push_back(std::move(*record));
    });
    ASSERT_TRUE(ran.has_value()) << description(ran.error());
    ASSERT_EQ(records.size(), 5u);
    struct Expected {
        std::string text;
        bool hasBody, undecodable, oversized;
    };
    // Rows 2 and 3 both have a body above the limit, but only row 2 is marked oversized and
    // undecodable, because the text of row 3 makes its body unnecessary. Row 4 is marked oversized
    // for its summary, which no text can replace.
    std::vector<Expected> expected = {
        {"at limit", true, false, false}, {"", true, true, true},    {"kept", true, false, false},
        {"t", false, false, true},        {"x", true, false, false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(records[i].text, expected[i].text);
        EXPECT_EQ(records[i].hasAttributedBody, expected[i].hasBody);
        EXPECT_EQ(records[i].bodyUndecodable, expected[i].undecodable);
        EXPECT_EQ(records[i].oversizedData, expected[i].oversized);
    }
}

// Checks the path from a stored summary blob to the record, where the message's own text serves as
// the current version. "second" equals it and is dropped, which leaves "first" with its date.
TEST_F(MessagesDatabaseTest, EditHistoryIsReadFromTheRow) {
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}});
        builder.message(
            {{"text", "second"},
             {"date", 1},
             {"date_edited", 2},
             {"message_summary_info",
              summaryInfo({{"0",
                            {versionEntry(stringNode("first"), plist_new_real(1)),
                             versionEntry(stringNode("second"), plist_new_real(2))}}})}},
            chat);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto records = database->messages(1);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().previousVersions, (std::vector<MessageVersion>{{Date(1), "first"}}));
    EXPECT_TRUE(records->front().isEdited());
}

} // namespace
} // namespace vellumark
