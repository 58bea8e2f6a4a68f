// Opening WhatsApp exports: which road a choice takes, which text is the chat, the preview, the
// title and owner suggestion, the attachment index and the errors of each road.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/sha256.h"
#include "core/whatsapp/whatsapp_export_file.h"

#include "tests/support/scratch_dir.h"
#include "tests/support/whatsapp_export_fixture.h"
#include "tests/support/zip_builder.h"

namespace vellumark::WhatsApp {
namespace {

using Fixtures::ScratchDir;
using Fixtures::twoPersonChat;
using Fixtures::WhatsAppExportFixture;
using Fixtures::ZipBuilder;
using Opened = WhatsAppExportFile::Opened;

// The tests tell which text was picked by comparing digests, so this chat and the one below must
// stay different. The last message names IMG-1.jpg, the attachment most of the fixtures add beside
// the chat.
const std::string kChat = twoPersonChat({"hello", "hi Ann", Fixtures::attachedLine("IMG-1.jpg")});
const std::string kOtherChat = twoPersonChat({"another chat", "yes"});

// Runs a shell command and returns what it wrote to standard output. The exit status is not looked
// at, so a command that fails shows up as missing or different text in the caller's comparison.
std::string runOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    // A null pipe ends the loop before fgets sees it, and the result is then an empty string. One
    // pass takes at most 255 characters, so a longer line is put together over several passes.
    // Newlines are kept, and callers have to expect the final one.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pipe)
        pclose(pipe);
    return output;
}

// GoogleTest builds a new fixture object for every test, so each test gets its own scratch
// directory and the same file names can be used again from test to test. The helpers wrap opening
// so that a test states either the opened file or the import error it expects.
class ExportFileTest : public ::testing::Test {
protected:
    // A failed open is recorded as a non-fatal failure and gives a null pointer, because the fatal
    // ASSERT macros cannot be used in a function that returns a value. Callers therefore assert
    // the result before they dereference it.
    Opened opened(std::vector<std::filesystem::path> urls) {
        auto file = WhatsAppExportFile::open(urls);
        EXPECT_TRUE(file) << (file ? "" : description(file.error()));
        return file ? *file : nullptr;
    }
    // The counterpart of opened(): success is the failure here, and it returns a default error so
    // the caller's comparison still has a value to work on.
    WhatsAppImportError failure(std::vector<std::filesystem::path> urls) {
        auto file = WhatsAppExportFile::open(urls);
        EXPECT_FALSE(file);
        if (file)
            return {};
        // An error of another kind, such as a cancellation, would make importError meaningless, so
        // the kind is checked before that member is handed back.
        EXPECT_EQ(file.error().kind, WhatsAppSourceError::Kind::import)
            << description(file.error());
        return file.error().importError;
    }
    std::filesystem::path zip(std::string_view name, const WhatsAppExportFixture& fixture) {
        return fixture.writeZip(scratch.path(), name);
    }

