// Whole exports of a conversation built in code, checked by readers we did not write, and the
// export's behaviour when a step fails or the user cancels: nothing is left behind.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "core/base/utf8.h"
#include "core/export/bundle_exporter.h"
#include "core/export/exhibit_workbook.h"
#include "core/export/export_driver.h"
#include "core/export/text_appendix.h"
#include "core/render/document_builder.h"

#include "tests/core/export/export_fixture.h"
#include "tests/core/export/real_readers.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

using Fixtures::ExportFixture;
using Fixtures::StandInRenderer;

// 1709467200 is 2024-03-03 12:00 UTC, so four days of 86400 seconds later is 2024-03-07 12:00 UTC.
// The date is fixed rather than read from the clock, so two exports of the same input can be
// compared byte for byte.
const Date exportDate = Date::fromUnixSeconds(1709467200 + 86400 * 4);

// Reads in binary mode, so a stray carriage return or byte order mark reaches the checks
// unchanged. A file that cannot be opened comes back as an empty string, not as an error, so
// compare the file lists before comparing contents.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Gives paths relative to the folder, sorted by byte, because the iterator's own order is
// unspecified. A folder that does not exist yields an empty list, just as one without files does.
// Directories are not listed.
std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory())
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Sends the fixture through exportConversation with the given renderer. The fixture is const here
// and its merged list is passed as an lvalue, so one fixture can be exported several times. A hook
// can still cancel, because the cancellation object is reached through a pointer in the fixture's
// environment.
Expected<ExportSummary, ExportFailure>
run(const ExportFixture& f, const StandInRenderer& renderer,
    std::vector<std::pair<double, std::string>>* steps = nullptr,
    const std::function<void(double, const std::string&)>& hook = {}) {
    return exportConversation(
        f.request, f.conversation, f.merged, f.calls, f.sources, exportDate, f.environment,
        [&](double fraction, const std::string& text) {
            // The step is recorded before the hook runs, so a step at which the hook cancels is in
            // the list too.
            if (steps)
                steps->emplace_back(fraction, text);
            if (hook)
                hook(fraction, text);
        },
        renderer);
}

