// Messages database fixtures made with the SQLite API, and the attachment folder tree.
#include "tests/support/chat_db_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <sqlite3.h>
#include <unistd.h>

namespace vellumark::Fixtures {

namespace {

// Passes the codes that mean success for a prepare or a step and turns the rest into an exception.
// The text comes from the connection's latest error, so call it before another statement runs on
// the same connection.
void check(sqlite3* db, int code, std::string_view what) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW)
        return;
    throw std::runtime_error("chat.db fixture: " + std::string(what) + ": " + sqlite3_errmsg(db));
}

// The parent folders are made first because an output stream does not create them. An existing
// file is replaced.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// The table order here is the order of creation. ROWID is not listed, because the constructor adds
// it to each table and hasColumn answers for it separately.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ChatDBBuilder::fullSchema() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> tables{
        {"handle", {"id", "service"}},
        {"chat",
         {"guid", "chat_identifier", "display_name", "service_name", "style", "group_id",
          "last_addressed_handle", "account_login"}},
        {"message",
         {"guid",
          "text",
          "attributedBody",
          "date",
          "date_read",
          "date_delivered",
          "date_edited",
          "date_retracted",
          "is_from_me",
          "service",
          "handle_id",
          "other_handle",
          "thread_originator_guid",
          "associated_message_guid",
          "associated_message_type",
          "associated_message_emoji",
          "item_type",
          "destination_caller_id",
          "account",
          "message_summary_info",
          "group_title",
          "group_action_type"}},
        {"chat_handle_join", {"chat_id", "handle_id"}},
        {"chat_message_join", {"chat_id", "message_id"}},
        {"attachment", {"guid", "filename", "mime_type", "total_bytes", "transfer_name"}},
        {"message_attachment_join", {"message_id", "attachment_id"}},
    };
    return tables;
}

// Opens the file, creates the tables and leaves a transaction open. Later inserts join that
// transaction until finish, startLog or the destructor commits it, so another connection sees no
// rows before then.
ChatDBBuilder::ChatDBBuilder(std::filesystem::path path, ChatDBSchema schema)
    : path_(std::move(path)), schema_(std::move(schema)) {
    // SQLite can hand back a connection even when opening fails. It has to be closed here, because
    // the destructor does not run for an object whose constructor throws.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close.
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open";
        sqlite3_close_v2(db_);
        throw std::runtime_error("chat.db fixture: " + message);
    }
    // Neither setting can be changed inside a transaction, so they come before BEGIN. With
    // synchronous off, SQLite does not wait for the disk, which is enough for a short-lived
    // fixture.
    exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF;");
    exec("BEGIN");
    for (const auto& [table, columns] : fullSchema()) {
        if (schema_.omittedTables.contains(table))
            continue;
        // With "message" in viewsInPlaceOf, the rows live in message_stored and "message" is a
        // view over it. insert applies the same suffix, so the two places must change together.
        bool asView = schema_.viewsInPlaceOf.contains(table);
        std::string stored = asView ? table + "_stored" : table;
        // Declaring ROWID as a column makes it an ordinary name that the view can select.
        // Numbering starts at 1, and AUTOINCREMENT does not reuse the id of a deleted row.
        std::string sql = "CREATE TABLE " + stored + " (ROWID INTEGER PRIMARY KEY AUTOINCREMENT";
        std::string names = "ROWID";
        for (const std::string& column : columns) {
            // An omitted column is missing from both the table and the view's column list.
            // Otherwise creating the view would give a view that cannot be queried.
            if (schema_.omittedColumns.contains({table, column}))
                continue;
            sql += ", " + column;
            names += ", " + column;
            // The types of the real database, so that values get the same affinity.
            static const std::set<std::string> integers{
                "date",        "date_read",         "date_delivered",
                "date_edited", "date_retracted",    "is_from_me",
                "handle_id",   "other_handle",      "associated_message_type",
                "item_type",   "group_action_type", "style",
                "chat_id",     "message_id",        "attachment_id",
                "total_bytes"};
            // The type depends on the column name alone, whatever the table. Affinity can change a
            // stored value: the number 5 put into "service" becomes the text "5", while a BLOB
            // column keeps what it is given.
            if (column == "attributedBody" || column == "message_summary_info")
                sql += " BLOB";
            else if (integers.contains(column))
                sql += " INTEGER";
            else
                sql += " TEXT";
        }
        sql += ")";
        exec(sql);
        if (asView)
            exec("CREATE VIEW " + table + " AS SELECT " + names + " FROM " + stored);
    }
    // SQLite cannot index a view or a missing table, hence the two tests for each index. A schema
    // that omits one of the indexed columns must turn withIndexes off, or CREATE INDEX throws.
    if (schema_.withIndexes) {
        if (!schema_.omittedTables.contains("chat_message_join") &&
            !schema_.viewsInPlaceOf.contains("chat_message_join"))
            exec("CREATE INDEX chat_message_join_idx ON chat_message_join (chat_id, message_id)");
        if (!schema_.omittedTables.contains("message_attachment_join") &&
            !schema_.viewsInPlaceOf.contains("message_attachment_join"))
            exec("CREATE INDEX message_attachment_join_idx ON message_attachment_join "
                 "(message_id, attachment_id)");
    }
}

