// Cross-reference repair of finished files.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/render/pdf_xref.h"

#include "render_test_support.h"

namespace vellumark {
namespace {

// Reads in binary mode so that the \r\n endings of the table entries come back byte for byte and
// the comparisons with the expected file are exact.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds a small one-object PDF around the given table entries. The header takes 9 bytes, so
// object 1 starts at offset 9, which is what a correct entry "0000000009 00000 n" states. Each
// entry must be 18 characters, since the added \r\n brings it to the 20 bytes the format demands.
std::string pdfWith(const std::vector<std::string>& entries, std::string trailerPrefix = "") {
    std::string body = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
    std::string xref = "xref\n0 " + std::to_string(entries.size()) + "\n";
    for (const std::string& entry : entries)
        xref += entry + "\r\n";
    // The table begins right after the body and the prefix. With no prefix that is byte 29.
    std::string offset = std::to_string(body.size() + trailerPrefix.size());
    return body + trailerPrefix + xref + "trailer\n<< /Size " + std::to_string(entries.size()) +
           " >>\nstartxref\n" + offset + "\n%%EOF\n";
}

TEST(PdfXref, RewritesInUseEntriesAtOffsetZeroOnly) {
    struct Case {
        const char* name;
        std::string file;
        std::int64_t repaired;
        std::string expected;
    };
    const std::string fine = pdfWith({"0000000000 65535 f", "0000000009 00000 n"});
    const std::string broken =
        pdfWith({"0000000000 65535 f", "0000000009 00000 n", "0000000000 00000 n"});
    std::string mended = broken;
    // The replacement is also 18 characters, so nothing after it moves and the startxref offset
    // stays valid. The search skips the first entry, which has generation 65535.
    mended.replace(mended.find("0000000000 00000 n"), 18, "0000000000 00001 f");
    // Offset 9 lands on "stuff" here, not on the word xref, so there is no table to repair.
    const std::string stream = "%PDF-1.5\nstuff\nstartxref\n9\n%%EOF\n";
    const std::string noCount = "%PDF-1.4\nxref\n0\n0000000000 00000 n\r\nstartxref\n9\n%%EOF\n";
    const std::vector<Case> cases = {
        {"correct table", fine, 0, fine},
        {"object at offset 0 in use", broken, 1, mended},
        {"cross-reference stream", stream, 0, stream},
        {"subsection without count", noCount, 0, noCount},
        {"no startxref", "%PDF-1.4\n", 0, "%PDF-1.4\n"},
    };
    std::string folder = RenderTest::scratchFolder();
    for (const Case& c : cases) {
        std::string path = folder + "/file.pdf";
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the repair opens it.
        std::ofstream(path, std::ios::binary) << c.file;
        auto repaired = PdfXref::fix(path);
        ASSERT_TRUE(repaired.has_value()) << c.name;
        EXPECT_EQ(*repaired, c.repaired) << c.name;
        EXPECT_EQ(readAll(path), c.expected) << c.name;
    }
}

TEST(PdfXref, OnlyTheLastStartxrefCounts) {
    // The first table alone would need one repair, so a result of 0 shows that only the table
    // named by the last startxref was examined.
    std::string first = pdfWith({"0000000000 65535 f", "0000000000 00000 n"});
    // An update appended after the first file: its table is correct.
    std::string update = "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<<>>\nstartxref\n" +
                         std::to_string(first.size()) + "\n%%EOF\n";
    std::string folder = RenderTest::scratchFolder();
    std::string path = folder + "/file.pdf";
    std::ofstream(path, std::ios::binary) << first + update;
    auto repaired = PdfXref::fix(path);
    ASSERT_TRUE(repaired.has_value());
    EXPECT_EQ(*repaired, 0);
}

TEST(PdfXref, AMissingFileIsAnError) {
    auto repaired = PdfXref::fix("/nonexistent/folder/file.pdf");
    ASSERT_FALSE(repaired.has_value());
    EXPECT_EQ(repaired.error().kind, RenderError::Kind::fileFailed);
}

} // namespace
} // namespace vellumark
