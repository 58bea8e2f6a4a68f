// The streaming ZIP writer, checked by unzip and Python's zipfile: entries, names, limits,
// misuse and timestamps.
#include <random>

#include <gtest/gtest.h>
#include <unicode/timezone.h>
#include <zlib.h>

#include "core/export/zip_file_writer.h"
#include "core/export_records/render_texts.h"

#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

std::unique_ptr<icu::TimeZone> utc() {
    return exportTimeZone("UTC");
}

// The fixed seed makes the bytes the same on every run and platform, as mt19937's sequence is set
// by the C++ standard. Values run from 0 to 6.
std::string randomBytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() % 7); // compressible but not trivial
    return bytes;
}

TEST(ZipFileWriter, ArchiveReadByOutsideReaders) {
    VELLUMARK_REQUIRE_READERS("unzip", "python3");
    Fixtures::ScratchDir dir;
    auto path = dir / "a.zip";
    auto zip = ZipFileWriter::create(path, *utc());
    ASSERT_TRUE(zip);
    // 196,619 bytes: three blocks of 64 KiB and 11 more, so the data neither fits one such block
    // nor ends on a boundary.
    std::string big = randomBytes(3 * 65536 + 11);
    ASSERT_TRUE((*zip)->beginEntry("empty.txt", Date(0)));
    ASSERT_TRUE((*zip)->finishEntry());
    ASSERT_TRUE((*zip)->beginEntry("dir//big.bin", Date(0)));
    // The entry is fed in 197 pieces, the last of 619 bytes because substr stops at the end. Size
    // and checksum must come out as if it had been written at once.
    for (std::size_t at = 0; at < big.size(); at += 1000)
        ASSERT_TRUE((*zip)->write(std::string_view(big).substr(at, 1000)));
    ASSERT_TRUE((*zip)->finishEntry());
    ASSERT_TRUE((*zip)->beginEntry("caf\u00e9/...", Date(0)));
    ASSERT_TRUE((*zip)->write("hello"));
    // finish() closes the open entry first; a second finish does nothing.
    ASSERT_TRUE((*zip)->finish());
    ASSERT_TRUE((*zip)->finish());

    const auto& entries = (*zip)->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].crc, 0u);
    EXPECT_EQ(entries[0].size, 0u);
    EXPECT_EQ(entries[0].compressedSize, 2u); // the final empty block only
    // zlib computes the checksum over the whole data here, while the writer had to carry its own
    // across the pieces.
    EXPECT_EQ(entries[1].crc, crc32(0, reinterpret_cast<const Bytef*>(big.data()), big.size()));

    auto checked = Fixtures::runReader(
        {Fixtures::python(), (Fixtures::exportTestFolder() / "check_archive.py").string(),
         path.string()});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 0) << checked->output;
    // The doubled slash must survive in the stored name, next to the uncompressed size.
    EXPECT_NE(checked->output.find("dir//big.bin 196619"), std::string::npos) << checked->output;
    auto tested = Fixtures::runReader({"unzip", "-t", path.string()});
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->status, 0) << tested->output;
    auto content = Fixtures::runReader({"unzip", "-p", path.string(), "dir//big.bin"});
    ASSERT_TRUE(content);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 196,619-byte
    // strings.
    EXPECT_TRUE(content->output == big);
}

TEST(ZipFileWriter, EntryNames) {
    Fixtures::ScratchDir dir;
    auto zip = ZipFileWriter::create(dir / "n.zip", *utc());
    ASSERT_TRUE(zip);
    struct Case {
        std::string name;
        bool accepted;
    };
    // A name is refused when it is empty, starts with a slash, has a backslash or has a segment
    // that is exactly "..". More dots, dots with letters and empty segments pass. The order
    // matters, as one archive remembers its names: the second "Name" fails because of the first,
    // and composed é fails because e with a combining accent came before it.
    const Case cases[] = {
        {"", false},     {"/abs", false},   {"a\\b", false},   {"a/../b", false}, {"..", false},
        {"a//b", true},  {".../x", true},   {"..x/y", true},   {"Name", true},    {"name", true},
        {"Name", false}, {"e\u0301", true}, {"\u00e9", false}, // the same name in another form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto begun = (*zip)->beginEntry(c.name, Date(0));
        EXPECT_EQ(static_cast<bool>(begun), c.accepted);
        // An accepted entry must be closed, or the next case would fail for an open entry instead
        // of for its name. A refused one opens nothing, so the loop can go straight on.
        if (begun)
            ASSERT_TRUE((*zip)->finishEntry());
        else
            EXPECT_EQ(begun.error().kind, ExportError::Kind::invalidEntryName);
    }
}

