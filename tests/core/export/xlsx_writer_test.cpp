// The workbook writer: its text and value rules, and whole workbooks read back by openpyxl, unzip,
// Python's zipfile and xmllint; replacing a workbook never loses the old one.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/export/xlsx_writer.h"
#include "core/export_records/render_texts.h"

#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

// cellText is checked on two sides: which characters survive, by the table, and how long a cell
// may grow, by the strings built after it.
TEST(XLSXText, CellText) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Tab, line feed and carriage return are the controls that stay. U+0001, U+007F, U+0085,
    // U+FFFE and U+FFFF vanish without a replacement, so a text made of nothing else becomes
    // empty. In the last case the lead byte C3 lacks its continuation byte: it becomes one U+FFFD
    // and the "(" after it is kept.
    const Case cases[] = {
        {"only removed", "\x01", ""},
        {"kept controls", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"removed controls", "a\x7F\u0085\uFFFE\uFFFFb", "ab"},
        {"emoji stays", "\U0001F600", "\U0001F600"},
        {"bidi override shown", "x\u202Ey", "x[U+202E]y"},
        {"broken UTF-8 repaired", "a\xC3(b\xFF", "a\uFFFD(b\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XLSXWriter::cellText(c.input), c.expected);
    }
    // 32,767 UTF-16 units is the most an Excel cell holds, and a text of exactly that length must
    // pass unchanged.
    std::string exact(32767, 'a');
    EXPECT_EQ(XLSXWriter::cellText(exact), exact);
    // This text has 32,754 + 2 + 20 = 32,776 units, nine too many. The marker " [truncated]" takes
    // 12, which leaves 32,755 for the text itself.
    std::string longer = std::string(32754, 'a') + "\U0001F600" + std::string(20, 'b');
    std::string cut = XLSXWriter::cellText(longer);
    // The emoji (two units) would pass 32,755 and is dropped whole.
    EXPECT_EQ(cut.size(), 32754u + 12u);
    // The last "a" stands directly before the marker, so no half of the emoji's surrogate pair and
    // no broken UTF-8 is left at the cut.
    EXPECT_TRUE(cut.ends_with("a [truncated]"));
}

