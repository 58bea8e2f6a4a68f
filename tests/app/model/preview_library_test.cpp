// The sample library: its sources and conversations, the locked backup, the generated messages,
// the simulated export, and real WhatsApp exports opened through the core reader.
#include <thread>

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "app/model/preview_library.h"
#include "core/base/sha256.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/whatsapp_export_fixture.h"
#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::fixtures {
namespace {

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

TEST(PreviewLibraryTest, RefreshPublishesTheSamplesAndOnlyTheSamplePasswordUnlocks) {
    PreviewFixture f;
    bool refreshed = false;
    f.library.refresh([&] { refreshed = true; });
    EXPECT_TRUE(f.library.isLoading());
    f.wait(300);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(f.library.sources().size(), 3u);
    EXPECT_TRUE(f.library.sources()[2].isLocked);
    EXPECT_EQ(conversationIDs(f.library), (std::vector<std::string>{"c-robin", "c-kit", "c-school"}));

    // The locked contact's messages are empty and stay cached until closeAll.
    EXPECT_TRUE(f.library.sampleMessages({"c-ash", std::nullopt, std::nullopt}).empty());

    std::optional<LibraryResult<void>> result;
    f.library.unlock("any", SecureBytes::fromText("Kelp"), [&](auto r) { result = r; });
    f.wait(600);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind, LibraryError::Kind::wrongPassword);
    EXPECT_EQ(f.library.conversations().size(), 3u);

    f.library.unlock("any", SecureBytes::fromText("kelp"), [&](auto r) { result = r; });
    f.wait(600);
    ASSERT_TRUE(*result);
    EXPECT_FALSE(f.library.sources()[2].isLocked);
    EXPECT_EQ(conversationIDs(f.library),
              (std::vector<std::string>{"c-robin", "c-kit", "c-school", "c-ash"}));
    EXPECT_TRUE(f.library.sampleMessages({"c-ash", std::nullopt, std::nullopt}).empty());
    f.library.closeAll();
    EXPECT_EQ(f.library.sampleMessages({"c-ash", std::nullopt, std::nullopt}).size(), 60u);
}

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
    EXPECT_EQ(all[0].evidenceID, "guid:c-robin-guid-0");
    EXPECT_TRUE(all[1].isFromMe);

    auto backup = f.library.sampleMessages({"c-robin", std::nullopt, std::vector<std::string>{"iphone-1"}});
    auto mac = f.library.sampleMessages({"c-robin", std::nullopt, std::vector<std::string>{"mac"}});
    EXPECT_EQ(backup.size(), 3000u);
    EXPECT_EQ(backup[1].id, "c-robin:2");
    EXPECT_EQ(mac[0].id, "c-robin:1");
    EXPECT_TRUE(f.library.sampleMessages({"c-robin", std::nullopt, std::vector<std::string>{}}).empty());
}

TEST(PreviewLibraryTest, TheSimulatedExportReportsProgressAndACancelledOneLeavesNoFolder) {
    ScratchDir scratch;
    struct Case {
        std::set<std::string> picks;
        std::optional<std::string> prefix;
        std::int64_t expectedMessages;
        std::optional<std::string> expectedRange;
    };
    const Case cases[] = {
        {{}, std::nullopt, 50, std::nullopt},
        {{"1", "2", "3", "4", "5", "6", "7"}, std::string("P"), 7, std::string("P000001 to P000012")},
    };
    for (const Case& c : cases) {
        PreviewFixture f;
        ExportRequest request;
        request.destinationFolder = scratch / "out";
        request.pickedMessageIDs = c.picks;
        request.options.batesPrefix = c.prefix;
        std::vector<double> fractions;
        std::optional<LibraryResult<ExportSummary>> result;
        f.library.exportConversation(request, [&](double x, const std::string&) { fractions.push_back(x); },
                                     {}, [&](auto r) { result = std::move(r); });
        for (int i = 0; i < 20; ++i)
            f.wait(150);
        ASSERT_TRUE(result && *result);
        EXPECT_EQ(fractions.size(), 21u);
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_EQ((*result)->messageCount, c.expectedMessages);
        EXPECT_EQ((*result)->batesRange, c.expectedRange);
        EXPECT_TRUE(std::filesystem::is_directory((*result)->folderURL));
        std::filesystem::remove_all(scratch / "out");
    }

    PreviewFixture f;
    ExportRequest request;
    request.destinationFolder = scratch / "cancelled";
    std::stop_source stop;
    std::optional<LibraryResult<ExportSummary>> result;
    f.library.exportConversation(request, {}, stop.get_token(), [&](auto r) { result = std::move(r); });
    f.wait(300);
    stop.request_stop();
    f.wait(150);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(result->error().isCancellation());
    EXPECT_FALSE(std::filesystem::exists(scratch / "cancelled"));
}

// Bo's chat with one photo, as WhatsApp's Export Chat writes it.
WhatsAppExportFixture boChat() {
    WhatsAppExportFixture fixture;
    fixture.add("WhatsApp Chat with Bo.txt",
                twoPersonChat({"hello", "hi Ann", attachedLine("IMG-1.jpg")}));
    fixture.add("IMG-1.jpg", "\xff\xd8 not really a photo");
    return fixture;
}

using OpenResult = LibraryResult<whatsapp::WhatsAppExportFile::Opened>;

