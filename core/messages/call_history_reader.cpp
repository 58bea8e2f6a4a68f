// Reading ZCALLRECORD without assuming a schema version: every column but ZDATE is probed and a
// missing one is selected as NULL under its own name.
#include "core/messages/call_history_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "core/base/casing.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/messages/detail/messages_detail.h"
#include "core/storage/apple_timestamp.h"

namespace vellumark {
namespace {

// Turns the rows of one call table into a date-ordered list of calls. readCalls checks the table
// and its date column, lets selectStatement build a query that fits the columns present, and
// passes each row to callOf, which fills a call with the help of directionOf, durationOf and
// callServiceName. Absent columns still appear in the result as NULL, so the row helpers need not
// know which schema they read. Trouble with single rows is tallied in RowCounters and reaches the
// reader's own counters only once the whole query has succeeded.
constexpr std::string_view tableName = "ZCALLRECORD";
constexpr std::string_view unknownHandle = "Unknown";

// For ZDURATION this gives "c.ZDURATION AS ZDURATION" when the column exists and "NULL AS
// ZDURATION" when it does not. The column set is asked in lower case. The name goes into the SQL
// unquoted, so it must be a plain identifier, as the literals in selectStatement are.
std::string columnExpression(const SQLiteReader::ColumnSet& columns, std::string_view name) {
    std::string lower = Casing::asciiLowercased(name);
    std::string expression = columns.contains(lower) ? "c." : "NULL AS ";
    expression += name;
    if (columns.contains(lower)) {
        expression += " AS ";
        expression += name;
    }
    return expression;
}

std::string selectStatement(const SQLiteReader::ColumnSet& columns) {
    std::string sql = "SELECT ";
    // Without a Z_PK column SQLite's own row id serves as the key. Either way it is called pk, the
    // name callOf reads.
    sql += columns.contains("z_pk") ? "c.Z_PK" : "c.ROWID";
    sql += " AS pk, ";
    for (std::string_view name : {"ZUNIQUE_ID", "ZDATE", "ZDURATION"}) {
        sql += columnExpression(columns, name);
        sql += ", ";
    }
    sql += columnExpression(columns, "ZORIGINATED");
    sql += ",\n       ";
    for (std::string_view name : {"ZANSWERED", "ZADDRESS", "ZCALLTYPE"}) {
        sql += columnExpression(columns, name);
        sql += ", ";
    }
    sql += columnExpression(columns, "ZSERVICE_PROVIDER");
    sql += "\nFROM ZCALLRECORD c";
    return sql;
}

// The key settles the order of calls with equal dates and is dropped once the list is sorted.
struct KeyedCall {
    std::int64_t key = 0;
    Call call;
};

// Tallies of one read, kept apart from the reader's members so that a read failing halfway leaves
// those untouched.
struct RowCounters {
    int skippedRecords = 0;
    int invalidDurations = 0;
};

// NULL, which also stands for a missing column, gives 0 without being counted. A wrong storage
// type or a number that boundedSeconds refuses gives 0 and is counted.
double durationOf(const SQLiteRow& row, RowCounters& counters) {
    int type = row.columnType("zduration");
    if (type == SQLiteRow::nullType)
        return 0.0;
    // Text is refused even when it spells a number: a stored "12" counts as invalid.
    if (type == SQLiteRow::textType || type == SQLiteRow::blobType) {
        ++counters.invalidDurations;
        return 0.0;
    }
    auto seconds = boundedSeconds(row.doubleValue("zduration"), CallHistoryReader::maximumDuration);
    if (!seconds) {
        ++counters.invalidDurations;
        return 0.0;
    }
    return *seconds;
}

CallDirection directionOf(const SQLiteRow& row) {
    // Tested first, so a call the owner placed is outgoing even if nobody answered it; missed is
    // left for calls that were neither placed nor answered.
    if (row.boolValue("zoriginated"))
        return CallDirection::outgoing;
    if (!row.boolValue("zanswered"))
        return CallDirection::missed;
    return CallDirection::incoming;
}

// Gives none for two different reasons: a row without a usable date, which is counted, and a row
// outside the range, which is not.
std::optional<KeyedCall> callOf(const SQLiteRow& row, std::optional<Date> lower,
                                std::optional<Date> upper,
                                const CallHistoryReader::ContactLookup& contactLookup,
                                RowCounters& counters) {
    int dateType = row.columnType("zdate");
    std::optional<Date> date;
    // Only stored numbers are taken as dates. Text, blobs and NULL leave the date empty, and the
    // row is then counted as skipped.
    if (dateType == SQLiteRow::integerType || dateType == SQLiteRow::realType)
        date = AppleTimestamp::dateIgnoringZero(row.doubleValue("zdate"));
    if (!date) {
        ++counters.skippedRecords;
        return std::nullopt;
    }
    // Leaving here, before durationOf runs, means that invalid durations are counted for returned
    // calls only, while undated rows are counted whatever the range.
    if ((lower && *date < *lower) || (upper && *date > *upper))
        return std::nullopt;

    KeyedCall keyed;
    keyed.key = row.int64("pk").value_or(0);
    Call& call = keyed.call;
    call.date = *date;
    call.direction = directionOf(row);

    std::string handle;
    // An address made only of padding, such as two spaces, trims to nothing and gets the same
    // placeholder as a NULL one.
    if (auto address = row.string("zaddress"))
        handle = std::string(Unicode::trimScalars(*address, MessagesDetail::isHandlePadding));
    if (handle.empty())
        handle = unknownHandle;

    auto uniqueID = row.string("zunique_id");
    // Without a unique id the row key takes its place: key 42 gives "call:42".
    call.id = "call:" + (uniqueID ? *uniqueID : std::to_string(keyed.key));
    call.duration = durationOf(row, counters);

    std::optional<std::int64_t> callType = row.int64("zcalltype");
    std::optional<std::string> provider = row.string("zservice_provider");
    // The view points into provider, which outlives this call; the service name comes back as a
    // string of its own.
    call.service = callServiceName(callType, provider ? std::optional<std::string_view>(*provider)
                                                      : std::nullopt);

    // The lookup has to come before the next line, which moves the handle away.
    call.participant.displayName = contactLookup ? contactLookup(handle) : std::nullopt;
    call.participant.handle = std::move(handle);
    call.participant.isMe = false;
    return keyed;
}

} // namespace

CallHistoryReaderError CallHistoryReaderError::notACallHistory(std::string detail) {
    CallHistoryReaderError error;
    error.kind = Kind::notACallHistory;
    error.detail = std::move(detail);
    return error;
}

// Cancellation travels this way too: isCancellation looks for this kind together with a cancelled
// queryError.
CallHistoryReaderError CallHistoryReaderError::queryFailed(SQLiteReaderError queryError) {
    CallHistoryReaderError error;
    error.kind = Kind::queryFailed;
    error.queryError = std::move(queryError);
    return error;
}

std::string description(const CallHistoryReaderError& error) {
    if (error.kind == CallHistoryReaderError::Kind::queryFailed)
        return description(error.queryError);
    return "Not a readable call history: " + error.detail;
}

Expected<std::shared_ptr<CallHistoryReader>, SQLiteReaderError>
CallHistoryReader::initCopying(const std::filesystem::path& url, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto reader, SQLiteReader::initCopying(url, 3, {}, std::move(stop)));
    return std::make_shared<CallHistoryReader>(std::move(reader));
}

