// The sample library: its sources and conversations, the locked backup, the generated messages,
// the real export of a sample conversation, and real WhatsApp exports opened through the core
// reader.

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/sha256.h"

#include "app/model/app_model.h"
#include "app/model/preview_library.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/shell_command.h"
#include "tests/support/whatsapp_export_fixture.h"
#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::Fixtures {
namespace {

// The library is built from the two executors, so they have to be declared before it. wait moves
// the clock and then runs the main queue; it leaves the background alone, so tests that export or
// read files run that queue themselves.
struct PreviewFixture {
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> background = std::make_shared<ManualExecutor>();
    PreviewLibrary library{main, background};
    void wait(int ms) {
        main->advanceBy(std::chrono::milliseconds(ms));
        main->runAll();
    }
};

std::vector<std::string> conversationIDs(const PreviewLibrary& library) {
    std::vector<std::string> out;
    for (const auto& row : library.conversations())
        out.push_back(row.id);
    return out;
}

// The sample library answers after a delay on the main executor. Right after the call it is still
// loading, and the callback has run once 300 ms have passed.
TEST(PreviewLibraryTest, RefreshPublishesTheSamplesAndOnlyTheSamplePasswordUnlocks) {
    PreviewFixture f;
    bool refreshed = false;
    f.library.refresh([&] { refreshed = true; });
    EXPECT_TRUE(f.library.isLoading());
    f.wait(300);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(f.library.sources().size(), 3u);
    EXPECT_TRUE(f.library.sources()[2].isLocked);
    EXPECT_EQ(conversationIDs(f.library),
              (std::vector<std::string>{"c-robin", "c-kit", "c-school"}));

    // The locked contact's messages are empty and stay cached until closeAll.
    EXPECT_TRUE(f.library.sampleMessages({"c-ash", std::nullopt, std::nullopt}).empty());

    // Two layers: the optional tells whether an answer came at all, the result inside it whether
    // that answer was a success. The checks below test them in this order.
    std::optional<LibraryResult<void>> result;
    // The password is compared with its case, so "Kelp" is refused and "kelp" accepted. The source
    // id is not what decides: "any" names none of the samples' conversations, yet the third source
    // is the one that unlocks.
    f.library.unlock("any", SecureBytes::fromText("Kelp"), [&](auto r) { result = r; });
    f.wait(600);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind, LibraryError::Kind::wrongPassword);
    EXPECT_EQ(f.library.conversations().size(), 3u);

    f.library.unlock("any", SecureBytes::fromText("kelp"), [&](auto r) { result = r; });
    f.wait(600);
    // The optional is still filled from the refused attempt, so this passes only if the second
    // answer replaced the error.
    ASSERT_TRUE(*result);
    EXPECT_FALSE(f.library.sources()[2].isLocked);
    EXPECT_EQ(conversationIDs(f.library),
              (std::vector<std::string>{"c-robin", "c-kit", "c-school", "c-ash"}));
    // The empty list read while the contact was locked is still served after unlocking. Only
    // closeAll drops it, and the next read then generates the 60 messages.
    EXPECT_TRUE(f.library.sampleMessages({"c-ash", std::nullopt, std::nullopt}).empty());
    f.library.closeAll();
    EXPECT_EQ(f.library.sampleMessages({"c-ash", std::nullopt, std::nullopt}).size(), 60u);
}