// Exports the fixture once, then checks the result from the outside in: the returned summary, the
// checksums, the file list, the text copy, the workbook's container and cells, and last a search
// for redacted words.
TEST(ExportDriver, WholeConversationReadBackByOutsideReaders) {
    VELLUMARK_REQUIRE_READERS("sha256sum", "unzip", "xmllint", "grep", "python3", "openpyxl");
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    StandInRenderer renderer;
    std::vector<std::pair<double, std::string>> steps;
    auto summary = run(f, renderer, &steps);
    // Must be an ASSERT: the lines below dereference the summary, which holds no value when the
    // export failed.
    ASSERT_TRUE(summary) << description(summary.error());

    // Redaction applies to file and folder names as well, so the name in the conversation's title
    // must not appear here.
    EXPECT_EQ(summary->folderURL.filename(),
              "B-7 - Trip with [Redacted] - 2024-03-03 to 2024-03-05");
    EXPECT_EQ(summary->pdfURL.filename(),
              "B-7 - Trip with [Redacted] - 2024-03-03 to 2024-03-05.pdf");
    EXPECT_EQ(summary->messageCount, 10);
    EXPECT_EQ(summary->pageCount, 10);
    // One number per page, both ends included: ten pages starting at 1001 end at 1001 + 10 - 1 =
    // 1010.
    EXPECT_EQ(summary->batesRange, "VM1001 to VM1010");
    // a0, a1 and a2 copied (the PDF could not draw a1's picture, but its file is exported); a3
    // gone, a4 a link: missing. m6's attachment is redacted and not listed.
    EXPECT_EQ(summary->attachmentCount, 3);
    EXPECT_EQ(summary->missingAttachmentCount, 2);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<double, std::string>{0.02, "Copying attachments"}));
    // The PDF step starts at 0.15 and is 0.73 wide, so its halfway point is 0.515 of the whole
    // export. The value is compared exactly, so it is written as the product and not as a rounded
    // literal, which could differ in the last bit.
    EXPECT_NE(std::find(steps.begin(), steps.end(),
                        std::pair<double, std::string>{0.15 + 0.73 * 0.5, "Creating the PDF"}),
              steps.end());
    EXPECT_EQ(steps.back(), (std::pair<double, std::string>{1.0, "Export finished"}));

    const auto folder = summary->folderURL;
    // Runs inside the export folder because the checksum file names its files relative to it. With
    // --strict a badly formed line also gives a non-zero status, where sha256sum would otherwise
    // just warn.
    auto checked = Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"}, folder);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 0) << checked->output;

    // The checksum file lists exactly the files on disk, itself aside.
    std::vector<std::string> listed;
    std::istringstream sums(readAll(folder / "SHA256SUMS.txt"));
    for (std::string line; std::getline(sums, line);) {
        // A line is 64 hex digits, two separator characters and then the name, so the name starts
        // at offset 66. A line of 66 characters or fewer has no name, and substr would throw on
        // one shorter than 66.
        ASSERT_GT(line.size(), 66u);
        listed.push_back(line.substr(66));
    }
    auto onDisk = filesUnder(folder);
    // A file cannot contain its own checksum, so it is taken out before the comparison.
    onDisk.erase(std::remove(onDisk.begin(), onDisk.end(), "SHA256SUMS.txt"), onDisk.end());
    // Compares order as well as content: the checksum file has to list its names in the same byte
    // order that filesUnder sorts by.
    EXPECT_EQ(listed, onDisk);
    // The time in an attachment's name is local: 130000 is 13:00 in Berlin for a message sent at
    // 12:00 UTC. The redacted attachment and the two missing ones leave no file here.
    EXPECT_EQ(
        onDisk,
        (std::vector<std::string>{
            "Attachments/2024-03-03 130000 notes.pdf", "Attachments/2024-03-03 130000 photo.jpg",
            "Attachments/2024-03-03 130200 attachment-3.txt",
            "B-7 - Trip with [Redacted] - 2024-03-03 to 2024-03-05.pdf",
            "B-7 - Trip with [Redacted] - 2024-03-03 to 2024-03-05.xlsx", "Messages as text.txt"}));

    // The text copy: strict UTF-8, LF only, no byte order mark.
    std::string text = readAll(folder / "Messages as text.txt");
    EXPECT_TRUE(Utf8::isValid(text));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
    // A second opinion from a decoder outside the project: Python raises on the first invalid byte
    // and then exits with a non-zero status.
    auto strict =
        Fixtures::runReader({Fixtures::python(), "-c",
                             "import sys; open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')",
                             (folder / "Messages as text.txt").string()});
    EXPECT_EQ(strict->status, 0) << strict->output;
    EXPECT_NE(text.find("The code is [Redacted], keep it"), std::string::npos);
    // The tab has to arrive as a tab and the line break as a line break, not as spaces or escapes.
    EXPECT_NE(text.find("  Bring the plan\n  and\tthe map\n"), std::string::npos);

    // The workbook, judged by outside readers.
    auto workbook = summary->workbookURL;
    auto archive = Fixtures::runReader(
        {Fixtures::python(), (Fixtures::exportTestFolder() / "check_archive.py").string(),
         workbook.string()});
    EXPECT_EQ(archive->status, 0) << archive->output;
    // unzip -t inflates each entry and compares it with its stored CRC, without writing anything.
    auto unzipTest = Fixtures::runReader({"unzip", "-t", workbook.string()});
    EXPECT_EQ(unzipTest->status, 0) << unzipTest->output;
    // The unpacked parts go beside the export, not into it, and are used twice: for the XML check
    // here and for the word search at the end.
    auto parts = dir / "parts";
    ASSERT_EQ(Fixtures::runReader({"unzip", "-q", workbook.string(), "-d", parts.string()})->status,
              0);
    std::vector<std::string> lint{"xmllint", "--noout"};
    // Each part of the archive goes to xmllint, so the workbook may hold nothing but well-formed
    // XML.
    for (const auto& part : filesUnder(parts))
        lint.push_back((parts / part).string());
    auto linted = Fixtures::runReader(lint);
    EXPECT_EQ(linted->status, 0) << linted->output;

    auto read = Fixtures::runReader({Fixtures::python(),
                                     (Fixtures::exportTestFolder() / "check_workbook.py").string(),
                                     workbook.string()});
    // Must be an ASSERT: the script's output is parsed as JSON next, and an error message from a
    // failed run would make the parser throw.
    ASSERT_EQ(read->status, 0) << read->output;
    auto report = nlohmann::json::parse(read->output);
    EXPECT_EQ(report["title"], "B-7: Trip with [Redacted]");
    EXPECT_EQ(report["creator"], "Vellumark 2.1 (57)");
    std::vector<std::string> names;
    for (auto& sheet : report["sheets"])
        names.push_back(sheet["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Summary", "Messages", "Calls", "Attachments"}));
    // Maps the label in the first column to the text in the second. A value that is not a string
    // is stored as empty, because get<std::string> would throw on it. If a label appeared twice,
    // the last row would win.
    std::map<std::string, std::string> summaryRows;
    for (auto& row : report["sheets"][0]["rows"])
        summaryRows[row[0]["value"]] =
            row[1]["value"].is_string() ? row[1]["value"].get<std::string>() : "";
    // The same count as the summary and the PDF's own totals.
    EXPECT_EQ(summaryRows["Attachments"],
              "6 attachments: 3 exported, 2 not available in source, 1 redacted (not exported)");
    auto& messages = report["sheets"][1]["rows"];
    // Header, the group history before the first message, 10 messages and the 2 events.
    ASSERT_EQ(messages.size(), 1u + 1u + 10u + 2u);
    // Rows are addressed by fixed index from here on. Row 0 is the header and row 1 the history,
    // so m0 is row 2 and m1 row 3. The event in row 4 moves the later messages down by one, which
    // puts m2 in row 5 and m6 in row 9.
    EXPECT_EQ(messages[0][19]["value"], "Note");
    EXPECT_EQ(messages[1][18]["value"], "Group event");
    // m0 at 12:00 UTC is 13:00 in Berlin; the date cell comes back as a date.
    EXPECT_EQ(messages[2][0]["type"], "datetime");
    EXPECT_EQ(messages[2][0]["value"], "2024-03-03T13:00:00");
    EXPECT_EQ(messages[2][2]["value"], "Europe/Berlin (UTC+01:00)");
    EXPECT_EQ(messages[2][14]["value"], "Mac Messages, iPhone backup");
    EXPECT_EQ(messages[3][4]["value"], "+44 7700 900999");
    EXPECT_EQ(messages[3][7]["value"], "We fly to [Redacted] on Friday");
    // The renamed event (t0 + 90) sits between m1 and m2.
    EXPECT_EQ(messages[4][18]["value"], "Group event");
    EXPECT_EQ(messages[4][5]["value"], "Event");
    EXPECT_EQ(messages[5][8]["value"], "attachment-3.txt; gone.jpg; link.jpg");
    EXPECT_EQ(messages[6][7]["value"], "[Redacted]");
    EXPECT_EQ(messages[6][11]["value"], "[Redacted]");
    // Compares just the first four characters, enough to show that the cell starts with the
    // redaction mark, and leaves the rest of its text open.
    EXPECT_EQ(messages[10][9]["value"].get<std::string>().substr(0, 4), "[Red");
    EXPECT_EQ(messages[8][7]["value"], "The code is [Redacted], keep it");
    EXPECT_EQ(messages[9][8]["value"], "[Redacted]");
    auto& calls = report["sheets"][2]["rows"];
    // The header and two calls.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1][3]["value"], "Missed");
    // The square brackets keep the hours counting past a day: 90000 seconds shows as 25:00:00,
    // where a plain h would show 1:00:00.
    EXPECT_EQ(calls[2][6]["format"], "[h]:mm:ss");
    auto& attachments = report["sheets"][3]["rows"];
    // The header and five attachments: of the six in the conversation, the redacted one gets no
    // row. Row 4 is therefore a3, the file that is gone.
    ASSERT_EQ(attachments.size(), 6u);
    EXPECT_EQ(attachments[4][7]["value"], "Missing (file not available in the source)");

    // No output file, the workbook's inflated XML included, holds a redacted word.
    for (std::string_view word : {Fixtures::secretWord, Fixtures::secretName}) {
        // The unpacked parts are searched too because the workbook itself is compressed, and grep
        // would not find a word in its deflated bytes.
        auto found = Fixtures::runReader(
            {"grep", "-r", "-i", "-l", std::string(word), folder.string(), parts.string()});
        ASSERT_TRUE(found);
        // Status 1 is grep's answer for no match. Asking for exactly 1 also catches status 2,
        // which means that grep could not read something and so proves nothing.
        EXPECT_EQ(found->status, 1) << word << " found in:\n" << found->output;
    }
}

