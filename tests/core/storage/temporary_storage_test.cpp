// The private session folders: layout and permissions, the verified root, the sweep of what
// other processes left behind, and root names.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/storage/temporary_storage.h"

#include "storage_test_environment.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using TemporaryStorageTest = Fixtures::PrivateStorageTest;

// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask 07777 keeps
// the setuid, setgid and sticky bits, so a comparison with 0700 also fails when one of those is
// set.
mode_t permissions(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Whether some open file description holds the lock file; flock locks belong to the open file
// description, so a second open of the same file sees a lock held elsewhere in this process too.
bool isLocked(const fs::path& lockFile) {
    int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as unlocked, so a false result alone does not prove that
    // the lock file exists.
    if (fd < 0)
        return false;
    // LOCK_NB returns at once instead of waiting. If the call succeeds, the probe itself now holds
    // the lock, and the close below gives it up again.
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

// A session folder of another live process, imitated by a lock held on a descriptor of ours.
struct ForeignSession {
    fs::path folder;
    int fd = -1;
    // An existing folder is accepted, so a lock can be added to a session folder that is already
    // there. With held false the lock file exists and stays open but carries no lock, which is how
    // an abandoned session looks to a sweep.
    ForeignSession(const fs::path& root, const std::string& name, bool held) : folder(root / name) {
        fs::create_directories(folder);
        fd = open((folder / ".session.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held)
            flock(fd, LOCK_EX | LOCK_NB);
    }
    // Closing the descriptor drops the lock, so the object has to stay in scope for as long as the
    // session should look alive.
    ~ForeignSession() { close(fd); }
};

TEST_F(TemporaryStorageTest, MakesAPrivateLockedSessionWithWorkFolders) {
    fs::path root = TemporaryStorage::rootDirectory();
    EXPECT_EQ(root.parent_path(), runtimeFolder);

    auto first = TemporaryStorage::makeDirectory("sqlite");
    // The same prefix twice: the two folders must still get different names.
    auto second = TemporaryStorage::makeDirectory("sqlite");
    ASSERT_TRUE(first) << description(first.error());
    ASSERT_TRUE(second) << description(second.error());
    auto session = TemporaryStorage::sessionDirectory();
    ASSERT_TRUE(session);

    EXPECT_EQ(session->parent_path(), root);
    // The process id, a hyphen and eight uppercase hex digits, for example 4711-0A1B2C3D.
    EXPECT_TRUE(std::regex_match(session->filename().string(),
                                 std::regex(std::to_string(getpid()) + "-[0-9A-F]{8}")));
    EXPECT_EQ(first->parent_path(), *session);
    EXPECT_EQ(second->parent_path(), *session);
    EXPECT_NE(*first, *second);
    // The prefix followed by an uppercase version 4 UUID: the third group starts with the version
    // digit 4, the fourth with the variant digit 8, 9, A or B.
    const std::regex workName("sqlite-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                              "[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(first->filename().string(), workName));

    for (const fs::path& folder : {root, *session, *first, *second})
        EXPECT_EQ(permissions(folder), 0700u) << folder;
    EXPECT_EQ(permissions(*session / ".session.lock"), 0600u);
    EXPECT_TRUE(isLocked(*session / ".session.lock"));

    TemporaryStorage::endSession();
    EXPECT_FALSE(fs::exists(*session));
}

TEST_F(TemporaryStorageTest, UsesTheSystemTemporaryFolderWithoutARuntimeFolder) {
    // Neither an empty nor a relative value names a usable runtime folder; both must lead to
    // TMPDIR, just as the unset variable does further down.
    for (const char* value : {"", "relative/run"}) {
        SCOPED_TRACE(value);
        setenv("XDG_RUNTIME_DIR", value, 1);
        EXPECT_EQ(TemporaryStorage::rootDirectory().parent_path(), temporaryFolder);
    }
    unsetenv("XDG_RUNTIME_DIR");
    auto session = TemporaryStorage::sessionDirectory();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->parent_path().parent_path(), temporaryFolder);
}

TEST_F(TemporaryStorageTest, RefusesARootThatIsNotAPrivateFolderOfThisUser) {
    // Asking for the root only yields its path and creates nothing, so each case below can put its
    // own entry there.
    fs::path root = TemporaryStorage::rootDirectory();
    fs::path elsewhere = scratch / "elsewhere";
    fs::create_directories(elsewhere);
    // The link's target gets mode 0700 and belongs to this user, so the refusal can only come from
    // the link itself.
    fs::permissions(elsewhere, fs::perms::owner_all);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"link to a private folder", [&] { fs::create_symlink(elsewhere, root); },
         "it is a symbolic link"},
        {"plain file", [&] { scratch.write("run/" + root.filename().string(), "x"); },
         "it is not a folder"},
    };
    // Giving a file to another user takes root privileges, so this case is left out for ordinary
    // users.
    if (geteuid() == 0) {
        cases.push_back({"folder of another user",
                         [&] {
                             fs::create_directory(root);
                             // Owner-only permissions leave the foreign owner as the one thing
                             // wrong with this folder.
                             fs::permissions(root, fs::perms::owner_all);
                             ASSERT_EQ(chown(root.c_str(), 4242, 4242), 0);
                         },
                         "it belongs to another user"});
    }
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.prepare();
        auto made = TemporaryStorage::makeDirectory("sqlite");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, TemporaryStorageError::Kind::unsafeRoot);
        EXPECT_EQ(description(made.error()),
                  root.filename().string() + " is not a private folder (" + testCase.reason + ")");
        // The sweep applies the same check to the root: it removes nothing and reports 0 instead
        // of following the link.
        EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
        EXPECT_TRUE(fs::exists(elsewhere));
        // Removes the link and not the folder it points to, and clears the path for the next case.
        fs::remove(root);
    }
}