// The tests can name exact contents because each message is made from its number. Number 4 is a
// photo without text, and its file name holds 1000 plus the number: IMG_1004. Number 41 has both a
// text and an attachment.
TEST(PreviewLibraryTest, GeneratedMessagesFollowTheirNumbers) {
    PreviewFixture f;
    f.library.loadSampleData();
    auto all = f.library.sampleMessages({"c-robin", std::nullopt, std::nullopt});
    ASSERT_EQ(all.size(), 6000u);
    EXPECT_EQ(all[4].attachments.size(), 1u);
    EXPECT_EQ(all[4].text, "");
    EXPECT_EQ(all[4].attachments[0].filename, "IMG_1004.HEIC");
    EXPECT_EQ(all[41].text, "I will be there at 5:15, traffic is bad.");
    EXPECT_EQ(all[41].attachments.size(), 1u);
    EXPECT_EQ(all[0].evidenceID(), "guid:c-robin-guid-0");
    EXPECT_TRUE(all[1].isFromMe);

    auto backup =
        f.library.sampleMessages({"c-robin", std::nullopt, std::vector<std::string>{"iphone-1"}});
    auto mac = f.library.sampleMessages({"c-robin", std::nullopt, std::vector<std::string>{"mac"}});
    // Filtering by source keeps the numbers of the full list, so position and number differ: the
    // backup's row 1 is message 2, and the Mac's row 0 is message 1.
    EXPECT_EQ(backup.size(), 3000u);
    EXPECT_EQ(backup[1].id, "c-robin:2");
    EXPECT_EQ(mac[0].id, "c-robin:1");
    // An empty list of sources means none and gives no messages, while nullopt, as used above,
    // means no filter.
    EXPECT_TRUE(
        f.library.sampleMessages({"c-robin", std::nullopt, std::vector<std::string>{}}).empty());
}

TEST(PreviewLibraryTest, TheSampleExportWritesARealExhibitThatItsSumsVerify) {
    struct Case {
        const char* name;
        std::set<std::string> picks;
        std::optional<std::string> prefix;
        std::int64_t messages;
        std::int64_t missing;
        std::optional<std::string> firstBates;
    };
    // The school's 18 messages, one of them (number 4) with a generated photo and no file.
    const Case cases[] = {
        {"whole conversation", {}, std::nullopt, 18, 1, std::nullopt},
        {"one pick with context 1",
         {"guid:c-school-guid-10"},
         std::string("P"),
         3,
         0,
         std::string("P000001")},
    };
    // The whole chat has 18 messages, and number 4 has the one attachment without a file, so one
    // is missing. Pick 10 with context 1 covers 9, 10 and 11: three messages, and number 4 is not
    // among them, so nothing is missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        PreviewFixture f;
        f.library.loadSampleData();
        ExportRequest request;
        request.conversationID = "c-school";
        request.destinationFolder = scratch.path();
        request.pickedMessageIDs = c.picks;
        // Set for both cases. Without picks there is nothing to put context around, and all 18
        // messages are exported.
        request.context = 1;
        request.options.batesPrefix = c.prefix;
        request.options.includeVerificationPage = true;
        std::vector<double> fractions;
        std::optional<LibraryResult<ExportSummary>> result;
        f.library.exportConversation(
            request, [&](double x, const std::string&) { fractions.push_back(x); }, {},
            [&](auto r) { result = std::move(r); });
        EXPECT_FALSE(result); // never before the call returned
        // The background does the export and posts progress and the answer to the main executor,
        // so it has to run first. Run the other way round, the main queue would be empty and the
        // result would stay unset.
        f.background->runAll();
        f.main->runAll();
        // The error is read only when there is a result and it failed, so the text for a failed
        // check never opens an empty optional.
        ASSERT_TRUE(result && *result) << (result && !*result ? description(result->error()) : "");
        const ExportSummary& summary = **result;
        EXPECT_EQ(summary.messageCount, c.messages);
        EXPECT_EQ(summary.missingAttachmentCount, c.missing);
        EXPECT_GE(summary.pageCount, 1);
        if (c.firstBates) {
            ASSERT_TRUE(summary.batesRange);
            EXPECT_TRUE(summary.batesRange->starts_with(*c.firstBates)) << *summary.batesRange;
        }
        EXPECT_EQ(fractions.front(), 0.0);
        // The export makes its own folder directly inside the chosen destination; the PDF, the
        // workbook and the sums belong to it.
        EXPECT_EQ(summary.folderURL.parent_path(), scratch.path());
        EXPECT_TRUE(std::filesystem::is_regular_file(summary.pdfURL));
        EXPECT_TRUE(std::filesystem::is_regular_file(summary.workbookURL));
        // The command changes into the export folder first because the sums name their files
        // relative to it. With --strict a badly formed line in the list fails the check too, not
        // only a wrong sum.
        auto [status, output] = runShellCommand("cd '" + summary.folderURL.string() +
                                                "' && sha256sum -c --strict SHA256SUMS.txt");
        EXPECT_EQ(status, 0) << output;
        // The exhibit says its messages were made up and names no file it did not read.
        auto [pdfStatus, text] = runShellCommand("pdftotext '" + summary.pdfURL.string() + "' -");
        // This has to stop the test: if pdftotext failed, its output would hold no "/sample/"
        // either, and the last check would pass without having read the exhibit.
        ASSERT_EQ(pdfStatus, 0) << text;
        EXPECT_NE(text.find("Sample data"), std::string::npos);
        EXPECT_EQ(text.find("/sample/"), std::string::npos);
    }

    // Stopped before it runs: a cancellation, and nothing is left in the folder.
    ScratchDir scratch;
    PreviewFixture f;
    f.library.loadSampleData();
    ExportRequest request;
    request.conversationID = "c-school";
    request.destinationFolder = scratch.path();
    std::stop_source stop;
    std::optional<LibraryResult<ExportSummary>> result;
    f.library.exportConversation(request, {}, stop.get_token(),
                                 [&](auto r) { result = std::move(r); });
    // The stop comes after the call but before the background has run. The caller still gets an
    // answer, a cancellation, and since no work was done the folder stays empty.
    stop.request_stop();
    f.background->runAll();
    f.main->runAll();
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(result->error().isCancellation());
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// Bo's chat with one photo, as WhatsApp's Export Chat writes it.
WhatsAppExportFixture boChat() {
    // Three messages, the last of them naming the photo. This is where the header count of 3 and
    // the attachment count of 1 in the tests come from. The chat text is added first, so it is
    // entry 0 of the files.
    WhatsAppExportFixture fixture;
    fixture.add("WhatsApp Chat with Bo.txt",
                twoPersonChat({"hello", "hi Ann", attachedLine("IMG-1.jpg")}));
    fixture.add("IMG-1.jpg", "\xff\xd8 not really a photo");
    return fixture;
}

