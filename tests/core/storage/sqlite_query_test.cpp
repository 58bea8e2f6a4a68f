// Statements through the reader: bound values, rows by lower-cased column name, schema probes,
// the query guard's time limit and cancellation, and the hardened connection's refusals.
#include <stop_token>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/storage/sqlite_reader.h"

#include "storage_test_environment.h"
#include "tests/support/sqlite_fixture.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using Fixtures::makeSQLiteDatabase;

// Enough work for many progress callbacks, however fast the machine.
constexpr const char* endlessQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n";

// The value of a call that must succeed.
template <class T> T valueOf(Expected<T, SQLiteReaderError> result) {
    // The text after the check is evaluated on failure alone, so error() is not touched when there
    // is a value.
    EXPECT_TRUE(result) << description(result.error());
    // After a failure the default value lets the test go on. It may equal an expected empty
    // optional, but the check above has already recorded the failure.
    return result ? *result : T{};
}

class SQLiteQueryTest : public Fixtures::PrivateStorageTest {
protected:
    std::shared_ptr<SQLiteReader> open(const std::string& sql) {
        // The counter gives each database its own file, so one test can open several.
        fs::path source = scratch / ("db-" + std::to_string(count_++) + ".sqlite");
        makeSQLiteDatabase(source, sql);
        auto reader = SQLiteReader::initCopying(source);
        // The failure is recorded here and a null pointer goes back. Callers need a fatal check
        // before they use it, since this function cannot end their test.
        if (!reader)
            ADD_FAILURE() << description(reader.error());
        return reader ? *reader : nullptr;
    }

private:
    int count_ = 0;
};

TEST_F(SQLiteQueryTest, RowsReadColumnsByLowerCasedNameAndMissingOnesAsNull) {
    auto reader = open("CREATE TABLE t(x);");
    ASSERT_TRUE(reader);
    // One expected answer for each accessor of a row. Where an accessor returns an optional, the
    // empty one stands for NULL as well as for a column that does not exist.
    struct Getters {
        std::optional<int> index;
        // SQLite's type codes: 1 for integer, 2 for real, 3 for text, 4 for blob and 5 for NULL. A
        // column that does not exist also answers 5.
        int type;
        bool isNull;
        std::optional<std::int64_t> int64;
        std::optional<double> real;
        bool flag;
        std::optional<std::vector<std::uint8_t>> blob;
        std::optional<std::string> string;
        std::optional<std::string> repaired;
    };
    using Bytes = std::vector<std::uint8_t>;
    // Names differing in case are one name, and the first column wins: "ID" and "id" both give
    // index 0 and the value 7, not 8. The second column still takes up an index, so zero is at 2.
    // The last case shows that letters outside ASCII are folded too. The invalid byte FF makes
    // string() empty, while repairedString() puts the three-byte replacement character in its
    // place. The literal is split before "b", which would otherwise be read as part of the hex
    // escape.
    const std::pair<std::string, Getters> cases[] = {
        {"ID", {0, 1, false, 7, 7.0, true, Bytes{'7'}, "7", "7"}},
        {"id", {0, 1, false, 7, 7.0, true, Bytes{'7'}, "7", "7"}},
        {"Zero", {2, 1, false, 0, 0.0, false, Bytes{'0'}, "0", "0"}},
        {"real", {3, 2, false, 2, 2.5, true, Bytes{'2', '.', '5'}, "2.5", "2.5"}},
        {"TEXT", {4, 3, false, 0, 0.0, false, Bytes{'h', 0xC3, 0xA9}, "h\xC3\xA9", "h\xC3\xA9"}},
        {"badblob",
         {5, 4, false, 0, 0.0, false, Bytes{'a', 0xFF, 'b'}, std::nullopt,
          "a\xEF\xBF\xBD"
          "b"}},
        {"emptyblob", {6, 4, false, 0, 0.0, false, Bytes{}, "", ""}},
        {"absent",
         {7, 5, true, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}},
        {"no_such_column",
         {std::nullopt, 5, true, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
          std::nullopt}},
        {"\xC3\x89T\xC3\x89", {8, 1, false, 1, 1.0, true, Bytes{'1'}, "1", "1"}},
    };
    int rows = 0;
    // Conversions between types follow SQLite: 2.5 read as an integer is 2, text without a leading
    // number is 0, and a number read as a blob gives the bytes of its text.
    auto ran = reader->forEachRow(
        "SELECT 7 AS ID, 8 AS id, 0 AS zero, 2.5 AS real, 'h\xC3\xA9' AS text, "
        "x'61FF62' AS badblob, x'' AS emptyblob, NULL AS absent, 1 AS \"\xC3\xA9t\xC3\xA9\"",
        {}, [&](const SQLiteRow& row) {
            ++rows;
            for (const auto& [name, expected] : cases) {
                SCOPED_TRACE(name);
                EXPECT_EQ(row.columnIndex(name), expected.index);
                EXPECT_EQ(row.columnType(name), expected.type);
                EXPECT_EQ(row.isNull(name), expected.isNull);
                EXPECT_EQ(row.int64(name), expected.int64);
                EXPECT_EQ(row.doubleValue(name), expected.real);
                EXPECT_EQ(row.boolValue(name), expected.flag);
                EXPECT_EQ(row.blob(name), expected.blob);
                EXPECT_EQ(row.string(name), expected.string);
                EXPECT_EQ(row.repairedString(name), expected.repaired);
            }
        });
    ASSERT_TRUE(ran) << description(ran.error());
    // The expectations sit inside the callback, so without this count a statement with no rows
    // would pass unnoticed.
    EXPECT_EQ(rows, 1);
}

