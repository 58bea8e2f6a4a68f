// The one access layer for every SQLite file the system reads. A database that another program
// may be changing is never opened where it lies: it is copied with its "-wal" and "-shm" files
// into a private work folder until a copy is made while the source stood still, and the copy is
// opened, hardened, validated and made query-only. Files that already are private working copies
// are opened in place the same way. Every statement runs under the reader's query guard.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/expected.h"
#include "core/storage/safe_file.h"
#include "core/storage/sqlite_query_guard.h"
#include "core/storage/sqlite_reader_error.h"
#include "core/storage/sqlite_row.h"
#include "core/storage/sqlite_value.h"

struct sqlite3;

namespace vellumark {

class SQLiteReader final {
public:
    // Called with the 1-based attempt number after an attempt's copies are made and before the
    // source files are examined again.
    using AttemptObserver = std::function<void(int attempt)>;
    // Device and inode number.
    using FileIdentity = std::array<std::uint64_t, 2>;
    using ColumnSet = std::set<std::string>;

    // Makes a snapshot copy (at least one attempt) and opens it. A failed opening leaves no work
    // folder behind. Cancelling `stop` ends the validation query with the `cancelled` case.
    static Expected<std::shared_ptr<SQLiteReader>, SQLiteReaderError>
    initCopying(const std::filesystem::path& url, int attempts = 3, AttemptObserver observer = {},
                std::stop_token stop = {});

    // Opens a private working copy where it lies. Refused for any file outside the temporary
    // storage's root, so that no original source is ever opened writable.
    static Expected<std::shared_ptr<SQLiteReader>, SQLiteReaderError>
    initInPlace(const std::filesystem::path& url, std::stop_token stop = {});

    ~SQLiteReader();
    SQLiteReader(const SQLiteReader&) = delete;
    SQLiteReader& operator=(const SQLiteReader&) = delete;

    const std::filesystem::path& originalURL() const { return originalURL_; }
    // The file actually open: the snapshot copy, or originalURL for an in-place reader.
    const std::filesystem::path& copyURL() const { return copyURL_; }
    // The work folder that holds the copy (none for an in-place reader), and how many copies the
    // snapshot took; only tests read them, to check the copying and the folder's removal.
    const std::optional<std::filesystem::path>& tempDirectory() const { return tempDirectory_; }
    int copyAttempts() const { return copyAttempts_; }
    // Set when the source kept changing through every copy attempt.
    const std::optional<std::string>& snapshotIssue() const { return snapshotIssue_; }
    // Set when the write-ahead log was not taken along, was unreadable or is damaged.
    const std::optional<std::string>& walIssue() const { return walIssue_; }

    // How long a statement may run before it is stopped, and a condition asked while it runs
    // (true stops it as cancelled). Every reader keeps the defaults; tests set them to make the
    // guard fire.
    double timeout() const { return queryGuard_->timeout; }
    void setTimeout(double seconds) { queryGuard_->timeout = seconds; }
    void setStopCheck(std::function<bool()> stopCheck) {
        queryGuard_->stopCheck = std::move(stopCheck);
    }

    // True while the open file and its "-wal" are the same files as when the connection opened.
    bool isUnchanged() const;
    bool isClosed() const;
    // Closes the connection and removes the work folder; harmless when repeated.
    void close();

    // Statements. A reader runs one statement at a time: never call these concurrently on one
    // reader. The row body gets each row; it may return false to end the statement at once (a
    // body that meets an error of its own keeps it and returns false).
    template <class Body>
    Expected<void, SQLiteReaderError> forEachRow(std::string_view sql,
                                                 const std::vector<SQLiteValue>& values,
                                                 Body&& body, std::stop_token stop = {});

    Expected<bool, SQLiteReaderError> hasRows(std::string_view sql,
                                              const std::vector<SQLiteValue>& values,
                                              std::stop_token stop = {});

    // The integer of the result column "n" of the last row; absent for no row or NULL.
    Expected<std::optional<std::int64_t>, SQLiteReaderError>
    intColumnN(std::string_view sql, const std::vector<SQLiteValue>& values,
               std::stop_token stop = {});

    // The transform's results in row order; rows it answers with nothing are left out.
    template <class Transform>
    auto collect(std::string_view sql, const std::vector<SQLiteValue>& values,
                 Transform&& transform, std::stop_token stop = {})
        -> Expected<
            std::vector<typename std::invoke_result_t<Transform&, const SQLiteRow&>::value_type>,
            SQLiteReaderError>;