TEST_F(TemporaryStorageTest, AnOwnRootThatWasOpenToOthersIsRefusedAsItIs) {
    // Anyone could have planted entries in it while it was open: it is neither used nor swept.
    fs::path root = TemporaryStorage::rootDirectory();
    for (mode_t mode : {0777, 0755, 0711}) {
        SCOPED_TRACE(mode);
        fs::create_directory(root);
        // Set separately because the umask trims the mode of a new folder: with umask 022, a
        // folder requested as 0777 ends up as 0755.
        chmod(root.c_str(), mode);
        fs::create_directory(root / "1-PLANTED0");
        auto session = TemporaryStorage::sessionDirectory();
        ASSERT_FALSE(session);
        EXPECT_EQ(description(session.error()),
                  root.filename().string() +
                      " is not a private folder (its permissions are not 0700)");
        EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
        // The refusal must not quietly repair the folder either: the mode is still the one set
        // above.
        EXPECT_EQ(permissions(root), mode);
        EXPECT_TRUE(fs::exists(root / "1-PLANTED0"));
        fs::remove_all(root);
    }
    // A root made here is private whatever the umask lets through.
    mode_t saved = umask(0077);
    auto session = TemporaryStorage::sessionDirectory();
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(saved);
    ASSERT_TRUE(session);
    EXPECT_EQ(permissions(root), 0700u);
}

