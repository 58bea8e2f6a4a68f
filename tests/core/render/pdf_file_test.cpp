// The PDF file written in one pass: its structure as outside readers see it, its pictures, its
// number and text formats, and how it stops on a failed write or a caller's fault.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/base/sha256.h"
#include "core/render/pdf_file.h"

#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark::PdfFileTest {
namespace {

using RenderTest::run;
namespace Pdf = vellumark::Pdf;

// Builds small PDF files in memory and checks the bytes that come out, by searching them directly
// and by handing them to qpdf, the poppler tools and a rasteriser. A test gives a file a sink,
// adds pages and calls finish, and only then are the collected bytes a complete file. Pages refer
// to resources through raw pointers, and content names them by position, so /X0 is the first entry
// of xobjects. Failed writes and callers' faults are told apart: the first shows in failed(), the
// second only in fault() and in the result of finish().
constexpr double pageWidth = 612;
constexpr double pageHeight = 792;

// Binary mode keeps JPEG bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A sink that keeps what it is given, piece by piece.
struct Collected {
    std::string bytes;
    std::vector<std::size_t> pieces;
    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive the file that writes to it. The tests therefore declare it before the file.
    Pdf::File::Sink sink() {
        return [this](const unsigned char* data, std::size_t length) {
            bytes.append(reinterpret_cast<const char*>(data), length);
            pieces.push_back(length);
            return true;
        };
    }
};

// A page of one filled rectangle in the colour, drawn after `before` (which may name resources).
Pdf::File::Page rectanglePage(const std::string& color, const std::string& before = "",
                              const std::string& after = "") {
    Pdf::File::Page page;
    // The rectangle spans x 100 to 300 and y 500 to 700, so (200, 600), where the tests sample the
    // colour, is its centre. The text in after runs with the fill colour still set.
    page.content = Pdf::deflate(before + color + " rg 100 500 200 200 re f\n" + after);
    return page;
}

using RenderTest::Raster;
using RenderTest::rasterise;

::testing::AssertionResult near(std::array<int, 3> actual, std::array<int, 3> expected,
                                int tolerance = 40) {
    // Each channel is compared on its own: with the default tolerance a blue of 128 accepts 88 to
    // 168. The slack absorbs rounding and colour conversion in the renderer.
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(actual[channel] - expected[channel]) > tolerance)
            return ::testing::AssertionFailure()
                   << "colour " << actual[0] << "," << actual[1] << "," << actual[2]
                   << " is not near " << expected[0] << "," << expected[1] << "," << expected[2];
    return ::testing::AssertionSuccess();
}

