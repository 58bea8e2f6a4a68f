// The sample library: its sources and conversations, the locked backup, the generated messages
// and the simulated export.
#include <gtest/gtest.h>

#include "app/model/preview_library.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::testing {
namespace {

struct PreviewFixture {
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    PreviewLibrary library{main};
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

} // namespace
} // namespace vellumark::testing