    ScratchDir scratch;
};

// The first table covers choices that open, the second choices that are refused. Both use the same
// loose files, so a case differs from its neighbour in what was chosen and in which order.
TEST_F(ExportFileTest, TakesTheFirstRoadThatApplies) {
    const auto archive =
        zip("chat.zip", WhatsAppExportFixture().add("_chat.txt", kChat).add("IMG-1.jpg", "jpeg"));
    const auto folder = WhatsAppExportFixture()
                            .add("_chat.txt", kChat)
                            .add("IMG-1.jpg", "jpeg")
                            .writeFolder(scratch.path(), "Exported");
    // The paths come back in the order of the add calls, and the tables below rely on it: 0 and 1
    // are the .txt files, 2 to 4 the media, 5 and 6 the .log files. A new file belongs at the end,
    // or the indices shift.
    const auto loose = WhatsAppExportFixture()
                           .add("loose/chat.txt", kChat)
                           .add("loose/second.txt", kOtherChat)
                           .add("loose/IMG-1.jpg", "a")
                           .add("loose/b.png", "b")
                           .add("loose/c.opus", "c")
                           .add("loose/chat.log", kChat)
                           .add("loose/other.log", kChat)
                           .writeLoose(scratch.path());
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> urls;
        std::filesystem::path expectedURL;
        bool isZip;
        std::int64_t attachments;
    };
    // A zip or folder wins even when a .txt stands before it in the choice. With two .txt files
    // the first one chosen is the chat, and the photo chosen with them is not counted. With a
    // single .txt the other three files become its attachments, although the .txt is second in the
    // list. One .log alone is read as a chat text.
    const std::vector<Case> cases = {
        {"zip and txt", {loose[0], archive}, archive, true, 1},
        {"folder and txt", {loose[0], folder}, folder, false, 1},
        {"two txt files", {loose[1], loose[0], loose[2]}, loose[1], false, 0},
        {"one txt and three photos", {loose[2], loose[0], loose[3], loose[4]}, loose[0], false, 3},
        {"one file of another kind", {loose[5]}, loose[5], false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened file = opened(c.urls);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->url, c.expectedURL);
        EXPECT_EQ(file->preview.isZip, c.isZip);
        EXPECT_EQ(file->preview.attachmentFileCount, c.attachments);
        // The preview and the index report the attachment count separately, and they have to agree
        // on every road.
        EXPECT_EQ(file->attachmentIndex.count, c.attachments);
    }