TEST(PdfFile, PagesPicturesOpacityInformationAndOutlineReadBackInOutsideTools) {
    std::string folder = RenderTest::scratchFolder();
    std::string jpegPath = folder + "/picture.jpg";
    RenderTest::writeJpeg(jpegPath, 80, 40);

    Collected collected;
    Pdf::File file(collected.sink(), pageWidth, pageHeight);

    // Page 1: a red rectangle.
    file.addPage(rectanglePage("1 0 0"));

    // Page 2: the JPEG (left half red, right half blue) drawn 200 by 100 at (100, 100), named
    // twice by the page and written once.
    Pdf::Picture jpeg;
    jpeg.width = 80;
    jpeg.height = 40;
    jpeg.jpeg = readAll(jpegPath);
    // The matrix stretches the picture's unit square to x 100 to 300 and y 100 to 200. The halves
    // meet at x 200, so the samples at x 140 and 260 lie well inside one half each.
    Pdf::File::Page second = rectanglePage("0 1 0", "", "q 200 0 0 100 100 100 cm /X0 Do Q\n");
    // The page owns the object through own, and xobjects only borrows it. The object has to be
    // pushed first, because the next line takes its address from the back of own.
    second.own.push_back(std::make_unique<Pdf::PictureObject>(jpeg));
    second.xobjects = {second.own.back().get()};
    file.addPage(second);

    // Page 3: a blue rectangle; over it black at half opacity, and an RGB picture whose left half
    // is transparent and right half opaque yellow.
    Pdf::Picture rgba;
    rgba.width = 20;
    rgba.height = 10;
    // Colour takes three bytes a pixel and alpha one, so the 20 by 10 picture has 600 and 200
    // bytes. Columns 0 to 9 get alpha 0 and columns 10 to 19 get 255.
    for (int y = 0; y < rgba.height; ++y)
        for (int x = 0; x < rgba.width; ++x) {
            rgba.rgb.insert(rgba.rgb.end(), {255, 255, 0});
            rgba.alpha.push_back(x < rgba.width / 2 ? 0 : 255);
        }
    // The black square lies inside the blue rectangle, so its blend can be sampled at (125, 625).
    // The first q and Q confine the opacity state to it; without them the picture would be drawn
    // at half opacity too.
    std::string draw =
        "q /G0 gs 0 0 0 rg 100 600 50 50 re f Q\nq 200 0 0 100 100 100 cm /X0 Do Q\n";
    Pdf::File::Page third = rectanglePage("0 0 1", "", draw);
    third.own.push_back(std::make_unique<Pdf::PictureObject>(rgba));
    third.xobjects = {third.own.back().get()};
    // An opacity of 500 stands for one half, and the content reaches it as /G0 because it is the
    // first entry.
    third.opacities = {500};
    // The result is the page's number counted from 1, the same numbering addOutline takes for its
    // target page.
    EXPECT_EQ(file.addPage(third), 3);

    // The title mixes two-, three- and four-byte UTF-8 characters, so it survives only if the text
    // encoding handles surrogate pairs as well as plain units.
    const std::string title = "Chat with Zoë \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC";
    file.setInfo({.title = title,
                  .author = "A. Person",
                  .subject = "",
                  .keywords = "",
                  .creator = "Vellumark"});
    // The first argument is the parent entry, with 0 for the top level. The returned number is
    // kept so that the two months can be hung under Messages.
    int cover = file.addOutline(0, "Cover", 1);
    int messages = file.addOutline(0, "Messages", 2);
    file.addOutline(messages, "January 2024", 2);
    file.addOutline(messages, "February 2024 \xC3\xA9t\xC3\xA9", 3);
    file.addOutline(0, "Verification", 3);
    EXPECT_EQ(cover, 1);
    ASSERT_TRUE(file.finish()) << file.fault();
    EXPECT_FALSE(file.failed());

    // The limit is 1,048,576 bytes for one call of the sink.
    for (std::size_t piece : collected.pieces)
        EXPECT_LE(piece, std::size_t{1} << 20);
    EXPECT_EQ(collected.pieces.size(), 1u) << "a small file leaves in one write";
    EXPECT_TRUE(collected.bytes.starts_with("%PDF-1.7\n%\xB5\xED\xAE\xFB\n"));
    EXPECT_TRUE(collected.bytes.ends_with("%%EOF\n"));
    EXPECT_EQ(collected.bytes.find("/ProcSet"), std::string::npos);
    EXPECT_NE(collected.bytes.find("/SMask "), std::string::npos)
        << "the picture names its soft mask";

    std::string path = folder + "/file.pdf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tools below open it.
    std::ofstream(path, std::ios::binary) << collected.bytes;

    // qpdf leaves with a nonzero status for warnings as well as errors, so status 0 demands a file
    // with neither. Error output is merged in so that a failed expectation can show it.
    RenderTest::CommandResult check = run("qpdf --check '" + path + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
        << check.output;

    std::string info = run("pdfinfo '" + path + "' 2>&1").output;
    EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           " + title + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          A. Person\n"), std::string::npos) << info;
    // No producer was passed to setInfo, so this value has to come from the writer itself.
    EXPECT_NE(info.find("Producer:        Vellumark\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("Subject:"), std::string::npos) << "empty fields are left out\n" << info;
    EXPECT_NE(info.find("CreationDate:"), std::string::npos) << info;

    // Each entry as depth, title and page, in outline order.
    std::string outline = run("qpdf --json --json-key=outlines '" + path +
                              "' | python3 -c \"import json,sys\n"
                              "def walk(items, depth):\n"
                              " for item in items:\n"
                              "  print(depth, item['title'], item['destpageposfrom1'], sep='|')\n"
                              "  walk(item['kids'], depth + 1)\n"
                              "walk(json.load(sys.stdin)['outlines'], 0)\"")
                              .output;
    EXPECT_EQ(
        outline,
        "0|Cover|1\n0|Messages|2\n1|January 2024|2\n1|February 2024 été|3\n0|Verification|3\n");
    EXPECT_NE(collected.bytes.find("/PageMode /UseOutlines"), std::string::npos);

    std::string images = run("pdfimages -list '" + path + "'").output;
    std::istringstream lines(images);
    std::string line;
    std::vector<std::string> kinds;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string page, number, type, width, height, color, components, bits, encoding;
        fields >> page >> number >> type >> width >> height >> color >> components >> bits >>
            encoding;
        // Keeping only rows whose first field is 2 or 3 also drops the table's heading and ruler
        // lines.
        if (page == "2" || page == "3")
            kinds.push_back(page + " " + type + " " + width + "x" + height + " " + color + " " +
                            encoding);
    }
    // The encoding column shows that the JPEG went in as a JPEG and was not unpacked. The alpha
    // channel appears as a grey image of its own.
    EXPECT_EQ(kinds, (std::vector<std::string>{"2 image 80x40 rgb jpeg", "3 image 20x10 rgb image",
                                               "3 smask 20x10 gray image"}))
        << images;

    Raster first = rasterise(path, 1);
    // A failed rasterisation must stop the test here, before a dot is read from an empty picture.
    ASSERT_GT(first.width, 0);
    // The coordinates are points from the page's lower left corner, as in the content: counted
    // from the top, this spot would be blank.
    EXPECT_TRUE(near(first.at(200, 600), {255, 0, 0}));
    EXPECT_TRUE(near(first.at(50, 50), {255, 255, 255}));

    Raster jpegPage = rasterise(path, 2);
    ASSERT_GT(jpegPage.width, 0);
    // JPEG compression is lossy, so these two samples use a tolerance of 60 and colours short of
    // full red and blue.
    EXPECT_TRUE(near(jpegPage.at(140, 150), {220, 20, 20}, 60)) << "left half of the picture";
    EXPECT_TRUE(near(jpegPage.at(260, 150), {20, 20, 220}, 60)) << "right half of the picture";
    EXPECT_TRUE(near(jpegPage.at(200, 600), {0, 255, 0}));

    Raster masked = rasterise(path, 3);
    ASSERT_GT(masked.width, 0);
    // Half of blue's 255 remains under the black: 255 times 0.5 is 127.5, about 128.
    EXPECT_TRUE(near(masked.at(125, 625), {0, 0, 128})) << "black at half opacity over blue";
    EXPECT_TRUE(near(masked.at(200, 600), {0, 0, 255}));
    EXPECT_TRUE(near(masked.at(140, 150), {255, 255, 255})) << "transparent half of the picture";
    EXPECT_TRUE(near(masked.at(260, 150), {255, 255, 0})) << "opaque half of the picture";
}

