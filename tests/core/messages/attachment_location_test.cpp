// Tests of finding an attachment's stored path on disk: only single files inside the allowed
// roots, relocated Messages folders, and the private copy that is written whole or not at all.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/messages/messages_db_source.h"

#include "tests/support/chat_db_builder.h"

namespace vellumark {
namespace {

using Fixtures::AttachmentTree;
using Fixtures::ScratchDir;
using Location = MessagesDBSource::AttachmentLocation;

// Builds a small Messages folder on disk and follows stored attachment paths through it. The
// resolver turns a stored string into a path or nullopt, openAttachmentFile checks the opened file
// again against the roots, and copyAttachmentFile writes a private copy. Resolver and roots have
// to be made from the same home and Messages folder, or they would disagree on what is allowed.
// The copies are compared through contents, which reads a file as raw bytes and gives an empty
// string when it can't be opened. WorkingFolder changes the current folder of the whole process,
// so it is held only while relative paths are tried.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs the rest of a scope in another working folder.
class WorkingFolder {
public:
    // The old folder is stored before the body switches to the new one. If the switch throws, the
    // object never exists, its destructor does not run and the process is still where it was.
    explicit WorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    // A copy would go back to the previous folder a second time, at the end of its own scope.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(AttachmentLocation, RelativeStoredPathsAreRefusedFromAnyWorkingFolder) {
    ScratchDir scratch;
    AttachmentTree tree(scratch);
    struct Case {
        std::filesystem::path workingFolder;
        std::string stored;
        bool relocated;
    };
    // Joined to its working folder, each stored path names a file that is really in the tree: home
    // plus "Library/Messages/Attachments/ab/01/X/photo.jpg" is the photo. A resolver that let the
    // system complete relative paths would find it, so nullopt shows that the path was refused and
    // not merely absent.
    const std::vector<Case> cases = {
        {tree.home, "Library/Messages/Attachments/ab/01/X/photo.jpg", false},
        {tree.messages, "Attachments/ab/01/X/photo.jpg", false},
        {tree.attachments, "ab/01/X/photo.jpg", false},
        {tree.attachments, "./ab/01/X/photo.jpg", false},
        {tree.messages, "StickerCache/sticker.png", false},
        {tree.messages, "Attachments/ab/01/X/photo.jpg", true},
        {tree.attachments / "ab/01/X", "photo.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workingFolder.string() + " " + c.stored);
        // With a relocated folder the resolver works from tree.messages instead of the one under
        // home; relative paths must fail in both modes.
        auto resolver = MessagesDBSource::makeAttachmentResolver(
            tree.home, c.relocated ? std::optional(tree.messages) : std::nullopt);
        // It needs a name to last until the end of this round; an unnamed temporary would switch
        // back before the resolver is called.
        WorkingFolder inside(c.workingFolder);
        EXPECT_EQ(resolver(c.stored), std::nullopt);
        EXPECT_EQ(MessagesDBSource::fileLocation(resolver, c.stored), Location::missing());
    }
}

TEST(AttachmentLocation, StoredPathsResolveOnlyToSingleFilesInsideTheRoots) {
    ScratchDir scratch;
    AttachmentTree tree(scratch);
    const std::string home = tree.home.string();
    struct Case {
        std::string name;
        std::string stored;
        // Left empty where the stored path must be refused.
        std::optional<std::filesystem::path> expected;
    };
    // Links are judged by where they lead and by kind: a folder link that stays inside is
    // followed, while a linked file and a second hard link are refused even inside the roots. In
    // the NUL case the photo's path takes 48 characters, the NUL and the x make 50, and the
    // explicit length keeps them; a C function would stop at the NUL and see the real photo. After
    // "~/" a second slash must not make the rest absolute, since joining "/Library" to a path with
    // the / operator discards the home folder.
    std::vector<Case> cases = {
        {"tilde path", "~/Library/Messages/Attachments/ab/01/X/photo.jpg", tree.photo},
        {"absolute path", tree.photo.string(), tree.photo},
        {"parent steps out of both roots", "~/Library/Messages/Attachments/../../../../outside/x",
         std::nullopt},
        {"parent steps onto the Messages folder", "~/Library/Messages/Attachments/../direct.jpg",
         std::nullopt},
        {"from Attachments into StickerCache",
         "~/Library/Messages/Attachments/../StickerCache/sticker.png",
         tree.home / "Library/Messages/Attachments/../StickerCache/sticker.png"},
        {"file that is a link", "~/Library/Messages/Attachments/linked.jpg", std::nullopt},
        {"folder link that stays inside", "~/Library/Messages/Attachments/inside/01/X/photo.jpg",
         tree.home / "Library/Messages/Attachments/inside/01/X/photo.jpg"},
        {"folder link that leads out", "~/Library/Messages/Attachments/escape/secret.txt",
         std::nullopt},
        {"second hard link", "~/Library/Messages/Attachments/hard.jpg", std::nullopt},
        {"beside the roots", "~/Library/Messages/direct.jpg", std::nullopt},
        {"elsewhere", (tree.outside / "secret.txt").string(), std::nullopt},
        {"relative", "Library/Messages/Attachments/ab/01/X/photo.jpg", std::nullopt},
        {"tilde and a name", "~someone/Library/Messages/Attachments/ab/01/X/photo.jpg",
         std::nullopt},
        {"tilde alone", "~", std::nullopt},
        {"a folder", "~/Library/Messages/Attachments/ab", std::nullopt},
        {"missing file", "~/Library/Messages/Attachments/none.jpg", std::nullopt},
        {"NUL inside", std::string("~/Library/Messages/Attachments/ab/01/X/photo.jpg\0x", 50),
         std::nullopt},
        {"double slash after the tilde", "~//Library/Messages/Attachments/ab/01/X/photo.jpg",
         tree.home / "Library/Messages/Attachments/ab/01/X/photo.jpg"},
    };
    // With no folder given, the roots are those below home/Library/Messages.
    auto resolver = MessagesDBSource::makeAttachmentResolver(tree.home, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolved = resolver(c.stored);
        if (!c.expected) {
            EXPECT_EQ(resolved, std::nullopt);
            EXPECT_EQ(MessagesDBSource::fileLocation(resolver, c.stored), Location::missing());
            continue;
        }
        ASSERT_TRUE(resolved.has_value());
        // Both sides are normalised as text, because one expected path still contains "..". This
        // does not touch the disk, so the folder link named inside stays in the path.
        EXPECT_EQ(resolved->lexically_normal(), c.expected->lexically_normal());
        // The location must carry the very path the resolver gave, with no normalising in between.
        EXPECT_EQ(MessagesDBSource::fileLocation(resolver, c.stored), Location::file(*resolved));
    }
}

TEST(AttachmentLocation, RelocatedMessagesFolderTakesOtherHomes) {
    ScratchDir scratch;
    AttachmentTree tree(scratch);
    // The home given here is not the tree's, so a file can be found only by moving the path over
    // to tree.messages.
    auto resolver = MessagesDBSource::makeAttachmentResolver(scratch / "elsewhere", tree.messages);
    // Everything up to Library/Messages is swapped for the relocated folder and the rest is kept,
    // whoever's home the path names.
    EXPECT_EQ(resolver("/Users/other/Library/Messages/Attachments/ab/01/X/photo.jpg"),
              tree.messages / "Attachments/ab/01/X/photo.jpg");
    EXPECT_EQ(resolver("~/Library/Messages/StickerCache/sticker.png"),
              tree.messages / "StickerCache/sticker.png");
    // This file does exist in the relocated folder, but beside Attachments and StickerCache, so
    // moving the path over does not make it allowed.
    EXPECT_EQ(resolver("/Users/other/Library/Messages/direct.jpg"), std::nullopt);
    // Without Library/Messages in it there is nothing to swap, and the path is refused.
    EXPECT_EQ(resolver("/Users/other/Pictures/photo.jpg"), std::nullopt);
}

TEST(AttachmentLocation, OpeningChecksTheDescriptorAgain) {
    ScratchDir scratch;
    AttachmentTree tree(scratch);
    auto roots = MessagesDBSource::attachmentRoots(tree.home, std::nullopt);
    auto resolver = MessagesDBSource::makeAttachmentResolver(tree.home, std::nullopt);

    // An untouched file has to open first; otherwise the refusals below could come from roots that
    // refuse everything.
    auto opened = MessagesDBSource::openAttachmentFile(tree.photo, roots);
    ASSERT_TRUE(opened.has_value()) << description(opened.error());

    // Each file passed the resolver; what changed afterwards must still be refused.
    std::filesystem::path second = tree.attachments / "second.jpg";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the resolver sees it.
    std::ofstream(second) << "second";
    std::filesystem::path swapped = tree.attachments / "swapped.jpg";
    std::ofstream(swapped) << "swapped";
    std::filesystem::path moved = tree.attachments / "moved.jpg";
    std::ofstream(moved) << "moved";
    ASSERT_TRUE(resolver("~/Library/Messages/Attachments/second.jpg"));
    ASSERT_TRUE(resolver("~/Library/Messages/Attachments/swapped.jpg"));
    ASSERT_TRUE(resolver("~/Library/Messages/Attachments/moved.jpg"));
    // The link count goes from 1 to 2 though path and contents stay the same, so only a look at
    // the file itself can tell.
    std::filesystem::create_hard_link(second, tree.outside / "second-link.jpg");
    std::filesystem::remove(swapped);
    // The name has to be freed first, because a link can't be created over an existing file.
    std::filesystem::create_symlink(tree.outside / "secret.txt", swapped);
    std::filesystem::remove(moved);
    // The folder link is called moved, so the path tried below is moved/secret.txt: its last part
    // is an ordinary file and only the folder above it is a link.
    std::filesystem::create_directory_symlink(tree.outside, tree.attachments / "moved");

    struct Case {
        std::string name;
        std::filesystem::path path;
    };
    std::vector<Case> refused = {
        {"gained a hard link", second},
        {"became a link", swapped},
        {"through a folder link that leads out", tree.attachments / "moved/secret.txt"},
        {"outside the roots", tree.outside / "secret.txt"},
        {"beside the roots", tree.messages / "direct.jpg"},
        {"a folder", tree.attachments / "ab"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto handle = MessagesDBSource::openAttachmentFile(c.path, roots);
        ASSERT_FALSE(handle.has_value());
        // Every case gives the same kind, whether the file is a link, a folder or simply outside
        // the roots, so the caller can't tell these apart by kind.
        EXPECT_EQ(handle.error().kind, SafeFileError::Kind::notARegularFile);
    }
}

TEST(AttachmentLocation, CopyWritesAPrivateFileOrNothing) {
    ScratchDir scratch;
    AttachmentTree tree(scratch);
    auto roots = MessagesDBSource::attachmentRoots(tree.home, std::nullopt);
    std::filesystem::path out = scratch / "out";
    std::filesystem::create_directory(out);

    // A link planted at the destination is replaced, never written through.
    std::filesystem::create_symlink(tree.outside / "secret.txt", out / "photo.jpg");
    // The last argument is 0 here and the copy must still be complete; the two later calls pass
    // other values.
    auto copied = MessagesDBSource::copyAttachmentFile(tree.photo, roots, out / "photo.jpg", 0);
    ASSERT_TRUE(copied.has_value()) << description(copied.error());
    EXPECT_EQ(contents(out / "photo.jpg"), "photo bytes");
    // Had the link been followed, this file would now hold the photo's bytes.
    EXPECT_EQ(contents(tree.outside / "secret.txt"), "secret bytes");
    struct stat status {};
    // lstat looks at the entry itself; stat would follow a link that was still there and report a
    // regular file.
    ASSERT_EQ(lstat((out / "photo.jpg").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    auto refused = MessagesDBSource::copyAttachmentFile(tree.attachments / "hard.jpg", roots,
                                                        out / "hard.jpg", 1 << 20);
    ASSERT_FALSE(refused.has_value());
    // A refused source must leave no trace at the destination, not even an empty file.
    EXPECT_FALSE(std::filesystem::exists(out / "hard.jpg"));

    // The source is the photo that copied well above, so the failure can only lie with the
    // destination: its folder does not exist, and the copy does not create it.
    auto noFolder = MessagesDBSource::copyAttachmentFile(tree.photo, roots,
                                                         out / "missing" / "photo.jpg", 4096);
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_EQ(noFolder.error().kind, SafeFileError::Kind::cannotCreate);
}

} // namespace
} // namespace vellumark
