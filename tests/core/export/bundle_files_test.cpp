// The export folder's file work: names, copies, NFC renames and the checksum lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/sha256.h"
#include "core/export/bundle_files.h"
#include "core/storage/safe_file.h"

#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

using namespace BundleExporter;

// Tests how the export names, copies, renames and lists its files. The naming tests are pure text
// work, with dated() supplying messages whose times decide the folder's date range. The copy and
// rename tests work in a scratch folder that OpenFolder opens, because the functions take a folder
// by its descriptor. Copying answers in two layers: the outer result carries an error such as a
// failed write or a cancellation, while an empty inner value means that the source was refused.
Message dated(double unixSeconds, std::string id = "m") {
    Message::Init init;
    init.id = std::move(id);
    init.date = Date::fromUnixSeconds(unixSeconds);
    return Message(init);
}

TEST(BundleFiles, Sanitiser) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Separators turn into dashes, and a name with nothing left gives the fallback. Names that
    // Windows reserves for devices get an underscore after the stem, even before an extension:
    // "con.txt" becomes "con_.txt". The superscript two counts as a digit there.
    const Case cases[] = {
        {"a/b:c|d", "a-b-c-d"},
        {"wh*at?", "what"},
        {"say \"hi\"", "say 'hi'"},
        {"a\tb\nc   d", "a b c d"},
        {". hidden .", "hidden"},
        {"???", "fallback"},
        {"\x01\x02", "fallback"},
        {"con.txt", "con_.txt"},
        {"LPT1", "LPT1_"},
        {"COM\u00B2.log", "COM\u00B2_.log"},
        {"e\u0301t\u00e9", "\u00e9t\u00e9"},
        {"zero\u200Bwidth", "zero width"},
        {"bad\xFFutf8", "bad\uFFFDutf8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizedFileName(c.name, "fallback", 100, 100), c.expected);
    }
    std::string longName = std::string(300, 'x') + ".jpeg";
    // The tighter limit of 60 decides: ".jpeg" takes 5, which leaves 55 of the 300 letters.
    EXPECT_EQ(sanitizedFileName(longName, "f", 132, 60), std::string(55, 'x') + ".jpeg");
    // An ending of 17 letters is not kept as an extension, nor is one with a hyphen below, so the
    // cut simply takes the first 20 characters.
    EXPECT_EQ(truncatedFileName(std::string(30, 'y') + ".verylongextension", 20, 20, true),
              std::string(20, 'y'));
    EXPECT_EQ(truncatedFileName(std::string(30, 'y') + ".a-b", 20, 20, true), std::string(20, 'y'));
    // Whole characters only: a flag is never cut in half.
    EXPECT_EQ(truncatedFileName("ab\U0001F1E9\U0001F1EAcd", 100, 4, false), "ab");
}

TEST(BundleFiles, UniqueNames) {
    std::set<std::string> inUse;
    std::map<std::string, std::int64_t> next;
    EXPECT_EQ(uniqueFileName("2024 a.jpg", inUse, next), "2024 a.jpg");
    // Names that differ only in case clash, but the spelling passed in is kept and the number goes
    // before the extension. The next call gets 3, since both containers carry over from call to
    // call.
    EXPECT_EQ(uniqueFileName("2024 A.JPG", inUse, next), "2024 A (2).JPG");
    EXPECT_EQ(uniqueFileName("2024 a.jpg", inUse, next), "2024 a (3).jpg");
    EXPECT_EQ(uniqueFileName("noext", inUse, next), "noext");
    EXPECT_EQ(uniqueFileName("noext", inUse, next), "noext (2)");
}

TEST(BundleFiles, FolderNames) {
    RedactionTerms none;
    // 3 and 9 March 2024, noon UTC.
    std::vector<Message> march{dated(1709467200), dated(1709985600)};
    EXPECT_EQ(folderName(std::nullopt, "Family", march, "UTC", Date(0), none),
              "Family - 2024-03-03 to 2024-03-09");
    EXPECT_EQ(folderName(std::string("B-7"), "Family", march, "UTC", Date(0), none),
              "B-7 - Family - 2024-03-03 to 2024-03-09");
    EXPECT_EQ(folderName(std::string("??"), "CON", {dated(1709467200)}, "UTC", Date(0), none),
              "CON_ - 2024-03-03");
    // Without messages the day comes from the date passed in, and a title that cleans to nothing
    // becomes "Messages".
    EXPECT_EQ(folderName(std::nullopt, "???", {}, "UTC", Date::fromUnixSeconds(1709467200), none),
              "Messages - 2024-03-03");
    // 23:30 UTC on 3 March is already 4 March in Berlin.
    EXPECT_EQ(folderName(std::nullopt, "x", {dated(1709508600)}, "Europe/Berlin", Date(0), none),
              "x - 2024-03-04");
    // The term matches whatever its case. Date(0) is 1 January 2001, not 1970, as the expected
    // name shows.
    EXPECT_EQ(folderName(std::nullopt, "Anna's chat", {}, "UTC", Date(0), RedactionTerms({"anna"})),
              "[Redacted]'s chat - 2001-01-01");
    // Bytes and UTF-16 units have separate limits, 140 and 72. Only the title is shortened, so the
    // date range at the end survives.
    std::string name = folderName(std::nullopt, std::string(200, 't'), march, "UTC", Date(0), none);
    EXPECT_LE(name.size(), 140u);
    EXPECT_LE(Utf16::length(name), 72);
    EXPECT_TRUE(name.ends_with("\u2026 - 2024-03-03 to 2024-03-09")) << name;
}