// An object that writes itself once a page names it, as pictures do.
class Written final : public Pdf::Resource {
public:
    explicit Written(std::string value) : value_(std::move(value)) {}

private:
    // The file calls this once the object has its number, so number() is valid here. The value
    // goes out as the object's body, which lets a test supply a whole dictionary as text.
    void numbered(Pdf::File& file) override { file.writeObject(number(), value_); }
    std::string value_;
};

TEST(PdfFile, ResourcesAreNamedByThePageAndLeftOutWhenEmpty) {
    Collected collected;
    // The width of 100.5 shows that a page size keeps its fraction, while 200 must come out
    // without a decimal point.
    Pdf::File file(collected.sink(), 100.5, 200);
    // Helvetica is one of the standard fonts readers supply themselves, so this dictionary shows
    // text without an embedded font file.
    Written font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    Pdf::File::Page page;
    page.content = Pdf::deflate("BT /F0 12 Tf 10 10 Td (Hi) Tj ET");
    page.fonts = {&font};
    file.addPage(page);
    file.addPage(rectanglePage("0 0 0"));
    ASSERT_TRUE(file.finish()) << file.fault();
    const std::string& bytes = collected.bytes;
    // The number is read only after the page was added, since naming the object on a page is what
    // gives it one.
    std::string fontEntry =
        "/Resources << /Font << /F0 " + std::to_string(font.number()) + " 0 R >> >>";
    EXPECT_NE(bytes.find(fontEntry), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("/MediaBox [0 0 100.5 200]"), std::string::npos);
    EXPECT_NE(bytes.find("/Resources << >>"), std::string::npos) << "a page that names nothing";
    EXPECT_EQ(bytes.find("/XObject"), std::string::npos);
    EXPECT_EQ(bytes.find("/ExtGState"), std::string::npos);
    EXPECT_EQ(bytes.find("/Outlines"), std::string::npos) << "no outline, no outline dictionary";

    std::string path = RenderTest::scratchFolder() + "/file.pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    RenderTest::CommandResult check = run("qpdf --check '" + path + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(run("pdftotext '" + path + "' -").output.find("Hi"), std::string::npos);
}

