// The time limit and cancellation hook of every statement, and the defensive settings of every
// connection we open.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/base/expected.h"

struct sqlite3;

namespace vellumark {

struct SQLiteReaderError;

// Stops a running statement from SQLite's progress handler: when the task that runs it is
// cancelled, when the optional stop condition answers true, or when it runs past its deadline.
// One guard belongs to each connection's owner and must outlive the connection.
class SQLiteQueryGuard final {
public:
    using Clock = std::chrono::steady_clock;

    enum class Stop { none, cancelled, timedOut };

    // The moment after which a running statement is stopped; the distant future between
    // statements.
    Clock::time_point deadline = Clock::time_point::max();
    // Why the last interruption happened; reset when a statement is armed.
    Stop stop = Stop::none;
    // Seconds a statement may run.
    double timeout = 120.0;
    // Asked while a statement runs; must be callable from whatever thread runs the statement.
    std::function<bool()> stopCheck;
    // The cancellation of the task running the armed statement.
    std::stop_token stopToken;

    // Before a statement: deadline = now + timeout, stop = none, the task's cancellation.
    void arm(std::stop_token token = {});
    // After a statement, whatever its outcome.
    void disarm();

    // True when the running statement must be interrupted; records why.
    bool check();

    // Registered with sqlite3_progress_handler; the context is the guard.
    static int progressHandler(void* context);
    // Registers progressHandler every 1000 virtual-machine steps with this guard as its context.
    void install(sqlite3* db);
};

// Sets the four defensive configuration switches; returns how many calls failed (0 to 4), or -1
// for an absent handle.
int applyDefensiveDBConfig(sqlite3* db);

// Defensive switches, "PRAGMA trusted_schema = OFF" and the size limits: relaxed right after
// opening, strict once the schema was validated. Every setting is applied; the result says
// whether all of them took effect, and a connection that could not be hardened must not be used.
Expected<void, SQLiteReaderError> hardenConnection(sqlite3* db, bool strict = false);

} // namespace vellumark