TEST_F(TemporaryStorageTest, APlantedOrHeldRootLockIsRefusedWithoutHanging) {
    // This first session creates the root and its lock file, which is why the open further down
    // needs no O_CREAT.
    ASSERT_TRUE(TemporaryStorage::sessionDirectory());
    fs::path root = TemporaryStorage::rootDirectory();
    fs::path lock = root / ".sessions.lock";
    TemporaryStorage::endSession();

    // Held by someone else for good: the wait ends at its limit with an error.
    struct NoWait {
        NoWait() { StorageDetail::setLockWaitLimit(std::chrono::milliseconds(0)); }
        ~NoWait() { StorageDetail::setLockWaitLimit(std::chrono::seconds(10)); }
    };
    // The optional lets the zero limit end before the later cases, while its destructor still
    // restores ten seconds if an assertion leaves the test early.
    std::optional<NoWait> noWait;
    noWait.emplace();
    int holder = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // A folder without a lock file is something a sweep would normally remove, so its survival
    // shows that the sweep stopped at the root lock.
    fs::create_directory(root / "1-ABANDON0");
    auto session = TemporaryStorage::sessionDirectory();
    ASSERT_FALSE(session);
    EXPECT_EQ(description(session.error()),
              "cannot lock .sessions.lock (" + std::string(strerror(EWOULDBLOCK)) + ")");
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
    EXPECT_TRUE(fs::exists(root / "1-ABANDON0"));
    close(holder);
    noWait.reset();

    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string reason;
    };
    // Opening a named pipe can block until its other end is opened, so this case would hang if the
    // lock file were opened carelessly.
    std::vector<Case> cases = {
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a second name of a file",
         [&] {
             // The hard link gives the file a link count of 2, although it is a regular file of
             // this user.
             scratch.write("elsewhere.lock", "");
             fs::create_hard_link(scratch / "elsewhere.lock", lock);
         },
         "it has other names"},
    };
    if (geteuid() == 0) {
        cases.push_back({"a file of another user",
                         [&] {
                             scratch.write("run/" + root.filename().string() + "/.sessions.lock",
                                           "");
                             ASSERT_EQ(chown(lock.c_str(), 4242, 4242), 0);
                         },
                         "it belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the lock file left by the first session or by the previous case; a missing path
        // is no error here.
        fs::remove_all(lock);
        c.plant();
        auto refused = TemporaryStorage::sessionDirectory();
        ASSERT_FALSE(refused);
        EXPECT_EQ(description(refused.error()), "cannot lock .sessions.lock (" + c.reason + ")");
        EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
        EXPECT_TRUE(fs::exists(root / "1-ABANDON0"));
    }
    fs::remove_all(lock);
    EXPECT_TRUE(TemporaryStorage::sessionDirectory());
}

TEST_F(TemporaryStorageTest, AMissingRuntimeFolderFallsBackToTheTemporaryFolder) {
    // An absolute path this time, so only the missing folder can cause the fallback.
    setenv("XDG_RUNTIME_DIR", (scratch / "gone").c_str(), 1);
    EXPECT_EQ(TemporaryStorage::rootDirectory().parent_path(), temporaryFolder);
    auto session = TemporaryStorage::sessionDirectory();
    ASSERT_TRUE(session) << description(session.error());
    EXPECT_EQ(session->parent_path().parent_path(), temporaryFolder);
}

TEST_F(TemporaryStorageTest, SweepRemovesOnlyWhatNoLiveProcessHolds) {
    ASSERT_TRUE(TemporaryStorage::makeDirectory("sqlite"));
    fs::path own = *TemporaryStorage::sessionDirectory();
    fs::path root = TemporaryStorage::rootDirectory();
    fs::path outsideTarget = scratch.write("outside/keep.txt", "keep");

    ForeignSession live(root, "1-LIVE0000", true);
    ForeignSession abandoned(root, "2-GONE0000", false);
    scratch.write("run/" + root.filename().string() + "/3-NOLOCK00/data", "x");
    scratch.write("run/" + root.filename().string() + "/stray.txt", "x");
    fs::create_symlink(outsideTarget.parent_path(), root / "4-LINK0000");

    // The four are 2-GONE0000, 3-NOLOCK00, stray.txt and the link 4-LINK0000. The own session, the
    // live one and the root's lock file are not counted.
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 4);
    EXPECT_TRUE(fs::exists(own / ".session.lock"));
    EXPECT_TRUE(fs::exists(live.folder));
    EXPECT_FALSE(fs::exists(abandoned.folder));
    EXPECT_FALSE(fs::exists(root / "3-NOLOCK00"));
    EXPECT_FALSE(fs::exists(root / "stray.txt"));
    // symlink_status looks at the link itself, so a link left behind would be noticed whatever
    // became of its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "4-LINK0000")));
    EXPECT_TRUE(fs::exists(outsideTarget));
    // Nothing left to remove the second time.
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
}