// Objects are numbered as the pages that name them go into the file, so the file's bytes depend
// on the pages alone, not on when or where their objects were made.
TEST(PdfFile, ObjectsAreNumberedInTheOrderThePagesNameThem) {
    auto write = [](bool madeBackwards) {
        Collected collected;
        Pdf::File file(collected.sink(), pageWidth, pageHeight);
        std::vector<std::unique_ptr<Written>> objects;
        for (int index = 0; index < 3; ++index)
            objects.push_back(std::make_unique<Written>("(object " + std::to_string(index) + ")"));
        if (madeBackwards)
            std::reverse(objects.begin(), objects.end());
        // Made in either order, object i is the same object to the pages.
        auto named = [&](int index) -> Pdf::Resource* {
            return objects[madeBackwards ? 2 - index : index].get();
        };
        Pdf::File::Page first = rectanglePage("0 0 0");
        // The first page names object 2 before object 0, and the second names 0 again before 1.
        // Object 0 keeps the number it already has, so the numbers must rise in the order 2, 0, 1.
        first.xobjects = {named(2), named(0)};
        // Opacity 0 is named by both pages and 500 by one, so three mentions must come down to two
        // graphics states.
        first.opacities = {500, 0};
        file.addPage(first);
        Pdf::File::Page second = rectanglePage("0 0 0");
        second.xobjects = {named(0), named(1)};
        second.opacities = {0};
        file.addPage(second);
        EXPECT_TRUE(file.finish()) << file.fault();
        EXPECT_LT(named(2)->number(), named(0)->number());
        EXPECT_LT(named(0)->number(), named(1)->number());
        return collected.bytes;
    };
    std::string forwards = write(false);
    std::string backwards = write(true);
    // Both offsets are found before anything is erased. Erasing the identifier first is sound only
    // because it stands in the trailer, after the creation date; the other order would shift its
    // offset.
    auto withoutIdentifier = [](std::string bytes) {
        const std::size_t id = bytes.find("/ID [");
        const std::size_t date = bytes.find("/CreationDate (");
        bytes.erase(id, bytes.find(']', id) - id);
        bytes.erase(date, bytes.find(')', date) - date);
        return bytes;
    };
    EXPECT_EQ(withoutIdentifier(forwards), withoutIdentifier(backwards));
    std::size_t states = 0;
    // Stepping one past each match makes the next search find a later one, and the loop ends when
    // find gives npos.
    for (std::size_t at = 0; (at = forwards.find("/Type /ExtGState", at)) != std::string::npos;
         ++at)
        ++states;
    EXPECT_EQ(states, 2u) << "one state for each opacity, however many pages name it";
    EXPECT_NE(forwards.find("(object 1)"), std::string::npos);
}

