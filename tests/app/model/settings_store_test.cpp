// The settings file as the program finds it on disk: files it must not read (a link, a folder, a
// file too large to decode on the window's thread) are put aside and the user is told, and no
// write ever goes through a symbolic link or leaves a file the next start would refuse.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/model/private_files.h"
#include "app/model/settings_store.h"
#include "tests/support/scratch_dir.h"

namespace vellumark::Fixtures {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened reads as an empty string, since the stream hands out no characters.
// The tests lean on this when nothing exists at the second path.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// symlink_status looks at the name itself. With fs::status the link would be followed, and the
// answer would describe its target instead.
bool isLink(const fs::path& path) {
    return fs::is_symlink(fs::symlink_status(path));
}

TEST(JsonFileSettings, FilesThatMustNotBeReadArePutAsideAndTheUserIsTold) {
    const std::string otherSettings = R"({"export.timeZone":"Asia/Tokyo"})";
    // A valid settings object padded past the bound: decoding it would have worked, slowly.
    const std::string oversized = R"({"export.timeZone":"Asia/Tokyo")" +
                                  std::string(JsonFileSettingsStore::sizeLimit, ' ') + "}";
    // make builds what stands at file before the store opens it, and reason is the part of the
    // message that tells this case from the others. The oversized text is 32 bytes past sizeLimit:
    // 31 before the padding and the closing brace after it.
    struct Case {
        std::string name;
        std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
        std::string reason;
    } cases[] = {
        {"a link to another settings file",
         [&](const fs::path& file, const fs::path& elsewhere) {
             writeAll(elsewhere, otherSettings);
             fs::create_symlink(elsewhere, file);
         },
         "a symbolic link"},
        {"a dangling link",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, file);
         },
         "a symbolic link"},
        {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
         "not a regular file"},
        {"a file over the bound",
         [&](const fs::path& file, const fs::path&) { writeAll(file, oversized); },
         "larger than 2 MB"},
        {"a JSON array", [](const fs::path& file, const fs::path&) { writeAll(file, "[1,2]"); },
         "not a settings file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path file = scratch / "Vellumark" / "settings.json";
        fs::path elsewhere = scratch / "elsewhere.json";
        // The folder has to exist first, because neither an output stream nor create_symlink
        // creates parent folders.
        fs::create_directories(file.parent_path());
        c.make(file, elsewhere);
        // Taken before the store opens, so that both the opening and the later write are covered.
        // For a dangling link this is empty, and a write through the link would create the target
        // and change it.
        const std::string elsewhereBefore = readAll(elsewhere);

        JsonFileSettingsStore store(file);
        ASSERT_TRUE(store.openingProblem());
        EXPECT_NE(store.openingProblem()->find(c.reason), std::string::npos)
            << *store.openingProblem();
        EXPECT_NE(store.openingProblem()->find("settings.json.unreadable"), std::string::npos);
        // Two of the cases hold a readable Asia/Tokyo, so an absent value shows that the content
        // was refused and not merely reported.
        EXPECT_FALSE(store.value("export.timeZone"));
        fs::path aside = file;
        // += extends the file name itself, giving settings.json.unreadable, where /= would name
        // something inside settings.json.
        aside += ".unreadable";
        // A dangling link that was moved aside still points nowhere. Plain fs::exists would follow
        // it and report false, so the link's own status is asked.
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));

        store.setValue("export.timeZone", "Europe/Paris");
        EXPECT_FALSE(store.lastWriteError());
        EXPECT_FALSE(isLink(file));
        EXPECT_TRUE(fs::is_regular_file(file));
        // A second store has to read the file from disk, so the value cannot come from the memory
        // of the first.
        EXPECT_EQ(JsonFileSettingsStore(file).string("export.timeZone"), "Europe/Paris");
        // What the link pointed at is untouched.
        EXPECT_EQ(readAll(elsewhere), elsewhereBefore);
    }
}

TEST(JsonFileSettings, AWriteReplacesALinkThatAppearedLaterInsteadOfFollowingIt) {
    ScratchDir scratch;
    fs::path file = scratch / "Vellumark" / "settings.json";
    fs::path target = scratch / "target.txt";
    JsonFileSettingsStore store(file);
    EXPECT_FALSE(store.openingProblem()); // no file yet: the defaults, silently
    // This first write also creates the Vellumark folder, which the link below needs.
    store.setValue("export.timeZone", "UTC");
    writeAll(target, "not yours");
    // create_symlink fails on a name that is taken, so the real file goes first. The store is
    // already open by now, which leaves the write itself to deal with the link.
    fs::remove(file);
    fs::create_symlink(target, file);

    store.setValue("export.timeZone", "Europe/Paris");
    EXPECT_FALSE(store.lastWriteError());
    EXPECT_EQ(readAll(target), "not yours");
    EXPECT_FALSE(isLink(file));
    EXPECT_EQ(JsonFileSettingsStore(file).string("export.timeZone"), "Europe/Paris");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits. What remains is read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(JsonFileSettings, SettingsBeyondTheBoundAreNotWrittenAndTheLastFileStays) {
    ScratchDir scratch;
    fs::path file = scratch / "Vellumark" / "settings.json";
    JsonFileSettingsStore store(file);
    store.setValue("export.timeZone", "Europe/Paris");
    const std::string before = readAll(file);

    // The value alone fills the bound, so the key, quotes and braces around it push the encoded
    // file over.
    store.setValue("exhibit.lastCaseName", std::string(JsonFileSettingsStore::sizeLimit, 'x'));
    ASSERT_TRUE(store.lastWriteError());
    EXPECT_EQ(store.lastWriteError()->kind, PrivateFileError::Kind::tooLarge);
    EXPECT_EQ(readAll(file), before);
    // Nothing half-written is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path()))
        ++entries;
    // The one entry is settings.json; a leftover temporary file would make it two.
    EXPECT_EQ(entries, 1u);

    // Without the long value the settings fit again, and the write that succeeds clears the
    // earlier error.
    store.removeValue("exhibit.lastCaseName");
    EXPECT_FALSE(store.lastWriteError());
}

// Each failure of a private file is one whole sentence that names the file and says why.
TEST(PrivateFileErrors, EachKindIsOneSentenceNamingTheFile) {
    using Kind = PrivateFileError::Kind;
    struct Case {
        Kind kind;
        std::size_t limit;
        const char* sentence;
    };
    // The path and the reason are the same for each kind. The sentence keeps just the last part of
    // the path, and tooLarge gives the limit in place of the reason. 4 * 1024 * 1024 is a whole
    // number of megabytes and is shown as 4 MB, while 1000 is not and stays in bytes.
    const Case cases[] = {
        {Kind::cannotCreateFolder, 0,
         "The folder Redactions could not be created (Permission denied)."},
        {Kind::cannotWrite, 0, "The file Redactions could not be written (Permission denied)."},
        {Kind::cannotRead, 0, "The file Redactions could not be read (Permission denied)."},
        {Kind::cannotMove, 0, "The file Redactions could not be moved aside (Permission denied)."},
        {Kind::tooLarge, 4 * 1024 * 1024, "The file Redactions is larger than 4 MB."},
        {Kind::tooLarge, 1000, "The file Redactions is larger than 1000 bytes."},
    };
    for (const Case& c : cases) {
        PrivateFileError error{c.kind, "/home/someone/Redactions", "Permission denied", c.limit};
        EXPECT_EQ(description(error), c.sentence);
    }
}

} // namespace
} // namespace vellumark::Fixtures