// Calls selectForExport directly to see what is chosen before anything is written, then builds the
// workbook sheets in memory from that selection, and finally runs the whole export with the same
// picks.
TEST(ExportDriver, PicksWithContextAreLookedUpByMessageID) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    // Picks by evidence key and by alias; both name merged messages.
    f.request.pickedMessageIDs = {"guid:G-m1", "old-m5", "no such message"};
    // One neighbour on each side: m1 brings m0 and m2, and m5 brings m4 and m6. The third pick
    // names no message and is dropped without an error, because the other two can be found.
    f.request.context = 1;
    RedactionMatcher matcher(f.environment.redactionTerms);
    auto selected =
        selectForExport(f.request, f.conversation, f.merged, f.calls, matcher, f.environment);
    ASSERT_TRUE(selected);
    std::vector<std::string> ids;
    for (const Message& m : selected->selection.messages)
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1", "m2", "m4", "m5", "m6"}));
    ASSERT_TRUE(selected->scope.excerpt);
    // The set holds the ids of the messages found, not the strings that were asked for: the
    // evidence key became m1 and the alias m5. Later steps look picks up by these ids.
    EXPECT_EQ(selected->scope.excerpt->pickedIDs, (std::set<std::string>{"m1", "m5"}));
    // The key is the message before which the gap lies. Between m2 and m4 one message, m3, is left
    // out. After m6 the last three of the ten are left out, and as no message follows them, they
    // are counted under "#end".
    EXPECT_EQ(selected->omittedBefore,
              (std::map<std::string, std::int64_t>{{"m4", 1}, {"#end", 3}}));
    // Calls inside the excerpt's span only; the group history and the events between neighbours.
    EXPECT_EQ(selected->selection.calls.size(), 2u);
    EXPECT_TRUE(selected->scope.callsLimitedToExcerpt);
    std::vector<std::string> events;
    for (const auto& e : selected->selection.conversation.events)
        events.push_back(e.id);
    // e-early is the group history from before the first message, counted separately below. e0
    // falls between the neighbours m1 and m2 and stays; the conversation's other event is not part
    // of the excerpt.
    EXPECT_EQ(events, (std::vector<std::string>{"e-early", "e0"}));
    EXPECT_EQ(selected->scope.historyEventCount, 1);
    // Notes about the sources are redacted as well, since they can name a person.
    EXPECT_EQ(selected->scope.sourceNotes[0],
              "iPhone: the call history could not be read for [Redacted]");

    // The workbook's Excerpt column looks picks up by the same message ids.
    ExportDocumentInfo info;
    info.scope = selected->scope;
    // No PDF is rendered for these sheets, so an empty render output is enough; the cells are read
    // straight from the sheet objects.
    auto sheets = ExhibitWorkbook::make(selected->selection, f.request.options,
                                        selected->redactions, selected->sources, {},
                                        PDFRenderOutput{}, info, exportDate, std::nullopt);
    std::vector<std::string> excerptColumn;
    for (std::int64_t k = 0; k < sheets[1].rowCount(); ++k) {
        auto row = sheets[1].row(k);
        // Column 18 holds the kind of row. The filter passes over the header and the group events,
        // leaving one entry for each of the six messages in their order.
        if (row[18].text == "Message")
            excerptColumn.push_back(row[15].text);
    }
    EXPECT_EQ(excerptColumn, (std::vector<std::string>{"Context", "Picked", "Context", "Context",
                                                       "Picked", "Context"}));

    StandInRenderer renderer;
    auto summary = run(f, renderer);
    ASSERT_TRUE(summary) << description(summary.error());
    std::string text = readAll(summary->folderURL / "Messages as text.txt");
    EXPECT_NE(text.find("Friday"), std::string::npos);
    // The picked message carries ", Selected"; its context does not.
    auto line = text.find("Me (+44 7700 900999), iMessage, PDF page 2, VM1002, Selected\n");
    // m1 is the second message of the excerpt and lands on page 2, hence VM1002. VM1001 belongs to
    // m0, which is there just as context.
    EXPECT_NE(line, std::string::npos) << text;
    EXPECT_EQ(text.find("VM1001, Selected"), std::string::npos);
    EXPECT_NE(text.find("[... 1 message omitted from this excerpt ...]"), std::string::npos);
    EXPECT_NE(text.find("[... 3 messages omitted from this excerpt ...]"), std::string::npos);

    // An empty set of picks exports the whole conversation, but a set in which nothing can be
    // found has to fail. Falling back to the whole conversation would hand over messages that
    // nobody chose.
    f.request.pickedMessageIDs = {"no such message"};
    auto nothing = run(f, renderer);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, ExportFailure::Kind::nothingToExport);
}