TEST_F(SQLiteQueryTest, BindsValuesInOrderAndNeverAsSQL) {
    auto reader = open("CREATE TABLE people(id INTEGER, name TEXT, score REAL, note);"
                       "INSERT INTO people VALUES (1, 'Ada', 1.5, NULL), (2, 'O''Brien', 2.5, 'x'),"
                       "(3, 'Grace', 3.5, 'y');");
    ASSERT_TRUE(reader);
    auto matching = [&](const std::string& sql, const std::vector<SQLiteValue>& values) {
        // The accessor returns an optional, while the collected list is compared with plain
        // integers, so collect does the unwrapping.
        return reader->collect(sql, values, [](const SQLiteRow& row) { return row.int64("id"); });
    };
    struct Case {
        const char* name;
        std::string sql;
        std::vector<SQLiteValue> values;
        std::vector<std::int64_t> ids;
    };
    // Had the text that looks like SQL been pasted into the statement, its OR would match all
    // three people; as a bound value it matches none. NULL is compared with IS, because = is not
    // true for NULL. In the case of two values, id > 1 leaves 2 and 3, and the name then removes
    // 3. In the last case one value is given for two parameters: ?1 is 1 and ?2 stays NULL, which
    // matches the empty note of person 1.
    const Case cases[] = {
        {"integer", "SELECT id FROM people WHERE id = ?", {SQLiteValue::integer(2)}, {2}},
        {"real",
         "SELECT id FROM people WHERE score > ? ORDER BY id",
         {SQLiteValue::real(2.0)},
         {2, 3}},
        {"text with a quote",
         "SELECT id FROM people WHERE name = ?",
         {SQLiteValue::text("O'Brien")},
         {2}},
        {"text that looks like SQL",
         "SELECT id FROM people WHERE name = ?",
         {SQLiteValue::text("x' OR '1'='1")},
         {}},
        {"null", "SELECT id FROM people WHERE note IS ?", {SQLiteValue::null()}, {1}},
        {"in order",
         "SELECT id FROM people WHERE id > ? AND name <> ? ORDER BY id",
         {SQLiteValue::integer(1), SQLiteValue::text("Grace")},
         {2}},
        {"extra parameters stay NULL",
         "SELECT id FROM people WHERE note IS ?2 AND id = ?1",
         {SQLiteValue::integer(1)},
         {1}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto ids = matching(testCase.sql, testCase.values);
        ASSERT_TRUE(ids) << description(ids.error());
        EXPECT_EQ(*ids, testCase.ids);
    }
    // The type is part of a value: 1 and 1.0 are equal as numbers, but here they are neither equal
    // nor hashed alike.
    EXPECT_NE(std::hash<SQLiteValue>{}(SQLiteValue::integer(1)),
              std::hash<SQLiteValue>{}(SQLiteValue::real(1.0)));
    EXPECT_NE(SQLiteValue::integer(1), SQLiteValue::real(1.0));
    EXPECT_EQ(SQLiteValue::text("a"), SQLiteValue::text("a"));
}

TEST_F(SQLiteQueryTest, RunnersAnswerForRowsCountsAndFailures) {
    auto reader = open("CREATE TABLE t(v); INSERT INTO t VALUES (1), (2), (NULL);");
    ASSERT_TRUE(reader);
    // Comparing with true or false also demands success, since an error equals neither.
    EXPECT_EQ(reader->hasRows("SELECT 1 FROM t WHERE v = ?", {SQLiteValue::integer(2)}), true);
    EXPECT_EQ(reader->hasRows("SELECT 1 FROM t WHERE v = ?", {SQLiteValue::integer(9)}), false);
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT count(*) AS n FROM t", {})),
              std::optional<std::int64_t>(3));
    // With several rows the last one decides. The rows are 1 and 2 here, so the answer is 2, and
    // the column name matches without regard to case.
    EXPECT_EQ(
        valueOf(reader->intColumnN("SELECT v AS N FROM t WHERE v IS NOT NULL ORDER BY v", {})),
        std::optional<std::int64_t>(2));
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT v AS n FROM t WHERE v > 5", {})),
              std::optional<std::int64_t>());
    // v IS NULL sorts as 0, 0, 1 and so puts the NULL row last. The answer is empty although
    // earlier rows held numbers.
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT v AS n FROM t ORDER BY v IS NULL", {})),
              std::optional<std::int64_t>());
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT 5 AS other", {})), std::optional<std::int64_t>());

    int seen = 0;
    ASSERT_TRUE(reader->forEachRow("SELECT v FROM t", {}, [&](const SQLiteRow&) {
        ++seen;
        // Returning false ends the loop early. The second row gives 2 < 2, so the third is not
        // visited, and the run still counts as a success.
        return seen < 2;
    }));
    EXPECT_EQ(seen, 2);

    struct Case {
        const char* name;
        std::string sql;
        std::string description;
    };
    // An empty text is accepted by SQLite but yields no statement, which explains the odd "not an
    // error". The last case compiles and fails while running, so its message has a different form
    // and does not quote the statement. The smallest 64-bit integer has no positive counterpart;
    // it is written as a subtraction because its digits alone are too large for an integer
    // literal.
    const Case cases[] = {
        {"empty", "", "SQL error not an error in: "},
        {"syntax", "SELEC 1", "SQL error near \"SELEC\": syntax error in: SELEC 1"},
        {"unknown table", "SELECT * FROM nowhere",
         "SQL error no such table: nowhere in: SELECT * "
         "FROM nowhere"},
        {"failing step", "SELECT abs(-9223372036854775807 - 1)",
         "SQL step failed: integer overflow"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto ran = reader->hasRows(testCase.sql, {});
        ASSERT_FALSE(ran);
        EXPECT_EQ(description(ran.error()), testCase.description);
    }
}