TEST_F(TemporaryStorageTest, AnotherProcessKeepsItsSessionUntilItEnds) {
    int report[2];
    int proceed[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(proceed), 0);
    // The parent has no session at this point, since SetUp ended it. The child therefore makes its
    // own, with a lock that no descriptor of the parent shares.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto session = TemporaryStorage::sessionDirectory();
        std::string path = session ? session->string() : std::string();
        // If no session could be made the path is empty, nothing is written, and the parent's
        // check for a length above 0 fails.
        if (write(report[1], path.data(), path.size()) != static_cast<ssize_t>(path.size()))
            _exit(1);
        close(report[1]);
        // Holds the session until the parent has looked; the end of the pipe releases it too.
        char byte;
        _exit(read(proceed[0], &byte, 1) < 0 ? 1 : 0);
    }
    // While the parent kept its own copy of the write end, the read below would never see the end
    // of the pipe if the child failed without writing.
    close(report[1]);
    close(proceed[0]);
    std::string childSession(4096, '\0');
    ssize_t length = read(report[0], childSession.data(), childSession.size());
    close(report[0]);
    ASSERT_GT(length, 0);
    childSession.resize(static_cast<std::size_t>(length));

    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
    EXPECT_TRUE(fs::exists(childSession));

    // The child ends without cleaning up, as after a crash.
    kill(child, SIGKILL);
    int status = 0;
    // Waiting ensures that the child is gone and its lock released before the next sweep; without
    // it the sweep could still find the session held.
    waitpid(child, &status, 0);
    close(proceed[1]);
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 1);
    EXPECT_FALSE(fs::exists(childSession));
}

TEST_F(TemporaryStorageTest, LegacyItemsAreSweptOnlyUnderTheDefaultNameAndOnlyTheUsersOwn) {
    TemporaryStorage::setRootName(TemporaryStorage::defaultRootName);
    scratch.write("tmp/Vellumark-Backup-1234/file", "x");
    scratch.write("tmp/vellumark-sqlite-5678", "x");
    scratch.write("tmp/unrelated-sqlite-5678", "x");
    if (geteuid() == 0) {
        scratch.write("tmp/vellumark-sqlite-other/file", "x");
        // Only the owner differs here: the name matches the legacy pattern just as the items that
        // do get swept.
        ASSERT_EQ(chown((temporaryFolder / "vellumark-sqlite-other").c_str(), 4242, 4242), 0);
    }

    TemporaryStorage::setRootName("another-name");
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 0);
    EXPECT_TRUE(fs::exists(temporaryFolder / "Vellumark-Backup-1234"));

    TemporaryStorage::setRootName(TemporaryStorage::defaultRootName);
    // The two are the backup folder and the plain sqlite file, so both kinds of entry count. The
    // unrelated name and the other user's folder stay.
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 2);
    EXPECT_FALSE(fs::exists(temporaryFolder / "Vellumark-Backup-1234"));
    EXPECT_FALSE(fs::exists(temporaryFolder / "vellumark-sqlite-5678"));
    EXPECT_TRUE(fs::exists(temporaryFolder / "unrelated-sqlite-5678"));
    if (geteuid() == 0) {
        EXPECT_TRUE(fs::exists(temporaryFolder / "vellumark-sqlite-other"));
    }
}

TEST_F(TemporaryStorageTest, ASessionRemovedFromOutsideIsMadeAgainWithANewLock) {
    fs::path first = *TemporaryStorage::sessionDirectory();
    // This deletes the lock file too. A lock still held on the deleted file would be invisible to
    // a sweep that opens the path, so a new folder needs a new lock.
    fs::remove_all(first);
    auto work = TemporaryStorage::makeDirectory("backup");
    ASSERT_TRUE(work);
    fs::path second = work->parent_path();
    EXPECT_NE(second, first);
    EXPECT_TRUE(isLocked(second / ".session.lock"));
}