TEST(XLSXText, EscapingNamesNumbersAndDays) {
    std::string out;
    // The carriage return needs a character reference because an XML parser turns a raw one into a
    // line feed on reading. The line feed survives parsing and stays as it is.
    XLSXWriter::escapeXML("a\r<b>&\"c'\n", out);
    EXPECT_EQ(out, "a&#13;&lt;b&gt;&amp;&quot;c&apos;\n");
    EXPECT_FALSE(XLSXWriter::needsEscaping("plain\ntext"));

    // Names left with nothing usable take their position, so the third becomes Sheet3 although
    // Sheet2 is unused. A CR LF pair gives one dash. Names that differ just in case count as
    // repeats, as they do in Excel, and get a number while keeping their own case. The bidi
    // override is spelled out first, then its brackets become dashes too.
    EXPECT_EQ(XLSXWriter::sheetNames(
                  {"", "a/b:c", "' '", "x\r\ny", "Calls", "calls", "CALLS", "x\u202Ey"}),
              (std::vector<std::string>{"Sheet1", "a-b-c", "Sheet3", "x-y", "Calls", "calls (2)",
                                        "CALLS (3)", "x-U+202E-y"}));
    // A sheet name holds at most 31 characters. The suffix " (2)" needs four of them, so the
    // repeated name is cut to 27 before the suffix goes on; appending it to the full name would
    // give 35.
    std::string n31(31, 'n');
    auto repeated = XLSXWriter::sheetNames({n31, n31, std::string(40, 'k')});
    EXPECT_EQ(repeated[1], std::string(27, 'n') + " (2)");
    EXPECT_EQ(repeated[2], std::string(31, 'k'));

    // Column letters count without a zero digit, so the pairs sit on the carries: 26 single
    // letters end at index 25, and 26 * 26 = 676 double ones end at 701.
    const std::pair<std::size_t, const char*> columns[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}};
    for (auto [index, letters] : columns)
        EXPECT_EQ(XLSXWriter::columnName(index), letters);

    EXPECT_EQ(XLSXWriter::numberText(123.0), "123");
    // Negative zero compares equal to zero but would print with a sign, so it is checked as text.
    EXPECT_EQ(XLSXWriter::numberText(-0.0), "0");
    EXPECT_EQ(XLSXWriter::numberText(0.5), "0.5");
    // From here values are compared after parsing, which leaves the notation open (digits or
    // exponent) but demands the same double back. 0.1 + 0.2 fails this if it is shortened to 0.3.
    EXPECT_EQ(std::stod(XLSXWriter::numberText(1e15)), 1e15);
    EXPECT_EQ(std::stod(XLSXWriter::numberText(0.1 + 0.2)), 0.1 + 0.2);
    EXPECT_EQ(std::stod(XLSXWriter::numberText(1.0 / 86400)), 1.0 / 86400);

    auto utc = exportTimeZone("UTC");
    // The Etc zone names have their sign reversed: GMT-2 lies two hours ahead of UTC.
    auto plusTwo = exportTimeZone("Etc/GMT-2");
    auto berlin = exportTimeZone("Europe/Berlin");
    // 25569 is the spreadsheet day number of 1970-01-01, the Unix epoch; the time of day is the
    // fraction, so 43,200 seconds add 0.5.
    EXPECT_EQ(XLSXWriter::dayNumber(Date::fromUnixSeconds(0), *utc), 25569);
    EXPECT_EQ(XLSXWriter::dayNumber(Date::fromUnixSeconds(43200), *utc), 25569.5);
    EXPECT_NEAR(XLSXWriter::dayNumber(Date::fromUnixSeconds(0), *plusTwo), 25569 + 2.0 / 24, 1e-9);
    // Fractions of a second are rounded down, also before the epoch: -0.5 becomes -1 second, one
    // 86,400th of a day before 25569. Cutting toward zero would give 25569 itself.
    EXPECT_DOUBLE_EQ(XLSXWriter::dayNumber(Date::fromUnixSeconds(-0.5), *utc), 25569 - 1.0 / 86400);
    // 2024-07-01 00:00 UTC is 02:00 in Berlin's summer.
    EXPECT_NEAR(XLSXWriter::dayNumber(Date::fromUnixSeconds(1719792000), *berlin) -
                    XLSXWriter::dayNumber(Date::fromUnixSeconds(1719792000), *utc),
                2.0 / 24, 1e-9);
    EXPECT_TRUE(std::isnan(XLSXWriter::dayNumber(Date(INFINITY), *utc)));
}

// Builds four sheets that cover both ways of supplying rows and the odd shapes: removed values, a
// sheet without rows, a sheet without columns, and rows longer than their columns. The readback
// test relies on their order and contents.
std::vector<XLSXSheet> sampleSheets(std::int64_t providedRows) {
    // The fields are title, width and whether the column's cells wrap.
    std::vector<XLSXColumn> columns{{"Date", 12, false}, {"Text", 70, true},
                                    {"Size", 9, false},  {"Length", 18, false},
                                    {"Time", 10, false}, {"Stamp", 20, false}};
    Date noonBerlinSummer = Date::fromUnixSeconds(1719828000); // 2024-07-01 10:00 UTC
    // The provider captures by value because it is called while the workbook is being written,
    // after this function has returned. Its index k starts at 0 for the first row below the
    // header.
    auto provider = [=](std::int64_t k) {
        // Seven cells for six columns: the last must be dropped. Row 0 also carries a negative
        // duration, and the text has the five characters that XML escapes.
        return XLSXSheet::Row{XLSXCell::makeDate(noonBerlinSummer),
                              XLSXCell::makeText("row " + std::to_string(k) + " <&>'\""),
                              XLSXCell::makeNumber(static_cast<double>(k)),
                              XLSXCell::makeDuration(k == 0 ? -5 : 90),
                              XLSXCell::makeTime(noonBerlinSummer),
                              XLSXCell::makeDateTime(noonBerlinSummer),
                              XLSXCell::makeText("extra cell past the columns")};
    };
    std::vector<XLSXSheet> sheets;
    sheets.push_back(
        XLSXSheet::withRows("Summary", {{"Item", 28, false}, {"Value", 110, true}},
                            {{XLSXCell::makeText("Selection"), XLSXCell::makeText("All\nof it")},
                             {XLSXCell::makeText("\x01"), XLSXCell::makeNumber(NAN)},
                             {XLSXCell::makeLeftToRightText("\u05D3\u05E0\u05D4 added Ana"),
                              XLSXCell::makeLeftToRightText("\u05D3\u05E0\u05D4 left")}}));
    sheets.push_back(XLSXSheet::withProvider("Messages", columns, providedRows, provider));
    sheets.push_back(
        XLSXSheet::withRows("O'Brien's", {{"A", 5, false}, {"", 5, false}, {"C", 5, false}}, {}));
    // With no columns declared the sheet still comes out one column wide: "first" is kept and
    // "dropped" is not.
    sheets.push_back(XLSXSheet::withRows(
        "calls", {}, {{XLSXCell::makeText("first"), XLSXCell::makeText("dropped")}}));
    return sheets;
}

