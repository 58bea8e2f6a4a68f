// The index is opened with relaxed limits only while SQLite reads its schema, then with the strict
// ones for every query; each statement runs under the guard's 120-second deadline.
#include "core/backup/detail/backup_sqlite.h"

#include <sqlite3.h>

#include "core/backup/detail/keyed_archive.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark::BackupDetail {

namespace {

BackupSQLite::Failure sqliteFailure(std::string message) {
    return {BackupSQLite::Failure::Kind::sqlite, std::move(message)};
}

// A NULL column and an empty text both come back as an empty string.
std::string textColumn(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (!text) {
        return {};
    }
    // The length is asked for after the text, because fetching the text may convert the value and
    // change its byte count. Building from a length also keeps text that holds a zero byte whole.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace

std::string description(const BackupSQLite::Failure& failure) {
    if (failure.kind == BackupSQLite::Failure::Kind::cancelled) {
        return "the operation was cancelled";
    }
    return failure.message;
}

Expected<std::shared_ptr<BackupSQLite>, BackupSQLite::Failure>
BackupSQLite::open(const std::filesystem::path& url) {
    std::shared_ptr<BackupSQLite> connection(new BackupSQLite());
    auto [code, db] = SQLiteReader::openDatabase(url, false);
    if (code != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails. Its message belongs to that
        // connection, so it is copied before the close; closing a null connection does nothing.
        std::string message =
            db ? sqlite3_errmsg(db) : "open failed (" + std::to_string(code) + ")";
        sqlite3_close(db);
        return Unexpected(sqliteFailure(std::move(message)));
    }
    // From here the object owns the connection, and each later return on failure closes it through
    // the destructor.
    connection->db_ = db;
    if (auto hardened = hardenConnection(db, false); !hardened) {
        return Unexpected(sqliteFailure(description(hardened.error())));
    }
    // The guard is armed for the schema read as well, since a damaged or huge schema could
    // otherwise keep this one statement running without a deadline.
    connection->queryGuard_.install(db);
    connection->queryGuard_.arm();
    // Makes SQLite read the schema while the relaxed limits apply; a damaged file is reported by
    // the first real statement instead.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    connection->queryGuard_.disarm();
    if (auto hardened = hardenConnection(db, true); !hardened) {
        return Unexpected(sqliteFailure(description(hardened.error())));
    }
    return connection;
}

BackupSQLite::~BackupSQLite() {
    if (db_) {
        // Unlike sqlite3_close, the v2 form does not refuse when a statement is still unfinished;
        // it puts the real close off until the last one is finalized.
        sqlite3_close_v2(db_);
    }
}

// Prepares, binds, steps and finalizes one statement, with all arguments bound as text. The
// handler sees the statement only while its row is current, so it must copy what it wants to keep.
Expected<void, BackupSQLite::Failure> BackupSQLite::query(std::string_view sql,
                                                          const std::vector<std::string>& arguments,
                                                          const RowHandler& handler,
                                                          std::stop_token stop) {
    sqlite3_stmt* statement = nullptr;
    // SQLite reports success with a null statement for SQL that is empty or only a comment; that
    // counts as a failure here, so the loop below has a statement to step.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
            SQLITE_OK ||
        !statement) {
        sqlite3_finalize(statement);
        return Unexpected(sqliteFailure(sqlite3_errmsg(db_)));
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // SQL parameters count from 1, the vector from 0. SQLITE_TRANSIENT makes SQLite take its
        // own copy of the text.
        sqlite3_bind_text(statement, static_cast<int>(i + 1), arguments[i].data(),
                          static_cast<int>(arguments[i].size()), SQLITE_TRANSIENT);
    }
    queryGuard_.arm(std::move(stop));
    Expected<void, Failure> result;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        if (auto handled = handler(statement); !handled) {
            // The loop ends with code still at SQLITE_ROW. The result already holds the handler's
            // failure, so the check after the loop leaves it alone instead of replacing it with
            // SQLite's message.
            result = Unexpected(handled.error());
            break;
        }
    }
    if (result && code != SQLITE_DONE) {
        // An interrupt alone does not prove a cancellation, because the guard's deadline ends a
        // statement too. Only a stop recorded as cancelled is reported so; a timeout stays an
        // ordinary SQLite failure.
        if (code == SQLITE_INTERRUPT && queryGuard_.stop == SQLiteQueryGuard::Stop::cancelled) {
            result = Unexpected(Failure{Failure::Kind::cancelled, {}});
        } else {
            result = Unexpected(sqliteFailure(sqlite3_errmsg(db_)));
        }
    }
    queryGuard_.disarm();
    sqlite3_finalize(statement);
    return result;
}

// Sets found to true on a row and never to false, so the caller must start it at false. The
// handler does not end the statement early: a query with many rows is stepped through to its end.
Expected<void, BackupSQLite::Failure>
BackupSQLite::hasRows(std::string_view sql, const std::vector<std::string>& arguments, bool& found,
                      std::stop_token stop) {
    return query(
        sql, arguments,
        [&found](sqlite3_stmt*) -> Expected<void, Failure> {
            found = true;
            return {};
        },
        std::move(stop));
}

std::optional<std::vector<std::uint8_t>> BackupSQLite::blobColumn(int column,
                                                                  sqlite3_stmt* statement) {
    // The type is checked first because sqlite3_column_blob returns a null pointer for a
    // zero-length blob as well. NULL gives nothing, an empty blob gives an empty vector.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    const void* bytes = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (!bytes || length <= 0) {
        return std::vector<std::uint8_t>();
    }
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    return std::vector<std::uint8_t>(begin, begin + length);
}

// Reads columns by position, so the SELECT must list them in exactly this order. A record that is
// NULL, over 1 MiB or not decodable does not drop the row: the entry is still added, without size,
// protection class or key.
void decodeFileRow(sqlite3_stmt* statement, std::vector<BackupFileEntry>& entries) {
    std::optional<BackupMBFileRecord> record;
    // A record far larger than any file record is not copied at all.
    if (sqlite3_column_bytes(statement, 4) <= static_cast<int>(KeyedArchive::maximumSize)) {
        if (auto blob = BackupSQLite::blobColumn(4, statement)) {
            record = decodeMBFile(*blob);
        }
    }
    BackupFileEntry entry;
    entry.fileID = textColumn(statement, 0);
    entry.domain = textColumn(statement, 1);
    entry.relativePath = textColumn(statement, 2);
    entry.flags = sqlite3_column_int64(statement, 3);
    if (record) {
        entry.size = record->size;
        if (record->protectionClass) {
            // Keeps the low 32 bits of the stored number: 3 stays 3, and -1 becomes 4294967295.
            entry.protectionClass = static_cast<std::uint32_t>(
                static_cast<std::uint64_t>(*record->protectionClass) & 0xFFFF'FFFFu);
        }
        entry.encryptionKey = std::move(record->encryptionKey);
    }
    entries.push_back(std::move(entry));
}

} // namespace vellumark::BackupDetail