TEST_F(TemporaryStorageTest, RootNamesMustBeOneNonBlankComponent) {
    std::string current = TemporaryStorage::rootName();
    fs::path session = *TemporaryStorage::sessionDirectory();
    // Blank names, names that trim to a dot or two dots, a separator and an embedded NUL are all
    // ignored. The length 8 is given because a plain literal would end at the NUL, as "nul". The
    // last entry is valid but equals the current name, so it must not end the session.
    for (std::string_view name :
         {std::string_view("  \n\t"), std::string_view("\u00A0\u3000\u2028"),
          std::string_view(" \u00A0..\u3000"), std::string_view("a/b"), std::string_view(".."),
          std::string_view(" . "), std::string_view("nul\0name", 8), std::string_view(current)}) {
        SCOPED_TRACE(std::string(name));
        TemporaryStorage::setRootName(name);
        EXPECT_EQ(TemporaryStorage::rootName(), current);
        EXPECT_EQ(*TemporaryStorage::sessionDirectory(), session);
    }

    // Unicode and ASCII white space is trimmed from both ends before the name is used.
    TemporaryStorage::setRootName("\u3000 renamed-root\u00A0\n");
    EXPECT_EQ(TemporaryStorage::rootName(), "renamed-root");
    auto work = TemporaryStorage::makeDirectory("whatsapp-media");
    ASSERT_TRUE(work);
    EXPECT_EQ(work->parent_path().parent_path(), runtimeFolder / "renamed-root");
    // The old session stays on disk, unlocked, for a sweep under the old name.
    EXPECT_TRUE(fs::exists(session));
    EXPECT_FALSE(isLocked(session / ".session.lock"));
    TemporaryStorage::setRootName(current);
    // Counts only the first session: the one under renamed-root lies in a different root, which
    // this sweep does not visit.
    EXPECT_EQ(TemporaryStorage::removeAbandonedSessions(), 1);
}

TEST_F(TemporaryStorageTest, TheSweepWaitsForASessionBeingMade) {
    ASSERT_TRUE(TemporaryStorage::sessionDirectory());
    fs::path root = TemporaryStorage::rootDirectory();
    // Another process in the middle of making its session: the folder exists, its lock not yet.
    int rootLock = open((root / ".sessions.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(rootLock, 0);
    ASSERT_EQ(flock(rootLock, LOCK_EX), 0);
    fs::path young = root / "99-YOUNG000";
    fs::create_directory(young);

    // Starts at -1, a value no sweep count would give, so the 0 expected at the end must come from
    // the thread.
    std::atomic<int> removed = -1;
    std::thread sweep([&] { removed = TemporaryStorage::removeAbandonedSessions(); });
    // Gives the sweep time to reach the root lock. A thread that starts later still finds the
    // session locked, so a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(young));
    // The session's lock has to be taken before the root lock is released; in the reverse order
    // the sweep could find the folder unlocked and remove it.
    ForeignSession finished(root, "99-YOUNG000", true);
    close(rootLock);
    sweep.join();
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(fs::exists(young / ".session.lock"));
}

TEST_F(TemporaryStorageTest, ASessionThatCannotTakeItsLockFails) {
    ASSERT_TRUE(fs::create_directory(TemporaryStorage::rootDirectory()));
    fs::permissions(TemporaryStorage::rootDirectory(), fs::perms::owner_all);
    // Leave exactly one descriptor free: enough for the root's lock, not for the session's.
    std::vector<int> free;
    // Finds the two lowest free descriptor numbers, since open always hands out the lowest one
    // available.
    for (int fd = 0; free.size() < 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1)
            free.push_back(fd);
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    // The limit is one above the highest number allowed. With 0 to 5 in use, free holds 6 and 7,
    // and a limit of 7 permits descriptor 6 but makes a second open fail. Descriptors already open
    // are unaffected.
    tight.rlim_cur = static_cast<rlim_t>(free[1]);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto session = TemporaryStorage::sessionDirectory();
    // Restored before any check, because listing the folder below needs descriptors again.
    setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, TemporaryStorageError::Kind::cannotLock);
    EXPECT_EQ(session.error().fileName, ".session.lock");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(TemporaryStorage::rootDirectory()))
        left.push_back(entry.path().filename());
    // The half-made session folder must be gone, leaving just the root's lock file.
    EXPECT_EQ(left, std::vector<fs::path>{".sessions.lock"});
    // The failure leaves no lasting state: once descriptors are available, the next call succeeds.
    EXPECT_TRUE(TemporaryStorage::sessionDirectory());
}

TEST_F(TemporaryStorageTest, APrefixCannotLeaveTheSessionFolder) {
    // Joined to the session path unchecked, this prefix would name a folder beside the session,
    // directly in the root.
    auto made = TemporaryStorage::makeDirectory("../escape");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, TemporaryStorageError::Kind::cannotCreate);
}

} // namespace
} // namespace vellumark