TEST(XLSXWriter, WorkbookReadBackByOutsideReaders) {
    VELLUMARK_REQUIRE_READERS("unzip", "xmllint", "python3", "openpyxl");
    Fixtures::ScratchDir dir;
    auto target = dir / "book.xlsx";
    XLSXWriter writer;
    writer.timeZone = "Europe/Berlin";
    // The 0.75 seconds must not reach the document properties, where the time is expected as a
    // whole second in UTC, whatever the export zone is.
    writer.modified = Date::fromUnixSeconds(1719828000.75);
    writer.title = "B-7: Fam\u00edly & <friends>";
    writer.creator = "Vellumark 2.1 (57)";
    ASSERT_TRUE(writer.write(sampleSheets(1203), target));

    auto archive = Fixtures::runReader(
        {Fixtures::python(), (Fixtures::exportTestFolder() / "check_archive.py").string(),
         target.string()});
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->status, 0) << archive->output;
    auto unzipTest = Fixtures::runReader({"unzip", "-t", target.string()});
    EXPECT_EQ(unzipTest->status, 0) << unzipTest->output;

    auto parts = dir / "parts";
    auto unpacked = Fixtures::runReader({"unzip", "-q", target.string(), "-d", parts.string()});
    ASSERT_EQ(unpacked->status, 0) << unpacked->output;
    // The list starts with two command words, so a size of 12 means ten files: one for each of the
    // four sheets and six others. A new part in the workbook changes this count.
    std::vector<std::string> lint{"xmllint", "--noout"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(parts))
        if (entry.is_regular_file())
            lint.push_back(entry.path().string());
    EXPECT_EQ(lint.size(), 2u + 6u + 4u - 0u);
    auto linted = Fixtures::runReader(lint);
    EXPECT_EQ(linted->status, 0) << linted->output;

    auto read = Fixtures::runReader({Fixtures::python(),
                                     (Fixtures::exportTestFolder() / "check_workbook.py").string(),
                                     target.string()});
    // This has to stop the test, since the output of a failed script may not be JSON and the
    // parser would throw.
    ASSERT_EQ(read->status, 0) << read->output;
    auto report = nlohmann::json::parse(read->output);
    EXPECT_EQ(report["title"], "B-7: Fam\u00edly & <friends>");
    EXPECT_EQ(report["creator"], "Vellumark 2.1 (57)");
    EXPECT_EQ(report["created"], "2024-07-01T10:00:00");
    auto& sheets = report["sheets"];
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_EQ(sheets[0]["name"], "Summary");
    EXPECT_EQ(sheets[2]["name"], "O'Brien's");
    EXPECT_EQ(sheets[3]["name"], "calls");
    for (auto& sheet : sheets) {
        // A frozen pane at A2 keeps row 1, the header, in place and freezes no column.
        EXPECT_EQ(sheet["frozen"], "A2");
        EXPECT_FALSE(sheet["filter"].is_null());
    }
    // Six columns reach F, and 1,203 rows plus the header end at 1204. The sheet without rows
    // still gets a filter, over its header alone.
    EXPECT_EQ(sheets[1]["filter"], "A1:F1204");
    EXPECT_EQ(sheets[2]["filter"], "A1:C1");
    EXPECT_EQ(sheets[1]["widths"]["B"], 70);
    EXPECT_EQ(sheets[1]["bold_header"], true);
    // Index 0 is the header, so provider row k is found at rows[k + 1].
    auto& rows = sheets[1]["rows"];
    ASSERT_EQ(rows.size(), 1204u);
    auto& first = rows[1];
    // Dates come back as dates in the export zone: 10:00 UTC is 12:00 in Berlin's summer.
    EXPECT_EQ(first[0]["type"], "datetime");
    // The value keeps its time of day although the format shows just the day.
    EXPECT_EQ(first[0]["value"], "2024-07-01T12:00:00");
    EXPECT_EQ(first[0]["format"], "yyyy-mm-dd");
    EXPECT_EQ(first[1]["value"], "row 0 <&>'\"");
    EXPECT_EQ(first[2]["value"], 0);
    EXPECT_EQ(first[3]["format"], "[h]:mm:ss");
    // openpyxl returns a time when the number is below 1, so this cell holds the day's fraction
    // (0.5 for noon) without the day.
    EXPECT_EQ(first[4]["type"], "time");
    EXPECT_EQ(first[4]["value"], "12:00:00");
    EXPECT_EQ(first[5]["value"], "2024-07-01T12:00:00");
    EXPECT_EQ(first.size(), 6u);
    EXPECT_EQ(rows[1203][1]["value"], "row 1202 <&>'\"");
    // The summary's removed text and NaN leave no cells.
    EXPECT_EQ(sheets[0]["rows"][1][1]["value"], "All\nof it");
    EXPECT_EQ(sheets[0]["rows"][2][0]["value"], nullptr);
    EXPECT_EQ(sheets[0]["rows"][2][1]["value"], nullptr);
    // A left-to-right text says so in its reading order, wrapping or not; other text cells leave
    // the direction to the text.
    auto& summary = sheets[0]["rows"];
    EXPECT_EQ(summary[1][1]["reading_order"], 0);
    EXPECT_EQ(summary[1][1]["wrap"], true);
    // The text starts with Hebrew letters, so a reader that guesses the direction from the first
    // strong character would lay it out right to left.
    EXPECT_EQ(summary[3][0]["value"], "\u05D3\u05E0\u05D4 added Ana");
    EXPECT_EQ(summary[3][0]["reading_order"], 1);
    EXPECT_EQ(summary[3][0]["wrap"], false);
    EXPECT_EQ(summary[3][1]["reading_order"], 1);
    EXPECT_EQ(summary[3][1]["wrap"], true);
    EXPECT_EQ(sheets[3]["rows"][1][0]["value"], "first");
    EXPECT_EQ(sheets[3]["rows"][1].size(), 1u);
}

