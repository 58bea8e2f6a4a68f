// The .zip reader against archives written field by field (hostile ones included) and against
// archives made by the zip program and Python's zipfile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/whatsapp/whatsapp_zip_archive.h"

#include "tests/support/allocation/largest_allocation.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/zip_builder.h"

namespace vellumark::WhatsApp {
namespace {

using Fixtures::ScratchDir;
using Fixtures::ZipBuilder;
using Fixtures::ZipEntrySpec;
using Fixtures::ZipLayout;
using Archive = std::shared_ptr<const WhatsAppZipArchive>;

// Builds .zip archives in memory with chosen fields set wrong, writes them to a scratch folder and
// checks what the reader makes of them. The checks follow the reader's two stages. Opening either
// fails as a whole with one text or yields a list of usable entries plus a list of skipped ones
// with reasons. Extraction then reads an entry's local header and data and reports what only shows
// there, such as a wrong checksum. The fixture's helpers carry bytes from builder to reader and
// turn errors into comparable strings, and the last tests repeat the reading on archives made by
// other programs.
constexpr std::uint64_t kNoLimit = 1ull << 40;

// Letters from a linear congruential generator, so the same size and seed give the same text on
// each run. The unsigned arithmetic wraps at 32 bits by definition. With seed 1 the first step
// gives 1103527590; shifted right by 16 that is 16838, and 16838 % 26 = 16, so the text starts
// with 'q'.
std::string pattern(std::size_t size, std::uint32_t seed = 1) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the letter is taken from
        // bit 16 upwards.
        out[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return out;
}

// GoogleTest makes a new fixture object for each test, so no test sees files that another one
// wrote.
class ZipArchiveTest : public ::testing::Test {
protected:
    // Calls that leave out the name share the path a.zip within a test; a test that needs two
    // files side by side has to name one of them.
    std::filesystem::path write(std::string_view bytes, std::string_view name = "a.zip") {
        return scratch.write(name, bytes);
    }
    // Returns null after a recorded failure instead of ending the test, because a fatal assertion
    // cannot be used in a function that returns a value. Callers therefore assert the pointer
    // before they use it.
    Archive open(std::string_view bytes) {
        auto archive = WhatsAppZipArchive::open(write(bytes));
        EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error().text);
        return archive ? *archive : nullptr;
    }
    // An archive that opens gives the text "opened", which no case expects, so an unexpected
    // success shows up as a plain string mismatch.
    std::string openError(std::string_view bytes) {
        auto archive = WhatsAppZipArchive::open(write(bytes));
        if (archive)
            return "opened";
        EXPECT_EQ(archive.error().kind, WhatsAppImportError::Kind::zipProblem);
        return archive.error().text;
    }
    // Looks an entry up by name and unpacks it into a string. The default limit of 2^40 bytes (1
    // TiB) lies far above the 8 GiB that an entry may declare at most, so a size error can come
    // only from a test that passes its own limit.
    static Expected<std::string, WhatsAppSourceError> data(const Archive& archive,
                                                           std::string_view name,
                                                           std::uint64_t limit = kNoLimit,
                                                           std::stop_token stop = {}) {
        const auto* entry = archive->entry(name);
        EXPECT_NE(entry, nullptr) << name;
        // The expectation above does not stop the function, so a missing name must leave here
        // before the pointer is dereferenced.
        if (!entry)
            return Unexpected(WhatsAppImportError::noChatInArchive());
        return archive->entryData(*entry, limit, stop);
    }
    // The import error is looked at only once the outer kind says that it is the one set. Any
    // other error becomes a text with a prefix, so it cannot be mistaken for an expected detail
    // and still tells what happened.
    static std::string zipDetail(const WhatsAppSourceError& error) {
        return error.kind == WhatsAppSourceError::Kind::import &&
                       error.importError.kind == WhatsAppImportError::Kind::zipProblem
                   ? error.importError.text
                   : "other error: " + description(error);
    }