// Commits what a test wrote without calling finish. Results are ignored because a destructor must
// not throw; after finish the pointer is null and nothing happens.
ChatDBBuilder::~ChatDBBuilder() {
    if (db_ != nullptr) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

void ChatDBBuilder::exec(std::string_view sql) {
    char* message = nullptr;
    // The view may lack a terminating zero, so the C API gets a copy. The text may hold several
    // statements separated by semicolons.
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and then freed before the throw.
        std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("chat.db fixture SQL failed: " + text + " in " + std::string(sql));
    }
}

// Decides which cells insert keeps. It expects the schema's table name, not the one ending in
// "_stored", which would match no entry and accept any column.
bool ChatDBBuilder::hasColumn(std::string_view table, std::string_view column) const {
    if (schema_.omittedTables.contains(std::string(table)))
        return false;
    if (schema_.omittedColumns.contains({std::string(table), std::string(column)}))
        return false;
    if (column == "ROWID")
        return true;
    for (const auto& [name, columns] : fullSchema()) {
        if (name == table)
            return std::find(columns.begin(), columns.end(), column) != columns.end();
    }
    // Tables the schema does not describe: trust the caller.
    return true;
}

// Builds a statement from the cells whose columns exist, binds the values and returns the new id.
// A misspelled column of a known table is dropped without an error. An omitted table loses all its
// cells, and the prepare then throws because the table does not exist.
std::int64_t ChatDBBuilder::insert(std::string_view table, const ChatRow& row) {
    std::string target(table);
    if (schema_.viewsInPlaceOf.contains(target))
        target += "_stored";
    // These point into the caller's row, which outlives the call, so no cell is copied.
    std::vector<const std::pair<std::string, ChatCell>*> used;
    for (const auto& entry : row) {
        if (hasColumn(table, entry.first))
            used.push_back(&entry);
    }
    std::string sql = "INSERT INTO " + target + " (";
    std::string values;
    for (std::size_t i = 0; i < used.size(); ++i) {
        sql += (i > 0 ? ", " : "") + used[i]->first;
        values += i > 0 ? ", ?" : "?";
    }
    // A row with guid and text gives "INSERT INTO message (guid, text) VALUES (?, ?)". An empty
    // column list is not valid SQL, so a row with no usable cell takes DEFAULT VALUES and still
    // gets an id.
    sql = used.empty() ? "INSERT INTO " + target + " DEFAULT VALUES"
                       : sql + ") VALUES (" + values + ")";
    sqlite3_stmt* statement = nullptr;
    check(db_, sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), sql);
    for (std::size_t i = 0; i < used.size(); ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        int index = static_cast<int>(i) + 1;
        const auto& value = used[i]->second.value;
        if (auto* number = std::get_if<std::int64_t>(&value))
            sqlite3_bind_int64(statement, index, *number);
        else if (auto* real = std::get_if<double>(&value))
            sqlite3_bind_double(statement, index, *real);
        else if (auto* text = std::get_if<std::string>(&value))
            sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT);
        else if (auto* blob = std::get_if<ChatCell::Blob>(&value))
            sqlite3_bind_blob(statement, index, blob->data(), static_cast<int>(blob->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, index);
    }
    int code = sqlite3_step(statement);
    // The statement is released before check can throw. Finalizing reports the same failure as the
    // step, so the error text still fits.
    sqlite3_finalize(statement);
    check(db_, code, sql);
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t ChatDBBuilder::handle(std::string_view id) {
    return insert("handle", {{"id", std::string(id)}, {"service", "iMessage"}});
}