OpenResult openWith(PreviewFixture& f, const std::vector<std::filesystem::path>& urls,
                    std::stop_source stop = {}) {
    std::optional<OpenResult> result;
    f.library.openWhatsAppExport(urls, stop.get_token(), [&](OpenResult r) { result = std::move(r); });
    EXPECT_FALSE(result); // never before the call returns, and not on the calling thread
    f.background->runAll();
    f.main->runAll();
    EXPECT_TRUE(result);
    return result ? std::move(*result) : Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
}

TEST(PreviewLibraryTest, WhatsAppExportsAreOpenedByTheRealReaderInEveryShape) {
    ScratchDir scratch;
    const WhatsAppExportFixture fixture = boChat();
    const std::string chatText = fixture.files[0].second;
    std::vector<std::filesystem::path> loose = fixture.writeLoose(scratch / "loose");
    struct Case {
        std::string name;
        std::vector<std::filesystem::path> chosen;
        std::string fileName;
        bool isZip;
        std::int64_t attachmentFileCount;
    };
    const Case cases[] = {
        {"zip", {fixture.writeZip(scratch.path(), "WhatsApp Chat with Bo.zip")}, "WhatsApp Chat with Bo.zip",
         true, 1},
        {"folder", {fixture.writeFolder(scratch.path(), "Bo")}, "WhatsApp Chat with Bo.txt", false, 1},
        {"text with its files", loose, "WhatsApp Chat with Bo.txt", false, 1},
        {"text alone", {loose[0]}, "WhatsApp Chat with Bo.txt", false, 0},
    };
    for (const Case& c : cases) {
        PreviewFixture f;
        OpenResult result = openWith(f, c.chosen);
        ASSERT_TRUE(result) << c.name << ": " << description(result.error());
        const whatsapp::WhatsAppImportPreview& preview = (*result)->preview;
        EXPECT_EQ(preview.fileName, c.fileName) << c.name;
        EXPECT_EQ(preview.title, "Bo") << c.name;
        EXPECT_EQ(preview.isZip, c.isZip) << c.name;
        EXPECT_EQ(preview.attachmentFileCount, c.attachmentFileCount) << c.name;
        EXPECT_EQ(preview.textSHA256, sha256Hex(chatText)) << c.name;
        EXPECT_EQ(preview.sha256 == preview.textSHA256, !c.isZip) << c.name;
        EXPECT_EQ(preview.analysis.headerCount, 3) << c.name;
        EXPECT_EQ(preview.senderNames(), (std::vector<std::string>{"Ann", "Bo"})) << c.name;
        EXPECT_EQ(preview.suggestedOwner, "Ann") << c.name;
    }
}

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
        {"zip without a chat", {photosOnly.writeZip(scratch.path(), "photos.zip")}, "No chat found in this file"},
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
    for (bool afterReading : {false, true}) {
        PreviewFixture f;
        std::stop_source stop;
        std::optional<OpenResult> result;
        f.library.openWhatsAppExport({zip}, stop.get_token(), [&](OpenResult r) { result = std::move(r); });
        if (afterReading)
            f.background->runAll();
        stop.request_stop();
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
        PreviewLibrary library(main);
        library.openWhatsAppExport({zip}, {}, [&](OpenResult r) { result = std::move(r); });
        // The answer is posted back to the caller's executor once the worker has read the file.
        while (main->pendingCount() == 0)
            std::this_thread::yield();
    }
    EXPECT_FALSE(result);
    main->runAll();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((**result)->preview.fileName, "Bo.zip");
}

TEST(PreviewLibraryTest, AnOpenedExportGoesThroughTheImportSheetAndIsRefusedThere) {
    ScratchDir scratch;
    auto main = std::make_shared<ManualExecutor>();
    auto background = std::make_shared<ManualExecutor>();
    auto library = std::make_shared<PreviewLibrary>(main, background);
    auto settings = std::make_shared<MemorySettingsStore>();
    AppModel model(AppModel::Dependencies{library, main, background, settings,
                                          scratch / "Redactions", [] { return Date(1e6); },
                                          [] { return std::string("Europe/Berlin"); }});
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
    EXPECT_TRUE(model.whatsAppReading());
    settle();
    EXPECT_FALSE(model.whatsAppReading());
    ASSERT_TRUE(model.whatsAppImport());
    const WhatsAppImportState& state = *model.whatsAppImport();
    EXPECT_EQ(state.file->url, zip);
    EXPECT_EQ(state.ownerName, "Ann");
    EXPECT_EQ(state.timeZoneID, "Europe/Berlin");
    EXPECT_TRUE(state.dateOrder); // 31/01 can only be day first
    ASSERT_TRUE(state.canImport());
    const std::string fileKey = state.file->preview.textSHA256;

    model.confirmWhatsAppImport();
    EXPECT_TRUE(model.whatsAppImport()->isImporting);
    settle();
    ASSERT_TRUE(model.whatsAppImport());
    EXPECT_FALSE(model.whatsAppImport()->isImporting);
    EXPECT_EQ(model.whatsAppImport()->error, std::string(PreviewLibrary::importRefusal));
    EXPECT_EQ(library->sources(), sourcesBefore);
    EXPECT_TRUE(model.importZones().empty());
    EXPECT_FALSE(WhatsAppChoices::rememberedValue(fileKey, "owner", *settings, Date(1e6)));

    // A damaged choice ends in the alert with the reader's own heading.
    model.cancelWhatsAppImport();
    model.readWhatsAppFiles({scratch / "gone.zip"});
    settle();
    EXPECT_EQ(model.whatsAppAlertTitle(), "This file could not be opened");
    EXPECT_TRUE(model.whatsAppAlert());
    EXPECT_FALSE(model.whatsAppImport());
}

} // namespace
} // namespace vellumark::fixtures
