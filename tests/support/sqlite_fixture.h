// Small SQLite files made in code for tests: databases from SQL text (optionally in
// write-ahead-log mode with the log left beside them) and hand-made write-ahead logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumark::Fixtures {

enum class SQLiteJournal {
    // A plain rollback-journal database.
    rollback,
    // Write-ahead-log mode, everything checkpointed: no "-wal" file is left.
    walCheckpointed,
    // Write-ahead-log mode with the changes still in "-wal" (and "-shm") beside the file.
    walKept,
};

// Creates a database by running `sql`; throws std::runtime_error with SQLite's message.
// With walKept, `walSql` runs after the log was switched on, so its changes live only in the log.
void makeSQLiteDatabase(const std::filesystem::path& path, std::string_view sql,
                        SQLiteJournal journal = SQLiteJournal::rollback,
                        std::string_view walSql = {});

// A write-ahead log built frame by frame, with real checksums.
class SQLiteWALBuilder {
public:
    // `pageSizeField` is written as it is (1 stands for 65536); frames use the real page size.
    explicit SQLiteWALBuilder(std::uint32_t pageSizeField = 1024, bool bigEndianChecksums = true,
                              std::uint32_t salt1 = 0x11223344, std::uint32_t salt2 = 0x55667788);

    // A sound frame of the current log.
    SQLiteWALBuilder& addFrame(std::uint32_t pageNumber, char fill = 'p');
    // A frame left over from an earlier generation: other salts.
    SQLiteWALBuilder& addForeignFrame(std::uint32_t pageNumber, char fill = 'f');

    std::size_t headerSize() const { return 32; }
    std::size_t frameSize() const { return pageSize_ + 24; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint32_t pageSize_;
    bool bigEndian_;
    std::uint32_t salt1_;
    std::uint32_t salt2_;
    std::uint32_t s0_ = 0;
    std::uint32_t s1_ = 0;
};

} // namespace vellumark::Fixtures