// Content that does not compress, so the file is several mebibytes.
std::string noise(std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence for a given seed, so a test sees the same bytes
    // on each run.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

TEST(PdfFile, BigFilesLeaveInPiecesOfAMebibyteAtMost) {
    Collected collected;
    Pdf::File file(collected.sink(), pageWidth, pageHeight);
    for (unsigned index = 0; index < 3; ++index) {
        Pdf::File::Page page;
        // The noise goes in without deflate. One page's content is already larger than a mebibyte,
        // so a single stream has to be split across writes.
        page.content = noise(1'500'000, index);
        file.addPage(page);
    }
    ASSERT_TRUE(file.finish());
    std::size_t total = 0;
    for (std::size_t piece : collected.pieces) {
        EXPECT_LE(piece, std::size_t{1} << 20);
        total += piece;
    }
    EXPECT_EQ(total, collected.bytes.size());
    // Some 4,500,000 bytes divided by 1,048,576 gives 4, so at most 6 writes are allowed. A writer
    // that passed on each small fragment would exceed this.
    EXPECT_LE(collected.pieces.size(), collected.bytes.size() / (1 << 20) + 2) << "few big writes";
    std::string path = RenderTest::scratchFolder() + "/file.pdf";
    std::ofstream(path, std::ios::binary) << collected.bytes;
    // The content is not a valid stream; the file's structure is what is checked.
    RenderTest::CommandResult info = run("pdfinfo '" + path + "' 2>&1");
    EXPECT_NE(info.output.find("Pages:           3\n"), std::string::npos) << info.output;
    EXPECT_EQ(run("qpdf --show-npages '" + path + "' 2>&1").output, "3\n");
}

TEST(PdfFile, AFailedWriteStopsAllLaterWrites) {
    int calls = 0;
    int callsWhenFailed = 0;
    Pdf::File file(
        [&](const unsigned char*, std::size_t) {
            ++calls;
            return calls < 2; // the second piece fails
        },
        pageWidth, pageHeight);
    // The four pages hold 2,800,000 bytes, more than two full pieces, so the second write has to
    // happen while pages are still being added and not only in finish.
    for (unsigned index = 0; index < 4; ++index) {
        Pdf::File::Page page;
        page.content = noise(700'000, index);
        file.addPage(page);
        // The count is taken after the first page that sees the failure, and the test for 0 keeps
        // later pages from overwriting it.
        if (file.failed() && callsWhenFailed == 0)
            callsWhenFailed = calls;
    }
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(callsWhenFailed, 2);
    EXPECT_FALSE(file.finish());
    EXPECT_EQ(calls, 2) << "nothing is written after the failure";
}

TEST(PdfFile, AReservedObjectNeverWrittenIsTheCallersFault) {
    Collected collected;
    Pdf::File file(collected.sink(), pageWidth, pageHeight);
    // A reserved number is a promise that the caller will write the object. Unlike a page's
    // resources, nothing writes it on the caller's behalf.
    int forgotten = file.reserve();
    file.addPage(rectanglePage("1 0 0"));
    EXPECT_FALSE(file.finish());
    EXPECT_FALSE(file.failed()) << "no write failed";
    EXPECT_NE(file.fault().find(std::to_string(forgotten)), std::string::npos) << file.fault();
    // The search also covers startxref, so neither the table nor the pointer to it may have been
    // written.
    EXPECT_EQ(collected.bytes.find("xref"), std::string::npos)
        << "no table that lies about the file";
    EXPECT_EQ(collected.bytes.find("%%EOF"), std::string::npos);
}

TEST(PdfFile, AnObjectWrittenTwiceOrNeverReservedIsTheCallersFault) {
    for (bool twice : {true, false}) {
        Collected collected;
        Pdf::File file(collected.sink(), pageWidth, pageHeight);
        // The first round reserves a number and writes it twice; the second uses 99, which was
        // never reserved.
        int number = twice ? file.reserve() : 99;
        file.writeObject(number, "<< /A 1 >>");
        if (twice)
            file.writeObject(number, "<< /B 2 >>");
        // Adding a page after the fault must not clear it: finish still has to refuse the file.
        file.addPage(rectanglePage("1 0 0"));
        EXPECT_FALSE(file.finish()) << twice;
        EXPECT_FALSE(file.fault().empty()) << twice;
        EXPECT_EQ(collected.bytes.find("%%EOF"), std::string::npos) << twice;
        EXPECT_EQ(collected.bytes.find("<< /B 2 >>"), std::string::npos)
            << "the second copy is not written";
    }
}

TEST(PdfFile, NumbersAreWrittenShortest) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Values are rounded to the given decimals, then trailing zeros and a bare point are dropped:
    // 0.99999 becomes 1.000 and then 1. A value that rounds to zero loses its sign, as -0.0004
    // does. Large values stay in plain digits because PDF has no exponent notation, and values
    // that are not finite become 0.
    const Case cases[] = {
        {1, 3, "1"},
        {0.5, 3, "0.5"},
        {-0.0004, 3, "0"},
        {12.3456, 3, "12.346"},
        {-12.3456, 3, "-12.346"},
        {0, 3, "0"},
        {-0.0, 3, "0"},
        {100, 3, "100"},
        {1e6, 3, "1000000"},
        {792, 3, "792"},
        {0.1 + 0.2, 3, "0.3"},
        {2.71828, 1, "2.7"},
        {3.7, 0, "4"},
        {-3.7, 0, "-4"},
        {-0.4, 0, "0"},
        {0.99999, 3, "1"},
        {std::nan(""), 3, "0"},
        {HUGE_VAL, 3, "0"},
    };
    for (const Case& c : cases) {
        // The leading x shows that the number is appended and that earlier text is kept.
        std::string out = "x";
        Pdf::appendNumber(out, c.value, c.decimals);
        EXPECT_EQ(out, std::string("x") + c.expected) << c.value << " with " << c.decimals;
    }
}

TEST(PdfFile, TextStringsAreUtf16WithByteOrderMark) {
    struct Case {
        // A std::string carries its length, which the case with a NUL in the middle needs.
        std::string utf8;
        const char* expected;
    };
    // For U+1F600, subtracting 0x10000 leaves 0xF600; its upper ten bits give D83D and its lower
    // ten DE00. A cut sequence becomes one replacement character, while the encoded surrogate
    // becomes one for each of its three bytes. The literal with FF is split because a following b
    // would be read as another hex digit.
    const Case cases[] = {
        {"", "<FEFF>"},
        {"Ab", "<FEFF00410062>"},
        {"\xC3\xA9\xE6\x97\xA5", "<FEFF00E965E5>"},
        {"\xF0\x9F\x98\x80", "<FEFFD83DDE00>"}, // U+1F600 as a surrogate pair
        {"\xF4\x8F\xBF\xBF", "<FEFFDBFFDFFF>"}, // U+10FFFF, the last scalar
        {"a\xFF"
         "b",
         "<FEFF0061FFFD0062>"},                 // a byte that starts nothing
        {"\xE6\x97", "<FEFFFFFD>"},             // a cut sequence
        {"\xED\xA0\x80", "<FEFFFFFDFFFDFFFD>"}, // an encoded surrogate
        {std::string("a\0b", 3),
         "<FEFF00610062>"}, // NUL, at which readers end the string, left out
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pdf::textString(c.utf8), c.expected) << c.utf8;
}

TEST(PdfFile, DeflateIsAZlibStream) {
    for (const std::string& input :
         {std::string(), std::string("0 0 1 rg 1 2 3 4 re f\n"), noise(300'000, 7)}) {
        std::string packed = Pdf::deflate(input);
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78) << "zlib header";
        // The spare byte keeps the buffer nonempty for empty input, and leaves room for a result
        // one byte too long to show up in the comparison.
        std::string unpacked(input.size() + 1, '\0');
        uLongf length = static_cast<uLongf>(unpacked.size());
        // uncompress gives Z_OK only for a complete stream whose checksum matches, and sets length
        // to the bytes it produced.
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &length,
                             reinterpret_cast<const Bytef*>(packed.data()),
                             static_cast<uLong>(packed.size())),
                  Z_OK);
        unpacked.resize(length);
        EXPECT_EQ(unpacked, input);
    }
}

