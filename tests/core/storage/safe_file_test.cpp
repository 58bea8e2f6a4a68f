// Safe file operations against links, pipes, folders, hard links and paths that leave their
// folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/safe_file.h"

#include "tests/support/ordinary_user.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using Fixtures::ScratchDir;

// Copies the stream's buffer in one go. A file that cannot be opened gives an empty string instead
// of a failure, so callers compare the result with text that is not empty.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat looks at the entry itself, so a link left in place of a file shows its own mode and not
// its target's. The mask drops the file type and keeps the permission, setuid, setgid and sticky
// bits: 0100600 becomes 0600.
mode_t permissions(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// A tree with every kind of entry the operations must tell apart.
struct Tree {
    // Has to stay the first member. Members are initialised in declaration order, and the ones
    // below already write files through it.
    ScratchDir scratch;
    fs::path file = scratch.write("Attachments/ab/photo.jpg", "jpeg bytes");
    fs::path outside = scratch.write("outside/secret.txt", "secret");
    // The folder name begins with the whole text "Attachments", so a plain comparison of leading
    // characters would take this file for one inside that folder.
    fs::path sibling = scratch.write("Attachments2/photo.jpg", "sibling");
    fs::path folder = scratch / "Attachments";
    fs::path linkToFile = scratch / "Attachments" / "link.jpg";
    fs::path dangling = scratch / "Attachments" / "dangling.jpg";
    fs::path linkedFolder = scratch / "Attachments" / "escape";
    fs::path pipe = scratch / "Attachments" / "pipe";

    Tree() {
        // The member initialisers have run by now, so Attachments exists and can take the links.
        // The target comes first and the new link second.
        fs::create_symlink(file, linkToFile);
        fs::create_symlink(scratch / "nowhere", dangling);
        fs::create_symlink(scratch / "outside", linkedFolder);
        // Fatal test assertions return from the function and cannot be used in a constructor; an
        // exception still ends the test that builds the tree.
        if (mkfifo(pipe.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
    }
};

TEST(SafeFileTest, ClassifiesEveryKindOfPath) {
    Tree tree;
    // Links are followed here: link.jpg counts as the file it leads to. A link that leads nowhere
    // is "other" and not "missing", because the entry itself exists. A path below a plain file
    // cannot exist and counts as missing, the same as an absent name.
    const std::pair<fs::path, SafeFile::PathKind> cases[] = {
        {tree.file, SafeFile::PathKind::regularFile},
        {tree.linkToFile, SafeFile::PathKind::regularFile},
        {tree.dangling, SafeFile::PathKind::other},
        {tree.folder, SafeFile::PathKind::directory},
        {tree.pipe, SafeFile::PathKind::other},
        {tree.scratch / "missing", SafeFile::PathKind::missing},
        {tree.file / "below-a-file", SafeFile::PathKind::missing},
    };
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(SafeFile::classify(path), kind);
    }
}

std::string kindName(SafeFile::PathKind kind) {
    // There is no default branch, so a compiler can warn when a new kind lacks its text. The
    // question mark after the switch covers values outside the enumeration.
    switch (kind) {
    case SafeFile::PathKind::missing:
        return "missing";
    case SafeFile::PathKind::regularFile:
        return "regular file";
    case SafeFile::PathKind::directory:
        return "directory";
    case SafeFile::PathKind::other:
        return "other";
    case SafeFile::PathKind::permissionDenied:
        return "permission denied";
    }
    return "?";
}

// The results carry different value types, so this is a template. It looks at whether there is a
// value and drops the value itself, which keeps the outcome comparable as text.
template <class T> std::string outcome(const Expected<T, SafeFileError>& result) {
    return result ? "done" : description(result.error());
}

// Every operation on the path, as one line an ordinary user's child process can hand back.
std::string whatEachOperationSees(const fs::path& path, const fs::path& copy) {
    // The fields are the kind, the open that follows links, the open that does not, and the copy,
    // in that order. The expected strings of the test below depend on this order.
    return kindName(SafeFile::classify(path)) + " | " + outcome(SafeFile::openForReading(path)) +
           " | " + outcome(SafeFile::openForReadingNoFollow(path)) + " | " +
           outcome(SafeFile::copyFile(path, copy, 4096));
}

TEST(SafeFileTest, WhatTheSystemRefusesIsAccessDenied) {
    ScratchDir scratch;
    // The two files are refused in different places. Here the folder is closed, so even asking for
    // the file's kind fails. With the other one the folder can be searched and only the file is
    // closed, so its kind is still known and the refusal comes on opening.
    fs::path behindFolder = scratch.write("locked/chat.db", "x");
    fs::path unreadable = scratch.write("Messages/chat.db", "x");
    Fixtures::refuseToOrdinaryUsers(scratch / "locked", scratch.path());
    Fixtures::refuseToOrdinaryUsers(unreadable, scratch.path());
    // The superuser passes permission checks, so the look has to be made as an ordinary user. The
    // expectations stay in the parent process, on the returned text.
    std::string seen = Fixtures::lookAsOrdinaryUser([&] {
        return whatEachOperationSees(behindFolder, scratch / "copy-1") + "\n" +
               whatEachOperationSees(unreadable, scratch / "copy-2");
    });
    EXPECT_EQ(seen, "permission denied | chat.db: permission denied | chat.db: permission denied | "
                    "chat.db: permission denied\n"
                    "regular file | chat.db: permission denied | chat.db: permission denied | "
                    "chat.db: permission denied");
    // A refused source must not leave a destination behind, not even an empty one.
    EXPECT_FALSE(fs::exists(scratch / "copy-1"));
    EXPECT_FALSE(fs::exists(scratch / "copy-2"));
}

TEST(SafeFileTest, RemovingATreeEmptiesAFolderThatItsOwnFolderKeeps) {
    // The folder's own folder may not be changed, so the folder stays; what it holds is ours
    // and goes all the same.
    ScratchDir scratch;
    fs::path inner = scratch / "kept" / "inner";
    scratch.write("kept/inner/a.txt", "a");
    scratch.write("kept/inner/deep/b.txt", "b");
    fs::permissions(scratch.path(), fs::perms(0755));
    // Both branches reach the same state: the user who looks may change inner and what it holds,
    // but not kept. Run as root, the four entries change owner while kept stays with root.
    // Otherwise one user owns everything, and taking the write permission from kept has the same
    // effect.
    if (geteuid() == 0) {
        for (const fs::path& path : {inner, inner / "a.txt", inner / "deep", inner / "deep/b.txt"})
            ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    } else {
        fs::permissions(scratch / "kept", fs::perms(0555));
    }
    std::string seen = Fixtures::lookAsOrdinaryUser([&] {
        bool removed = SafeFile::removeTree(inner);
        std::string left;
        std::error_code error;
        // With an error code, a folder that is gone gives an empty listing instead of an exception
        // in the child. The word in front of the brackets then tells the cases apart: "kept []" is
        // wanted, while "kept [a.txt;]" would mean a file survived.
        for (const auto& entry : fs::recursive_directory_iterator(inner, error))
            left += entry.path().filename().string() + ";";
        return std::string(removed ? "removed" : "kept") + " [" + left + "]";
    });
    // Write permission comes back before the checks, so that the scratch folder can be cleared
    // even when one of them fails.
    fs::permissions(scratch / "kept", fs::perms(0755));
    EXPECT_EQ(seen, "kept []");
    EXPECT_TRUE(fs::is_directory(inner));
}

TEST(SafeFileTest, WritingAFileOutAsksForAStopBetweenItsPieces) {
    ScratchDir scratch;
    // 4 << 20 is 4194304 bytes, enough for the flush to work in several pieces and to ask between
    // them.
    fs::path file = scratch.write("large.bin", std::string(std::size_t{4} << 20, 'x'));
    FileHandle fd(open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.isOpen());
    int asked = 0;
    // The condition answers no, no, yes. The third answer ends the flush with ECANCELED, and a
    // count of exactly 3 shows that nothing is asked after a yes.
    EXPECT_EQ(SafeFile::flushToStorage(fd.fd(), [&] { return ++asked > 2; }), ECANCELED);
    EXPECT_EQ(asked, 3);
    asked = 0;
    // The limit of 1000 is out of reach for this size, so the flush runs to its end and returns 0
    // while the questions are still counted.
    EXPECT_EQ(SafeFile::flushToStorage(fd.fd(), [&] { return ++asked > 1000; }), 0);
    EXPECT_GT(asked, 2) << "a file of several pieces is asked about more than once";
    // An empty condition is allowed and means the flush cannot be stopped. The contents are
    // compared last, after a stopped flush and two whole ones.
    EXPECT_EQ(SafeFile::flushToStorage(fd.fd(), nullptr), 0);
    EXPECT_EQ(contents(file), std::string(std::size_t{4} << 20, 'x'));
}

TEST(SafeFileTest, RegularFileTestsDoNotFollowLinksOrLeaveTheFolder) {
    Tree tree;
    fs::path inLinkedFolder = tree.linkedFolder / "secret.txt";
    fs::path nested = tree.scratch.write("Attachments/ab/cd/deep.jpg", "deep");
    struct Case {
        const char* name;
        fs::path file;
        bool regular;
        bool inside;
    };
    // The first flag looks at the last part of the path without following it, while folder links
    // on the way are followed. So secret.txt behind the link "escape" is a regular file but not
    // inside. link.jpg fails both tests although its target lies inside, because the entry is a
    // link.
    const Case cases[] = {
        {"file in a subfolder", tree.file, true, true},
        {"file deeper down", nested, true, true},
        {"link to a file inside", tree.linkToFile, false, false},
        {"file behind a folder link pointing outside", inLinkedFolder, true, false},
        {"file in a sibling folder sharing the prefix", tree.sibling, true, false},
        {"dangling link", tree.dangling, false, false},
        {"folder", tree.folder / "ab", false, false},
        {"pipe", tree.pipe, false, false},
        {"missing", tree.folder / "missing.jpg", false, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(SafeFile::isRegularFile(testCase.file), testCase.regular);
        EXPECT_EQ(SafeFile::isRegularFileInside(testCase.file, tree.folder), testCase.inside);
    }
    // The folder itself may be given through a link or with a trailing separator.
    fs::path folderLink = tree.scratch / "folder-link";
    fs::create_symlink(tree.folder, folderLink);
    EXPECT_TRUE(SafeFile::isRegularFileInside(tree.file, folderLink));
    EXPECT_TRUE(SafeFile::isRegularFileInside(tree.folder / "ab" / "photo.jpg",
                                              tree.folder.string() + "/"));
    // The root already ends in a separator. A prefix made by adding another would be "//" and
    // match no ordinary path.
    EXPECT_TRUE(SafeFile::isRegularFileInside(tree.file, "/"));
}

TEST(SafeFileTest, OpeningNeverBlocksAndNeverTakesANonFile) {
    Tree tree;
    struct Case {
        const char* name;
        fs::path path;
        // An empty optional means that this way of opening must succeed; otherwise it holds the
        // exact error. A missing file gives two different answers: the open that follows links
        // reports ENOENT, the other one says it is not a regular file.
        std::optional<SafeFileError> following;
        std::optional<SafeFileError> notFollowing;
    };
    const Case cases[] = {
        {"file", tree.file, std::nullopt, std::nullopt},
        {"link to a file", tree.linkToFile, std::nullopt,
         SafeFileError::notARegularFile("link.jpg")},
        {"named pipe", tree.pipe, SafeFileError::notARegularFile("pipe"),
         SafeFileError::notARegularFile("pipe")},
        {"folder", tree.folder, SafeFileError::notARegularFile("Attachments"),
         SafeFileError::notARegularFile("Attachments")},
        {"missing", tree.folder / "gone.jpg", SafeFileError::cannotOpen("gone.jpg", ENOENT),
         SafeFileError::notARegularFile("gone.jpg")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A plain open of a named pipe for reading waits for a writer. Nobody writes to this one,
        // so an open that blocks would hang the test here.
        auto following = SafeFile::openForReading(testCase.path);
        auto notFollowing = SafeFile::openForReadingNoFollow(testCase.path);
        // These must be fatal, because the code below reads either the error or the descriptor and
        // needs to know which one is there.
        ASSERT_EQ(following.has_value(), !testCase.following.has_value());
        ASSERT_EQ(notFollowing.has_value(), !testCase.notFollowing.has_value());
        if (!following) {
            EXPECT_EQ(following.error(), *testCase.following);
        } else {
            // Blocking mode is back once the descriptor is known to be a file.
            EXPECT_EQ(fcntl(following->fd(), F_GETFL) & O_NONBLOCK, 0);
            // The descriptor must not pass to programs started later.
            EXPECT_NE(fcntl(following->fd(), F_GETFD) & FD_CLOEXEC, 0);
        }
        if (!notFollowing) {
            EXPECT_EQ(notFollowing.error(), *testCase.notFollowing);
        }
    }
}

TEST(SafeFileTest, CopiesIntoANewPrivateFile) {
    ScratchDir scratch;
    std::string bytes(100000, 'x');
    // The values 0, 7, 14 and so on run through all 256 byte values before they repeat, so zero
    // bytes and line ends are copied too.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    fs::path source = scratch.write("source.bin", bytes);

    struct Case {
        const char* name;
        std::function<void(const fs::path& destination)> prepare;
        std::size_t bufferSize;
    };
    fs::path victim = scratch.write("victim.txt", "must stay");
    // The buffer sizes cover an exact division (100 pieces of 1000), a remainder (24 pieces of
    // 4096 and then 1696 bytes), a buffer larger than the file, and 0, which must still copy
    // everything.
    const Case cases[] = {
        {"new destination, buffer size 0", [](const fs::path&) {}, 0},
        {"small buffer", [](const fs::path&) {}, 1000},
        {"existing file with other permissions",
         [&](const fs::path& destination) {
             // write takes a path relative to the scratch folder, and the destination lies
             // directly in it, so the file name is enough.
             scratch.write(destination.filename().string(), "old");
             fs::permissions(destination, fs::perms::all);
         },
         4096},
        {"existing link to another file",
         [&](const fs::path& destination) { fs::create_symlink(victim, destination); }, 1 << 20},
        {"existing hard link of another file",
         [&](const fs::path& destination) { fs::create_hard_link(victim, destination); }, 65536},
    };
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::path destination = scratch / ("copy-" + std::to_string(index++));
        testCase.prepare(destination);
        auto copied = SafeFile::copyFile(source, destination, testCase.bufferSize);
        ASSERT_TRUE(copied) << description(copied.error());
        // The test does not follow links, so it also proves that an existing link was replaced and
        // not written through.
        EXPECT_TRUE(SafeFile::isRegularFile(destination));
        EXPECT_EQ(contents(destination), bytes);
        EXPECT_EQ(permissions(destination), 0600u);
        // The hard link shares its data with the victim, so truncating the destination in place
        // would destroy this text.
        EXPECT_EQ(contents(victim), "must stay");
    }
}

TEST(SafeFileTest, RefusedCopiesLeaveNothingBehind) {
    Tree tree;
    fs::path destination = tree.scratch / "copy";
    struct Case {
        const char* name;
        fs::path source;
        fs::path destination;
        SafeFileError error;
    };
    // The last source counts as a regular file, so it passes the check that stops the link and the
    // pipe, and the failure comes from the reading.
    const Case cases[] = {
        {"source is a link", tree.linkToFile, destination,
         SafeFileError::notARegularFile("link.jpg")},
        {"source is a named pipe", tree.pipe, destination, SafeFileError::notARegularFile("pipe")},
        {"source is missing", tree.folder / "gone", destination,
         SafeFileError::notARegularFile("gone")},
        {"destination folder missing", tree.file, tree.scratch / "no" / "copy",
         SafeFileError::cannotCreate("copy")},
        {"destination is a folder", tree.file, tree.folder,
         SafeFileError::cannotCreate("Attachments")},
        // The kernel reports an I/O error when this file is read from its start.
        {"read fails", "/proc/self/mem", destination, SafeFileError::readFailed(EIO)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto copied = SafeFile::copyFile(testCase.source, testCase.destination, 4096);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error(), testCase.error);
        // The status is taken without following links, so a leftover dangling link would be
        // noticed too. It looks at the shared destination and not at the case's own, which for one
        // case is a folder that must remain.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    }
    EXPECT_TRUE(fs::is_directory(tree.folder));
}

TEST(SafeFileTest, WritesWholeBuffersAndReportsFailures) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 1000 bytes fit into the pipe's own buffer, so the write ends although nobody is reading yet.
    std::string bytes(1000, 'w');
    ASSERT_TRUE(SafeFile::writeAll(fds[1], bytes, "pipe"));
    ASSERT_TRUE(SafeFile::writeAll(fds[1], std::string_view(), "pipe"));
    std::string read(2000, '\0');
    // The read asks for 2000 bytes and gets 1000, so the empty write in between added nothing.
    EXPECT_EQ(::read(fds[0], read.data(), read.size()), 1000);
    close(fds[0]);
    close(fds[1]);
    // Both ends are closed, which makes the descriptor invalid and gives EBADF. With just the
    // reading end closed, the write would raise SIGPIPE and end the process.
    auto failed = SafeFile::writeAll(fds[1], bytes, "closed.txt");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), SafeFileError::writeFailed("closed.txt", EBADF));
}

TEST(SafeFileTest, DescriptionsNameTheFileAndTheSystemsText) {
    // The texts in brackets are the system's own for the error number. An access refusal has a
    // fixed text and carries no number.
    const std::pair<SafeFileError, std::string> cases[] = {
        {SafeFileError::notARegularFile("pipe"), "pipe is not a regular file"},
        {SafeFileError::cannotCreate("copy.db"), "cannot create copy.db"},
        {SafeFileError::cannotOpen("chat.db", EACCES), "cannot open chat.db (Permission denied)"},
        {SafeFileError::accessDenied("chat.db"), "chat.db: permission denied"},
        {SafeFileError::readFailed(EIO), "read failed (Input/output error)"},
        {SafeFileError::writeFailed("out.bin", ENOSPC),
         "cannot write out.bin (No space left on device)"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(description(error), text);
}

} // namespace
} // namespace vellumark