std::int64_t ChatDBBuilder::chat(const ChatRow& row) {
    return insert("chat", row);
}

void ChatDBBuilder::member(std::int64_t chat, std::int64_t handle) {
    insert("chat_handle_join", {{"chat_id", chat}, {"handle_id", handle}});
}

// The message's id is kept before join runs, because the join inserts a row of its own. Zero can
// mean "no chat" since automatic ids start at 1.
std::int64_t ChatDBBuilder::message(const ChatRow& row, std::int64_t chat) {
    std::int64_t id = insert("message", row);
    if (chat != 0)
        join(chat, id);
    return id;
}

void ChatDBBuilder::join(std::int64_t chat, std::int64_t message) {
    insert("chat_message_join", {{"chat_id", chat}, {"message_id", message}});
}

std::int64_t ChatDBBuilder::attachment(const ChatRow& row) {
    return insert("attachment", row);
}

void ChatDBBuilder::attach(std::int64_t message, std::int64_t attachment) {
    insert("message_attachment_join", {{"message_id", message}, {"attachment_id", attachment}});
}

// The journal mode cannot switch to WAL inside a transaction, so the tables and rows so far are
// committed to the main file first. Later rows go to the log.
void ChatDBBuilder::startLog() {
    exec("COMMIT");
    exec("PRAGMA journal_mode = WAL");
    // Both this and the setting below are needed: one stops automatic copying of the log into the
    // main file, the other stops the copy and removal of the log at close.
    exec("PRAGMA wal_autocheckpoint = 0");
    int on = 1;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &on);
    exec("BEGIN");
}

// Needs the open transaction, so a second call fails. Clearing the pointer keeps the destructor
// from closing the connection twice.
void ChatDBBuilder::finish() {
    exec("COMMIT");
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Call it after startLog, a further change and finish, so that the log holds a frame. The offset
// is 32 bytes of log header, 24 of frame header and 100 into the page: bytes 156 to 219 are
// overwritten. Recovery stops at the first bad checksum, so later frames are lost too.
void ChatDBBuilder::damageLog(const std::filesystem::path& databasePath) {
    std::filesystem::path log = databasePath;
    // Appends to the file name, giving "chat.db-wal"; the slash operator would name a child of the
    // database.
    log += "-wal";
    std::fstream file(log, std::ios::binary | std::ios::in | std::ios::out);
    if (!file)
        throw std::runtime_error("no write-ahead log beside " + databasePath.string());
    // Inside the first frame's page: its checksum no longer matches.
    file.seekp(32 + 24 + 100);
    std::string junk(64, '\x5A');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Each path is built from earlier members, so the declaration order in the struct matters.
AttachmentTree::AttachmentTree(const ScratchDir& scratch)
    : home(scratch / "home"), messages(home / "Library" / "Messages"),
      attachments(messages / "Attachments"), stickers(messages / "StickerCache"),
      outside(scratch / "outside"), photo(attachments / "ab" / "01" / "X" / "photo.jpg") {
    writeFile(photo, "photo bytes");
    writeFile(attachments / "hard.jpg", "hard bytes");
    writeFile(stickers / "sticker.png", "sticker bytes");
    writeFile(messages / "direct.jpg", "direct bytes");
    writeFile(outside / "secret.txt", "secret bytes");
    // A hard link needs its target to exist, so the files are written before the links. The
    // symbolic links store the path as given, so the scratch folder must be absolute: a relative
    // target would be resolved from the link's own folder.
    std::filesystem::create_hard_link(attachments / "hard.jpg", attachments / "hard-2.jpg");
    std::filesystem::create_symlink(photo, attachments / "linked.jpg");
    std::filesystem::create_directory_symlink(attachments / "ab", attachments / "inside");
    // A path such as escape/secret.txt looks as if it lies under the attachments folder, but
    // resolves outside it.
    std::filesystem::create_directory_symlink(outside, attachments / "escape");
}

} // namespace vellumark::Fixtures