using OpenResult = LibraryResult<WhatsApp::WhatsAppExportFile::Opened>;

// Opens the chosen files and drives both queues until the answer is in. The background reads, then
// the main executor delivers.
OpenResult openWith(PreviewFixture& f, const std::vector<std::filesystem::path>& urls,
                    std::stop_source stop = {}) {
    std::optional<OpenResult> result;
    f.library.openWhatsAppExport(urls, stop.get_token(),
                                 [&](OpenResult r) { result = std::move(r); });
    EXPECT_FALSE(result); // never before the call returns, and not on the calling thread
    f.background->runAll();
    f.main->runAll();
    EXPECT_TRUE(result);
    // An ASSERT cannot be used in a function that returns a value, so the check above does not
    // stop it. This fallback keeps a missing answer from being dereferenced.
    return result ? std::move(*result)
                  : Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
}

TEST(PreviewLibraryTest, WhatsAppExportsAreOpenedByTheRealReaderInEveryShape) {
    ScratchDir scratch;
    const WhatsAppExportFixture fixture = boChat();
    const std::string chatText = fixture.files[0].second;
    // Written in the order the files were added, so loose[0] is the chat text, which the "text
    // alone" case passes without its photo.
    std::vector<std::filesystem::path> loose = fixture.writeLoose(scratch / "loose");
    struct Case {
        std::string name;
        std::vector<std::filesystem::path> chosen;
        std::string fileName;
        bool isZip;
        std::int64_t attachmentFileCount;
    };
    const Case cases[] = {
        {"zip",
         {fixture.writeZip(scratch.path(), "WhatsApp Chat with Bo.zip")},
         "WhatsApp Chat with Bo.zip",
         true,
         1},
        {"folder",
         {fixture.writeFolder(scratch.path(), "Bo")},
         "WhatsApp Chat with Bo.txt",
         false,
         1},
        {"text with its files", loose, "WhatsApp Chat with Bo.txt", false, 1},
        {"text alone", {loose[0]}, "WhatsApp Chat with Bo.txt", false, 0},
    };
    // The same chat in four shapes. Title, senders, owner and header count have to agree in all of
    // them; file name, zip flag and attachment count follow the shape. The text alone still has 3
    // headers, because the message naming the photo counts even when the photo is not there.
    for (const Case& c : cases) {
        PreviewFixture f;
        OpenResult result = openWith(f, c.chosen);
        ASSERT_TRUE(result) << c.name << ": " << description(result.error());
        const WhatsApp::WhatsAppImportPreview& preview = (*result)->preview;
        EXPECT_EQ(preview.fileName, c.fileName) << c.name;
        EXPECT_EQ(preview.title, "Bo") << c.name;
        EXPECT_EQ(preview.isZip, c.isZip) << c.name;
        EXPECT_EQ(preview.attachmentFileCount, c.attachmentFileCount) << c.name;
        // The text hash is the same in every shape, since it covers the chat text and not its
        // wrapping.
        EXPECT_EQ(preview.textSHA256, sha256Hex(chatText)) << c.name;
        // sha256 belongs to the file that was read. For a zip that is the archive, so it differs
        // from the text hash; otherwise the text is that file and the two are equal.
        EXPECT_EQ(preview.sha256 == preview.textSHA256, !c.isZip) << c.name;
        EXPECT_EQ(preview.analysis.headerCount, 3) << c.name;
        EXPECT_EQ(preview.senderNames(), (std::vector<std::string>{"Ann", "Bo"})) << c.name;
        EXPECT_EQ(preview.suggestedOwner, "Ann") << c.name;
    }
}