    // Schema probes; table names are compared without case.
    Expected<bool, SQLiteReaderError> tableExists(std::string_view table,
                                                  std::stop_token stop = {});
    bool hasTable(std::string_view table, std::stop_token stop = {});
    // The requested names, in their order and form, that are not tables of the database.
    Expected<std::vector<std::string>, SQLiteReaderError>
    missingTables(const std::vector<std::string>& tables, std::stop_token stop = {});
    // The table's lower-cased column names. Only a probe that ran to its end is remembered (a
    // missing table gives the empty set); any other failed probe gives the empty set for this
    // call only, and cancellation is passed on as the only error.
    Expected<ColumnSet, SQLiteReaderError> columns(std::string_view table,
                                                   std::stop_token stop = {});
    // "alias.column AS output" when the table has the column, else "NULL AS output". The output
    // name defaults to the column.
    Expected<std::string, SQLiteReaderError>
    columnExpression(std::string_view column, std::string_view table, std::string_view alias,
                     std::optional<std::string_view> outputName = std::nullopt,
                     std::stop_token stop = {});

    // Opening operations shared with other readers of SQLite files.

    // Returns SQLite's result code and the handle, which may be present even when the code is
    // not success: the caller then reads its message and closes it. Never creates a file. Every
    // connection's temporary files go to a private folder of the session; without one nothing
    // is opened.
    static std::pair<int, sqlite3*> openDatabase(const std::filesystem::path& url, bool writable);
    // An open, hardened, validated, query-only connection; on failure the connection is closed
    // and the work folder, when given, removed. The guard must outlive the connection.
    static Expected<sqlite3*, SQLiteReaderError>
    openAndValidate(const std::filesystem::path& url,
                    const std::optional<std::filesystem::path>& workFolder, SQLiteQueryGuard& guard,
                    std::stop_token stop = {});
    // Of a regular file by lstat; absent for anything else.
    static std::optional<FileIdentity> fileIdentity(const std::filesystem::path& url);
    // A database in write-ahead-log mode without a log: opened immutable, so that SQLite neither
    // needs nor creates "-wal" and "-shm" files for it.
    static bool canOpenImmutable(const std::filesystem::path& url);
    static bool isWALModeFile(const std::filesystem::path& url);
    // The file URI of a path, percent-encoded so that "?", "#" and "%" stay part of the name.
    static std::string fileURI(const std::filesystem::path& url);

    // Examines a "-wal" file; one sentence about it, or nothing when it is absent, empty or sound.
    static std::optional<std::string> walIssue(const std::filesystem::path& walURL);
    static Expected<std::optional<std::string>, SafeFileError>
    checkWALFrames(int fd, std::string_view fileName);

private:
    // A non-owning reference to a row body.
    class RowVisitor {
    public:
        template <class Callable>
        explicit RowVisitor(Callable& callable)
            : object_(&callable), call_([](void* object, const SQLiteRow& row) {
                  return (*static_cast<Callable*>(object))(row);
              }) {}
        bool operator()(const SQLiteRow& row) const { return call_(object_, row); }

    private:
        void* object_;
        bool (*call_)(void*, const SQLiteRow&);
    };

    struct OpenedIdentity {
        std::optional<FileIdentity> main;
        std::optional<FileIdentity> wal;
    };

    SQLiteReader();

    Expected<void, SQLiteReaderError> runStatement(std::string_view sql,
                                                   const std::vector<SQLiteValue>& values,
                                                   RowVisitor visitor, std::stop_token stop);
    Expected<std::set<std::string>, SQLiteReaderError> lowerCasedNames(std::string_view sql,
                                                                       std::stop_token stop);
    void recordOpenedConnection(sqlite3* db);

    std::filesystem::path originalURL_;
    std::filesystem::path copyURL_;
    std::optional<std::filesystem::path> tempDirectory_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, ColumnSet> columnCache_;
    mutable std::mutex lock_;
    std::shared_ptr<SQLiteQueryGuard> queryGuard_;
    int copyAttempts_ = 1;
    std::optional<std::string> snapshotIssue_;
    std::optional<std::string> walIssue_;
    OpenedIdentity openedIdentity_;
};

template <class Body>
Expected<void, SQLiteReaderError> SQLiteReader::forEachRow(std::string_view sql,
                                                           const std::vector<SQLiteValue>& values,
                                                           Body&& body, std::stop_token stop) {
    auto visit = [&body](const SQLiteRow& row) -> bool {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, const SQLiteRow&>>) {
            body(row);
            return true;
        } else {
            return static_cast<bool>(body(row));
        }
    };
    return runStatement(sql, values, RowVisitor(visit), std::move(stop));
}

template <class Transform>
auto SQLiteReader::collect(std::string_view sql, const std::vector<SQLiteValue>& values,
                           Transform&& transform, std::stop_token stop)
    -> Expected<
        std::vector<typename std::invoke_result_t<Transform&, const SQLiteRow&>::value_type>,
        SQLiteReaderError> {
    using Item = typename std::invoke_result_t<Transform&, const SQLiteRow&>::value_type;
    std::vector<Item> items;
    auto ran = forEachRow(
        sql, values,
        [&](const SQLiteRow& row) {
            if (auto item = transform(row))
                items.push_back(std::move(*item));
        },
        std::move(stop));
    if (!ran)
        return Unexpected(std::move(ran).error());
    return items;
}

} // namespace vellumark