    const auto dangling = scratch / "dangling.txt";
    // The link's target is relative and is not created, so following the link would find nothing.
    // The expected message is still "not a regular file", not the one for a missing path, which
    // means the link itself must be noticed.
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
    struct Failure {
        const char* name;
        std::vector<std::filesystem::path> urls;
        std::string detail;
    };
    // One .log file was accepted above; two of them leave no single text to take, so the error
    // asks for a proper export instead.
    const std::vector<Failure> failures = {
        {"nothing", {}, "nothing was chosen"},
        {"missing", {scratch / "missing.txt"}, "the file does not exist"},
        {"dangling link", {dangling}, "not a regular file"},
        {"two files of another kind",
         {loose[5], loose[6]},
         "choose a .txt or .zip from Export Chat"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        WhatsAppImportError error = failure(f.urls);
        EXPECT_EQ(error.kind, WhatsAppImportError::Kind::notReadable);
        EXPECT_EQ(error.text, f.detail);
    }
}

// Checks a whole preview at once, first for a zip with a chat, a photo and a __MACOSX entry, then
// for a bare text file that has nothing beside it.
TEST_F(ExportFileTest, APreviewDescribesTheZipAndItsChat) {
    const auto archive =
        zip("WhatsApp Chat - Choir.zip", WhatsAppExportFixture()
                                             .add("_chat.txt", kChat)
                                             .add("IMG-1.jpg", "jpeg")
                                             .add("__MACOSX/._IMG-1.jpg", "apple"));
    Opened file = opened({archive});
    ASSERT_TRUE(file);
    const WhatsAppImportPreview& preview = file->preview;
    EXPECT_EQ(preview.fileName, "WhatsApp Chat - Choir.zip");
    EXPECT_EQ(preview.title, "Choir");
    EXPECT_TRUE(preview.isZip);
    // The chat text is not an attachment, but the __MACOSX entry is counted along with IMG-1.jpg:
    // three entries less the chat give 2.
    EXPECT_EQ(preview.attachmentFileCount, 2);
    // For a zip the two digests differ in what they cover: this one is of the chat text inside,
    // while sha256 below is of the archive file as a whole.
    EXPECT_EQ(preview.textSHA256, sha256Hex(kChat));
    // sha256sum prints the digest, two spaces, the path and a newline, so the left side rebuilds
    // that exact line. This checks the digest against a separate program. The path is quoted for
    // the shell because the file name contains spaces.
    EXPECT_EQ(preview.sha256 + "  " + archive.string() + "\n",
              runOutput("sha256sum '" + archive.string() + "'"));
    EXPECT_EQ(preview.senderNames(), (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_FALSE(preview.needsDateOrder());
    // For a zip the chat file is the archive itself; for a folder it is the text file inside, as
    // the folder test shows.
    EXPECT_EQ(file->chatFileURL, archive);
    EXPECT_EQ(file->signature, WhatsAppFileSignature::of(archive));
    ASSERT_NE(file->provider.zip(), nullptr);
    EXPECT_EQ(file->provider.sizeOfFile("IMG-1.jpg"), 4);
    // An unknown name gives no value rather than 0, so it can be told from an empty file.
    EXPECT_EQ(file->provider.sizeOfFile("nothing.jpg"), std::nullopt);

    // A bare text file: both digests are of the text.
    const auto text = scratch.write("notes.txt", kChat);
    Opened plain = opened({text});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->preview.sha256, sha256Hex(kChat));
    EXPECT_EQ(plain->preview.title, "notes");
    EXPECT_TRUE(plain->provider.isNone());
}

TEST_F(ExportFileTest, ChoosesTheChatTextInsideAZip) {
    struct Case {
        const char* name;
        std::string zipName;
        WhatsAppExportFixture fixture;
        std::string expectedText;
    };
    // The 5000-byte fillers hold no messages, so picking by size alone would give the wrong
    // digest. In the last case both texts are plausible and the archive's own name settles it:
    // b.zip takes b.txt, although a.txt was added first.
    const std::vector<Case> cases = {
        {"top level wins over a folder", "x.zip",
         WhatsAppExportFixture().add("Chats/_chat.txt", kOtherChat).add("_chat.txt", kChat), kChat},
        {"upper-case _CHAT.TXT counts", "x.zip",
         WhatsAppExportFixture().add("notes.txt", std::string(5000, 'n')).add("_CHAT.TXT", kChat),
         kChat},
        {"a whatsapp name wins over size", "x.zip",
         WhatsAppExportFixture()
             .add("big.txt", std::string(5000, 'n'))
             .add("WhatsApp Chat.txt", kChat),
         kChat},
        {"plausibility decides between texts", "x.zip",
         WhatsAppExportFixture().add("readme.txt", std::string(5000, 'n')).add("chat.txt", kChat),
         kChat},
        {"the text named like the zip", "b.zip",
         WhatsAppExportFixture().add("a.txt", kOtherChat).add("b.txt", kChat), kChat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened file = opened({zip(c.zipName, c.fixture)});
        ASSERT_TRUE(file);
        EXPECT_EQ(file->preview.textSHA256, sha256Hex(c.expectedText));
    }
}

// The entry names hold a backslash where a zip normally has a slash. The chat is still found one
// folder down, and the index gives the path back with a forward slash, so later lookups must use
// that form.
TEST_F(ExportFileTest, AZipWrittenWithBackslashesHasItsChatAndFiles) {
    Opened file = opened({zip("windows.zip", WhatsAppExportFixture()
                                                 .add("WhatsApp Chat - Ann\\_chat.txt", kChat)
                                                 .add("WhatsApp Chat - Ann\\IMG-1.jpg", "jpeg"))});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->preview.textSHA256, sha256Hex(kChat));
    using Match = WhatsAppAttachmentIndex::Match;
    EXPECT_EQ(file->attachmentIndex.match("IMG-1.jpg"),
              (Match{Match::Kind::found, "WhatsApp Chat - Ann/IMG-1.jpg", false}));
}

TEST_F(ExportFileTest, SaysWhyAZipHasNoUsableChat) {
    struct Case {
        const char* name;
        std::string zipName;
        std::string bytes;
        WhatsAppImportError error;
    };
    // These archives are built entry by entry so that headers can disagree with the data. The
    // tight one declares 5,000,000 bytes from 100, a ratio of 50,000 to 1; the one over the limit
    // declares 150 to 1 and is refused for its size. Flag bit 0 marks an entry as encrypted, and
    // the upper 16 bits of the external attributes hold the Unix mode, where 0120000 means a
    // symbolic link. The several-files error lists its names sorted, although b.txt was added
    // first.
    const std::vector<Case> cases = {
        {"only hidden texts", "x.zip",
         ZipBuilder().deflated("__MACOSX/_chat.txt", kChat).deflated(".hidden.txt", kChat).build(),
         WhatsAppImportError::noChatInArchive()},
        {"packed too tight", "x.zip",
         ZipBuilder()
             .add({.name = "_chat.txt",
                   .data = "x",
                   .method = 8,
                   .size = 5'000'000,
                   .compressedSize = 100})
             .build(),
         WhatsAppImportError::zipProblem("the chat text is not plausible")},
        {"encrypted chat", "x.zip",
         ZipBuilder().add({.name = "_chat.txt", .data = kChat, .flags = 1}).build(),
         WhatsAppImportError::notReadable("the chat text in this .zip is encrypted")},
        {"chat that is a link", "x.zip",
         ZipBuilder()
             .add(
                 {.name = "_chat.txt", .data = "/etc/passwd", .externalAttributes = 0120777u << 16})
             .build(),
         WhatsAppImportError::notReadable("the chat text in this .zip is a link, not a file")},
        {"two plausible texts, neither named like the zip", "c.zip",
         ZipBuilder().deflated("b.txt", kChat).deflated("a.txt", kOtherChat).build(),
         WhatsAppImportError::severalChatFiles({"a.txt", "b.txt"})},
        {"chat entry over the limit", "x.zip",
         ZipBuilder()
             .add({.name = "_chat.txt",
                   .data = "x",
                   .method = 8,
                   .size = 300'000'001,
                   .compressedSize = 2'000'000})
             .build(),
         WhatsAppImportError::tooLarge(300'000'001)},
        {"no messages", "x.zip", ZipBuilder().deflated("_chat.txt", "just text\n").build(),
         WhatsAppImportError::noMessages()},
        {"dates in an unknown form", "x.zip",
         ZipBuilder()
             .deflated("_chat.txt",
                       "[Dec 31 2024 at 10.30] Ann: hi\n[Dec 31 2024 at 10.31] Bo: yo\n")
             .build(),
         WhatsAppImportError::unreadableFormat("Dec 31 2024 at 10.30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure({scratch.write(c.zipName, c.bytes)}), c.error);
    }
}

TEST_F(ExportFileTest, CancellationStopsTheZipRoadEvenWhileItWeighsTexts) {
    // Neither text is called _chat.txt or named like the archive, so both have to be weighed.
    // Without the stop this choice would end in severalChatFiles, which makes a missed
    // cancellation visible.
    const auto archive =
        zip("x.zip", WhatsAppExportFixture().add("a.txt", kChat).add("b.txt", kOtherChat));
    std::stop_source stop;
    // The stop is requested before the call, so the result does not depend on timing.
    stop.request_stop();
    auto file = WhatsAppExportFile::open(archive, stop.get_token());
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().isCancelled());
}

TEST_F(ExportFileTest, ChoosesTheChatTextInAFolder) {
    // _CHAT.TXT is not the chat name in a folder; both texts are weighed, and the folder's name
    // decides. A link to a text is never read.
    const auto folder = WhatsAppExportFixture()
                            .add("_CHAT.TXT", kOtherChat)
                            .add("Choir.txt", kChat)
                            .add("IMG-1.jpg", "jpeg")
                            .add(".DS_Store", "x")
                            .writeFolder(scratch.path(), "choir");
    // The link ends in .txt so that its name alone would make it a candidate.
    ASSERT_EQ(symlink("/etc/passwd", (folder / "zlink.txt").c_str()), 0);
    std::filesystem::create_directory(folder / "sub");
    Opened file = opened({folder});
    ASSERT_TRUE(file);
    // The folder is "choir" and the text "Choir.txt", so the comparison of names has to ignore
    // case.
    EXPECT_EQ(file->chatFileURL, folder / "Choir.txt");
    EXPECT_EQ(file->preview.fileName, "Choir.txt");
    EXPECT_EQ(file->preview.textSHA256, sha256Hex(kChat));
    // Besides the chat the folder holds another text, a photo, .DS_Store, a link and a subfolder,
    // yet the count is 2: being in the folder is not enough to be an attachment.
    EXPECT_EQ(file->preview.attachmentFileCount, 2);
    ASSERT_NE(file->provider.folder(), nullptr);
    EXPECT_EQ(file->provider.sizeOfFile("IMG-1.jpg"), 4);

    const auto several = WhatsAppExportFixture()
                             .add("b.txt", kChat)
                             .add("a.txt", kOtherChat)
                             .writeFolder(scratch.path(), "c");
    // The folder's name "c" matches neither text and both are plausible, so the user must choose.
    // The names come sorted, as they do for a zip.
    EXPECT_EQ(failure({several}), WhatsAppImportError::severalChatFiles({"a.txt", "b.txt"}));
    const auto none =
        WhatsAppExportFixture().add("IMG-1.jpg", "x").writeFolder(scratch.path(), "d");
    EXPECT_EQ(failure({none}), WhatsAppImportError::noChatInArchive());
    // Nothing plausible: the largest text is read and found to hold no messages.
    const auto implausible = WhatsAppExportFixture()
                                 .add("a.txt", "short")
                                 .add("b.txt", "longer text without dates")
                                 .writeFolder(scratch.path(), "e");
    EXPECT_EQ(failure({implausible}), WhatsAppImportError::noMessages());
}

TEST_F(ExportFileTest, TitlesFromFileNames) {
    // The extension goes first, then the words around the chat's name, which may stand before it
    // or after it, and a copy number such as "(2)". When nothing is left, as with " (1).txt", a
    // fixed title is used. "WhatsApp" alone is kept as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"WhatsApp Chat - Choir Group.zip", "Choir Group"},
        {"WhatsApp Chat with Choir (2).txt", "Choir"},
        {"Choir ile WhatsApp Sohbeti.txt", "Choir"},
        {"WhatsApp Chat Choir Group.txt", "Choir Group"},
        {"WhatsApp-Chat mit Anna.txt", "Anna"},
        {"\xd0\xa7\xd0\xb0\xd1\x82 WhatsApp \xd1\x81 \xd0\x9e\xd0\xbb\xd0\xb5\xd0\xb9.txt",
         "\xd0\x9e\xd0\xbb\xd0\xb5\xd0\xb9"},
        {"notes.txt", "notes"},
        {" (1).txt", "WhatsApp chat"},
        {"WhatsApp.txt", "WhatsApp"},
    };
    for (const auto& [fileName, title] : cases)
        EXPECT_EQ(WhatsAppExportFile::chatTitle(fileName), title) << fileName;

    using Senders = std::vector<std::string>;
    // A suggestion needs exactly two senders of whom one equals the title, ignoring case; the
    // other is then the owner. Three senders leave two possible owners, "Choir" and "CHOIR" both
    // match the title, and with Ann and Bo neither does, so those cases give no value.
    EXPECT_EQ(WhatsAppExportFile::ownerSuggestion("Choir", Senders{"choir", "Dad"}), "Dad");
    EXPECT_EQ(WhatsAppExportFile::ownerSuggestion("Choir", Senders{"Dad", "Choir", "Mum"}),
              std::nullopt);
    EXPECT_EQ(WhatsAppExportFile::ownerSuggestion("Choir", Senders{"Choir", "CHOIR"}),
              std::nullopt);
    EXPECT_EQ(WhatsAppExportFile::ownerSuggestion("Choir", Senders{"Ann", "Bo"}), std::nullopt);
}

TEST_F(ExportFileTest, AttachmentIndexMatchesLikeTheChatNamesFiles) {
    const std::vector<std::string> names = {
        "Media/IMG-1.jpg", "Other/Deep/IMG-1.jpg", "a/IMG-2.jpg",    "b/IMG-2.jpg", "IMG-3.JPG",
        "caf\xc3\xa9.jpg", "cafe\xcc\x81.jpg",     "Folder/top.jpg", "top.jpg",
    };
    WhatsAppAttachmentIndex index = WhatsAppAttachmentIndex::build(names);
    // Nine names give 8 because the two spellings of the accented name, one precomposed and one
    // with a combining accent, share one key. The list by base name still keeps both paths, hence
    // its size of 2 below.
    EXPECT_EQ(index.count, 8);
    EXPECT_EQ(index.exact.at("caf\xc3\xa9.jpg"), "caf\xc3\xa9.jpg");
    EXPECT_EQ(index.byBase.at("caf\xc3\xa9.jpg").size(), 2u);

    using Match = WhatsAppAttachmentIndex::Match;
    struct Case {
        std::string written;
        Match expected;
    };
    // Among files with the same base name the one in fewer folders wins: Media/IMG-1.jpg over
    // Other/Deep/IMG-1.jpg, and top.jpg over Folder/top.jpg. The two IMG-2.jpg files are equally
    // deep, so the match is ambiguous and carries no path. The last member is true where the name
    // was found with a difference in case.
    const std::vector<Case> cases = {
        {"IMG-1.jpg", {Match::Kind::found, "Media/IMG-1.jpg", false}},
        {"IMG-2.jpg", {Match::Kind::ambiguous, "", false}},
        {"img-3.jpg", {Match::Kind::found, "IMG-3.JPG", true}},
        {"cafe\xcc\x81.jpg", {Match::Kind::found, "caf\xc3\xa9.jpg", false}},
        {"top.jpg", {Match::Kind::found, "top.jpg", false}},
        {"missing.jpg", {Match::Kind::missing, "", false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index.match(c.written), c.expected) << c.written;
    NameSet baseNames = index.baseNames();
    EXPECT_TRUE(baseNames.contains("IMG-1.jpg"));
    // Base names are stored in the precomposed spelling, so a caller has to look them up in that
    // form.
    EXPECT_TRUE(baseNames.contains("caf\xc3\xa9.jpg"));
}

TEST_F(ExportFileTest, ATextFileIsReadWholeWithinTheLimit) {
    const auto text = scratch.write("chat.txt", kChat);
    auto read = WhatsAppExportFile::readTextFile(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, kChat);
    EXPECT_EQ(read->signature, WhatsAppFileSignature::of(text));

    // A sparse file just over the limit is refused before it is read.
    const auto huge = scratch / "huge.txt";
    {
        int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extending with ftruncate sets the size without writing data, so the file takes up almost
        // no disk space.
        ASSERT_EQ(ftruncate(fd, 300'000'001), 0);
        ::close(fd);
    }
    auto tooLarge = WhatsAppExportFile::readTextFile(huge);
    ASSERT_FALSE(tooLarge);
    // The error carries the file's actual size, not the limit.
    EXPECT_EQ(tooLarge.error(), WhatsAppImportError::tooLarge(300'000'001));
    // On POSIX systems a directory can be opened for reading, so a successful open does not prove
    // that there is a file to read.
    auto folder = WhatsAppExportFile::readTextFile(scratch.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), WhatsAppImportError::notReadable("not a regular file"));
}

TEST_F(ExportFileTest, AFileSizeIsTheFilesOwnAndZeroWhenThereIsNone) {
    const auto text = scratch.write("chat.txt", kChat);
    const auto empty = scratch.write("empty.txt", "");
    const auto link = scratch / "link.txt";
    std::filesystem::create_symlink(text, link);
    struct Case {
        const char* name;
        std::filesystem::path url;
        std::int64_t size;
    };
    // A path below a regular file fails with a different system error than a missing name does,
    // and both must come out as 0.
    const std::vector<Case> cases = {
        {"file", text, static_cast<std::int64_t>(kChat.size())},
        {"empty file", empty, 0},
        // The link's own size, the length of the path it holds, not its target's.
        {"link", link, static_cast<std::int64_t>(text.string().size())},
        {"missing", scratch / "missing.txt", 0},
        {"inside a file", text / "inner.txt", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attributeFileSizeOrZero(c.url), c.size) << c.name;
    // The form that returns 0 cannot tell a missing file from an empty one. The optional form can,
    // and these two lines hold it to that.
    EXPECT_FALSE(attributeFileSize(scratch / "missing.txt").has_value());
    EXPECT_EQ(attributeFileSize(empty), std::optional<std::int64_t>(0));
}

} // namespace
} // namespace vellumark::WhatsApp
