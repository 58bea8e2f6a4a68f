// SQLite fixtures made with the SQLite API.
#include "tests/support/sqlite_fixture.h"

#include <stdexcept>

#include <sqlite3.h>

namespace vellumark::Fixtures {
namespace {

void run(sqlite3* db, std::string_view sql) {
    // An omitted `walSql` arrives here empty and is simply skipped.
    if (sql.empty())
        return;
    char* message = nullptr;
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("fixture SQL failed: " + text);
    }
}

// Overwrites four bytes that must already exist; it does not grow the string.
void putBigEndian(std::string& bytes, std::size_t offset, std::uint32_t value) {
    bytes[offset] = static_cast<char>(value >> 24);
    bytes[offset + 1] = static_cast<char>(value >> 16);
    bytes[offset + 2] = static_cast<char>(value >> 8);
    bytes[offset + 3] = static_cast<char>(value);
}

std::uint32_t word(const std::string& bytes, std::size_t offset, bool bigEndian) {
    auto at = [&](std::size_t i) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // higher bits.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
    };
    if (bigEndian)
        return (at(0) << 24) | (at(1) << 16) | (at(2) << 8) | at(3);
    return (at(3) << 24) | (at(2) << 16) | (at(1) << 8) | at(0);
}

// Two sums that feed each other and wrap at 32 bits. From zero, the words 1, 2 give s0 = 1, s1 =
// 3, and then 3, 4 give s0 = 7, s1 = 14. `count` must be a multiple of 8. The sums carry on from
// the caller's values, which is how frames are chained.
void checksum(const std::string& bytes, std::size_t offset, std::size_t count, bool bigEndian,
              std::uint32_t& s0, std::uint32_t& s1) {
    for (std::size_t i = 0; i < count; i += 8) {
        s0 += word(bytes, offset + i, bigEndian) + s1;
        s1 += word(bytes, offset + i + 4, bigEndian) + s0;
    }
}

} // namespace

void makeSQLiteDatabase(const std::filesystem::path& path, std::string_view sql,
                        SQLiteJournal journal, std::string_view walSql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close_v2(db);
        throw std::runtime_error("fixture database: " + message);
    }
    try {
        // Set before `sql` runs. With walCheckpointed nothing more is needed: closing the last
        // connection moves the log into the database and deletes it.
        if (journal != SQLiteJournal::rollback)
            run(db, "PRAGMA journal_mode = WAL;");
        run(db, sql);
        if (journal == SQLiteJournal::walKept) {
            // Moves what `sql` wrote into the main file and empties the log, so that the log
            // afterwards holds only the changes of `walSql`.
            run(db, "PRAGMA wal_checkpoint(TRUNCATE);");
            // Otherwise a large enough `walSql` would trigger a checkpoint on commit and put its
            // changes into the main file.
            run(db, "PRAGMA wal_autocheckpoint = 0;");
            int on = 1;
            // Without this the close below would checkpoint and remove the log that the caller
            // wants to keep.
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &on);
            run(db, walSql);
        }
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    sqlite3_close_v2(db);
}

SQLiteWALBuilder::SQLiteWALBuilder(std::uint32_t pageSizeField, bool bigEndianChecksums,
                                   std::uint32_t salt1, std::uint32_t salt2)
    : bytes_(32, '\0'), pageSize_(pageSizeField == 1 ? 65536 : pageSizeField),
      bigEndian_(bigEndianChecksums), salt1_(salt1), salt2_(salt2) {
    // The lowest bit of the magic number tells readers the byte order of the checksummed words.
    // The header fields themselves are big-endian in both cases.
    putBigEndian(bytes_, 0, bigEndianChecksums ? 0x377F0683 : 0x377F0682);
    putBigEndian(bytes_, 4, 3007000);
    putBigEndian(bytes_, 8, pageSizeField);
    putBigEndian(bytes_, 12, 0);
    putBigEndian(bytes_, 16, salt1);
    putBigEndian(bytes_, 20, salt2);
    // Covers the 24 bytes before the checksum, so those fields must be filled in first. The sums
    // stay in s0_ and s1_ as the start for the first frame.
    checksum(bytes_, 0, 24, bigEndian_, s0_, s1_);
    putBigEndian(bytes_, 24, s0_);
    putBigEndian(bytes_, 28, s1_);
}

SQLiteWALBuilder& SQLiteWALBuilder::addFrame(std::uint32_t pageNumber, char fill) {
    std::size_t offset = bytes_.size();
    bytes_.append(frameSize(), fill);
    putBigEndian(bytes_, offset, pageNumber);
    // This field is the database size in pages after a commit; a value other than zero marks the
    // frame as a commit.
    putBigEndian(bytes_, offset + 4, pageNumber);
    putBigEndian(bytes_, offset + 8, salt1_);
    putBigEndian(bytes_, offset + 12, salt2_);
    // The checksum runs over the first eight header bytes and then the page, leaving out the salts
    // and its own place. It continues from the previous frame, so frames must be added in their
    // final order.
    checksum(bytes_, offset, 8, bigEndian_, s0_, s1_);
    checksum(bytes_, offset + 24, pageSize_, bigEndian_, s0_, s1_);
    putBigEndian(bytes_, offset + 16, s0_);
    putBigEndian(bytes_, offset + 20, s1_);
    return *this;
}

// Leaves s0_ and s1_ alone, so a sound frame added later still chains to the last sound one. The
// size field of 0 makes this no commit frame.
SQLiteWALBuilder& SQLiteWALBuilder::addForeignFrame(std::uint32_t pageNumber, char fill) {
    std::size_t offset = bytes_.size();
    bytes_.append(frameSize(), fill);
    putBigEndian(bytes_, offset, pageNumber);
    putBigEndian(bytes_, offset + 4, 0);
    putBigEndian(bytes_, offset + 8, salt1_ + 1);
    putBigEndian(bytes_, offset + 12, salt2_ + 1);
    putBigEndian(bytes_, offset + 16, 0xDEADBEEF);
    putBigEndian(bytes_, offset + 20, 0xFEEDFACE);
    return *this;
}

} // namespace vellumark::Fixtures