TEST_F(SQLiteQueryTest, SchemaProbesCompareNamesWithoutCase) {
    // Inside a quoted name a doubled quote stands for one, so the second table is called we"ird
    // and its column Col"Umn. Probes that put names into SQL have to double the quote again.
    auto reader = open("CREATE TABLE message(ROWID INTEGER PRIMARY KEY, Text, date);"
                       "CREATE TABLE \"we\"\"ird\"(\"Col\"\"Umn\");");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->tableExists("MESSAGE"), true);
    EXPECT_EQ(reader->tableExists("chat"), false);
    EXPECT_TRUE(reader->hasTable("Message"));
    EXPECT_FALSE(reader->hasTable("handle"));
    // Missing names come back in the order and spelling of the request, not in lower case.
    EXPECT_EQ(reader->missingTables({"message", "Chat", "chat_message_join"}),
              (std::vector<std::string>{"Chat", "chat_message_join"}));

    // Column sets hold lower-cased names, whatever the spelling in the schema.
    EXPECT_EQ(reader->columns("Message"), (SQLiteReader::ColumnSet{"date", "rowid", "text"}));
    EXPECT_EQ(reader->columns("WE\"IRD"), (SQLiteReader::ColumnSet{"col\"umn"}));
    EXPECT_EQ(reader->columns("nowhere"), SQLiteReader::ColumnSet{});

    struct Case {
        const char* column;
        std::optional<std::string_view> output;
        std::string expression;
    };
    // An existing column is read through the alias, in the caller's spelling, and named after the
    // output name or else after itself. A missing one becomes NULL under the same name, so a query
    // keeps its result columns when the schema lacks some.
    const Case cases[] = {
        {"text", std::nullopt, "m.text AS text"},
        {"DATE", "message_date", "m.DATE AS message_date"},
        {"date_edited", std::nullopt, "NULL AS date_edited"},
        {"is_spam", "spam", "NULL AS spam"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.column);
        EXPECT_EQ(reader->columnExpression(testCase.column, "message", "m", testCase.output),
                  testCase.expression);
    }
}