// A JPEG's markers up to its frame header: what the image dictionary is read from.
std::string jpegHeader(int components, bool adobe, unsigned char frameMarker = 0xC0) {
    std::string bytes = "\xFF\xD8";
    // The explicit length is needed because the segment contains NUL bytes, at which a plain
    // literal would end.
    bytes += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // The literal is split before Adobe because its A would otherwise be taken as a digit of the
    // hex escape.
    if (adobe)
        bytes += std::string("\xFF\xEE\x00\x0E"
                             "Adobe\x00\x64\x00\x00\x00\x00\x02",
                             16);
    bytes += '\xFF';
    bytes += static_cast<char>(frameMarker);
    // The length counts itself (2), the precision (1), height and width (4), the component count
    // (1) and three bytes for each component: 17 for RGB. It is stored high byte first.
    int length = 8 + 3 * components;
    bytes += static_cast<char>(length >> 8);
    bytes += static_cast<char>(length & 0xFF);
    bytes += std::string("\x08\x01\x2C\x00\xC8", 5); // 8 bits, 300 high, 200 wide
    bytes += static_cast<char>(components);
    for (int component = 0; component < components; ++component)
        bytes += std::string{static_cast<char>(component + 1), '\x11', '\x00'};
    // The end marker follows at once with no scan data, so these bytes suffice to describe an
    // image but not to draw one.
    bytes += "\xFF\xD9";
    return bytes;
}

