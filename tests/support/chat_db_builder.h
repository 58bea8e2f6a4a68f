// Messages databases made in code: the tables and columns the reader knows, with variants (a
// table or column left out, a view in place of a table, changes kept in a write-ahead log, a
// damaged log), and a Messages folder with attachment files, links and hard links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tests/support/scratch_dir.h"

struct sqlite3;

namespace vellumark::Fixtures {

// One stored value of any SQLite storage class.
struct ChatCell {
    using Blob = std::vector<std::uint8_t>;
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> value;

    ChatCell(std::nullptr_t) {}
    ChatCell(int number) : value(static_cast<std::int64_t>(number)) {}
    ChatCell(std::int64_t number) : value(number) {}
    ChatCell(double number) : value(number) {}
    ChatCell(const char* text) : value(std::string(text)) {}
    ChatCell(std::string text) : value(std::move(text)) {}
    ChatCell(Blob bytes) : value(std::move(bytes)) {}
};

// Column values of one row; columns the schema lacks are left out when the row is written.
using ChatRow = std::vector<std::pair<std::string, ChatCell>>;

struct ChatDBSchema {
    // Tables not created at all ("handle", "attachment", ... or even "message").
    std::set<std::string> omittedTables;
    // (table, column) pairs left out of their table.
    std::set<std::pair<std::string, std::string>> omittedColumns;
    // Tables created under another name with a view of their own name over them.
    std::set<std::string> viewsInPlaceOf;
    // Indexes a real database has; off for the smallest fixtures.
    bool withIndexes = true;
};

class ChatDBBuilder {
public:
    // Creates the file (which must not exist) with the tables of the schema.
    explicit ChatDBBuilder(std::filesystem::path path, ChatDBSchema schema = {});
    ~ChatDBBuilder();
    ChatDBBuilder(const ChatDBBuilder&) = delete;
    ChatDBBuilder& operator=(const ChatDBBuilder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Inserts into any table; returns the new row id.
    std::int64_t insert(std::string_view table, const ChatRow& row);
    void exec(std::string_view sql);

    std::int64_t handle(std::string_view id);
    std::int64_t chat(const ChatRow& row);
    void member(std::int64_t chat, std::int64_t handle);
    // Inserts a message and, when `chat` is not 0, joins it to that chat.
    std::int64_t message(const ChatRow& row, std::int64_t chat = 0);
    void join(std::int64_t chat, std::int64_t message);
    std::int64_t attachment(const ChatRow& row);
    void attach(std::int64_t message, std::int64_t attachment);

    // From here on, changes go to a write-ahead log that is left beside the file.
    void startLog();
    // Closes the database; the builder cannot be used afterwards.
    void finish();

    // Overwrites bytes in the middle of the first frame of the file's "-wal".
    static void damageLog(const std::filesystem::path& databasePath);

    // Every column of every table the reader knows, in order.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& fullSchema();

private:
    bool hasColumn(std::string_view table, std::string_view column) const;

    std::filesystem::path path_;
    ChatDBSchema schema_;
    sqlite3* db_ = nullptr;
};

// A home folder with a Messages folder, built in a scratch folder:
//   home/Library/Messages/Attachments/ab/01/X/photo.jpg   a regular file
//   home/Library/Messages/Attachments/linked.jpg          a symbolic link to photo.jpg
//   home/Library/Messages/Attachments/hard.jpg            with a second hard link, hard-2.jpg
//   home/Library/Messages/Attachments/inside -> ab         a folder link that stays inside
//   home/Library/Messages/Attachments/escape -> outside    a folder link that leads out
//   home/Library/Messages/StickerCache/sticker.png
//   home/Library/Messages/direct.jpg                       beside, not inside, the roots
//   outside/secret.txt
struct AttachmentTree {
    explicit AttachmentTree(const ScratchDir& scratch);

    std::filesystem::path home;
    std::filesystem::path messages;
    std::filesystem::path attachments;
    std::filesystem::path stickers;
    std::filesystem::path outside;
    std::filesystem::path photo;
};

} // namespace vellumark::Fixtures
