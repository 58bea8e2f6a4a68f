// Reading call histories: directions, durations, handles, ids and services of single rows, the
// counting of unusable rows, date windows and order, older schemas and the refusals.
#include <cmath>
#include <limits>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/call_history_reader.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/call_history_builder.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using Fixtures::CallHistoryBuilder;
using Fixtures::SQLiteCell;
using Fixtures::SQLiteCells;
using CallHistoryReaderTest = Fixtures::PrivateStorageTest;

// Rows are written by CallHistoryBuilder into a database under scratch, opened through open(), and
// read back with readCalls, whose result is compared with a table of cases. The file must be
// written before it is opened, because the reader is made by initCopying from what is on disk.
// Rows are told apart by key and by their offset from someDate, which also fixes the order in
// which calls come back. Unusable rows and durations show up in two counters on the reader,
// skippedRecords and invalidDurations, checked after a read. The last test needs no database and
// calls callServiceName directly.
constexpr double someDate = 700000000.0; // 2023-03-08 20:26:40 UTC

// A failed open is recorded but does not end the test, since a fatal assertion cannot be used in a
// function that returns a value. The null pointer tells the caller, so each test must assert the
// result before using it. The error text is built only when the expectation fails, so error() is
// not touched on success.
std::shared_ptr<CallHistoryReader> open(const fs::path& file) {
    auto reader = CallHistoryReader::initCopying(file);
    EXPECT_TRUE(reader.has_value()) << description(reader.error());
    return reader ? *reader : nullptr;
}

// A row with every column set to an ordinary value, then the case's own cells on top.
SQLiteCells row(std::int64_t key, const SQLiteCells& overrides) {
    // Keyed by column name so that a case's cell replaces the default instead of adding the same
    // column twice. The defaults describe an answered incoming phone call of 60 seconds, dated key
    // seconds after someDate.
    std::map<std::string, SQLiteCell> cells = {
        {"Z_PK", SQLiteCell::of(key)},
        {"ZUNIQUE_ID", SQLiteCell::of("U-" + std::to_string(key))},
        {"ZDATE", SQLiteCell::of(someDate + double(key))},
        {"ZDURATION", SQLiteCell::of(60.0)},
        {"ZORIGINATED", SQLiteCell::of(std::int64_t{0})},
        {"ZANSWERED", SQLiteCell::of(std::int64_t{1})},
        {"ZADDRESS", SQLiteCell::of("+15551234567")},
        {"ZCALLTYPE", SQLiteCell::of(std::int64_t{1})},
        {"ZSERVICE_PROVIDER", SQLiteCell::of("com.apple.Telephony")},
    };
    // An override wins over the default: {"ZDATE", 0.0} for key 100 leaves 0.0 in the row, not
    // someDate + 100. A null cell also counts as an override, which is how the cases blank out a
    // column.
    for (const auto& [name, cell] : overrides)
        cells[name] = cell;
    return SQLiteCells(cells.begin(), cells.end());
}

