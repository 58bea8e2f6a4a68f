// Whole-file digests: chunk boundaries, links followed, and what is refused instead of read.
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/file_sha256.h"
#include "core/base/sha256.h"

#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

// Writes files of chosen sizes and kinds into a scratch directory, then compares what
// fileSha256Hex returns with sha256Hex over the same bytes held in memory. Failures are checked by
// their kind and, where it matters, by the file name, the error number and the sentence that
// description builds. The last test passes a callback that is asked whether to stop, and counts
// the calls.
TEST(FileSha256, MatchesTheDigestOfTheBytesAcrossChunkBoundaries) {
    Fixtures::ScratchDir dir;
    // The sizes sit where a chunked reader can go wrong: nothing to read, a chunk one byte short,
    // a file ending exactly on a chunk, one byte left over, and a tail after two full chunks.
    const std::size_t sizes[] = {0,
                                 1,
                                 fileHashChunkSize - 1,
                                 fileHashChunkSize,
                                 fileHashChunkSize + 1,
                                 2 * fileHashChunkSize + 17};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The low byte of i * 131 repeats every 256 bytes; mixing in i >> 9 alters the pattern
        // every 512, so bytes dropped or read twice are likely to change the digest.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        auto path = dir.write("f" + std::to_string(size), bytes);
        auto digest = fileSha256Hex(path);
        ASSERT_TRUE(digest) << description(digest.error());
        EXPECT_EQ(*digest, sha256Hex(bytes));
    }
}

TEST(FileSha256, FollowsLinksAndRefusesWhatIsNotARegularFile) {
    Fixtures::ScratchDir dir;
    auto target = dir.write("target", "abc");
    std::filesystem::create_symlink(target, dir / "link");
    auto linked = fileSha256Hex(dir / "link");
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, sha256Hex("abc"));

    // A named pipe with no writer would block a plain open and read forever.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto fifo = fileSha256Hex(dir / "pipe");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().kind, FileHashError::Kind::notARegularFile);
    EXPECT_EQ(fifo.error().fileName, "pipe");

    std::filesystem::create_directory(dir / "folder");
    auto folder = fileSha256Hex(dir / "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, FileHashError::Kind::notARegularFile);

    auto missing = fileSha256Hex(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileHashError::Kind::cannotOpen);
    EXPECT_EQ(missing.error().errorNumber, ENOENT);
    EXPECT_EQ(description(missing.error()),
              "\u201Cmissing\u201D could not be opened (No such file or directory).");
}

// A stop asked for while a large file is read ends the read within a chunk, and names the file.
TEST(FileSha256, AStopEndsTheReadWithinAChunk) {
    Fixtures::ScratchDir dir;
    auto path = dir.write("large", std::string(8 * fileHashChunkSize, 'x'));
    int asked = 0;
    // Answers false, false, then true, so the count of 3 below also shows that the callback is not
    // asked again once it has said stop.
    auto digest = fileSha256Hex(path, [&] { return ++asked > 2; });
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().kind, FileHashError::Kind::stopped);
    EXPECT_EQ(asked, 3) << "two chunks read, the stop heard before the third";
    EXPECT_EQ(description(digest.error()), "Reading \u201Clarge\u201D was stopped.");

    auto whole = fileSha256Hex(path, [] { return false; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, sha256Hex(std::string(8 * fileHashChunkSize, 'x')));
}

} // namespace
} // namespace vellumark
