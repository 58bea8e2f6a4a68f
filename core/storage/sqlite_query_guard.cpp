// Query guard and connection hardening.
#include "core/storage/sqlite_query_guard.h"

#include <array>
#include <vector>

#include <sqlite3.h>

#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

// Bounds how long a statement may run and locks down a connection before it is used. A caller arms
// the guard before stepping a statement and disarms it afterwards; in between, SQLite calls the
// progress handler, which asks check and aborts the statement on a nonzero answer, leaving the
// cause in stop. Hardening sets the switches, reads each one back, applies one of the two limit
// tables and gathers the names of the settings that did not hold into a single error.
void SQLiteQueryGuard::arm(std::stop_token token) {
    stopToken = std::move(token);
    stop = Stop::none;
    // A zero, negative or NaN timeout becomes 0, so the first check after arming finds the
    // deadline passed.
    auto limit = std::chrono::duration<double>(timeout > 0.0 ? timeout : 0.0);
    // Far beyond any real statement; keeps the addition below from overflowing.
    constexpr std::chrono::duration<double> longest(1e9);
    // An infinite timeout is cut here too. With a nanosecond clock 1e9 seconds are 1e18 ticks,
    // which a 64-bit count can hold.
    if (!(limit < longest))
        limit = longest;
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
}

void SQLiteQueryGuard::disarm() {
    // The stop reason is left as it was, so a caller may still read it after disarming.
    deadline = Clock::time_point::max();
    stopToken = {};
}

bool SQLiteQueryGuard::check() {
    // Cancellation is tested before the deadline, so a statement that is both cancelled and late
    // reports cancelled.
    if (stopToken.stop_requested() || (stopCheck && stopCheck())) {
        stop = Stop::cancelled;
        return true;
    }
    if (Clock::now() > deadline) {
        stop = Stop::timedOut;
        return true;
    }
    return false;
}

int SQLiteQueryGuard::progressHandler(void* context) {
    if (context == nullptr)
        return 0;
    return static_cast<SQLiteQueryGuard*>(context)->check() ? 1 : 0;
}

void SQLiteQueryGuard::install(sqlite3* db) {
    // SQLite keeps the raw pointer to this guard. A statement of fewer steps than the interval may
    // finish without a single check.
    sqlite3_progress_handler(db, 1000, &SQLiteQueryGuard::progressHandler, this);
}

namespace {

struct ConfigSwitch {
    int option;
    int value;
    const char* name;
};

// The value serves twice: it is what gets set, and what hardenConnection expects to read back.
constexpr std::array<ConfigSwitch, 4> defensiveSwitches{{
    {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "trusted schema"},
    {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "triggers"},
    {SQLITE_DBCONFIG_ENABLE_VIEW, 0, "views"},
}};

struct Limit {
    int id;
    int value;
    const char* name;
};

constexpr std::array<Limit, 6> relaxedLimits{{
    {SQLITE_LIMIT_LENGTH, 536870912, "length limit"},
    {SQLITE_LIMIT_SQL_LENGTH, 100000000, "SQL length limit"},
    {SQLITE_LIMIT_EXPR_DEPTH, 1000, "expression depth limit"},
    {SQLITE_LIMIT_COMPOUND_SELECT, 500, "compound select limit"},
    {SQLITE_LIMIT_ATTACHED, 0, "attached database limit"},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1, "trigger depth limit"},
}};

// Compared with the relaxed table, this one tightens three limits and adds the LIKE pattern and
// function argument limits.
constexpr std::array<Limit, 8> strictLimits{{
    {SQLITE_LIMIT_LENGTH, 536870912, "length limit"},
    {SQLITE_LIMIT_SQL_LENGTH, 1000000, "SQL length limit"},
    {SQLITE_LIMIT_EXPR_DEPTH, 200, "expression depth limit"},
    {SQLITE_LIMIT_COMPOUND_SELECT, 50, "compound select limit"},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 2000, "LIKE pattern limit"},
    {SQLITE_LIMIT_ATTACHED, 0, "attached database limit"},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1, "trigger depth limit"},
    {SQLITE_LIMIT_FUNCTION_ARG, 16, "function argument limit"},
}};

template <std::size_t N>
void applyLimits(sqlite3* db, const std::array<Limit, N>& limits,
                 std::vector<std::string>& failed) {
    for (const Limit& limit : limits) {
        sqlite3_limit(db, limit.id, limit.value);
        // SQLite silently lowers a limit to its compiled-in maximum; read back what holds.
        if (sqlite3_limit(db, limit.id, -1) != limit.value)
            failed.emplace_back(limit.name);
    }
}

} // namespace

int applyDefensiveDBConfig(sqlite3* db) {
    if (db == nullptr)
        return -1;
    int failures = 0;
    for (const ConfigSwitch& configSwitch : defensiveSwitches) {
        int state = -1;
        if (sqlite3_db_config(db, configSwitch.option, configSwitch.value, &state) != SQLITE_OK)
            ++failures;
    }
    return failures;
}

Expected<void, SQLiteReaderError> hardenConnection(sqlite3* db, bool strict) {
    if (db == nullptr)
        return Unexpected(SQLiteReaderError::openFailed("no connection to harden"));
    std::vector<std::string> failed;
    // The count of failures is not needed here, because the loop below asks for each switch's
    // actual state.
    applyDefensiveDBConfig(db);
    for (const ConfigSwitch& configSwitch : defensiveSwitches) {
        int state = -1;
        // A value of -1 changes nothing and only reports the current state.
        if (sqlite3_db_config(db, configSwitch.option, -1, &state) != SQLITE_OK ||
            state != configSwitch.value)
            failed.emplace_back(configSwitch.name);
    }
    if (sqlite3_exec(db, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
        failed.emplace_back("trusted_schema pragma");
    if (strict)
        applyLimits(db, strictLimits, failed);
    else
        applyLimits(db, relaxedLimits, failed);
    if (failed.empty())
        return {};
    // With triggers and views failing, the text ends in "(triggers, views)".
    std::string message = "the connection could not be made safe (";
    for (std::size_t i = 0; i < failed.size(); ++i) {
        if (i > 0)
            message += ", ";
        message += failed[i];
    }
    message += ")";
    return Unexpected(SQLiteReaderError::openFailed(std::move(message)));
}

} // namespace vellumark