TEST(PdfFile, AJpegKeepsTheColourSpaceOfItsFrame) {
    struct Case {
        const char* name;
        std::string jpeg;
        const char* colorSpace;
        bool inverted;
    };
    const Case cases[] = {
        {"grey", jpegHeader(1, false), "/ColorSpace /DeviceGray", false},
        {"RGB", jpegHeader(3, false), "/ColorSpace /DeviceRGB", false},
        {"progressive RGB", jpegHeader(3, false, 0xC2), "/ColorSpace /DeviceRGB", false},
        {"Adobe CMYK", jpegHeader(4, true), "/ColorSpace /DeviceCMYK", true},
        {"plain CMYK", jpegHeader(4, false), "/ColorSpace /DeviceCMYK", false},
    };
    for (const Case& c : cases) {
        Collected collected;
        Pdf::File file(collected.sink(), pageWidth, pageHeight);
        Pdf::Picture picture;
        picture.width = 10; // the frame's own size wins
        picture.height = 10;
        picture.jpeg = c.jpeg;
        Pdf::File::Page page = rectanglePage("0 0 0");
        page.own.push_back(std::make_unique<Pdf::PictureObject>(picture));
        page.xobjects = {page.own.back().get()};
        file.addPage(page);
        ASSERT_TRUE(file.finish()) << file.fault();
        const std::string& bytes = collected.bytes;
        const std::size_t image = bytes.find("/Subtype /Image");
        ASSERT_NE(image, std::string::npos) << c.name;
        // The slice runs from the subtype to the first closing brackets, so the checks below see
        // this image's entries and not those of another object. They rely on the entries following
        // the subtype and on no nested dictionary coming before them.
        const std::string entries = bytes.substr(image, bytes.find(">>", image) - image);
        EXPECT_NE(bytes.find(c.jpeg), std::string::npos) << c.name << ": the bytes as they are";
        EXPECT_NE(entries.find(c.colorSpace), std::string::npos) << c.name << ": " << entries;
        EXPECT_NE(entries.find("/Width 200 /Height 300"), std::string::npos)
            << c.name << ": " << entries;
        EXPECT_NE(entries.find("/Filter /DCTDecode"), std::string::npos) << c.name;
        EXPECT_NE(entries.find("/Interpolate true"), std::string::npos) << c.name;
        EXPECT_EQ(entries.find("/SMask"), std::string::npos) << c.name;
        // Comparing presence with the flag checks both directions: the inverting array must be
        // there for Adobe CMYK and absent in the other cases.
        EXPECT_EQ(entries.find("/Decode [1 0 1 0 1 0 1 0]") != std::string::npos, c.inverted)
            << c.name;
    }
}

