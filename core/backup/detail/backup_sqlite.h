// The read-only connection to the private working copy of a backup's file index.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/backup_path.h"
#include "core/base/expected.h"
#include "core/storage/sqlite_query_guard.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellumark::BackupDetail {

class BackupSQLite {
public:
    struct Failure {
        enum class Kind { sqlite, cancelled };
        Kind kind = Kind::sqlite;
        // SQLite's message, or "open failed (<code>)" without a connection.
        std::string message;

        friend bool operator==(const Failure&, const Failure&) = default;
    };

    // Called once per row; a failure it returns ends the statement with that failure.
    using RowHandler = std::function<Expected<void, Failure>(sqlite3_stmt*)>;

    static Expected<std::shared_ptr<BackupSQLite>, Failure> open(const std::filesystem::path& url);

    ~BackupSQLite();
    BackupSQLite(const BackupSQLite&) = delete;
    BackupSQLite& operator=(const BackupSQLite&) = delete;

    Expected<void, Failure> query(std::string_view sql, const std::vector<std::string>& arguments,
                                  const RowHandler& handler, std::stop_token stop = {});
    Expected<void, Failure> hasRows(std::string_view sql, const std::vector<std::string>& arguments,
                                    bool& found, std::stop_token stop = {});

    static std::optional<std::vector<std::uint8_t>> blobColumn(int column, sqlite3_stmt* statement);

private:
    BackupSQLite() = default;

    sqlite3* db_ = nullptr;
    SQLiteQueryGuard queryGuard_;
};

std::string description(const BackupSQLite::Failure& failure);

// Appends the entry of a Files row (fileID, domain, relativePath, flags, file).
void decodeFileRow(sqlite3_stmt* statement, std::vector<BackupFileEntry>& entries);

} // namespace vellumark::BackupDetail
