// The write-ahead log check on hand-made logs, on a log SQLite wrote, and on "-wal" paths that
// are not plain files.
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/storage/sqlite_reader.h"

#include "tests/support/scratch_dir.h"
#include "tests/support/sqlite_fixture.h"

namespace vellumark {
namespace {

using Fixtures::ScratchDir;
using Fixtures::SQLiteWALBuilder;

// Compares what SQLiteReader::walIssue says about a log with what is expected: nullopt when there
// is nothing to report, otherwise one exact message. logCases builds logs with SQLiteWALBuilder,
// some of them cut or changed at chosen offsets, and the first test writes each to disk and has it
// judged. The other tests put the same question about a log that SQLite wrote and about paths that
// are missing, folders, pipes or links. Messages are compared whole, so a change of wording must
// be made here too.
const std::string damagedHeader = "chat.db-wal has a damaged header";
const std::string failsChecksum =
    "chat.db-wal is damaged: a frame of the current log fails its checksum";
const std::string incomplete = "chat.db-wal is damaged: the last frame is incomplete";
const std::string afterDamage =
    "chat.db-wal is damaged: some frames after a damaged one cannot be applied";

std::string withByte(std::string bytes, std::size_t offset, char value) {
    bytes[offset] = value;
    return bytes;
}

// Changing one bit always gives a different byte, whatever stood there, so the case cannot turn
// into an undamaged log.
std::string flipped(std::string bytes, std::size_t offset) {
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    return bytes;
}

struct LogCase {
    const char* name;
    std::string bytes;
    // nullopt means that the check must find nothing to report.
    std::optional<std::string> expected;
};

std::vector<LogCase> logCases() {
    SQLiteWALBuilder twoFrames;
    twoFrames.addFrame(1).addFrame(2);
    const std::size_t frame = twoFrames.frameSize();
    // A log is a 32-byte header followed by frames, each a 24-byte frame header and one page. This
    // is therefore where the page data of the second frame starts.
    const std::size_t secondPage = 32 + frame + 24;

    // Foreign frames stand for leftovers of an earlier log: they are harmless behind the current
    // frames, but a current frame behind one cannot be reached.
    SQLiteWALBuilder restarted;
    restarted.addFrame(1).addFrame(2).addForeignFrame(3).addForeignFrame(4);
    SQLiteWALBuilder resumedAfterForeign;
    resumedAfterForeign.addFrame(1).addForeignFrame(2).addFrame(3);
    SQLiteWALBuilder endsInForeign;
    endsInForeign.addFrame(1).addForeignFrame(2);
    SQLiteWALBuilder pageZero;
    pageZero.addFrame(0);

    // Offsets count from the 32-byte header. Byte 12 is covered by the header checksum but is
    // neither magic nor page size, so only the checksum can catch it. In the second frame, byte 0
    // belongs to the page number and byte 11 to the first of two salts. With one salt changed and
    // the other intact, the frame is not taken for a leftover. Page sizes must be powers of two
    // from 512 to 65536, which rules out 1000, 256 and 131072.
    return {
        {"empty", "", std::nullopt},
        {"header only", SQLiteWALBuilder().bytes(), std::nullopt},
        {"twenty bytes", SQLiteWALBuilder().bytes().substr(0, 20), damagedHeader},
        {"big-endian checksums", twoFrames.bytes(), std::nullopt},
        {"little-endian checksums", SQLiteWALBuilder(1024, false).addFrame(1).addFrame(2).bytes(),
         std::nullopt},
        {"page size 1 means 65536", SQLiteWALBuilder(1).addFrame(1).bytes(), std::nullopt},
        {"page size 512", SQLiteWALBuilder(512).addFrame(7).bytes(), std::nullopt},
        {"page size 1000", SQLiteWALBuilder(1000).bytes(), damagedHeader},
        {"page size 256", SQLiteWALBuilder(256).bytes(), damagedHeader},
        {"page size 131072", SQLiteWALBuilder(131072).bytes(), damagedHeader},
        {"wrong magic", withByte(twoFrames.bytes(), 3, 0x00), damagedHeader},
        {"header checksum", flipped(twoFrames.bytes(), 12), damagedHeader},
        {"flipped byte in a page", flipped(twoFrames.bytes(), secondPage + 100), failsChecksum},
        {"flipped page number", flipped(twoFrames.bytes(), 32 + frame), failsChecksum},
        {"page number 0", pageZero.bytes(), failsChecksum},
        {"one salt differs", flipped(twoFrames.bytes(), 32 + frame + 11), failsChecksum},
        {"one salt differs in a short last frame",
         flipped(twoFrames.bytes(), 32 + frame + 11).substr(0, 32 + frame + 40), incomplete},
        {"cut inside the last current frame", twoFrames.bytes().substr(0, 32 + frame + 500),
         incomplete},
        // Cut before its salts, a frame cannot be told from a leftover one.
        {"cut before the salts", twoFrames.bytes().substr(0, 32 + frame + 10), std::nullopt},
        {"leftover frames after a restart", restarted.bytes(), std::nullopt},
        {"current frame after a leftover one", resumedAfterForeign.bytes(), afterDamage},
        {"cut inside a leftover frame", endsInForeign.bytes().substr(0, 32 + frame + 300),
         std::nullopt},
    };
}

TEST(WALCheckTest, JudgesHeadersAndFrames) {
    ScratchDir scratch;
    for (const LogCase& testCase : logCases()) {
        SCOPED_TRACE(testCase.name);
        // Each pass replaces the file of the pass before; the name stays because the expected
        // messages contain it.
        std::filesystem::path wal = scratch.write("chat.db-wal", testCase.bytes);
        EXPECT_EQ(SQLiteReader::walIssue(wal), testCase.expected);
    }
}

TEST(WALCheckTest, ALogWrittenBySQLiteIsSound) {
    ScratchDir scratch;
    std::filesystem::path db = scratch / "chat.db";
    Fixtures::makeSQLiteDatabase(
        db, "CREATE TABLE t(x);", Fixtures::SQLiteJournal::walKept,
        "INSERT INTO t VALUES (1); INSERT INTO t VALUES (randomblob(5000));"
        "CREATE TABLE u(y); INSERT INTO u VALUES ('a');");
    std::filesystem::path wal = scratch / "chat.db-wal";
    // A log of 32 bytes or fewer holds no frame and would pass without a single checksum being
    // compared.
    ASSERT_GT(std::filesystem::file_size(wal), 32u);
    EXPECT_EQ(SQLiteReader::walIssue(wal), std::nullopt);
}

TEST(WALCheckTest, PathsThatAreNotPlainFiles) {
    ScratchDir scratch;
    SQLiteWALBuilder damaged;
    // Page number 0 makes this log fail, so the link case below can tell a log that was read from
    // one that was skipped.
    damaged.addFrame(0);
    std::filesystem::path target = scratch.write("elsewhere", damaged.bytes());

    std::filesystem::path missing = scratch / "missing" / "chat.db-wal";
    EXPECT_EQ(SQLiteReader::walIssue(missing), std::nullopt);

    std::filesystem::path folder = scratch / "folder" / "chat.db-wal";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(SQLiteReader::walIssue(folder), "chat.db-wal is not a regular file");

    std::filesystem::path dangling = scratch / "dangling" / "chat.db-wal";
    std::filesystem::create_directories(dangling.parent_path());
    // The link exists although its target does not, so this must not be treated like the missing
    // log above.
    std::filesystem::create_symlink(scratch / "nothing", dangling);
    EXPECT_EQ(SQLiteReader::walIssue(dangling), "chat.db-wal is not a regular file");

    std::filesystem::path pipe = scratch / "pipe" / "chat.db-wal";
    std::filesystem::create_directories(pipe.parent_path());
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(SQLiteReader::walIssue(pipe), "chat.db-wal is not a regular file");

    // A link to a log is examined through the link.
    std::filesystem::path link = scratch / "link" / "chat.db-wal";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
    // The message has the link's name, although the damaged bytes lie in a file called
    // "elsewhere".
    EXPECT_EQ(SQLiteReader::walIssue(link), failsChecksum);
}

} // namespace
} // namespace vellumark