// All four failures have the same kind, so the title is what tells them apart: either the file
// could not be opened, which includes choosing nothing, or it was read and held no chat.
TEST(PreviewLibraryTest, OpeningFailuresCarryTheReadersTitleAndACancelStaysACancel) {
    ScratchDir scratch;
    WhatsAppExportFixture photosOnly;
    photosOnly.add("IMG-1.jpg", "photo");
    WhatsAppExportFixture notes;
    notes.add("notes.txt", "Shopping list\nmilk\nbread\n");
    struct Case {
        std::string name;
        std::vector<std::filesystem::path> chosen;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"missing file", {scratch / "gone.zip"}, "This file could not be opened"},
        {"nothing chosen", {}, "This file could not be opened"},
        {"zip without a chat",
         {photosOnly.writeZip(scratch.path(), "photos.zip")},
         "No chat found in this file"},
        {"text without messages", notes.writeLoose(scratch.path()), "No chat found in this file"},
    };
    for (const Case& c : cases) {
        PreviewFixture f;
        OpenResult result = openWith(f, c.chosen);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, LibraryError::Kind::whatsAppImport) << c.name;
        EXPECT_EQ(result.error().title, c.title) << c.name;
        EXPECT_FALSE(description(result.error()).empty()) << c.name;
    }

    // Stopped before the reader ran, or after it ran but before the answer was delivered.
    std::filesystem::path zip = boChat().writeZip(scratch.path(), "Bo.zip");
    // In the second round the reader has finished and its answer is waiting in the main queue when
    // the stop arrives. It still ends as a cancellation, so a finished reading does not get past a
    // stop that comes before delivery.
    for (bool afterReading : {false, true}) {
        PreviewFixture f;
        std::stop_source stop;
        std::optional<OpenResult> result;
        f.library.openWhatsAppExport({zip}, stop.get_token(),
                                     [&](OpenResult r) { result = std::move(r); });
        if (afterReading)
            f.background->runAll();
        stop.request_stop();
        // Does the reading in the first round; in the second the queue has already been run.
        f.background->runAll();
        f.main->runAll();
        ASSERT_TRUE(result && !*result);
        EXPECT_TRUE(result->error().isCancellation());
    }
}