TEST_F(CallHistoryReaderTest, TurnsEachRowIntoACall) {
    // The defaults repeat what row() produces, so a case spells out only what differs. The fields
    // are filled by position: a case that expects another handle must also write the duration and
    // direction before it.
    struct Expected {
        std::string id;
        double duration = 60.0;
        CallDirection direction = CallDirection::incoming;
        std::string handle = "+15551234567";
        std::string service = "Phone";
    };
    // A case's place in the list is part of its expectation: the row at index i gets key i + 1 and
    // thus the id "call:U-(i + 1)". Inserting a case in the middle shifts the ids of those after
    // it. countsDuration marks a row whose duration is read as 0 and also counted as invalid; a
    // null duration gives 0 without being counted.
    struct Case {
        std::string name;
        SQLiteCells cells;
        Expected expected;
        bool countsDuration = false;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Origin is decided before answer: an unanswered call that the owner placed is outgoing, not
    // missed. The longest duration accepted is 2678400 seconds, 31 times 86400, and one second
    // more becomes 0. The address padded with NULs needs its explicit length of 16, because a
    // plain C string would end at the first NUL. Damaged text is repaired with U+FFFD, but a blob
    // that is not UTF-8 is dropped: the handle becomes "Unknown", and the id falls back to the
    // key, as in "call:21". An empty unique id is still an id and gives "call:".
    std::vector<Case> cases = {
        {"answered incoming", {}, {"call:U-1"}},
        {"placed by the owner, not answered",
         {{"ZORIGINATED", SQLiteCell::of(std::int64_t{1})},
          {"ZANSWERED", SQLiteCell::of(std::int64_t{0})}},
         {"call:U-2", 60.0, CallDirection::outgoing}},
        {"not placed, answer unknown",
         {{"ZORIGINATED", SQLiteCell::of(std::int64_t{0})}, {"ZANSWERED", SQLiteCell::null()}},
         {"call:U-3", 60.0, CallDirection::missed}},
        {"origin unknown, not answered",
         {{"ZORIGINATED", SQLiteCell::null()}, {"ZANSWERED", SQLiteCell::of(std::int64_t{0})}},
         {"call:U-4", 60.0, CallDirection::missed}},
        {"longest duration taken",
         {{"ZDURATION", SQLiteCell::of(2678400.0)}},
         {"call:U-5", 2678400.0}},
        {"one second too long",
         {{"ZDURATION", SQLiteCell::of(2678401.0)}},
         {"call:U-6", 0.0},
         true},
        {"integer duration", {{"ZDURATION", SQLiteCell::of(std::int64_t{42})}}, {"call:U-7", 42.0}},
        {"no duration", {{"ZDURATION", SQLiteCell::null()}}, {"call:U-8", 0.0}},
        {"negative duration", {{"ZDURATION", SQLiteCell::of(-5.0)}}, {"call:U-9", 0.0}, true},
        {"infinite duration", {{"ZDURATION", SQLiteCell::of(infinity)}}, {"call:U-10", 0.0}, true},
        {"duration as text", {{"ZDURATION", SQLiteCell::of("12")}}, {"call:U-11", 0.0}, true},
        {"duration as blob", {{"ZDURATION", SQLiteCell::blob("\x01")}}, {"call:U-12", 0.0}, true},
        {"blank address",
         {{"ZADDRESS", SQLiteCell::of("  \n\t ")}},
         {"call:U-13", 60.0, CallDirection::incoming, "Unknown"}},
        {"address with blanks and NULs around it",
         {{"ZADDRESS", SQLiteCell::of(std::string_view("\0 a@b.example \n\0", 16))}},
         {"call:U-14", 60.0, CallDirection::incoming, "a@b.example"}},
        {"address as UTF-8 blob",
         {{"ZADDRESS", SQLiteCell::blob("Zoë")}},
         {"call:U-15", 60.0, CallDirection::incoming, "Zoë"}},
        {"address as a blob that is not UTF-8",
         {{"ZADDRESS", SQLiteCell::blob("\xC3\x28")}},
         {"call:U-16", 60.0, CallDirection::incoming, "Unknown"}},
        {"address text that is not UTF-8 is repaired",
         {{"ZADDRESS", SQLiteCell::of("a\xFF")}},
         {"call:U-17", 60.0, CallDirection::incoming, "a\uFFFD"}},
        {"no address",
         {{"ZADDRESS", SQLiteCell::null()}},
         {"call:U-18", 60.0, CallDirection::incoming, "Unknown"}},
        {"empty unique id", {{"ZUNIQUE_ID", SQLiteCell::of("")}}, {"call:"}},
        {"no unique id", {{"ZUNIQUE_ID", SQLiteCell::null()}}, {"call:20"}},
        {"unique id blob that is not UTF-8",
         {{"ZUNIQUE_ID", SQLiteCell::blob("\xFF")}},
         {"call:21"}},
        {"unique id kept untrimmed", {{"ZUNIQUE_ID", SQLiteCell::of(" x ")}}, {"call: x "}},
        {"FaceTime video type wins over the provider",
         {{"ZCALLTYPE", SQLiteCell::of(std::int64_t{8})}},
         {"call:U-23", 60.0, CallDirection::incoming, "+15551234567", "FaceTime Video"}},
        {"FaceTime audio",
         {{"ZCALLTYPE", SQLiteCell::of(std::int64_t{16})}},
         {"call:U-24", 60.0, CallDirection::incoming, "+15551234567", "FaceTime Audio"}},
        {"other type without provider",
         {{"ZCALLTYPE", SQLiteCell::of(std::int64_t{2})},
          {"ZSERVICE_PROVIDER", SQLiteCell::null()}},
         {"call:U-25"}},
        {"provider of another service passed through",
         {{"ZCALLTYPE", SQLiteCell::null()},
          {"ZSERVICE_PROVIDER", SQLiteCell::of("net.whatsapp.WhatsApp")}},
         {"call:U-26", 60.0, CallDirection::incoming, "+15551234567", "net.whatsapp.WhatsApp"}},
        {"FaceTime provider without a type",
         {{"ZCALLTYPE", SQLiteCell::null()},
          {"ZSERVICE_PROVIDER", SQLiteCell::of("com.apple.FaceTime")}},
         {"call:U-27", 60.0, CallDirection::incoming, "+15551234567", "FaceTime"}},
    };

    CallHistoryBuilder builder;
    // Keys start at 1, and row() adds the key to the date, so the dates rise in case order. That
    // lets the results be matched to the cases by index.
    for (std::size_t i = 0; i < cases.size(); ++i)
        builder.record(row(std::int64_t(i + 1), cases[i].cells));
    // Rows without a usable date are counted and left out.
    std::vector<SQLiteCell> badDates = {SQLiteCell::of(0.0), SQLiteCell::null(),
                                        SQLiteCell::of("700000000"), SQLiteCell::of(4e9),
                                        SQLiteCell::of(std::numeric_limits<double>::quiet_NaN())};
    // Keys from 100 up stay clear of the cases' keys, so a bad row cannot collide with a good one.
    // The text "700000000" would be a fine number, yet is refused because of its type.
    for (std::size_t i = 0; i < badDates.size(); ++i)
        builder.record(row(std::int64_t(100 + i), {{"ZDATE", badDates[i]}}));
    builder.write(scratch / "CallHistory.storedata");

    auto reader = open(scratch / "CallHistory.storedata");
    ASSERT_TRUE(reader);
    auto calls = reader->readCalls();
    ASSERT_TRUE(calls.has_value()) << description(calls.error());
    // Fatal on purpose: the loop below indexes the calls by case number and would run past the end
    // if a row had been lost. It also shows that none of the rows with bad dates came through.
    ASSERT_EQ(calls->size(), cases.size());

    int countedDurations = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Calls come back by date, and the dates are someDate + 1, + 2 and so on, so index i
        // belongs to case i.
        const Call& call = (*calls)[i];
        EXPECT_EQ(call.id, c.expected.id);
        // Exact comparison works here, since whole numbers of this size have an exact double
        // value.
        EXPECT_EQ(call.date, Date(someDate + double(i + 1)));
        EXPECT_EQ(call.duration, c.expected.duration);
        EXPECT_EQ(call.direction, c.expected.direction);
        EXPECT_EQ(call.participant.handle, c.expected.handle);
        // No contact lookup was passed to readCalls, so the name stays unset even where the handle
        // is known.
        EXPECT_EQ(call.participant.displayName, std::nullopt);
        EXPECT_FALSE(call.participant.isMe);
        EXPECT_EQ(call.service, c.expected.service);
        countedDurations += c.countsDuration ? 1 : 0;
    }
    // The expected count is summed from the cases: too long, negative, infinite, text and blob
    // make 5. A duration that is null or an integer must not add to it.
    EXPECT_EQ(reader->invalidDurations(), countedDurations);
    EXPECT_EQ(reader->skippedRecords(), static_cast<int>(badDates.size()));
}