// A small file of one page in `color` with the title, written whole.
std::string smallFile(const std::string& color, const std::string& title) {
    Collected collected;
    Pdf::File file(collected.sink(), pageWidth, pageHeight);
    file.addPage(rectanglePage(color));
    file.setInfo({.title = title, .creator = "Vellumark"});
    file.addOutline(0, "Cover", 1);
    EXPECT_TRUE(file.finish()) << file.fault();
    return collected.bytes;
}

// The /ID entry's two strings, or "" when the trailer has none.
std::pair<std::string, std::string> identifiers(const std::string& bytes) {
    // The pattern takes uppercase hex digits only, so an identifier in lowercase would count as
    // missing.
    static const std::regex entry(R"( /ID \[<([0-9A-F]*)><([0-9A-F]*)>\])");
    std::smatch match;
    if (!std::regex_search(bytes, match, entry))
        return {};
    // The matches point into bytes; they are copied into strings of their own here.
    return {match[1], match[2]};
}

// The identifier was random, so the same pages written twice differed in bytes: it is now the
// first 16 bytes of the SHA-256 of everything before it but the creation date, so only the date
// tells two writings apart and any change of content changes it.
TEST(PdfFile, TheIdentifierIsADigestOfTheContentWithoutTheCreationDate) {
    const std::string first = smallFile("1 0 0", "Chat");
    const auto [id, copy] = identifiers(first);
    ASSERT_EQ(id.size(), 32u) << first;
    EXPECT_EQ(copy, id) << "both strings are the same";

    const std::size_t trailerId = first.find(" /ID [");
    // The offset lies just past the opening bracket, so only the date's characters are left out of
    // the digest and both brackets stay in.
    const std::size_t dateStart =
        first.find("/CreationDate (") + std::string("/CreationDate (").size();
    const std::size_t dateEnd = first.find(')', dateStart);
    // The substring below needs the date to come before the identifier; otherwise the unsigned
    // subtraction would wrap around.
    ASSERT_LT(dateEnd, trailerId);
    const std::string digested =
        first.substr(0, dateStart) + first.substr(dateEnd, trailerId - dateEnd);
    const Sha256Digest digest = sha256(digested);
    std::string expected;
    // Sixteen bytes at two digits each give the 32 characters expected above.
    for (std::size_t index = 0; index < 16; ++index)
        expected += fmt::format("{:02X}", digest[index]);
    EXPECT_EQ(id, expected);

    static const std::regex date(R"(/CreationDate \([^)]*\))");
    // Only the date is blanked in the comparison, so the two identifiers have to agree as well,
    // even if the clock moved on between the writings.
    const std::string again = smallFile("1 0 0", "Chat");
    EXPECT_EQ(std::regex_replace(again, date, "/CreationDate ()"),
              std::regex_replace(first, date, "/CreationDate ()"))
        << "the same pages give the same bytes but for the date";

    struct Case {
        std::string color;
        std::string title;
        const char* what;
    };
    for (const Case& c :
         {Case{"0 0 1", "Chat", "another page"}, Case{"1 0 0", "Chat 2", "another title"}}) {
        SCOPED_TRACE(c.what);
        const std::string other = smallFile(c.color, c.title);
        EXPECT_NE(identifiers(other).first, id);
        EXPECT_EQ(identifiers(other).first.size(), 32u);
    }
}

} // namespace
} // namespace vellumark::PdfFileTest