TEST(PreviewLibraryTest, WithoutABackgroundExecutorExportsAreReadOnAThreadOfItsOwn) {
    ScratchDir scratch;
    std::filesystem::path zip = boChat().writeZip(scratch.path(), "Bo.zip");
    auto main = std::make_shared<ManualExecutor>();
    std::optional<OpenResult> result;
    {
        // Only the main executor is passed, so there is no background queue to drive and the
        // reading happens on another thread.
        PreviewLibrary library(main);
        library.openWhatsAppExport({zip}, {}, [&](OpenResult r) { result = std::move(r); });
        // The answer is posted back to the caller's executor once the worker has read the file.
        while (main->pendingCount() == 0)
            std::this_thread::yield();
    }
    // The worker only posts the answer; the callback runs when this thread runs the main queue.
    // Hence result is still empty here and is touched by one thread only. The library is already
    // destroyed, so delivery must not depend on it.
    EXPECT_FALSE(result);
    main->runAll();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((**result)->preview.fileName, "Bo.zip");
}

// Uses the model with the sample library instead of the fake one, so the files go through the
// reader, the import sheet and the library's refusal in one pass.
TEST(PreviewLibraryTest, AnOpenedExportGoesThroughTheImportSheetAndIsRefusedThere) {
    ScratchDir scratch;
    auto main = std::make_shared<ManualExecutor>();
    auto background = std::make_shared<ManualExecutor>();
    auto library = std::make_shared<PreviewLibrary>(main, background);
    auto settings = std::make_shared<MemorySettingsStore>();
    AppModel model(AppModel::Dependencies{library, main, background, settings,
                                          scratch / "Redactions", [] { return Date(1e6); },
                                          [] {
                                              return std::string("Europe/Berlin");
                                          }});
    // Runs until both queues are idle in the same round, because each can post work to the other.
    auto settle = [&] {
        while (main->runAll() + background->runAll() > 0) {
        }
    };
    library->refresh({});
    main->advanceBy(std::chrono::milliseconds(300));
    settle();
    const std::vector<SourceEntry> sourcesBefore = library->sources();

    // Dropped with a photo beside it: only the .zip is read.
    std::filesystem::path zip = boChat().writeZip(scratch.path(), "WhatsApp Chat with Bo.zip");
    EXPECT_TRUE(model.importDroppedFiles({zip, scratch / "IMG-2.jpg"}));
    // The reading is only queued at this point; the sheet's state appears after settling.
    EXPECT_TRUE(model.whatsAppReading());
    settle();
    EXPECT_FALSE(model.whatsAppReading());
    ASSERT_TRUE(model.whatsAppImport());
    // A reference into the model's sheet state, used only up to the confirmation. Later checks ask
    // the model again.
    const WhatsAppImportState& state = *model.whatsAppImport();
    EXPECT_EQ(state.file->url, zip);
    EXPECT_EQ(state.ownerName, "Ann");
    EXPECT_EQ(state.timeZoneID, "Europe/Berlin");
    EXPECT_TRUE(state.dateOrder); // 31/01 can only be day first
    ASSERT_TRUE(state.canImport());
    // Copied, because the key is needed after the import has been confirmed, to look up what was
    // remembered for this file.
    const std::string fileKey = state.file->preview.textSHA256;

    model.confirmWhatsAppImport();
    EXPECT_TRUE(model.whatsAppImport()->isImporting);
    settle();
    ASSERT_TRUE(model.whatsAppImport());
    // The refusal leaves the sheet open with the error in it and ends the importing state.
    EXPECT_FALSE(model.whatsAppImport()->isImporting);
    EXPECT_EQ(model.whatsAppImport()->error, std::string(PreviewLibrary::importRefusal));
    // A refused import leaves nothing behind: the sources are as before, no zone is recorded and
    // the owner is not remembered for this file.
    EXPECT_EQ(library->sources(), sourcesBefore);
    EXPECT_TRUE(model.importZones().empty());
    EXPECT_FALSE(WhatsAppChoices::rememberedValue(fileKey, "owner", *settings, Date(1e6)));

    // A damaged choice ends in the alert with the reader's own heading.
    model.cancelWhatsAppImport();
    // The sheet was cancelled first, so the last check shows that a failed reading raises only the
    // alert and opens no sheet.
    model.readWhatsAppFiles({scratch / "gone.zip"});
    settle();
    EXPECT_EQ(model.whatsAppAlertTitle(), "This file could not be opened");
    EXPECT_TRUE(model.whatsAppAlert());
    EXPECT_FALSE(model.whatsAppImport());
}

} // namespace
} // namespace vellumark::Fixtures