TEST_F(SQLiteQueryTest, ColumnSetsAreRememberedOnlyAfterAProbeThatRanToItsEnd) {
    // The reader has to work on this very file, because a table is added to it later. Opening in
    // place accepts files in private storage, so the database is made there.
    auto work = TemporaryStorage::makeDirectory("backup");
    ASSERT_TRUE(work);
    fs::path file = *work / "wide.db";
    std::string columns;
    // The 400 columns, c0 to c399, make the probe long enough for the guard to be asked while it
    // runs.
    for (int i = 0; i < 400; ++i)
        columns += (i ? ", c" : "c") + std::to_string(i);
    makeSQLiteDatabase(file, "CREATE TABLE wide(" + columns + ");");
    auto opened = SQLiteReader::initInPlace(file);
    ASSERT_TRUE(opened) << description(opened.error());
    SQLiteReader& reader = **opened;

    // Cancelled: passed on, and nothing remembered.
    reader.setStopCheck([] { return true; });
    auto cancelled = reader.columns("wide");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), SQLiteReaderError::cancelled());
    // A cancelled probe must not turn into "NULL AS c1", which would look like a missing column.
    auto cancelledExpression = reader.columnExpression("c1", "wide", "w");
    ASSERT_FALSE(cancelledExpression);
    EXPECT_TRUE(cancelledExpression.error().isCancellation());
    // An empty function removes the stop condition; otherwise the probes below would be cancelled
    // as well.
    reader.setStopCheck({});

    // Timed out: the empty set for this call only.
    reader.setTimeout(-1);
    // A negative timeout puts the deadline in the past before the statement starts. Unlike a
    // cancellation, this gives an empty set and no error.
    EXPECT_EQ(reader.columns("wide"), SQLiteReader::ColumnSet{});
    reader.setTimeout(120);
    auto probed = reader.columns("wide");
    ASSERT_TRUE(probed);
    // The full 400 show that neither the cancelled nor the timed-out probe was remembered.
    EXPECT_EQ(probed->size(), 400u);
    EXPECT_EQ(reader.columnExpression("C399", "wide", "w"), "w.C399 AS C399");

    // A missing table is a successful probe: remembered even once the table appears.
    EXPECT_EQ(reader.columns("later"), SQLiteReader::ColumnSet{});
    // The table is added through a separate connection, so the reader is not told of the change.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "CREATE TABLE later(a)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(writer);
    // The table now has a column, yet the set is still empty. The other spelling finds the same
    // remembered entry, so entries do not depend on case.
    EXPECT_EQ(reader.columns("LATER"), SQLiteReader::ColumnSet{});
}