// exportConversation can be given the merged messages as an lvalue, which it must leave intact, or
// as an rvalue, which it may use up. Both ways have to produce the same files.
TEST(ExportDriver, AMergedListHandedOverExportsTheSameFilesAsAKeptOne) {
    struct Case {
        const char* name;
        std::set<std::string> picked;
    };
    const Case cases[] = {{"whole conversation", {}},
                          {"picks with context", {"guid:G-m1", "old-m5"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScratchDir kept;
        Fixtures::ScratchDir handed;
        auto f = ExportFixture::make(kept.path());
        f.request.pickedMessageIDs = c.picked;
        f.request.context = 1;
        StandInRenderer renderer;
        auto first = run(f, renderer);
        ASSERT_TRUE(first) << description(first.error());
        // The first export got the list as an lvalue, so the messages must still be there for the
        // copy below.
        EXPECT_FALSE(f.merged.messages.empty());

        // The second export goes into its own scratch folder, so it does not meet the first one's
        // folder and get a numbered name.
        f.request.destinationFolder = handed.path() / "out";
        // Works on a copy, since the moved list may not be relied on after the call.
        MergedMessages given = f.merged;
        // The empty braces are the progress callback: an export without one has to work too.
        auto second = exportConversation(f.request, f.conversation, std::move(given), f.calls,
                                         f.sources, exportDate, f.environment, {}, renderer);
        ASSERT_TRUE(second) << description(second.error());
        EXPECT_EQ(second->messageCount, first->messageCount);
        auto files = filesUnder(first->folderURL);
        // Without this check two empty exports would agree, and the loop below would compare
        // nothing.
        ASSERT_FALSE(files.empty());
        // The lists are compared before the contents, because readAll returns the same empty
        // string for a file that is missing.
        EXPECT_EQ(filesUnder(second->folderURL), files);
        for (const std::string& file : files)
            EXPECT_EQ(readAll(second->folderURL / file), readAll(first->folderURL / file)) << file;
    }
}

// Ends the export at different points, either through the renderer's behaviour or through a cancel
// sent from the progress callback, and expects the same clean-up each time.
TEST(ExportDriver, FailuresAndCancellationLeaveNothingBehind) {
    struct Case {
        const char* name;
        StandInRenderer::Behaviour behaviour;
        std::string cancelAt; // the progress text at which the user cancels
        // An empty reason means that the text is not compared with this entry.
        ExportFailure expected;
    };
    const Case cases[] = {
        {"PDF context",
         StandInRenderer::Behaviour::fail,
         "",
         {ExportFailure::Kind::exportFailed, "The PDF could not be created."}},
        {"PDF not written",
         StandInRenderer::Behaviour::skipFile,
         "",
         {ExportFailure::Kind::exportFailed, ""}},
        {"renderer cancelled",
         StandInRenderer::Behaviour::cancel,
         "",
         {ExportFailure::Kind::cancelled, ""}},
        {"cancel while copying",
         StandInRenderer::Behaviour::write,
         "Copying attachments",
         {ExportFailure::Kind::cancelled, ""}},
        {"cancel during the PDF",
         StandInRenderer::Behaviour::write,
         "Creating the PDF",
         {ExportFailure::Kind::cancelled, ""}},
        {"cancel during the workbook",
         StandInRenderer::Behaviour::write,
         "Creating the Excel workbook",
         {ExportFailure::Kind::cancelled, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        StandInRenderer renderer;
        renderer.behaviour = c.behaviour;
        // The cancel comes from inside the progress callback, while the export is running, so the
        // export has to notice it in the middle of its work. The hook changes the same environment
        // that the export is reading.
        auto result = run(f, renderer, nullptr, [&](double, const std::string& text) {
            if (text == c.cancelAt)
                f.environment.cancellation->cancel();
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.expected.kind);
        if (!c.expected.reason.empty()) {
            EXPECT_EQ(result.error().reason, c.expected.reason);
        }
        // This reason ends with the path of the missing file, which differs with each scratch
        // folder, so just its beginning is compared.
        if (c.behaviour == StandInRenderer::Behaviour::skipFile) {
            EXPECT_TRUE(result.error().reason.starts_with(
                "Something went wrong while writing the files (The file was not written: "));
        }
        // The destination stays (it was created for the export), but holds nothing.
        EXPECT_TRUE(std::filesystem::exists(f.request.destinationFolder));
        EXPECT_EQ(filesUnder(f.request.destinationFolder), std::vector<std::string>{});
    }
}

// Checks how a render error becomes the sentence shown to the user. Both the kind of error and its
// errno count, so the same kind can lead to different sentences.
TEST(ExportDriver, EachRenderFailureReachesTheUserWithItsOwnSentence) {
    using Kind = ExhibitRenderError::Kind;
    struct Case {
        const char* name;
        ExhibitRenderError error;
        ExportFailure expected;
    };
    // ENOSPC gives the disk sentence, and EACCES and EROFS the folder sentence, whichever kind
    // carries ENOSPC. Without such a cause the kind's own sentence is used: errno 0 gives the
    // plain PDF text, and EIO adds the system's description in brackets.
    const Case cases[] = {
        {"no PDF context",
         {Kind::cannotCreatePDFContext, "x.pdf", 0},
         {ExportFailure::Kind::exportFailed, "The PDF could not be created."}},
        {"no PDF file on a full disk",
         {Kind::cannotCreatePDFContext, "x.pdf", ENOSPC},
         {ExportFailure::Kind::exportFailed, "There is not enough free space on the disk."}},
        {"no PDF file in a refused folder",
         {Kind::cannotCreatePDFContext, "x.pdf", EACCES},
         {ExportFailure::Kind::exportFailed,
          "The chosen folder cannot be written to. Choose another folder."}},
        {"Bates numbers overflow",
         {Kind::batesNumbersOverflow, "x.pdf", 0},
         {ExportFailure::Kind::exportFailed,
          "The Bates numbers of this exhibit would not fit: choose a smaller start number."}},
        {"page total never settles",
         {Kind::pageCountUnsettled, "x.pdf", 0},
         {ExportFailure::Kind::exportFailed,
          "The page count of the exhibit could not be settled, so no PDF was written."}},
        {"write failed",
         {Kind::fileNotWritten, "x.pdf", EIO},
         {ExportFailure::Kind::exportFailed, "The PDF could not be written (Input/output error)."}},
        {"disk full",
         {Kind::fileNotWritten, "x.pdf", ENOSPC},
         {ExportFailure::Kind::exportFailed, "There is not enough free space on the disk."}},
        {"folder read-only",
         {Kind::fileNotWritten, "x.pdf", EROFS},
         {ExportFailure::Kind::exportFailed,
          "The chosen folder cannot be written to. Choose another folder."}},
        {"cancelled", {Kind::cancelled, "x.pdf", 0}, {ExportFailure::Kind::cancelled, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        StandInRenderer renderer;
        renderer.behaviour = StandInRenderer::Behaviour::failWith;
        renderer.failure = c.error;
        auto result = run(f, renderer);
        ASSERT_FALSE(result);
        // Compares the kind and the reason together, so a cancellation must carry no reason at
        // all.
        EXPECT_EQ(result.error(), c.expected);
        // The introductory sentence is checked for failures; a cancellation is left out of this
        // check.
        if (c.expected.kind == ExportFailure::Kind::exportFailed) {
            EXPECT_EQ(description(result.error()),
                      "The export could not be finished. " + c.expected.reason);
        }
        EXPECT_EQ(filesUnder(f.request.destinationFolder), std::vector<std::string>{});
    }
}

TEST(ExportDriver, AFullDiskFailsTheExportAndRemovesTheFolder) {
    // A file-size limit makes every write past it fail, the way a full disk does.
    struct Case {
        const char* name;
        rlim_t limit;
    };
    // The limit is in bytes and holds for each file, not for their sum. At 8 bytes an attachment
    // copy already fails; at 4096 the smaller files get through and the larger workbook does not.
    // The second case depends on the fixture's file sizes, so keep them in mind when changing it.
    const Case cases[] = {{"during an attachment copy", 8}, {"during the workbook", 4096}};
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
    // EFBIG instead, which the export can handle as an error.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        StandInRenderer renderer;
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Lowers the soft limit and leaves the hard one alone, because a process without
        // privileges could not raise a lowered hard limit again.
        small.rlim_cur = c.limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // The limit applies to the whole process, so just the export runs under it. It is put back
        // before the first assertion, because a failing ASSERT returns from the test at once.
        auto result = run(f, renderer);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ExportFailure::Kind::exportFailed);
        EXPECT_EQ(filesUnder(f.request.destinationFolder), std::vector<std::string>{});
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);

    // These call the translation directly, for errors that the limit above does not produce. The
    // path is dropped from the first three sentences and kept in the last, where it tells the user
    // which file is meant.
    EXPECT_EQ(exportFailureText(ExportError::fileSystem(ENOSPC, "/x")).reason,
              "There is not enough free space on the disk.");
    EXPECT_EQ(exportFailureText(ExportError::fileSystem(EACCES, "/x")).reason,
              "The chosen folder cannot be written to. Choose another folder.");
    EXPECT_EQ(exportFailureText(ExportError::cannotCreateFolder("/x")).reason,
              "The export folder could not be created. Choose another folder.");
    EXPECT_EQ(description(exportFailureText(ExportError::fileNotWritten("/x/a.pdf"))),
              "The export could not be finished. Something went wrong while writing the files (The "
              "file was not written: /x/a.pdf).");
}

// Looks one level deep and, unlike filesUnder, lists folders and links by their own names. An
// empty folder or a dangling link therefore shows up. The folder has to exist, or the iterator
// throws.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next line runs. An existing file is replaced.
void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ExportDriver, ADestinationThatIsNotAFolderIsNamedAsSuch) {
    struct Case {
        const char* name;
        // Puts the obstacle into the empty root folder before the export starts.
        std::function<void(const std::filesystem::path& root)> make;
        // Relative to the root folder.
        const char* destination;
    };
    // Each of these fails in its own way at the system level. For a dangling link exists() returns
    // false, as for a folder yet to be created; a loop cannot be resolved at all; and below a file
    // the parent is no directory. The user gets the same sentence for each.
    const Case cases[] = {
        {"a regular file", [](const auto& root) { writeText(root / "place", "x"); }, "place"},
        {"a dangling link",
         [](const auto& root) { std::filesystem::create_symlink(root / "gone", root / "place"); },
         "place"},
        {"a link to a file",
         [](const auto& root) {
             writeText(root / "file", "x");
             std::filesystem::create_symlink(root / "file", root / "place");
         },
         "place"},
        {"a link loop",
         [](const auto& root) { std::filesystem::create_symlink(root / "place", root / "place"); },
         "place"},
        {"below a file", [](const auto& root) { writeText(root / "place", "x"); }, "place/inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScratchDir dir;
        auto f = ExportFixture::make(dir.path());
        const auto root = dir / "chosen";
        std::filesystem::create_directories(root);
        c.make(root);
        f.request.destinationFolder = root / c.destination;
        // Taken after the obstacle is in place, so the later comparison shows both that the
        // obstacle is still there and that nothing was added beside it.
        auto before = namesIn(root);
        StandInRenderer renderer;
        auto summary = run(f, renderer);
        ASSERT_FALSE(summary);
        EXPECT_EQ(
            summary.error(),
            (ExportFailure{ExportFailure::Kind::exportFailed,
                           "The chosen place is not a folder. Choose a folder to export into."}));
        EXPECT_EQ(namesIn(root), before);
    }
    // The error's own description names the path, while the sentence for the user above does not.
    EXPECT_EQ(description(ExportError::notAFolder("/x/place")),
              "The chosen place is not a folder: /x/place");
}

TEST(ExportDriver, SecondExportOfTheSameDayGetsANumberedFolder) {
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    // A label of nothing but spaces counts as no label: the names below start with the title,
    // without a label or a dash before it.
    f.request.options.exhibitLabel = "   ";
    // A vanished attachment is listed as missing; the export still succeeds.
    f.environment.materialize = [&](const Attachment& a) -> std::optional<std::filesystem::path> {
        // Hands out a path at which no file exists, as if the file had gone after it was looked
        // up. The other attachments keep their own paths.
        if (a.id == "a0")
            return f.attachmentFolder / "vanished.jpg";
        return a.localURL;
    };
    StandInRenderer renderer;
    auto first = run(f, renderer);
    ASSERT_TRUE(first) << description(first.error());
    auto second = run(f, renderer);
    ASSERT_TRUE(second) << description(second.error());
    EXPECT_EQ(first->folderURL.filename(), "Trip with [Redacted] - 2024-03-03 to 2024-03-05");
    // Just the folder is numbered; the PDF inside keeps its plain name.
    EXPECT_EQ(second->folderURL.filename(), "Trip with [Redacted] - 2024-03-03 to 2024-03-05 (2)");
    EXPECT_EQ(second->pdfURL.filename(), "Trip with [Redacted] - 2024-03-03 to 2024-03-05.pdf");
    // The two that the fixture already lacks, plus a0.
    EXPECT_EQ(second->missingAttachmentCount, 3);

    // The request is made before the export starts and has to be honoured all the same. This comes
    // last because the cancelled state stays with the fixture and would stop any later run.
    f.environment.cancellation->cancel();
    auto cancelled = run(f, renderer);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancellation());
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

// Puts dates that no calendar can show into messages, edits, events and calls, and expects a
// complete export whose archive and checksums still hold.
TEST(ExportDriver, DatesThatAreNotFiniteOrHugeNeverBreakAnOutput) {
    VELLUMARK_REQUIRE_READERS("unzip", "python3");
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    // 9.3e18 lies just above the largest 64-bit integer, about 9.22e18. Converting it, or any of
    // the others, to such an integer is undefined, so a range check has to come before the
    // conversion.
    const double odd[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 9.3e18};
    int n = 0;
    for (double seconds : odd) {
        Message::Init init;
        // n goes up here, so the event and the call of the same round carry the next number: odd0
        // goes with odd-event1 and odd-call1.
        init.id = "odd" + std::to_string(n++);
        init.date = Date(seconds);
        init.text = "odd date";
        init.isEdited = true;
        init.dateEdited = Date(seconds);
        f.merged.messages.emplace_back(init);
        ConversationEvent event;
        event.id = "odd-event" + std::to_string(n);
        event.date = Date(seconds);
        f.conversation.events.push_back(event);
        // The odd number is used twice, as the call's date and as the plain number after it.
        f.calls.push_back(Call{"odd-call" + std::to_string(n),
                               Date(seconds),
                               seconds,
                               CallDirection::incoming,
                               {},
                               "x"});
    }
    // odd0 is the message whose date is not a number, so a pick without a usable place in time has
    // to work next to an ordinary one.
    f.request.pickedMessageIDs = {"odd0", "m1"};
    // Adding this to any position above zero would overflow, so the context has to be cut to the
    // ends of the list without forming that sum.
    f.request.context = std::numeric_limits<std::int64_t>::max();
    StandInRenderer renderer;
    auto summary = run(f, renderer);
    ASSERT_TRUE(summary) << description(summary.error());
    auto archive = Fixtures::runReader(
        {Fixtures::python(), (Fixtures::exportTestFolder() / "check_archive.py").string(),
         summary->workbookURL.string()});
    EXPECT_EQ(archive->status, 0) << archive->output;
    auto checked =
        Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"}, summary->folderURL);
    EXPECT_EQ(checked->status, 0) << checked->output;
}

} // namespace
} // namespace vellumark

namespace vellumark {
namespace {

TEST(ExportDriver, WithTheRealExhibitRenderer) {
    VELLUMARK_REQUIRE_READERS("qpdf", "pdftotext", "sha256sum", "grep");
    Fixtures::ScratchDir dir;
    auto f = ExportFixture::make(dir.path());
    f.request.options.batesPrefix = "VM";
    ExhibitPdfEngine engine;
    std::vector<double> fractions;
    auto summary = exportConversation(
        f.request, f.conversation, f.merged, f.calls, f.sources, exportDate, f.environment,
        [&](double fraction, const std::string&) { fractions.push_back(fraction); }, engine);
    ASSERT_TRUE(summary) << description(summary.error());
    // The number of pages depends on the real layout, so just the lower bound is fixed; the loop
    // below uses whatever count is reported.
    EXPECT_GE(summary->pageCount, 1);
    // Progress may pause at a value but must not go back, neither within a step nor from one step
    // to the next.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    auto checked = Fixtures::runReader({"qpdf", "--check", summary->pdfURL.string()});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 0) << checked->output;
    auto sums =
        Fixtures::runReader({"sha256sum", "-c", "--strict", "SHA256SUMS.txt"}, summary->folderURL);
    EXPECT_EQ(sums->status, 0) << sums->output;
    auto text = dir / "exhibit.txt";
    // The text is written beside the export, not into it. ASSERT, because the searches below would
    // otherwise read a missing file as empty and the word search would prove nothing.
    ASSERT_EQ(Fixtures::runReader({"pdftotext", summary->pdfURL.string(), text.string()})->status,
              0);
    std::string content = readAll(text);
    EXPECT_NE(content.find("Hello from the harbour"), std::string::npos);
    // Every page is whole: a text the renderer cannot draw (the fixture's broken UTF-8) used to
    // cost its page everything drawn after it, footer and Bates label included.
    for (std::int64_t page = 1; page <= summary->pageCount; ++page) {
        // The same number for first and last limits the output to one page, and the dash sends it
        // to standard output.
        auto pageText = Fixtures::runReader({"pdftotext", "-f", std::to_string(page), "-l",
                                             std::to_string(page), summary->pdfURL.string(), "-"});
        ASSERT_TRUE(pageText);
        EXPECT_NE(pageText->output.find("Page " + std::to_string(page) + " of " +
                                        std::to_string(summary->pageCount)),
                  std::string::npos)
            << "page " << page;
        // The number is padded to six digits and starts at 1 here, so page 7 carries VM000007.
        EXPECT_NE(pageText->output.find(fmt::format("VM{:06}", page)), std::string::npos)
            << "page " << page;
    }
    EXPECT_NE(content.find("text and broken"), std::string::npos);
    // The photo's bytes are no picture: the PDF shows a placeholder, but the file is exported, and
    // the summary counts it as the PDF does.
    EXPECT_EQ(summary->attachmentCount, 3);
    EXPECT_EQ(summary->missingAttachmentCount, 2);
    EXPECT_NE(
        content.find(
            "6 attachments: 3 exported, 2 not available in source, 1 redacted (not exported)"),
        std::string::npos);
    for (std::string_view word : {Fixtures::secretWord, Fixtures::secretName}) {
        // Searches the extracted text and not the PDF file, whose text can sit in compressed
        // streams. As above, status 1 means no match, while 2 would mean that grep itself failed.
        auto found = Fixtures::runReader({"grep", "-i", "-c", std::string(word), text.string()});
        EXPECT_EQ(found->status, 1) << word << " is in the PDF's text";
    }
}

} // namespace
} // namespace vellumark
