// From a home folder to an export folder through the library: refresh, unlock, pick a conversation,
// redact a word and a range, export; the folder is checked by real readers (qpdf, pdftotext,
// unzip, openpyxl, sha256sum) and every source file is left byte for byte as it was.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/base/executor.h"
#include "core/library/vellumark_library.h"

#include "tests/core/export/file_system_faults.h"
#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/home_folder_builder.h"

namespace vellumark {
namespace {

using Fixtures::HomeFolder;

// Runs the library from a generated home folder to a finished export and checks the result with
// outside programs, along with cancelled, failing and interrupted exports. Library work waits in
// two manual queues, one for the main side and one for the background, and moves only when a test
// runs them. A test therefore starts an operation, settles the queues and then looks at the result
// its callback stored. Stepping the queues one task at a time puts a refresh or a close between
// two chosen stages of an export. Shell helpers run the outside programs and gather their output.
struct Run {
    int status = -1;
    std::string output;
};

// The program's exit status with its output; the arguments are quoted for the shell.
Run run(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& arg : argv) {
        command += "'";
        // Inside single quotes the shell takes everything literally except the quote itself, which
        // has to close the string, stand escaped and open it again: it's becomes 'it'\''s'.
        for (char c : arg)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "' ";
    }
    // Error output joins the normal output, so a failed check can print the reason and a missing
    // Python module can be recognised by its message.
    command += "2>&1";
    Run result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t read = 0;
    // The pipe is read to its end before it is closed; a program with more output than the pipe
    // holds would otherwise be cut off.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, read);
    int status = ::pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1, the same as a pipe that could not
    // be opened, so a comparison with 0 fails in both cases.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The name goes into the shell command unquoted, so it has to be a plain program name.
bool installed(const std::string& program) {
    return run({"sh", "-c", "command -v " + program}).status == 0;
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Maps the path of each regular file to its content and its modification time in nanoseconds.
// Comparing two such maps shows added, removed, changed and merely rewritten files; empty folders
// do not appear.
std::map<std::string, std::pair<std::string, std::int64_t>>
snapshotTree(const std::filesystem::path& root) {
    std::map<std::string, std::pair<std::string, std::int64_t>> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        // lstat reads the time of the entry itself, so for a symbolic link it is the link's time
        // and not the target's.
        struct stat status {};
        ::lstat(item.path().c_str(), &status);
        files[item.path().string()] = {
            readAll(item.path()), status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
    }
    return files;
}

class LibraryExportTest : public Fixtures::PrivateStorageTest {
protected:
    // A task in one queue may post to the other, so one pass is not enough. The loop ends after a
    // pass in which neither queue had anything to run. Both queues run in each pass, whichever
    // operand is evaluated first.
    void settle() {
        while (mainQueue.runAll() + backgroundQueue.runAll() > 0) {
        }
    }

    // The queues belong to the fixture and so outlive a library created in a test body, which
    // keeps references to them.
    ManualExecutor mainQueue;
    ManualExecutor backgroundQueue;
};

TEST_F(LibraryExportTest, FromTheHomeFolderToAVerifiedExportFolder) {
    for (const char* program : {"qpdf", "pdftotext", "unzip", "sha256sum", "python3"}) {
        if (!installed(program))
            GTEST_SKIP() << program << " is not installed";
    }
    HomeFolder folder(scratch / "home");
    // Taken after the folder is built and before the library first sees it, so any later
    // difference comes from the library. The exports go to a sibling folder and do not disturb the
    // comparison.
    const auto before = snapshotTree(folder.home);
    const std::filesystem::path destination = scratch / "exports";
    std::filesystem::create_directories(destination);

    VellumarkLibrary library(LibraryLocations::underHome(folder.home), mainQueue, &backgroundQueue);
    library.refresh();
    settle();
    // Discovery forms a backup's id from its standardized path, so the test has to standardize the
    // path in the same way to name the same entry.
    const std::string locked = SourceDiscovery::backupEntryID(
        LibraryLocations::standardized(folder.encryptedBackup).string());
    std::string text = HomeFolder::backupPassword;
    SecureBytes password(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::optional<Expected<void, LibraryError>> unlocked;
    // The callback writes to a local by reference, so the queues must be settled while that local
    // is in scope. An optional that is still empty afterwards means the callback did not run,
    // which is different from an error.
    library.unlock(locked, std::move(password), [&](auto r) { unlocked = r; });
    settle();
    ASSERT_TRUE(unlocked && unlocked->has_value());

    std::optional<Expected<std::vector<Message>, LibraryError>> read;
    library.messages("with:+15550001", std::nullopt, std::nullopt, {},
                     [&](auto r) { read = std::move(r); });
    settle();
    ASSERT_TRUE(read && read->has_value());
    // This refers into the vector held by read, which must stay untouched until the copy's id is
    // taken. The text is checked first, because the range below is counted on exactly these words.
    const Message& fromPhone = (*read)->at(3);
    ASSERT_EQ(fromPhone.text, "From the phone");

    ExportRequest request;
    request.conversationID = "with:+15550001";
    request.includeCalls = true;
    request.destinationFolder = destination;
    request.options.caseName = "Example v. Example";
    request.options.batesPrefix = "VM";
    request.redactionTerms = {"encrypted"};
    // The range is made on a copy's id; it must reach the merged message.
    std::string copyID = fromPhone.mergedIDs().back();
    // In "From the phone" units 9 to 14 are "phone", so "From the" must remain readable in the
    // export.
    request.redactions = {Redaction(copyID, {Utf16Range{9, 14}}, true, false)};

    std::vector<std::pair<double, std::string>> steps;
    std::optional<Expected<ExportSummary, LibraryError>> summary;
    library.exportConversation(
        request,
        [&](double fraction, const std::string& step) { steps.emplace_back(fraction, step); }, {},
        [&](auto r) { summary = std::move(r); });
    // Checked before the queues are settled: the first progress report comes from within the call
    // itself, not from a queued task.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<double, std::string>{0.0, "Reading messages"}));
    settle();
    ASSERT_TRUE(summary.has_value());
    ASSERT_TRUE(summary->has_value()) << description(summary->error());
    EXPECT_FALSE(library.isLoading());
    // Three messages come from the Mac, one from the plain backup and one from the unlocked
    // backup.
    EXPECT_EQ((*summary)->messageCount, 5);
    // A finished export must have given back its holds on the sources; a count above zero would
    // mean one is still in use.
    for (const auto& source : library.store().openSources())
        EXPECT_EQ(source->leaseCount(), 0) << source->entryID;

    const std::filesystem::path exportFolder = (*summary)->folderURL;
    EXPECT_EQ(run({"qpdf", "--check", (*summary)->pdfURL.string()}).status, 0);
    EXPECT_EQ(run({"unzip", "-tq", (*summary)->workbookURL.string()}).status, 0);
    // The folder is passed as $0 rather than pasted into the script, so its characters need no
    // further quoting. The change of folder lets sha256sum find names relative to it, and --strict
    // makes a malformed line count as a failure.
    auto sums = run(
        {"sh", "-c", "cd \"$0\" && sha256sum -c --strict SHA256SUMS.txt", exportFolder.string()});
    EXPECT_EQ(sums.status, 0) << sums.output;
    auto workbook =
        run({"python3", "-c",
             "import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
             "print('\\n'.join(str(c.value) for ws in wb for row in ws.iter_rows() for c in row))",
             (*summary)->workbookURL.string()});
    // Python was checked at the start but not its openpyxl module, so these checks are skipped
    // when the module is missing.
    if (workbook.output.find("No module named") == std::string::npos) {
        EXPECT_EQ(workbook.status, 0) << workbook.output;
        EXPECT_NE(workbook.output.find("Hello"), std::string::npos);
        // These absences mean something because "Hello" was found just before: an unreadable
        // workbook would lack the hidden words too.
        EXPECT_EQ(workbook.output.find("From the phone"), std::string::npos);
        EXPECT_EQ(workbook.output.find("the encrypted backup"), std::string::npos);
    }
    auto pdfText = run({"pdftotext", "-layout", (*summary)->pdfURL.string(), "-"});
    // The test stops here on failure, since the searches below for absent text would pass on empty
    // output.
    ASSERT_EQ(pdfText.status, 0) << pdfText.output;
    EXPECT_NE(pdfText.output.find("Hello"), std::string::npos);
    EXPECT_NE(pdfText.output.find("From the"), std::string::npos);
    EXPECT_EQ(pdfText.output.find("From the phone"), std::string::npos);
    EXPECT_EQ(pdfText.output.find("the encrypted backup"), std::string::npos);
    EXPECT_NE(pdfText.output.find("VM"), std::string::npos);

    // The sources are closed first, so that the comparison also covers whatever closing them does
    // to the home folder.
    library.closeAll();
    EXPECT_EQ(snapshotTree(folder.home), before);
}

TEST_F(LibraryExportTest, ExportFailuresRestoreTheLibrary) {
    HomeFolder folder(scratch / "home");
    VellumarkLibrary library(LibraryLocations::underHome(folder.home), mainQueue, &backgroundQueue);
    library.refresh();
    settle();

    struct Case {
        std::string name;
        std::string conversation;
        bool cancel;
        LibraryError::Kind expected;
        // An unknown conversation fails before the first progress report, while a cancelled export
        // has already made one.
        bool reportsProgress;
    };
    const std::vector<Case> cases = {
        {"vanished conversation", "with:nobody", false, LibraryError::Kind::conversationNotFound,
         false},
        {"cancelled", "with:+15550001", true, LibraryError::Kind::cancelled, true},
    };
    for (const Case& c : cases) {
        ExportRequest request;
        request.conversationID = c.conversation;
        request.destinationFolder = scratch / "exports";
        std::filesystem::create_directories(request.destinationFolder);
        std::stop_source stop;
        // The stop is requested before the export starts, so the very first look at the token ends
        // it.
        if (c.cancel)
            stop.request_stop();
        bool progressed = false;
        std::optional<Expected<ExportSummary, LibraryError>> summary;
        library.exportConversation(
            request, [&](double, const std::string&) { progressed = true; }, stop.get_token(),
            [&](auto r) { summary = std::move(r); });
        settle();
        ASSERT_TRUE(summary.has_value()) << c.name;
        ASSERT_FALSE(summary->has_value()) << c.name;
        EXPECT_EQ(summary->error().kind, c.expected) << c.name;
        EXPECT_EQ(progressed, c.reportsProgress) << c.name;
        EXPECT_FALSE(library.isLoading()) << c.name;
        // An error alone is not enough: whatever was begun in the destination must be gone as
        // well.
        EXPECT_TRUE(std::filesystem::is_empty(request.destinationFolder)) << c.name;
        for (const auto& source : library.store().openSources())
            EXPECT_EQ(source->leaseCount(), 0) << c.name;
    }
}

TEST_F(LibraryExportTest, CancelStopsTheExportAtEveryStepAndLeavesNothing) {
    HomeFolder folder(scratch / "home");
    VellumarkLibrary library(LibraryLocations::underHome(folder.home), mainQueue, &backgroundQueue);
    library.refresh();
    settle();
    // The text copy has no progress step of its own: its step is told by the making of its file.
    const std::string textCopy = "Writing the text copy";
    const std::vector<std::string> steps = {"Copying attachments", "Creating the PDF",
                                            "Creating the Excel workbook", textCopy,
                                            "Computing checksums"};
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const std::string& step = steps[n];
        SCOPED_TRACE(step);
        ExportRequest request;
        request.conversationID = "with:+15550001";
        // Without the text appendix the file that marks the text copy step would not be made, and
        // the stop would not come.
        request.includeTextAppendix = true;
        request.destinationFolder = scratch / ("exports-" + std::to_string(n));
        std::filesystem::create_directories(request.destinationFolder);
        std::stop_source stop;
        // What the export still reported after the stop, beyond the step it was stopped in.
        std::vector<std::string> later;
        // A report counts as late if it comes after the stop and names another step; the same step
        // may report again. The check comes before the request, so the report that triggers the
        // stop is not judged by it.
        auto reached = [&](const std::string& text) {
            if (stop.stop_requested() && text != step)
                later.push_back(text);
            if (text == step)
                stop.request_stop();
        };
        // The watcher stays in force until the end of this loop pass and so covers the settling
        // below. It is declared after the function it calls and is therefore destroyed before it.
        Fixtures::FileSystemFaults::Watching watching([&](std::string_view name) {
            if (name.find("Messages as text.txt") != std::string_view::npos)
                reached(textCopy);
        });
        std::optional<Expected<ExportSummary, LibraryError>> summary;
        library.exportConversation(
            request, [&](double, const std::string& text) { reached(text); }, stop.get_token(),
            [&](auto r) { summary = std::move(r); });
        settle();
        // Proves that the step was reached. If a step's wording changed, no stop would be
        // requested and the checks below would say nothing about it.
        ASSERT_TRUE(stop.stop_requested());
        ASSERT_TRUE(summary.has_value());
        ASSERT_FALSE(summary->has_value()) << "finished at " << (*summary)->folderURL;
        EXPECT_EQ(summary->error().kind, LibraryError::Kind::cancelled)
            << description(summary->error());
        EXPECT_EQ(later, std::vector<std::string>{});
        EXPECT_FALSE(library.isLoading());
        EXPECT_TRUE(std::filesystem::is_empty(request.destinationFolder));
    }
}

// The exit status is dropped. If pdftotext fails, its error message is returned as the text, and
// the tests print it when a search fails.
std::string pdfText(const std::filesystem::path& pdf) {
    return run({"pdftotext", "-layout", pdf.string(), "-"}).output;
}

TEST_F(LibraryExportTest, AnExportLeavesOutASourceThatCannotBeReadAndSaysSo) {
    if (!installed("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    HomeFolder folder(scratch / "home");
    VellumarkLibrary library(LibraryLocations::underHome(folder.home), mainQueue, &backgroundQueue);
    library.refresh();
    settle();
    const std::string plain =
        SourceDiscovery::backupEntryID(LibraryLocations::standardized(folder.plainBackup).string());
    auto open = library.store().source(plain);
    ASSERT_TRUE(open);
    // The manifest is lost in two places: the open source's temporary folder loses its file, and
    // the one in the backup is overwritten. With either left intact the backup might still be
    // read.
    std::filesystem::remove(open->backup->temporaryDirectory() / "Manifest.db");
    // The stream is a temporary and closes at the end of the statement, so the bytes are written
    // before the next read.
    std::ofstream(folder.plainBackup / "Manifest.db", std::ios::trunc) << "not a database";
    // Lets go of the test's own hold on the source, so that the library alone decides how long it
    // lives.
    open.reset();
    // The window's read meets the broken backup first and fails with its reason.
    std::optional<Expected<std::vector<Message>, LibraryError>> first;
    library.messages("with:+15550001", std::nullopt, std::nullopt, {},
                     [&](auto r) { first = std::move(r); });
    settle();
    ASSERT_TRUE(first && !first->has_value());

    ExportRequest request;
    request.conversationID = "with:+15550001";
    request.destinationFolder = scratch / "exports";
    request.options.includeCoverPage = true;
    std::filesystem::create_directories(request.destinationFolder);
    std::optional<Expected<ExportSummary, LibraryError>> summary;
    // The empty arguments stand for no progress callback and a token that cannot be stopped.
    library.exportConversation(request, {}, {}, [&](auto r) { summary = std::move(r); });
    settle();
    ASSERT_TRUE(summary.has_value());
    ASSERT_TRUE(summary->has_value()) << description(summary->error());
    // The Mac's three messages; the backup's own "From the phone" could not be read.
    EXPECT_EQ((*summary)->messageCount, 3);
    std::string text = pdfText((*summary)->pdfURL);
    EXPECT_NE(text.find("not read, so its messages are left out"), std::string::npos) << text;
    // The cover and the verification page list the backup beside the Mac.
    EXPECT_NE(text.find("Sources not read"), std::string::npos) << text;
    EXPECT_NE(text.find("Not read:"), std::string::npos) << text;
}

TEST_F(LibraryExportTest, TheSourcesReadAreDescribedEvenWhenARefreshDropsOneMeanwhile) {
    if (!installed("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    HomeFolder folder(scratch / "home");
    VellumarkLibrary library(LibraryLocations::underHome(folder.home), mainQueue, &backgroundQueue);
    library.refresh();
    settle();
    // The Mac and the plain backup are open; the encrypted one is still locked and does not count.
    ASSERT_EQ(library.store().openSources().size(), 2u);

    // The plain backup leaves the backup folder; a refresh starts, then the export.
    std::filesystem::rename(folder.plainBackup, scratch / "moved-away");
    // The order of these two calls sets the order in the background queue: discovery first, then
    // the export's read.
    library.refresh();
    ExportRequest request;
    request.conversationID = "with:+15550001";
    request.destinationFolder = scratch / "exports";
    std::filesystem::create_directories(request.destinationFolder);
    std::optional<Expected<ExportSummary, LibraryError>> summary;
    library.exportConversation(request, {}, {}, [&](auto r) { summary = std::move(r); });
    // Discovery, then the export's read; the refresh applies (and drops the backup from the
    // store) before the export hears that its read is done.
    ASSERT_TRUE(backgroundQueue.runOne());
    // This second task is the export's read. It runs while the store still holds the backup, since
    // the refresh has not been applied on the main queue.
    ASSERT_TRUE(backgroundQueue.runOne());
    ASSERT_TRUE(mainQueue.runOne());
    // The id is formed from the old path, under which the backup was open. A null result shows
    // that the drop has happened while the export is still under way.
    EXPECT_EQ(library.store().source(SourceDiscovery::backupEntryID(
                  LibraryLocations::standardized(folder.plainBackup).string())),
              nullptr);
    settle();
    ASSERT_TRUE(summary.has_value());
    ASSERT_TRUE(summary->has_value()) << description(summary->error());
    // Three messages from the Mac and one from the backup, which was read before it was dropped.
    EXPECT_EQ((*summary)->messageCount, 4);
    std::string text = pdfText((*summary)->pdfURL);
    // The backup's name must come from what the export noted when reading, because the store no
    // longer has the source.
    EXPECT_NE(text.find("Plain iPhone"), std::string::npos) << text;
}

TEST_F(LibraryExportTest, ClosingEverySourceDuringAnExportEndsItAsGoneAndLeavesNothing) {
    HomeFolder folder(scratch / "home");
    struct Case {
        std::string name;
        // Steps of the queues to run before closing: background, then main.
        int backgroundSteps;
        int mainSteps;
    };
    // With 0 and 0 the read is still queued at the close. With 1 and 0 it has run, but the main
    // queue has not heard of it. With 1 and 1 the main side has taken the result and the writing
    // is still to come.
    const std::vector<Case> cases = {
        {"before the read", 0, 0},
        {"after the read", 1, 0},
        {"before the writing", 1, 1},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // A new library is made for each case because the previous one has closed its sources. The
        // queues are shared, and settling them at the end of a case keeps its tasks from running
        // into the next.
        VellumarkLibrary library(LibraryLocations::underHome(folder.home), mainQueue,
                                 &backgroundQueue);
        library.refresh();
        settle();
        ExportRequest request;
        request.conversationID = "with:+15550001";
        request.destinationFolder = scratch / ("exports-" + std::to_string(n));
        std::filesystem::create_directories(request.destinationFolder);
        std::optional<Expected<ExportSummary, LibraryError>> summary;
        library.exportConversation(request, {}, {}, [&](auto r) { summary = std::move(r); });
        for (int i = 0; i < c.backgroundSteps; ++i)
            ASSERT_TRUE(backgroundQueue.runOne());
        for (int i = 0; i < c.mainSteps; ++i)
            ASSERT_TRUE(mainQueue.runOne());
        library.closeAll();
        settle();
        ASSERT_TRUE(summary.has_value());
        ASSERT_FALSE(summary->has_value());
        // Closing the sources is reported as a missing source and not as a cancellation, since
        // nobody asked the export to stop.
        EXPECT_EQ(summary->error().kind, LibraryError::Kind::sourceNotFound)
            << description(summary->error());
        EXPECT_FALSE(library.isLoading());
        EXPECT_TRUE(std::filesystem::is_empty(request.destinationFolder));
    }
}

TEST(LibraryExportRequest, PicksAndRedactionsFollowTheMergedMessage) {
    Message::Init init;
    init.id = "mac:1";
    init.guid = "G";
    // The message stands for itself and for a copy in a backup; requests may name either, or the
    // GUID.
    init.mergedIDs = std::vector<std::string>{"mac:1", "backup-1:7"};
    Message merged(init);
    ExportRequest request;
    request.pickedMessageIDs = {"backup-1:7", "other"};
    request.redactions = {Redaction("backup-1:7", {Utf16Range{0, 2}}, true, false),
                          Redaction("guid:G", {Utf16Range{4, 6}}, true, false)};
    ExportRequest resolved = VellumarkLibrary::resolveRequestIDs(request, {merged});
    // The copy's id is replaced by the merged message's id, and an id that matches no message is
    // kept as it is.
    EXPECT_EQ(resolved.pickedMessageIDs, (std::set<std::string>{"mac:1", "other"}));
    // One redaction came by the copy's id and one by the GUID. Both lead to mac:1 and become a
    // single entry, where {0, 2} and {4, 6} stay two ranges because they do not touch.
    ASSERT_EQ(resolved.redactions.size(), 1u);
    EXPECT_EQ(resolved.redactions[0].messageID, "mac:1");
    EXPECT_EQ(resolved.redactions[0].ranges().size(), 2u);
}

} // namespace
} // namespace vellumark