TEST_F(SQLiteQueryTest, TheGuardStopsLongStatementsAndPassesCancellationOn) {
    auto reader = open("CREATE TABLE t(v);");
    ASSERT_TRUE(reader);
    struct Case {
        const char* name;
        double timeout;
        bool cancelBefore;
        bool stopCheck;
        SQLiteReaderError expected;
    };
    // The message gives whole seconds, so a limit of 0.05 reads as 0. In the last case both
    // reasons hold from the start, and the cancellation is the one reported.
    const Case cases[] = {
        {"past the deadline", 0.05, false, false,
         SQLiteReaderError::stepFailed("the query took longer than 0 seconds and was stopped")},
        {"task cancelled", 120, true, false, SQLiteReaderError::cancelled()},
        {"stop condition", 120, false, true, SQLiteReaderError::cancelled()},
        {"cancelled and past the deadline", -1, true, false, SQLiteReaderError::cancelled()},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reader->setTimeout(testCase.timeout);
        if (testCase.stopCheck)
            reader->setStopCheck([] { return true; });
        std::stop_source source;
        if (testCase.cancelBefore)
            source.request_stop();
        // The query has no end of its own and the callback does not stop it, so the guard is the
        // one way out of this call.
        auto ran = reader->forEachRow(
            endlessQuery, {}, [](const SQLiteRow&) {}, source.get_token());
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), testCase.expected);
        // The condition belongs to the reader and not to the statement, so it would otherwise
        // cancel the next case too.
        reader->setStopCheck({});
    }
    // A stopped statement must leave the connection usable, so an ordinary query follows.
    reader->setTimeout(120);
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT 1 AS n", {})), std::optional<std::int64_t>(1));
}

TEST_F(SQLiteQueryTest, CancellingBetweenRowsEndsTheStatementSoon) {
    auto reader = open("CREATE TABLE t(v);");
    ASSERT_TRUE(reader);
    std::stop_source source;
    int rows = 0;
    auto ran = reader->forEachRow(
        endlessQuery, {},
        [&](const SQLiteRow&) {
            // The comparison with 10 makes the request once, while the statement is still running.
            if (++rows == 10)
                source.request_stop();
        },
        source.get_token());
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().isCancellation());
    // The guard is asked at intervals and not after each row, so some rows still arrive after the
    // request. The bound leaves room for them without allowing the query to run on.
    EXPECT_LE(rows, 2000);
}

TEST_F(SQLiteQueryTest, TheGuardDecidesByCancellationFirstThenTheDeadline) {
    SQLiteQueryGuard guard;
    EXPECT_EQ(guard.stop, SQLiteQueryGuard::Stop::none);
    EXPECT_EQ(guard.timeout, 120.0);
    EXPECT_EQ(guard.deadline, SQLiteQueryGuard::Clock::time_point::max());
    EXPECT_FALSE(guard.check());
    // Without a guard the handler answers 0, which tells SQLite to go on.
    EXPECT_EQ(SQLiteQueryGuard::progressHandler(nullptr), 0);

    guard.arm();
    EXPECT_FALSE(guard.check());
    EXPECT_EQ(guard.stop, SQLiteQueryGuard::Stop::none);

    // The deadline is moved into the past by hand, so the test need not wait. A result other than
    // 0 makes SQLite interrupt the statement.
    guard.deadline = SQLiteQueryGuard::Clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(SQLiteQueryGuard::progressHandler(&guard), 1);
    EXPECT_EQ(guard.stop, SQLiteQueryGuard::Stop::timedOut);

    std::stop_source source;
    source.request_stop();
    guard.arm(source.get_token());
    // Set after arming, so that it holds whatever deadline arming chose. Now both reasons apply,
    // and cancellation has to win over the earlier timedOut.
    guard.deadline = SQLiteQueryGuard::Clock::now() - std::chrono::seconds(1);
    EXPECT_TRUE(guard.check());
    EXPECT_EQ(guard.stop, SQLiteQueryGuard::Stop::cancelled);

    guard.disarm();
    // The stop source is still in its stopped state, so this shows that disarming lets go of the
    // token as well as the deadline.
    EXPECT_FALSE(guard.check());
    EXPECT_EQ(guard.deadline, SQLiteQueryGuard::Clock::time_point::max());
}

