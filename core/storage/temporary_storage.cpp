// The session folder layout: <root>/<pid>-<8 hex>/.session.lock and the work folders beside it.
//
// The root is verified before anything is made in it or removed from it: a folder (not a link)
// of this user with permissions 0700. Another user can therefore neither plant entries for us to
// read or delete nor watch what we extract. A root found with any other permissions is refused,
// never repaired: while it was open, anyone could have planted entries in it. A root-wide lock
// file keeps a sweeping process from seeing a session folder in the moment between its creation
// and its own lock being taken; it must be our own file, and it is waited for only so long.
#include "core/storage/temporary_storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/storage/detail/storage_detail.h"

namespace vellumark {

using StorageDetail::errorText;
using StorageDetail::lastPathComponent;

std::string description(const TemporaryStorageError& error) {
    switch (error.kind) {
    case TemporaryStorageError::Kind::cannotCreate:
        return "cannot create " + error.fileName + " (" + errorText(error.errorNumber) + ")";
    case TemporaryStorageError::Kind::unsafeRoot:
        return error.fileName + " is not a private folder (" + error.reason + ")";
    case TemporaryStorageError::Kind::cannotLock:
        return "cannot lock " + error.fileName + " (" +
               (error.reason.empty() ? errorText(error.errorNumber) : error.reason) + ")";
    }
    return "temporary storage error";
}

namespace StorageDetail {
namespace {

std::atomic<std::chrono::milliseconds::rep> lockWaitMilliseconds{10'000};

} // namespace

std::chrono::milliseconds lockWaitLimit() {
    return std::chrono::milliseconds(lockWaitMilliseconds.load());
}

void setLockWaitLimit(std::chrono::milliseconds limit) {
    lockWaitMilliseconds.store(limit.count());
}

} // namespace StorageDetail

namespace TemporaryStorage {
namespace {

constexpr const char* sessionLockName = ".session.lock";
// Held while a session folder is made and while the sweep looks at an entry.
constexpr const char* rootLockName = ".sessions.lock";
constexpr mode_t privateFolderMode = 0700;

struct SessionState {
    std::mutex lock;
    std::optional<std::filesystem::path> url;
    int lockFD = -1;
    std::string name{defaultRootName};
};

SessionState& state() {
    static SessionState shared;
    return shared;
}

TemporaryStorageError makeError(TemporaryStorageError::Kind kind, const std::filesystem::path& path,
                                int errorNumber, std::string reason = {}) {
    return {kind, lastPathComponent(path), errorNumber, std::move(reason)};
}

std::filesystem::path systemTemporaryFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error || folder.empty() ? std::filesystem::path("/tmp") : folder;
}

bool isFolder(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// A runtime folder that does not exist (a session without one, a stale variable) is no reason
// to fail every read: the temporary folder serves instead.
std::filesystem::path baseFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isFolder(runtime))
        return runtime;
    return systemTemporaryFolder();
}

std::filesystem::path rootFor(const std::string& name) {
    return baseFolder() / name;
}

std::optional<std::string> privateFolderProblem(const struct stat& status) {
    if (S_ISLNK(status.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(status.st_mode))
        return "it is not a folder";
    if (status.st_uid != geteuid())
        return "it belongs to another user";
    if ((status.st_mode & 07777) != privateFolderMode)
        return "its permissions are not 0700";
    return std::nullopt;
}

Expected<void, TemporaryStorageError> verifyRoot(const std::filesystem::path& root) {
    struct stat status {};
    if (lstat(root.c_str(), &status) != 0)
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotCreate, root, errno));
    if (auto problem = privateFolderProblem(status))
        return Unexpected(makeError(TemporaryStorageError::Kind::unsafeRoot, root, 0, *problem));
    return {};
}

// Makes the root when it is missing, then verifies it. Only a root made here is brought to
// 0700 (mkdir's mode passes through the umask); one found with other permissions is refused.
Expected<void, TemporaryStorageError> prepareRoot(const std::filesystem::path& root) {
    if (mkdir(root.c_str(), privateFolderMode) == 0) {
        chmod(root.c_str(), privateFolderMode);
    } else if (errno != EEXIST) {
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotCreate, root, errno));
    }
    return verifyRoot(root);
}

void releaseLock(int& fd) {
    if (fd < 0)
        return;
    flock(fd, LOCK_UN);
    close(fd);
    fd = -1;
}

// Waits for an exclusive lock at most the limit; false with errno set when it was not taken.
bool lockWithin(int fd, std::chrono::milliseconds limit) {
    constexpr auto pause = std::chrono::milliseconds(10);
    auto waited = std::chrono::milliseconds(0);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || waited >= limit)
            return false;
        std::this_thread::sleep_for(pause);
        waited += pause;
    }
    return true;
}

// The root-wide lock: the descriptor, or the error that kept it from being taken. A lock file
// that is not a private file of ours was planted: waiting on it could last forever.
Expected<int, TemporaryStorageError> takeRootLock(const std::filesystem::path& root) {
    std::filesystem::path path = root / rootLockName;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotLock, path, errno));
    struct stat status {};
    std::string problem;
    if (fstat(fd, &status) != 0)
        problem = errorText(errno);
    else if (!S_ISREG(status.st_mode))
        problem = "it is not a regular file";
    else if (status.st_uid != geteuid())
        problem = "it belongs to another user";
    else if (status.st_nlink != 1)
        problem = "it has other names";
    if (!problem.empty()) {
        close(fd);
        return Unexpected(
            makeError(TemporaryStorageError::Kind::cannotLock, path, 0, std::move(problem)));
    }
    if (!lockWithin(fd, StorageDetail::lockWaitLimit())) {
        int error = errno;
        close(fd);
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotLock, path, error));
    }
    return fd;
}