Expected<std::shared_ptr<CallHistoryReader>, SQLiteReaderError>
CallHistoryReader::initInPlace(const std::filesystem::path& url, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto reader, SQLiteReader::initInPlace(url, std::move(stop)));
    return std::make_shared<CallHistoryReader>(std::move(reader));
}

CallHistoryReader::CallHistoryReader(std::shared_ptr<SQLiteReader> reader)
    : reader_(std::move(reader)) {}

Expected<std::vector<Call>, CallHistoryReaderError>
CallHistoryReader::readCalls(std::optional<Date> lower, std::optional<Date> upper,
                             const ContactLookup& contactLookup, std::stop_token stop) {
    // Short statements may finish before SQLite asks the guard, so cancellation is also checked
    // here and between rows.
    if (stop.stop_requested())
        return Unexpected(CallHistoryReaderError::queryFailed(SQLiteReaderError::cancelled()));
    auto exists = reader_->tableExists(tableName, stop);
    // Cancellation is passed on as such, never reported as a foreign file.
    if (!exists && exists.error().isCancellation())
        return Unexpected(CallHistoryReaderError::queryFailed(std::move(exists).error()));
    // A table check that failed for a reason other than cancellation is treated like a missing
    // table.
    if (!exists || !*exists)
        return Unexpected(CallHistoryReaderError::notACallHistory("no ZCALLRECORD table"));

    auto columns = reader_->columns(tableName, stop);
    if (!columns)
        return Unexpected(CallHistoryReaderError::queryFailed(std::move(columns).error()));
    // The one column that cannot be replaced by NULL: without it each row would be skipped, and a
    // foreign table would look like an empty history.
    if (!columns->contains("zdate"))
        return Unexpected(CallHistoryReaderError::notACallHistory("no ZDATE column"));

    RowCounters counters;
    std::vector<KeyedCall> calls;
    // Returning false from the row callback ends the walk but does not say why, so this flag
    // carries the reason past forEachRow.
    bool cancelled = false;
    auto ran = reader_->forEachRow(
        selectStatement(*columns), {},
        [&](const SQLiteRow& row) {
            if (stop.stop_requested()) {
                cancelled = true;
                return false;
            }
            if (auto call = callOf(row, lower, upper, contactLookup, counters))
                calls.push_back(std::move(*call));
            return true;
        },
        stop);
    if (!ran)
        return Unexpected(CallHistoryReaderError::queryFailed(std::move(ran).error()));
    if (cancelled)
        return Unexpected(CallHistoryReaderError::queryFailed(SQLiteReaderError::cancelled()));

    // Calls of equal date with keys 7 and 3 come out as 3, 7. Rows whose keys are equal too, such
    // as NULL keys read as 0, keep the order of the query.
    std::stable_sort(calls.begin(), calls.end(), [](const KeyedCall& a, const KeyedCall& b) {
        if (a.call.date != b.call.date)
            return a.call.date < b.call.date;
        return a.key < b.key;
    });
    // Stored after the last exit with an error, which is what keeps the counters of an earlier
    // read intact when this one fails.
    skippedRecords_ = counters.skippedRecords;
    invalidDurations_ = counters.invalidDurations;

    std::vector<Call> result;
    result.reserve(calls.size());
    for (KeyedCall& keyed : calls)
        result.push_back(std::move(keyed.call));
    return result;
}

void CallHistoryReader::close() {
    // The reader is shared and also handed out by reader(), so this closes it for every holder.
    reader_->close();
}

std::string callServiceName(std::optional<std::int64_t> callType,
                            std::optional<std::string_view> provider) {
    // An absent type equals none of these numbers and falls through to the provider. Type 8 with
    // the provider "com.apple.Telephony" is still "FaceTime Video", while type 0 with
    // "com.apple.FaceTime" is plain "FaceTime".
    if (callType == 1)
        return "Phone";
    if (callType == 8)
        return "FaceTime Video";
    if (callType == 16)
        return "FaceTime Audio";
    // With no known type and no provider the call is taken as an ordinary phone call.
    if (!provider || provider->empty() || *provider == "com.apple.Telephony")
        return "Phone";
    if (*provider == "com.apple.FaceTime")
        return "FaceTime";
    return std::string(*provider);
}

} // namespace vellumark