TEST(ZipFileWriter, LimitsAndMisuse) {
    Fixtures::ScratchDir dir;
    // The second limit is the number of entries. Two are allowed, and the third is refused when it
    // begins, before any of its data.
    auto few = ZipFileWriter::create(dir / "few.zip", *utc(), ZipLimits{0xFFFFFFFEull, 2});
    ASSERT_TRUE(few);
    for (auto name : {"a", "b"}) {
        ASSERT_TRUE((*few)->beginEntry(name, Date(0)));
        ASSERT_TRUE((*few)->finishEntry());
    }
    auto third = (*few)->beginEntry("c", Date(0));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), ExportError::tooManyEntries());

    auto small = ZipFileWriter::create(dir / "small.zip", *utc(), ZipLimits{100, 65535});
    ASSERT_TRUE(small);
    ASSERT_TRUE((*small)->beginEntry("x", Date(0)));
    // Exactly 100 bytes fit and the next one does not. A run of equal letters deflates to a few
    // bytes, so the limit counts data before compression.
    ASSERT_TRUE((*small)->write(std::string(100, 'a')));
    auto over = (*small)->write("a");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ExportError::archiveTooLarge());

    auto misuse = ZipFileWriter::create(dir / "m.zip", *utc());
    ASSERT_TRUE(misuse);
    // Writing without an open entry is an error, since the data would belong nowhere, but
    // finishing without one succeeds and does nothing. Beginning a second entry does not close the
    // first by itself.
    auto stray = (*misuse)->write("lost");
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().kind, ExportError::Kind::entryNotOpen);
    EXPECT_TRUE((*misuse)->finishEntry());
    ASSERT_TRUE((*misuse)->beginEntry("a", Date(0)));
    auto nested = (*misuse)->beginEntry("b", Date(0));
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, ExportError::Kind::entryAlreadyOpen);

    auto unwritable = ZipFileWriter::create(dir / "missing" / "x.zip", *utc());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind, ExportError::Kind::fileNotWritten);
}

TEST(ZipFileWriter, DosTimestamps) {
    // Unpacks the 32-bit DOS form. The high half is the date: seven bits of years since 1980, four
    // of month, five of day. The low half is the time: five bits of hour, six of minute, five of
    // seconds counted in twos.
    auto dos = [](std::uint32_t v) {
        std::uint32_t date = v >> 16, time = v & 0xFFFF;
        return std::array<std::uint32_t, 6>{1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                            time >> 11,         (time >> 5) & 63, (time & 31) * 2};
    };
    auto berlin = exportTimeZone("Europe/Berlin");
    // 1979-12-31 23:59:58 UTC, 2150-06-01 12:00:59 UTC.
    Date late1979 = Date::fromUnixSeconds(315532798);
    Date in2150 = Date::fromUnixSeconds(5693371259.0);
    EXPECT_EQ(dos(zipDOSDateTime(late1979, *utc())),
              (std::array<std::uint32_t, 6>{1980, 12, 31, 23, 59, 58}));
    EXPECT_EQ(dos(zipDOSDateTime(late1979, *berlin)),
              (std::array<std::uint32_t, 6>{1980, 1, 1, 0, 59, 58}));
    // Seven bits end at 1980 + 127 = 2107, so 2150 is lowered to that year with month, day and
    // time kept. The odd second 59 becomes 58.
    EXPECT_EQ(dos(zipDOSDateTime(in2150, *utc())),
              (std::array<std::uint32_t, 6>{2107, 6, 1, 12, 0, 58}));
    // A date that is not a number gets the earliest DOS time.
    EXPECT_EQ(dos(zipDOSDateTime(Date(std::nan("")), *utc())),
              (std::array<std::uint32_t, 6>{1980, 1, 1, 0, 0, 0}));
}

} // namespace
} // namespace vellumark