Expected<std::filesystem::path, TemporaryStorageError>
makePrivateFolder(const std::filesystem::path& path) {
    if (mkdir(path.c_str(), privateFolderMode) != 0)
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotCreate, path, errno));
    // mkdir's mode passes through the umask.
    chmod(path.c_str(), privateFolderMode);
    return path;
}

bool pathExists(const std::filesystem::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Under the state's lock.
Expected<std::filesystem::path, TemporaryStorageError> sessionDirectoryLocked(SessionState& s) {
    if (s.url && pathExists(*s.url))
        return *s.url;

    std::filesystem::path root = rootFor(s.name);
    VELLUMARK_TRY(prepareRoot(root));
    VELLUMARK_TRY_ASSIGN(int rootLock, takeRootLock(root));

    std::filesystem::path session =
        root / (std::to_string(getpid()) + "-" + Uuid::randomString().substr(0, 8));
    auto made = makePrivateFolder(session);
    if (!made) {
        releaseLock(rootLock);
        return Unexpected(made.error());
    }

    releaseLock(s.lockFD);
    std::filesystem::path lockPath = session / sessionLockName;
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int lockError = errno;
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lockError = errno;
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // Running unlocked would let any other process's sweep delete our working copies. The
        // folder holds at most the lock file; removing it needs no descriptor, which may be
        // exactly what ran out.
        unlink(lockPath.c_str());
        rmdir(session.c_str());
        releaseLock(rootLock);
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotLock, lockPath, lockError));
    }
    releaseLock(rootLock);

    s.lockFD = fd;
    s.url = session;
    return session;
}

// True when the session folder's lock file exists and another process holds it.
bool isLiveSession(const std::filesystem::path& entry) {
    int fd =
        open((entry / sessionLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held)
        flock(fd, LOCK_UN);
    close(fd);
    return held;
}

std::vector<std::string> listNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    closedir(dir);
    return names;
}

int sweepRoot(const std::filesystem::path& root, const std::optional<std::filesystem::path>& own) {
    if (!verifyRoot(root))
        return 0;
    std::optional<std::filesystem::path> ownPath;
    if (own)
        ownPath = own->lexically_normal();
    int removed = 0;
    for (const std::string& name : listNames(root)) {
        if (name == rootLockName)
            continue;
        std::filesystem::path entry = root / name;
        if (ownPath && entry.lexically_normal() == *ownPath)
            continue;
        auto taken = takeRootLock(root);
        if (!taken)
            return removed;
        int rootLock = *taken;
        bool live = isLiveSession(entry);
        releaseLock(rootLock);
        if (live)
            continue;
        if (pathExists(entry) && StorageDetail::removeTree(entry))
            ++removed;
    }
    return removed;
}

// Items of older versions left directly in the shared temporary folder; only the user's own.
int sweepLegacyItems() {
    std::filesystem::path folder = systemTemporaryFolder();
    int removed = 0;
    for (const std::string& name : listNames(folder)) {
        if (!name.starts_with("Vellumark-Backup-") && !name.starts_with("vellumark-sqlite-"))
            continue;
        std::filesystem::path entry = folder / name;
        struct stat status {};
        if (lstat(entry.c_str(), &status) != 0 || status.st_uid != geteuid())
            continue;
        if (StorageDetail::removeTree(entry))
            ++removed;
    }
    return removed;
}

} // namespace

Expected<std::filesystem::path, TemporaryStorageError> sessionDirectory() {
    SessionState& s = state();
    std::lock_guard guard(s.lock);
    return sessionDirectoryLocked(s);
}

Expected<std::filesystem::path, TemporaryStorageError> makeDirectory(std::string_view prefix) {
    // The prefix names a kind of work folder; it must stay one component inside the session.
    std::string name = std::string(prefix) + "-" + Uuid::randomString();
    if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos)
        return Unexpected(makeError(TemporaryStorageError::Kind::cannotCreate, name, EINVAL));
    auto session = sessionDirectory();
    if (!session)
        return Unexpected(session.error());
    return makePrivateFolder(*session / name);
}

int removeAbandonedSessions() {
    SessionState& s = state();
    std::optional<std::filesystem::path> own;
    std::string name;
    {
        std::lock_guard guard(s.lock);
        own = s.url;
        name = s.name;
    }
    int removed = sweepRoot(rootFor(name), own);
    if (name == defaultRootName)
        removed += sweepLegacyItems();
    return removed;
}

void endSession() {
    SessionState& s = state();
    std::lock_guard guard(s.lock);
    if (s.url)
        StorageDetail::removeTree(*s.url);
    releaseLock(s.lockFD);
    s.url.reset();
}

std::string rootName() {
    SessionState& s = state();
    std::lock_guard guard(s.lock);
    return s.name;
}

void setRootName(std::string_view newName) {
    std::string name(Unicode::trimWhiteSpace(newName));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return;
    SessionState& s = state();
    std::lock_guard guard(s.lock);
    if (name == s.name)
        return;
    s.name = std::move(name);
    // The old session folder stays behind, unlocked, for the next sweep under the old name.
    releaseLock(s.lockFD);
    s.url.reset();
}

std::filesystem::path rootDirectory() {
    return rootFor(rootName());
}

} // namespace TemporaryStorage
} // namespace vellumark