// Rows are added in an order that matches neither date nor key, so the expected order can only
// come from sorting. Keys 9 and 3 share one date, and 3 was inserted later yet must come first.
TEST_F(CallHistoryReaderTest, ReadsNanosecondDatesAndOrdersByDateThenKey) {
    CallHistoryBuilder builder;
    builder.call(5, someDate + 10, 1, false, true, "late");
    builder.call(9, someDate, 1, false, true, "same date, higher key");
    // The same moment as someDate, written as an integer: 700000000 seconds times 1000000000. Read
    // as plain seconds it would lie far outside the usable dates and the row would be skipped.
    builder.record(row(3, {{"ZDATE", SQLiteCell::of(std::int64_t{700000000'000000000})},
                           {"ZADDRESS", SQLiteCell::of("same date in nanoseconds")}}));
    builder.call(7, someDate - 10, 1, false, true, "early");
    builder.write(scratch / "CallHistory.storedata");

    auto reader = open(scratch / "CallHistory.storedata");
    ASSERT_TRUE(reader);
    auto calls = reader->readCalls();
    ASSERT_TRUE(calls.has_value());
    std::vector<std::string> handles;
    for (const Call& call : *calls)
        handles.push_back(call.participant.handle);
    EXPECT_EQ(handles, (std::vector<std::string>{"early", "same date in nanoseconds",
                                                 "same date, higher key", "late"}));
    // Index 1 is the nanosecond row. Its date must equal someDate exactly, or the tie with key 9
    // would be decided by a rounding difference and not by key.
    EXPECT_EQ((*calls)[1].date, Date(someDate));
}

// Five calls lie 100 seconds apart, from h0 at someDate to h4 at someDate + 400, and one reader
// serves all the windows in turn.
TEST_F(CallHistoryReaderTest, DateWindowIsInclusiveAndDropsWithoutCounting) {
    CallHistoryBuilder builder;
    for (int i = 0; i < 5; ++i)
        builder.call(i + 1, someDate + 100 * i, 1, false, true, "h" + std::to_string(i));
    builder.write(scratch / "CallHistory.storedata");
    auto reader = open(scratch / "CallHistory.storedata");
    ASSERT_TRUE(reader);

    struct Case {
        std::string name;
        std::optional<Date> lower;
        std::optional<Date> upper;
        std::vector<std::string> handles;
    };
    // A bound equal to a call's date keeps that call: +100 to +300 gives h1, h2 and h3. A lower
    // bound of +350 leaves only h4 at +400, and +10 to +20 falls between h0 and h1, which is an
    // empty result and not an error.
    std::vector<Case> cases = {
        {"no bounds", std::nullopt, std::nullopt, {"h0", "h1", "h2", "h3", "h4"}},
        {"both bounds on calls", Date(someDate + 100), Date(someDate + 300), {"h1", "h2", "h3"}},
        {"lower only", Date(someDate + 350), std::nullopt, {"h4"}},
        {"upper only", std::nullopt, Date(someDate), {"h0"}},
        {"empty window", Date(someDate + 10), Date(someDate + 20), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = reader->readCalls(c.lower, c.upper);
        ASSERT_TRUE(calls.has_value());
        std::vector<std::string> handles;
        for (const Call& call : *calls)
            handles.push_back(call.participant.handle);
        EXPECT_EQ(handles, c.handles);
        // Being outside the window does not make a row unusable, so the skip counter stays at 0
        // even when four or five calls are left out.
        EXPECT_EQ(reader->skippedRecords(), 0);
    }
}

TEST_F(CallHistoryReaderTest, OlderSchemasReadMissingColumnsAsNull) {
    // Without Z_PK the row id is the key; without the optional columns every call is a missed
    // phone call from an unknown party.
    CallHistoryBuilder builder({"ZDATE"});
    // Both rows carry the same date, so their order rests on the row id alone: the first gets
    // "call:1" and the second "call:2".
    builder.record({{"ZDATE", SQLiteCell::of(someDate)}});
    builder.record({{"ZDATE", SQLiteCell::of(someDate)}});
    builder.write(scratch / "CallHistory.storedata");

    auto reader = open(scratch / "CallHistory.storedata");
    ASSERT_TRUE(reader);
    std::vector<std::string> asked;
    // The handle arrives as a view, so it is copied into a string before it is kept past the
    // callback.
    auto calls = reader->readCalls(std::nullopt, std::nullopt, [&](std::string_view handle) {
        asked.emplace_back(handle);
        return std::optional<std::string>("Someone");
    });
    ASSERT_TRUE(calls.has_value()) << description(calls.error());
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[0].id, "call:1");
    EXPECT_EQ((*calls)[1].id, "call:2");
    for (const Call& call : *calls) {
        EXPECT_EQ(call.direction, CallDirection::missed);
        EXPECT_EQ(call.participant.handle, "Unknown");
        EXPECT_EQ(call.participant.displayName, "Someone");
        EXPECT_EQ(call.service, "Phone");
        EXPECT_EQ(call.duration, 0.0);
    }
    // The lookup is asked once for each call, even when the handle is the placeholder "Unknown"
    // and has been asked for before.
    EXPECT_EQ(asked, (std::vector<std::string>{"Unknown", "Unknown"}));
    // A missing duration column reads as null, which gives 0 without counting as invalid.
    EXPECT_EQ(reader->invalidDurations(), 0);
}

TEST_F(CallHistoryReaderTest, ContactLookupNamesTheOtherParty) {
    CallHistoryBuilder builder;
    builder.call(1, someDate, 1, false, true, "+15551234567");
    builder.call(2, someDate + 1, 1, false, true, "stranger@example.com");
    builder.write(scratch / "CallHistory.storedata");
    auto reader = open(scratch / "CallHistory.storedata");
    ASSERT_TRUE(reader);
    // The return type is written out because the two branches return a string literal and nullopt,
    // from which no common type can be deduced.
    auto calls = reader->readCalls(std::nullopt, std::nullopt,
                                   [](std::string_view handle) -> std::optional<std::string> {
                                       if (handle == "+15551234567")
                                           return "Anna Berg";
                                       return std::nullopt;
                                   });
    ASSERT_TRUE(calls.has_value());
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[0].participant.displayName, "Anna Berg");
    // An unknown handle leaves the name unset; the handle is not copied into its place.
    EXPECT_EQ((*calls)[1].participant.displayName, std::nullopt);
}

TEST_F(CallHistoryReaderTest, RefusesFilesThatAreNotCallHistories) {
    CallHistoryBuilder noTable;
    noTable.withoutCallTable().write(scratch / "no-table.storedata");
    CallHistoryBuilder noDate({"Z_PK", "ZADDRESS"});
    noDate.write(scratch / "no-date.storedata");

    struct Case {
        std::string file;
        std::string description;
    };
    std::vector<Case> cases = {
        {"no-table.storedata", "Not a readable call history: no ZCALLRECORD table"},
        {"no-date.storedata", "Not a readable call history: no ZDATE column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto reader = open(scratch / c.file);
        // Opening succeeds for both files, as they are valid databases. The refusal comes only
        // from readCalls, which looks for the table and the date column.
        ASSERT_TRUE(reader);
        auto calls = reader->readCalls();
        ASSERT_FALSE(calls.has_value());
        EXPECT_EQ(calls.error().kind, CallHistoryReaderError::Kind::notACallHistory);
        // Both refusals have the same kind, so the text is what tells a missing table from a
        // missing column.
        EXPECT_EQ(description(calls.error()), c.description);
    }
}

TEST_F(CallHistoryReaderTest, FailedReadKeepsTheLastCountersAndCancellationStaysCancellation) {
    CallHistoryBuilder builder;
    // The duration of -1 is counted as invalid while the call itself is kept. The next row has a
    // zero date and is skipped, so a full read leaves both counters at 1.
    builder.call(1, someDate, -1, false, true, "a");
    builder.record(row(2, {{"ZDATE", SQLiteCell::of(0.0)}}));
    builder.write(scratch / "CallHistory.storedata");
    auto reader = open(scratch / "CallHistory.storedata");
    ASSERT_TRUE(reader);
    // This read must succeed first, because the later checks need counters that are not 0.
    ASSERT_TRUE(reader->readCalls().has_value());
    EXPECT_EQ(reader->skippedRecords(), 1);
    EXPECT_EQ(reader->invalidDurations(), 1);

    std::stop_source stop;
    // Stop is requested before the read begins, so the outcome does not depend on timing.
    stop.request_stop();
    auto cancelled = reader->readCalls(std::nullopt, std::nullopt, {}, stop.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().isCancellation());
    // Had the cancelled read reset or partly updated the counters, they would no longer both be 1.
    // They are published only by a read that completes.
    EXPECT_EQ(reader->skippedRecords(), 1);
    EXPECT_EQ(reader->invalidDurations(), 1);

    reader->close();
    EXPECT_TRUE(reader->reader()->isClosed());
    // Reading after close is reported through the returned error, like other failures.
    EXPECT_FALSE(reader->readCalls().has_value());
}

TEST(CallServiceName, TypeWinsThenProvider) {
    struct Case {
        std::optional<std::int64_t> type;
        std::optional<std::string_view> provider;
        std::string expected;
    };
    // Types 1, 8 and 16 settle the name whatever the provider says: type 1 with the FaceTime
    // provider is still "Phone". Types 2 and 4 do not, so the provider decides, and without one,
    // or with an empty one, the name is "Phone". Provider names are matched with case:
    // "com.apple.facetime" is not recognised and passes through unchanged.
    std::vector<Case> cases = {
        {1, "com.apple.FaceTime", "Phone"},
        {8, "com.apple.Telephony", "FaceTime Video"},
        {16, std::nullopt, "FaceTime Audio"},
        {2, std::nullopt, "Phone"},
        {std::nullopt, "", "Phone"},
        {std::nullopt, "com.apple.Telephony", "Phone"},
        {4, "com.apple.FaceTime", "FaceTime"},
        {std::nullopt, "com.example.Voip", "com.example.Voip"},
        {std::nullopt, "com.apple.facetime", "com.apple.facetime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(callServiceName(c.type, c.provider), c.expected);
    }
}

} // namespace
} // namespace vellumark