// The folder `dir` as the export holds it: open, and reached through its descriptor.
struct OpenFolder {
    // Has to stay before ref: members are initialised in the order of their declaration, and ref
    // takes its descriptor from this handle.
    FileHandle fd;
    FolderRef ref;
    explicit OpenFolder(const std::filesystem::path& dir)
        : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), ref{fd.fd(), dir} {}
};

TEST(BundleFiles, CopyFileHashesRefusesWhatIsNotAFileAndStaysInsideItsRoots) {
    Fixtures::ScratchDir dir;
    OpenFolder out(dir.path());
    // The five extra bytes give the copy an uneven remainder at the end.
    std::string bytes(3 * 1024 * 1024 + 5, 'q');
    auto source = dir.write("src/photo.jpg", bytes);
    auto copied = copyFile(source, out.ref, "copy.jpg", nullptr);
    ASSERT_TRUE(copied);
    ASSERT_TRUE(*copied);
    EXPECT_EQ((*copied)->sha256, sha256Hex(bytes));
    EXPECT_EQ((*copied)->byteCount, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(std::filesystem::status(dir / "copy.jpg").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644) & ~std::filesystem::perms(0));

    // An existing destination is never overwritten, and the system's reason comes along.
    auto again = copyFile(source, out.ref, "copy.jpg", nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ExportError::Kind::fileNotWritten);
    EXPECT_EQ(again.error().detail, (dir / "copy.jpg").string());
    EXPECT_EQ(again.error().errorNumber, EEXIST);

    // The pipe has no writer, so a plain blocking open for reading would hang here. The link leads
    // to a good file and is refused all the same.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(source, dir / "link.jpg");
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"pipe", "link.jpg", "folder", "missing"}) {
        SCOPED_TRACE(name);
        auto refused = copyFile(dir / name, out.ref, std::string(name) + ".out", nullptr);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(*refused);
        EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".out")));
    }

    // A path from a database is copied only when it lies inside its source's folders.
    auto outside = dir.write("elsewhere/secret.txt", "s");
    auto confined =
        copyFile(outside, out.ref, "c1", nullptr, std::vector<std::filesystem::path>{dir / "src"});
    ASSERT_TRUE(confined);
    EXPECT_FALSE(*confined);
    auto inside =
        copyFile(source, out.ref, "c2", nullptr, std::vector<std::filesystem::path>{dir / "src"});
    ASSERT_TRUE(inside);
    EXPECT_TRUE(*inside);

    // Cancellation is seen within the first chunk, not after 64 of them.
    auto cancellation = std::make_shared<ExportCancellation>();
    cancellation->cancel();
    auto cancelled = copyFile(source, out.ref, "large.out", cancellation);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancellation());
}

TEST(BundleFiles, NormalizeStoredNameNeverReplacesAFile) {
    Fixtures::ScratchDir dir;
    OpenFolder folder(dir.path());
    // The name is an e with a combining accent, three bytes before the extension, while the
    // composed é has two.
    dir.write("e\u0301.pdf", "one");
    auto renamed = normalizeStoredName(folder.ref, "e\u0301.pdf");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, "\u00e9.pdf");
    EXPECT_TRUE(std::filesystem::exists(dir / *renamed));

    // A composed twin already there: the decomposed file keeps its name, the twin its content.
    auto twin = dir.write("e\u0301.pdf", "two");
    auto refused = normalizeStoredName(folder.ref, "e\u0301.pdf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ExportError::Kind::fileNotWritten);
    EXPECT_TRUE(std::filesystem::exists(twin));
    std::string content;
    content.resize(3);
    int fd = ::open((dir / "\u00e9.pdf").c_str(), O_RDONLY);
    ASSERT_EQ(::read(fd, content.data(), 3), 3);
    ::close(fd);
    EXPECT_EQ(content, "one");

    dir.write("plain.pdf", "x");
    // A name that is already composed comes back unchanged, and this counts as success.
    EXPECT_EQ(normalizeStoredName(folder.ref, "plain.pdf"), std::string("plain.pdf"));
}

TEST(BundleFiles, ChecksumLinesAreSortedByComposedPath) {
    std::vector<FileHash> hashes{{"b.pdf", std::string(64, 'b')},
                                 {"Attachments/e\u0301.jpg", std::string(64, 'e')},
                                 {"Attachments/a.jpg", std::string(64, 'a')},
                                 {"B.xlsx", std::string(64, 'c')}};
    // Sorting goes by byte value, so the capital in "B.xlsx" comes before "b.pdf". The accented
    // path is listed in its composed form, though it was handed in decomposed.
    sortFileHashes(hashes);
    EXPECT_EQ(checksumText(hashes), std::string(64, 'a') + "  Attachments/a.jpg\n" +
                                        std::string(64, 'e') + "  Attachments/\u00e9.jpg\n" +
                                        std::string(64, 'c') + "  B.xlsx\n" + std::string(64, 'b') +
                                        "  b.pdf\n");
}

} // namespace
} // namespace vellumark