TEST_F(SQLiteQueryTest, AHardenedConnectionRefusesWritesAttachmentsViewsAndHugePatterns) {
    auto reader =
        open("CREATE TABLE t(v); INSERT INTO t VALUES (1);"
             "CREATE VIEW v AS SELECT v FROM t;"
             "CREATE TABLE log(x);"
             "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (1); END;");
    ASSERT_TRUE(reader);
    std::string compound = "SELECT 1";
    // The first SELECT and 55 more make 56 parts, above the strict limit of 50. The pattern of
    // 2100 characters is likewise above its limit of 2000.
    for (int i = 0; i < 55; ++i)
        compound += " UNION ALL SELECT 1";
    std::string pattern(2100, 'a');
    struct Case {
        const char* name;
        std::string sql;
    };
    const Case cases[] = {
        {"insert", "INSERT INTO t VALUES (2)"},
        {"create", "CREATE TABLE u(x)"},
        {"attach", "ATTACH DATABASE ':memory:' AS other"},
        {"view", "SELECT * FROM v"},
        {"pragma that writes", "PRAGMA user_version = 5"},
        {"compound select", compound},
        {"long LIKE pattern", "SELECT 1 WHERE 'a' LIKE '" + pattern + "'"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A refusal may come while the statement is compiled or while it runs; both arrive here as
        // an error.
        EXPECT_FALSE(reader->hasRows(testCase.sql, {}));
    }
    // One row in t and none in log prove that neither the insert nor its trigger took effect. They
    // also show that the connection still answers after the refusals.
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT count(*) AS n FROM t", {})),
              std::optional<std::int64_t>(1));
    EXPECT_EQ(valueOf(reader->intColumnN("SELECT count(*) AS n FROM log", {})),
              std::optional<std::int64_t>(0));
}

TEST_F(SQLiteQueryTest, HardeningReportsWhatItCouldNotSet) {
    // A null connection is reported as a failure and must not crash.
    EXPECT_EQ(applyDefensiveDBConfig(nullptr), -1);
    EXPECT_FALSE(hardenConnection(nullptr, true));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(applyDefensiveDBConfig(db), 0);
    EXPECT_TRUE(hardenConnection(db, false));
    // A limit of -1 asks for the current value without changing it. 50000 is SQLite's default, so
    // hardening without the strict flag leaves this limit alone.
    EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1), 50000);
    EXPECT_TRUE(hardenConnection(db, true));
    // The values the strict form must set. The first is 512 times 1024 times 1024 bytes, and 0
    // attached databases makes any ATTACH fail.
    const std::pair<int, int> strictLimits[] = {
        {SQLITE_LIMIT_LENGTH, 536870912},         {SQLITE_LIMIT_SQL_LENGTH, 1000000},
        {SQLITE_LIMIT_EXPR_DEPTH, 200},           {SQLITE_LIMIT_COMPOUND_SELECT, 50},
        {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 2000}, {SQLITE_LIMIT_ATTACHED, 0},
        {SQLITE_LIMIT_TRIGGER_DEPTH, 1},          {SQLITE_LIMIT_FUNCTION_ARG, 16},
    };
    for (const auto& [limit, value] : strictLimits)
        EXPECT_EQ(sqlite3_limit(db, limit, -1), value) << limit;
    sqlite3_close_v2(db);
}

} // namespace
} // namespace vellumark