    ScratchDir scratch;
};

TEST_F(ZipArchiveTest, OpeningFailsWithTheReasonOfTheDamage) {
    std::string valid = ZipBuilder().stored("a.txt", "hello").build();
    // A ZIP64 end record starts with PK 06 06; this one has 05 as its last byte. The explicit
    // length 4 makes the string hold exactly the four signature bytes.
    std::string badZip64 =
        ZipBuilder()
            .stored("a.txt", "x")
            .build({.zip64End = true, .zip64Signature = std::string("PK\x06\x05", 4)});
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // An end record takes at least 22 bytes, so 21 bytes fail on length alone and 22 on the
    // missing signature. The last two bytes of a plain archive are its comment length; setting
    // them to 5 with nothing behind them disqualifies the only record. 67,108,865 is 64 MiB plus
    // one byte, and 100,001 is one more than the entry count the next test opens.
    const std::vector<Case> cases = {
        {"21 bytes", std::string(21, 'P'), "this is not a .zip file"},
        {"22 bytes without end record", std::string(22, 'x'),
         "this is not a .zip file (no end record)"},
        {"comment longer than the file",
         valid.substr(0, valid.size() - 2) + std::string("\x05\x00", 2),
         "this is not a .zip file (no end record)"},
        {"directory over 64 MiB",
         ZipBuilder().stored("a", "x").build({.directorySize = 67'108'865}),
         "the archive directory is damaged"},
        {"directory beyond the file",
         ZipBuilder().stored("a", "x").build({.directoryOffset = 1'000'000}),
         "the archive directory is damaged"},
        {"more records than the directory holds",
         ZipBuilder().stored("a", "x").build({.entryCount = 2}),
         "the archive directory is damaged"},
        {"wrong ZIP64 end record signature", badZip64, "damaged ZIP64 end record"},
        {"ZIP64 with 100,001 entries",
         ZipBuilder().stored("a", "x").build({.zip64End = true, .entryCount = 100'001}),
         "the archive lists too many files (100001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openError(c.bytes), c.error);
    }
    // These two go past the helper because they need a path and not bytes. A folder exists and can
    // even be opened for reading on Linux, yet it has to give the same text as a missing file.
    auto missing = WhatsAppZipArchive::open(scratch / "missing.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "the file could not be opened");
    auto folder = WhatsAppZipArchive::open(scratch.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text, "the file could not be opened");
}

// The accepted side of the entry limit: 100,000 open, 100,001 do not. The count does not fit the
// 16-bit field of the ordinary end record, which ends at 65,535, so the archive needs the ZIP64
// one.
TEST_F(ZipArchiveTest, AZip64DirectoryOfTheMostEntriesOpens) {
    ZipBuilder builder;
    for (int i = 0; i < 100'000; ++i)
        builder.stored("f" + std::to_string(i), "");
    Archive archive = open(builder.build({.zip64End = true}));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries().size(), 100'000u);
    // The last name is looked up to show that the list reaches its end; an empty entry counts as a
    // successful read of no bytes.
    EXPECT_EQ(data(archive, "f99999"), "");
}

// The descriptors this process holds on a file, each with whether it closes on exec.
std::vector<bool> descriptorsOn(const std::filesystem::path& file) {
    std::vector<bool> closeOnExec;
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code a descriptor that is gone by now yields an empty path, which matches
        // no file, instead of an exception. The kernel reports resolved absolute paths, so the
        // caller has to pass such a path for the comparison to hold.
        std::error_code error;
        if (std::filesystem::read_symlink(item.path(), error) != file)
            continue;
        int fd = std::stoi(item.path().filename().string());
        closeOnExec.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return closeOnExec;
}

TEST_F(ZipArchiveTest, HoldsOneDescriptorThatClosesOnExecAndOnRelease) {
    const auto path = write(ZipBuilder().stored("a.txt", "x").build());
    {
        auto archive = WhatsAppZipArchive::open(path);
        ASSERT_TRUE(archive);
        // One element means exactly one descriptor, and true means that a program started with
        // exec does not inherit it.
        EXPECT_EQ(descriptorsOn(path), std::vector<bool>{true});
    }
    // The shared pointer went out of scope with the block, and the descriptor has to go with its
    // last owner.
    EXPECT_TRUE(descriptorsOn(path).empty());
    // Thirty bytes are enough to pass the minimum length, so the failure comes from the search for
    // the end record, when the file is already open. That path has to close the descriptor as
    // well.
    const auto broken = write(std::string(30, 'x'), "broken.zip");
    ASSERT_FALSE(WhatsAppZipArchive::open(broken));
    EXPECT_TRUE(descriptorsOn(broken).empty());
}

TEST_F(ZipArchiveTest, FindsTheEndRecordPastCommentsAndGarbage) {
    // An end record at the tail's first byte: an empty archive of exactly 22 bytes.
    Archive empty = open(ZipBuilder().build());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries().empty());
    EXPECT_TRUE(empty->skipped().empty());

    // A comment that itself holds an end signature with a comment length that cannot fit is
    // passed over, and the real record found.
    std::string fake = std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xff\x7f";
    // The comment is 4 + 16 + 2 = 22 bytes, the size of a whole end record, and sits at the very
    // end of the file. Its last two bytes read as 0x7FFF, a comment of 32,767 bytes where none
    // follow. A search from the end meets it first and must go on to the real record 22 bytes
    // earlier.
    Archive commented = open(ZipBuilder().stored("a.txt", "hi").build({.comment = fake}));
    ASSERT_TRUE(commented);
    ASSERT_EQ(commented->entries().size(), 1u);
    EXPECT_EQ(data(commented, "a.txt"), "hi");
}

TEST_F(ZipArchiveTest, SetsUnusableEntriesAsideWithTheirReason) {
    // Flag bit 0 marks encryption. The Unix mode sits in the upper 16 bits of the external
    // attributes, and 0120000 there means a symbolic link, but only when the host system is Unix;
    // with host 0 the same bits say nothing and the entry stays. Names of 1,024 and 1,025 bytes
    // stand on both sides of the length limit.
    ZipBuilder builder;
    builder.stored("Media/", "")
        .stored("ok.txt", "fine")
        .add({.name = "secret.txt", .data = "x", .flags = 1})
        .add({.name = "link.jpg", .data = "target", .externalAttributes = 0120777u << 16})
        .add({.name = "dos-link.jpg",
              .data = "x",
              .hostSystem = 0,
              .externalAttributes = 0120777u << 16})
        .stored("a/../b", "x")
        .stored("/etc/passwd", "x")
        .stored(std::string(1025, 'n'), "x")
        .stored(std::string(1024, 'm'), "x")
        .stored("./single.txt", "x")
        .stored("..hidden/x", "x")
        .add({.name = "bz.txt", .data = "x", .method = 12})
        .add({.name = std::string("nul\0name", 8), .data = "x"})
        .add({.name = "huge.bin", .data = "x", .zip64 = true})
        .stored("ok.txt", "second");
    std::string bytes = builder.build();
    // 8,589,934,592 is 2^33, or 8 GiB, the largest size accepted; the second entry declares one
    // byte more. Both need ZIP64 fields, as 32 bits cannot hold the size. A compressed size of
    // 1,000,000,000 keeps the ratio near 8.6, so the ratio check does not set them aside first.
    ZipBuilder big;
    big.add({.name = "exact.bin",
             .data = "x",
             .size = 8'589'934'592,
             .compressedSize = 1'000'000'000,
             .zip64 = true});
    big.add({.name = "over.bin",
             .data = "x",
             .size = 8'589'934'593,
             .compressedSize = 1'000'000'000,
             .zip64 = true});

    Archive archive = open(bytes);
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (const auto& entry : archive->entries())
        names.push_back(entry.name);
    // The folder "Media/" appears in neither list. "..hidden" stays because only a path component
    // that is exactly ".." leaves the archive, and "./single.txt" keeps its spelling.
    EXPECT_EQ(names, (std::vector<std::string>{"ok.txt", "dos-link.jpg", std::string(1024, 'm'),
                                               "./single.txt", "..hidden/x", "huge.bin"}));
    // Skipped entries come in directory order. The NUL is dropped from the reported name, and of
    // two equal names the first is kept, which the read of "fine" below confirms.
    std::vector<WhatsAppZipArchive::Skipped> expected = {
        {"secret.txt", "encrypted entry"},
        {"link.jpg", "symbolic link"},
        {"a/../b", "path that leaves the archive (..)"},
        {"/etc/passwd", "absolute path"},
        {std::string(1025, 'n'), "name too long"},
        {"bz.txt", "unsupported compression"},
        {"nulname", "name with a NUL character"},
        {"ok.txt", "duplicate name"},
    };
    EXPECT_EQ(archive->skipped(), expected);
    EXPECT_EQ(data(archive, "ok.txt"), "fine");

    Archive sized = open(big.build());
    ASSERT_TRUE(sized);
    ASSERT_EQ(sized->entries().size(), 1u);
    EXPECT_EQ(sized->entries()[0].name, "exact.bin");
    EXPECT_EQ(sized->skipped(),
              (std::vector<WhatsAppZipArchive::Skipped>{{"over.bin", "larger than the limit"}}));
}

TEST_F(ZipArchiveTest, ReadsBackslashesAsFolderSeparatorsBeforeTheEscapeChecks) {
    Archive archive = open(ZipBuilder()
                               .stored("WhatsApp Chat - Ann\\_chat.txt", "chat")
                               .stored("WhatsApp Chat - Ann\\IMG-1.jpg", "photo")
                               .stored("Media\\", "")
                               .stored("\\evil", "x")
                               .stored("a\\..\\b", "x")
                               .stored("c:\\..\\..\\boot.ini", "x")
                               .stored("mixed/..\\up", "x")
                               .build());
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (const auto& entry : archive->entries())
        names.push_back(entry.name);
    // "Media\" turns into a folder name once its separator is converted, so like "Media/" it is
    // left out of both lists.
    EXPECT_EQ(names, (std::vector<std::string>{"WhatsApp Chat - Ann/_chat.txt",
                                               "WhatsApp Chat - Ann/IMG-1.jpg"}));
    // The reported names already carry forward slashes, which shows that the conversion comes
    // before the checks; checked as written, "a\..\b" would be one component without a "..". The
    // name with a drive letter is refused for its ".." parts.
    EXPECT_EQ(archive->skipped(), (std::vector<WhatsAppZipArchive::Skipped>{
                                      {"/evil", "absolute path"},
                                      {"a/../b", "path that leaves the archive (..)"},
                                      {"c:/../../boot.ini", "path that leaves the archive (..)"},
                                      {"mixed/../up", "path that leaves the archive (..)"},
                                  }));
    EXPECT_EQ(data(archive, "WhatsApp Chat - Ann/IMG-1.jpg"), "photo");
}

TEST_F(ZipArchiveTest, DecodesNamesAsUTF8OrLatin1AndMatchesThemCanonically) {
    // A lone E9 byte is not valid UTF-8, so the first name falls back to Latin-1. Flag 0x800
    // declares UTF-8. The third name spells its accented letter as "e" plus the combining accent
    // U+0301 and the fourth as the single character U+00E9; these are canonically equal.
    Archive archive = open(ZipBuilder()
                               .stored("caf\xe9.txt", "latin")
                               .add({.name = "na\xc3\xafve.txt", .data = "flagged", .flags = 0x800})
                               .stored("Cafe\xcc\x81-2.txt", "decomposed")
                               .stored("Caf\xc3\xa9-2.txt", "composed duplicate")
                               .build());
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 3u);
    EXPECT_EQ(archive->entries()[0].name, "caf\xc3\xa9.txt");
    EXPECT_EQ(archive->entries()[1].name, "na\xc3\xafve.txt");
    // One spelling finds the other; the canonically equal second entry is a duplicate.
    EXPECT_EQ(data(archive, "Caf\xc3\xa9-2.txt"), "decomposed");
    // Canonical matching does not fold case: the same name with an upper-case extension finds
    // nothing.
    EXPECT_EQ(archive->entry("caf\xc3\xa9.TXT"), nullptr);
    EXPECT_EQ(archive->skipped(),
              (std::vector<WhatsAppZipArchive::Skipped>{{"Caf\xc3\xa9-2.txt", "duplicate name"}}));
}

TEST_F(ZipArchiveTest, RefusesImplausibleCompressionRatios) {
    struct Case {
        std::uint64_t size;
        std::uint64_t compressed;
        bool accepted;
    };
    // Ratios count only above 1 MiB (1,048,576 bytes). One byte more over 4,181 compressed bytes
    // is about 250.8 and passes, while over 4,177 it is about 251.04 and is refused. At exactly 1
    // MiB even a compressed size of 1 or 0 is accepted.
    const std::vector<Case> cases = {
        {1'048'577, 4'181, true}, {1'048'577, 4'177, false}, {1'048'577, 1, false},
        {1'048'576, 1, true},     {1'048'576, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compressed);
        Archive archive = open(ZipBuilder()
                                   .add({.name = "chat.txt",
                                         .data = "x",
                                         .method = 8,
                                         .size = c.size,
                                         .compressedSize = c.compressed})
                                   .build());
        ASSERT_TRUE(archive);
        // The archive itself opens in each case; a bad ratio costs only the entry.
        EXPECT_EQ(archive->entries().size(), c.accepted ? 1u : 0u);
        if (!c.accepted) {
            EXPECT_EQ(archive->skipped()[0].reason, "implausible compression ratio");
        }
    }
}

TEST_F(ZipArchiveTest, RemovesEntriesWhoseDataOverlap) {
    ZipBuilder builder;
    builder.stored("first.jpg", "1111").stored("second.jpg", "2222").stored("third.jpg", "3333");
    // Built only to learn the header offsets, which the builder knows once it has laid the archive
    // out.
    builder.build();
    const std::uint64_t shared = builder.offsets()[0];
    // The directory record of the second entry points at the first entry's local header, so both
    // claim the same bytes. Neither is preferred: both are set aside, and the third, which shares
    // nothing, stays readable.
    ZipBuilder overlapping;
    overlapping.stored("first.jpg", "1111")
        .add({.name = "second.jpg", .data = "2222", .headerOffset = shared})
        .stored("third.jpg", "3333");
    Archive archive = open(overlapping.build());
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->entries()[0].name, "third.jpg");
    EXPECT_EQ(archive->skipped(), (std::vector<WhatsAppZipArchive::Skipped>{
                                      {"first.jpg", "its data overlaps another entry"},
                                      {"second.jpg", "its data overlaps another entry"}}));
    EXPECT_EQ(data(archive, "third.jpg"), "3333");
}

TEST_F(ZipArchiveTest, ForgedSizesThatOverflowAreSkippedAsDamaged) {
    // The forged size is 2^64 - 16. The entry's header starts at 0 and its data at 30 + 10 = 40,
    // so a plain 64-bit sum for the end of the data wraps round to 24, which looks like a place
    // inside the file. The second entry needs no overflow, as its header offset already lies past
    // the end.
    Archive archive = open(ZipBuilder()
                               .add({.name = "forged.bin",
                                     .data = "x",
                                     .compressedSize = 0xFFFFFFFFFFFFFFF0ull,
                                     .zip64 = true})
                               .add({.name = "beyond.bin", .data = "x", .headerOffset = 1'000'000})
                               .stored("fine.txt", "ok")
                               .build());
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->skipped(),
              (std::vector<WhatsAppZipArchive::Skipped>{{"forged.bin", "damaged entry"},
                                                        {"beyond.bin", "damaged entry"}}));
}

TEST_F(ZipArchiveTest, ExtractionChecksWhatTheEntryDeclares) {
    const std::string text = pattern(700'000);
    const std::string deflated = Fixtures::deflateRaw(text);
    // Most of these entries differ from a sound one in a single declared field. In "garbage.txt"
    // the first byte 0xFF selects block type 3, which deflate reserves, so decoding fails at once.
    // "tail.txt" comes last because its claimed 5,000,000 bytes would otherwise overlap the
    // entries behind it.
    ZipBuilder builder;
    builder.deflated("good.txt", text)
        .stored("stored.txt", text)
        .add({.name = "longer.txt", .data = "abcdef", .size = 4})
        .add({.name = "shorter.txt", .data = "abcdef", .size = 8})
        .add({.name = "badcrc.txt", .data = text, .method = 8, .crc = 1234})
        .add({.name = "badcrc-stored.txt", .data = "abc", .crc = 7})
        .add({.name = "empty.txt", .data = ""})
        .add({.name = "early.txt",
              .data = text,
              .method = 8,
              .compressedData = deflated.substr(0, deflated.size() / 2)})
        .add({.name = "garbage.txt",
              .data = text,
              .method = 8,
              .compressedData = std::string(1000, '\xff')})
        .add({.name = "tail.txt", .data = "x", .compressedSize = 5'000'000});
    // All ten entries pass the checks at opening; the faults come to light only when the data are
    // read.
    Archive archive = open(builder.build());
    ASSERT_TRUE(archive);

    EXPECT_EQ(data(archive, "good.txt"), text);
    EXPECT_EQ(data(archive, "stored.txt"), text);
    EXPECT_EQ(data(archive, "empty.txt"), "");
    struct Case {
        const char* name;
        std::string detail;
    };
    const std::vector<Case> failures = {
        {"longer.txt", "entry longer.txt is larger than it declares"},
        {"shorter.txt", "entry shorter.txt is shorter than it declares"},
        {"badcrc.txt", "entry badcrc.txt failed its checksum"},
        {"badcrc-stored.txt", "entry badcrc-stored.txt failed its checksum"},
        {"early.txt", "entry early.txt ends early"},
        {"garbage.txt", "entry garbage.txt is damaged"},
        {"tail.txt", "entry tail.txt is truncated"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        auto result = data(archive, c.name);
        ASSERT_FALSE(result);
        EXPECT_EQ(zipDetail(result.error()), c.detail);
    }

    // The chunk that would pass the declared size is never delivered; a wrong checksum is found
    // only after every byte was.
    std::string delivered;
    // Accepts each chunk and keeps its bytes, so the text shows what reached the consumer before
    // the error.
    auto collect = [&](std::span<const std::uint8_t> chunk) -> Expected<void, WhatsAppSourceError> {
        delivered.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    };
    // The errors themselves were compared above; here only the delivered bytes matter. This first
    // call must leave the string empty, since the second call appends to it without clearing.
    ignoreResult(archive->streamEntry(*archive->entry("longer.txt"), kNoLimit, {}, collect));
    EXPECT_EQ(delivered, "");
    ignoreResult(archive->streamEntry(*archive->entry("badcrc.txt"), kNoLimit, {}, collect));
    EXPECT_EQ(delivered, text);
}

TEST_F(ZipArchiveTest, LimitAndCancellationStopBeforeAnyData) {
    Archive archive = open(ZipBuilder().deflated("a.txt", pattern(300'000)).build());
    ASSERT_TRUE(archive);
    const auto& entry = archive->entries()[0];
    int chunks = 0;
    auto count = [&](std::span<const std::uint8_t>) -> Expected<void, WhatsAppSourceError> {
        ++chunks;
        return {};
    };
    // The limit is one byte below the declared 300,000. The error carries the declared size, so
    // the refusal needs no unpacking.
    auto limited = archive->streamEntry(entry, 299'999, {}, count);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().importError, WhatsAppImportError::tooLarge(300'000));

    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled = archive->streamEntry(entry, kNoLimit, stopped.get_token(), count);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancelled());
    // One counter serves both calls above: neither the limit nor a stop requested beforehand lets
    // a chunk through. The next part relies on this zero when it expects exactly one.
    EXPECT_EQ(chunks, 0);

    // Cancelled while it streams: the next round stops.
    std::stop_source midway;
    auto cancelAfterFirst =
        [&](std::span<const std::uint8_t>) -> Expected<void, WhatsAppSourceError> {
        // The request is made from inside the consumer, so the chunk in hand is still completed
        // and the stop takes effect before another is delivered.
        ++chunks;
        midway.request_stop();
        return {};
    };
    auto interrupted = archive->streamEntry(entry, kNoLimit, midway.get_token(), cancelAfterFirst);
    ASSERT_FALSE(interrupted);
    EXPECT_TRUE(interrupted.error().isCancelled());
    EXPECT_EQ(chunks, 1);

    // The consumer's own error ends the extraction unchanged.
    auto refused = archive->streamEntry(
        entry, kNoLimit, {},
        [](std::span<const std::uint8_t>) -> Expected<void, WhatsAppSourceError> {
            return Unexpected(SafeFileError::writeFailed("x", 28));
        });
    ASSERT_FALSE(refused);
    // The file error has to come back as the consumer made it, not wrapped as a problem of the
    // archive.
    EXPECT_EQ(refused.error().fileError, SafeFileError::writeFailed("x", 28));
}

TEST_F(ZipArchiveTest, DataMustEndBeforeTheNextHeaderWithTheRealLocalLengths) {
    // The central directory passes the overlap test, but the local header carries a long extra
    // field that pushes the first entry's data over the second entry's header.
    ZipBuilder builder;
    // Without the extra field the first entry takes 30 + 9 + 11 = 50 bytes, so the second header
    // belongs at 50. This layout supplies that offset.
    builder.add({.name = "first.txt", .data = "payload-one"}).stored("second.txt", "two");
    builder.build();
    const std::string localExtra(40, 'E');
    // With 40 extra bytes the first entry's data start at 30 + 9 + 40 = 79 and end at 90, while
    // the directory still places the second header at 50.
    ZipBuilder shifted;
    shifted.add({.name = "first.txt", .data = "payload-one", .localExtra = localExtra})
        .add({.name = "second.txt", .data = "two", .headerOffset = builder.offsets()[1]});
    std::string bytes = shifted.build();
    // Put the second entry's local header where its directory record says it is.
    const std::string second = bytes.substr(shifted.offsets()[1], 30 + 10 + 3);
    // Copies 43 bytes, the header, name and data of the second entry, from 90 to 50. The
    // replacement has the same length, so the directory offsets stay valid.
    bytes.replace(builder.offsets()[1], second.size(), second);
    Archive archive = open(bytes);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 2u);
    auto first = data(archive, "first.txt");
    ASSERT_FALSE(first);
    EXPECT_EQ(zipDetail(first.error()), "damaged entry first.txt");
    // The second entry has a matching header at the recorded place, so the fault of its neighbour
    // does not affect it.
    EXPECT_EQ(data(archive, "second.txt"), "two");

    // A local header whose signature is wrong.
    std::string broken = ZipBuilder().stored("a.txt", "abc").build();
    // Byte 0 is the "P" of the first local header. Opening still succeeds because the damage shows
    // only when the entry is extracted.
    broken[0] = 'X';
    Archive damaged = open(broken);
    ASSERT_TRUE(damaged);
    auto result = data(damaged, "a.txt");
    ASSERT_FALSE(result);
    EXPECT_EQ(zipDetail(result.error()), "damaged entry a.txt");
}

TEST_F(ZipArchiveTest, ADeclaredSizeAloneReservesNoMemory) {
    // 2 MB of real data that claim to unpack to 300 MB.
    const std::string real = pattern(2'000'000);
    // 300,000,000 over 2,000,000 is a ratio of 150, below the point where opening sets an entry
    // aside, so the false size gets as far as extraction.
    Archive archive = open(ZipBuilder()
                               .add({.name = "_chat.txt",
                                     .data = real,
                                     .size = 300'000'000,
                                     .compressedSize = 2'000'000})
                               .build());
    ASSERT_TRUE(archive);
    {
        // A declared size alone never makes the reader reserve it.
        Fixtures::LargestAllocation watch;
        // The limit equals the declared size, so it does not refuse the entry; the read has to run
        // until the real data end.
        auto result = data(archive, "_chat.txt", 300'000'000);
        ASSERT_FALSE(result);
        EXPECT_EQ(zipDetail(result.error()), "entry _chat.txt is shorter than it declares");
        // 16 MiB leaves room for a buffer that grows with the 2 MB of real data, but is far below
        // the 300 MB claimed.
        EXPECT_LT(watch.bytes(), 16u << 20);
    }

    // An honest entry of the same size is reserved once and comes back whole.
    Archive honest = open(ZipBuilder().deflated("_chat.txt", real).build());
    ASSERT_TRUE(honest);
    EXPECT_EQ(data(honest, "_chat.txt", 300'000'000), real);
}

TEST_F(ZipArchiveTest, ExtractsToAPrivateNewFileAndRemovesItOnFailure) {
    Archive archive = open(ZipBuilder()
                               .deflated("photo.jpg", pattern(100'000))
                               .add({.name = "bad.jpg", .data = "abc", .crc = 1})
                               .build());
    ASSERT_TRUE(archive);
    // A link planted at the destination is replaced, never written through.
    const auto victim = scratch.write("victim", "keep me");
    const auto destination = scratch / "out.jpg";
    // The destination starts out as a link to the victim. Opening it for writing in the ordinary
    // way would follow the link and overwrite that file.
    ASSERT_EQ(symlink(victim.c_str(), destination.c_str()), 0);
    ASSERT_TRUE(archive->extractToFile(*archive->entry("photo.jpg"), destination, kNoLimit, {}));
    struct stat status {};
    // lstat looks at the destination itself; stat would follow a link that was left in place and
    // report a regular file too.
    ASSERT_EQ(lstat(destination.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask keeps all permission bits, so group or other access and the special bits would each
    // fail the comparison.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 100'000);
    // "keep me" is 7 bytes long, so an unchanged size shows that the photo did not go through the
    // link.
    EXPECT_EQ(std::filesystem::file_size(victim), 7u);

    // A wrong checksum is known only after the data were delivered, so the file has been written
    // by then and has to be taken away again.
    const auto failed = scratch / "bad.jpg";
    auto result = archive->extractToFile(*archive->entry("bad.jpg"), failed, kNoLimit, {});
    ASSERT_FALSE(result);
    EXPECT_FALSE(std::filesystem::exists(failed));

    auto missingFolder =
        archive->extractToFile(*archive->entry("photo.jpg"), scratch / "no/such.jpg", kNoLimit, {});
    ASSERT_FALSE(missingFolder);
    // The error names only the last path component, not the folder that does not exist.
    EXPECT_EQ(missingFolder.error().fileError, SafeFileError::cannotCreate("such.jpg"));
}

TEST_F(ZipArchiveTest, ReadsArchivesOfOtherWriters) {
    // Different seeds give the files different contents, so data returned under the wrong name
    // would be noticed. The last file is larger than 1 MiB, which puts it under the ratio check
    // that smaller ones escape.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"WhatsApp Chat - Choir/_chat.txt", "12/01/2024, 10:00 - Ann: hi\n" + pattern(200'000)},
        {"WhatsApp Chat - Choir/00000001-PHOTO-2024-01-12.jpg", pattern(70'000, 7)},
        {"WhatsApp Chat - Choir/empty.opus", ""},
        {"WhatsApp Chat - Choir/caf\xc3\xa9.pdf", pattern(3'000'000, 9)},
    };
    // For zip, -0 stores without compression and -fz forces ZIP64 fields even though these small
    // files do not need them.
    std::vector<std::filesystem::path> archives = {
        Fixtures::zipWithTool(scratch.path(), "deflated.zip", files),
        Fixtures::zipWithTool(scratch.path(), "stored.zip", files, {"-0"}),
        Fixtures::zipWithTool(scratch.path(), "zip64.zip", files, {"-fz"}),
        Fixtures::zipWithPython(scratch.path(), "py-stored.zip", files, false),
        Fixtures::zipWithPython(scratch.path(), "py-deflated.zip", files, true),
        Fixtures::zipWithPython(scratch.path(), "py-zip64.zip", files, true, true),
    };
    for (const auto& path : archives) {
        SCOPED_TRACE(path.filename().string());
        auto archive = WhatsAppZipArchive::open(path);
        ASSERT_TRUE(archive) << archive.error().text;
        // Nothing may be set aside here: a skipped entry would mean that a check is too strict for
        // ordinary archives.
        EXPECT_TRUE((*archive)->skipped().empty());
        ASSERT_EQ((*archive)->entries().size(), files.size());
        for (const auto& [name, contents] : files)
            EXPECT_EQ(data(*archive, name), contents) << name;
    }
}

TEST_F(ZipArchiveTest, SymbolicLinksStoredByZipAreSetAside) {
    const auto folder = scratch / "linked.zip.files";
    scratch.write("linked.zip.files/real.txt", "text");
    // The target is relative to the link's own folder, which must exist before the link can be
    // made.
    ASSERT_EQ(symlink("real.txt", (folder / "link.txt").c_str()), 0);
    // -y stores the link itself; without it zip would follow the link and store the text of
    // real.txt as a regular file. The program runs inside the folder, so "../linked.zip" lands
    // directly in the scratch folder.
    ASSERT_TRUE(
        Fixtures::runProgram(folder, {"zip", "-q", "-y", "../linked.zip", "real.txt", "link.txt"}));
    auto archive = WhatsAppZipArchive::open(scratch / "linked.zip");
    ASSERT_TRUE(archive);
    EXPECT_EQ((*archive)->skipped(),
              (std::vector<WhatsAppZipArchive::Skipped>{{"link.txt", "symbolic link"}}));
}

} // namespace
} // namespace vellumark::WhatsApp
