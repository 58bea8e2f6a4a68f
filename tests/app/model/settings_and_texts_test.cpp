// The settings file, the text helpers and the source descriptions of the sidebar and the list.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/model/settings_store.h"
#include "app/model/source_descriptions.h"
#include "app/model/text_helpers.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Gives the permission bits without the file type, and 0 when the path cannot be examined.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_mode & 0777;
}

TEST(JsonFileSettings, PrivateAtomicAndAnUnreadableFileIsKept) {
    ScratchDir scratch;
    auto file = scratch / "config" / "Vellumark" / "settings.json";
    {
        // The inner block destroys this store before the file is inspected, so the values read
        // afterwards can only come from disk.
        JsonFileSettingsStore store(file);
        store.setValue("exhibit.caseNameByConversation", nlohmann::json{{"chat;+1 555", "Doe"}});
        store.setValue("export.timeZone", "Europe/Paris");
        EXPECT_FALSE(store.lastWriteError());
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    JsonFileSettingsStore reread(file);
    EXPECT_EQ(reread.string("export.timeZone"), "Europe/Paris");
    reread.removeValue("export.timeZone");
    // A new store is opened on the file while the old one still exists, so the removal must
    // already have been written and not wait for the store to be destroyed.
    EXPECT_FALSE(JsonFileSettingsStore(file).value("export.timeZone"));

    std::ofstream(file, std::ios::trunc) << "{broken";
    JsonFileSettingsStore broken(file);
    // Broken content does not stop the store from opening: it starts with no keys, reports the
    // problem, and keeps the old file under another name.
    ASSERT_TRUE(broken.openingProblem());
    EXPECT_TRUE(broken.keys().empty());
    std::filesystem::path kept = file;
    // += appends to the file name itself and gives "settings.json.unreadable"; the / operator
    // would have named an entry below the file.
    kept += ".unreadable";
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(TextHelpers, CountPhrasesAndWarnings) {
    struct Case {
        std::int64_t count;
        std::string noun;
        std::string expected;
    };
    // Only a count of exactly 1 takes the singular, so 0 and -1 are plural. A noun of several
    // words gets its "s" at the end.
    const Case cases[] = {
        {1, "message", "1 message"},
        {0, "message", "0 messages"},
        {2, "picked message", "2 picked messages"},
        {-1, "page", "-1 pages"},
        {1, "redacted message", "1 redacted message"},
        {3, "call", "3 calls"},
        {1, "call", "1 call"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countPhrase(c.count, c.noun, std::to_string(c.count)), c.expected);

    // The wording of the warning decides the sentence. The mention of chat.db-wal is told as
    // damage, "it kept changing" as a reason to refresh, and the bare message gets no cause. Other
    // warnings are passed on unchanged behind the source name.
    EXPECT_EQ(sourceWarningText("Some recent messages could not be read (chat.db-wal)", "Mac"),
              "Some recent messages on Mac could not be read, because the newest changes to its "
              "Messages database are damaged.");
    EXPECT_EQ(sourceWarningText("Some recent messages could not be read: it kept changing", "Mac"),
              "Some recent messages on Mac may be missing, because Messages was changing its "
              "database while Vellumark read it. Choose Refresh to read it again.");
    EXPECT_EQ(sourceWarningText("Some recent messages could not be read", "Mac"),
              "Some recent messages on Mac could not be read.");
    EXPECT_EQ(sourceWarningText("Calls are missing.", "Old iPhone"),
              "Old iPhone: Calls are missing.");
}

TEST(SourceDescriptions, NamesakesAreToldApart) {
    ModelFixture f;
    // Three sources share the name "iPhone". One is encrypted, so that word is enough to tell it
    // apart; the other two are both unencrypted and also need the last six characters of their
    // folder. The iPad has its name to itself.
    f.library->setSources({
        makeBackup("enc", "iPhone", "/b/00008030-AAAAAA", true),
        makeBackup("p1", "iPhone", "/b/00008030-111111", false),
        makeBackup("p2", "iPhone", "/b/00008030-222222", false),
        makeBackup("solo", "iPad", "/b/00008030-333333", true),
    });
    f.library->setConversations({makeConversation("a", {"p1", "enc"})});
    AppModel& model = f.model();
    EXPECT_EQ(model.sourceDescription("enc"), "iPhone, encrypted backup");
    EXPECT_EQ(model.sourceDescription("p1"), "iPhone, unencrypted backup \u2026111111");
    EXPECT_EQ(model.sourceDescription("solo"), "iPad");
    // An ID that matches no source is shown as it is.
    EXPECT_EQ(model.sourceDescription("gone"), "gone");

    f.open("a", makeMessages(1));
    // The sources are listed in the order the conversation names them, p1 before enc, and not in
    // the order of the library.
    EXPECT_EQ(model.readSourcesText(),
              "iPhone, unencrypted backup \u2026111111 + iPhone, encrypted backup");
    // Selecting one source in the sidebar narrows the text to it, although the conversation was
    // found in both.
    model.setSidebarSelection("enc");
    EXPECT_EQ(model.readSourcesText(), "iPhone, encrypted backup");

    // These two stand in for reading the backup time from disk, one with no time and one with a
    // fixed time, so the subtitles do not depend on real folders.
    auto noTime = [](const std::filesystem::path&) {
        return std::optional<std::string>();
    };
    auto atNine = [](const std::filesystem::path&) {
        return std::optional<std::string>("09:41");
    };
    const auto& sources = f.library->sources();
    EXPECT_EQ(sourceRowSubtitle(sources[0], sources, noTime),
              "Encrypted, unlocked \u00b7 iOS 17 \u00b7 folder \u2026AAAAAA");
    EXPECT_EQ(sourceRowSubtitle(sources[1], sources, atNine),
              "iOS 17 \u00b7 encrypted \u00b7 at 09:41 \u00b7 folder \u2026111111");
    // The time is available here but is left out along with the folder, because no other source is
    // called "iPad" and nothing has to be told apart.
    EXPECT_EQ(sourceRowSubtitle(sources[3], sources, atNine), "Encrypted, unlocked \u00b7 iOS 17");
}

TEST(SourceDescriptions, SearchFiltersByTitleHandleAndName) {
    ModelFixture f;
    // The title, handle and name are set separately so that each search below can be traced to the
    // field it matched.
    auto row = [](std::string id, std::string title, std::string handle, std::string name) {
        LibraryConversation c = makeConversation(id, {"s1"});
        c.conversation.title = title;
        c.conversation.participants = {Participant{handle, name, false}};
        return c;
    };
    f.library->setConversations({row("1", "robin hale", "+1 555 0100", ""),
                                 row("2", "Work", "kit@example.com", "Kit Moreno"),
                                 row("3", "School", "+1 555 0142", "")});
    AppModel& model = f.model();
    // Asks the model again on each call, so it has to run after setSearch to see the new filter.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& c : model.filteredConversations())
            out.push_back(c.id);
        return out;
    };
    // Spaces around the search are dropped, so a search of spaces alone shows everything. Case is
    // ignored, "555 01" is found inside the handles of rows 1 and 3, and "moreno" matches only the
    // participant name in row 2.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"   ", {"1", "2", "3"}}, {" ROBIN ", {"1"}}, {"555 01", {"1", "3"}},
        {"moreno", {"2"}},        {"nobody", {}},
    };
    for (const auto& [search, expected] : cases) {
        model.setSearch(search);
        EXPECT_EQ(ids(), expected) << search;
    }
}

TEST(SourceDescriptions, BackupTimeFromInfoPlist) {
    ScratchDir scratch;
    // A missing folder and a damaged plist both give no text, so a caller can simply leave the
    // time out.
    EXPECT_FALSE(lastBackupTimeText(scratch / "none"));
    scratch.write("bad/Info.plist", "not a plist");
    EXPECT_FALSE(lastBackupTimeText(scratch / "bad"));
    scratch.write("good/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>Last Backup Date</key><date>2026-01-01T09:41:00Z</date></dict></plist>");
    auto text = lastBackupTimeText(scratch / "good");
    ASSERT_TRUE(text);
    // The date is stored in UTC and the hour shown can shift with the time zone, so only the
    // minutes are looked for; they stay 41 in zones that differ from UTC by whole hours.
    EXPECT_NE(text->find("41"), std::string::npos);
}

} // namespace
} // namespace vellumark::Fixtures