TEST(XLSXWriter, ReplacingKeepsTheOldWorkbookUntilTheNewOneIsWhole) {
    Fixtures::ScratchDir dir;
    auto target = dir / "book.xlsx";
    XLSXWriter writer;
    writer.creator = "c";
    ASSERT_TRUE(writer.write(sampleSheets(3), target));
    // The size stands in for the old workbook's content: the row counts used below differ enough
    // that a replacement would change it.
    auto before = std::filesystem::file_size(target);

    // The flag is set before write starts, so the call must report cancellation and leave the
    // target alone, although a complete workbook could have been made.
    auto cancellation = std::make_shared<ExportCancellation>();
    cancellation->cancel();
    writer.cancellation = cancellation;
    auto cancelled = writer.write(sampleSheets(1000), target);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancellation());
    EXPECT_EQ(std::filesystem::file_size(target), before);

    // The same writer works again once the flag is gone; a cancelled run leaves nothing behind in
    // it that stops the next.
    writer.cancellation.reset();
    ASSERT_TRUE(writer.write(sampleSheets(600), target));
    EXPECT_GT(std::filesystem::file_size(target), before);

    // A target that cannot be replaced (a folder with content) fails and leaves no part file.
    std::filesystem::create_directories(dir / "taken.xlsx" / "inside");
    auto refused = writer.write(sampleSheets(1), dir / "taken.xlsx");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ExportError::Kind::fileSystem);

    // A workbook needs at least one sheet. The missing folder below is not created on demand
    // either; both calls fail, and the listing shows that neither left anything.
    EXPECT_FALSE(writer.write({}, dir / "none.xlsx"));
    auto missingFolder = writer.write(sampleSheets(1), dir / "no" / "book.xlsx");
    EXPECT_FALSE(missingFolder);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison. A
    // leftover temporary file in this folder would show up as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"book.xlsx", "taken.xlsx"}));
}

} // namespace
} // namespace vellumark
