// The calls are defined here with C linkage, so the program's own definitions take the place of
// the C library's for every caller in the program, the sanitizers and shared libraries included;
// they reach the kernel through syscall(2), which needs nothing set up, because some of them are
// called before main. Nothing but an `active` flag is read until a guard is made.
#include "tests/core/export/file_system_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellumark::Fixtures::FileSystemFaults {
namespace {

struct Hidden {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

struct Faults {
    std::mutex lock;
    std::function<bool(std::string_view)> failing;
    int errorNumber = 0;
    std::function<void(std::string_view)> watching;
    std::function<void(WatchingChanges::Change, std::string_view)> changes;
    bool counting = false;
    int fileSystemSyncs = 0;
    bool keeping = false;
    std::vector<Hidden> hidden;
    unsigned hiddenCount = 0;
};

std::atomic<bool> active{false};

Faults& faults() {
    static Faults* instance = new Faults;
    return *instance;
}

// A guard's change of the faults, under their lock.
void change(const std::function<void(Faults&)>& apply) {
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    apply(f);
    active.store(f.failing || f.watching || f.changes || f.counting || f.keeping);
}

std::string_view lastComponent(const char* path) {
    std::string_view text(path);
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Whether the file of `name` is about to be made (or a name made by a rename) and must fail;
// `seen` hears of it first.
int faultFor(const char* path) {
    if (!active.load())
        return 0;
    Faults& f = faults();
    std::function<void(std::string_view)> watching;
    int error = 0;
    {
        std::lock_guard guard(f.lock);
        watching = f.watching;
        if (f.failing && f.failing(lastComponent(path)))
            error = f.errorNumber;
    }
    if (watching)
        watching(lastComponent(path));
    return error;
}

// `changes` told of `change` to `path`, outside the faults' lock.
void tellChange(WatchingChanges::Change change, const char* path) {
    if (!active.load())
        return;
    Faults& f = faults();
    std::function<void(WatchingChanges::Change, std::string_view)> changes;
    {
        std::lock_guard guard(f.lock);
        changes = f.changes;
    }
    if (changes)
        changes(change, lastComponent(path));
}

// Another descriptor of this program open on the file (device, inode), other than `except`.
bool openElsewhere(dev_t device, ino_t inode, int except) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return false;
    bool found = false;
    int listing = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == listing || fd == except)
            continue;
        struct stat status {};
        if (::fstat(static_cast<int>(fd), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_dev == device && status.st_ino == inode) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

std::string folderPath(int dirfd) {
    if (dirfd == AT_FDCWD) {
        char buffer[4096];
        return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char buffer[4096];
    ssize_t length = ::readlink(link, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// As FUSE does it: an open file that is unlinked goes on under a hidden name. True when the file
// was kept that way.
bool keptHidden(int dirfd, const char* name) {
    if (!active.load())
        return false;
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    if (!f.keeping)
        return false;
    struct stat status {};
    if (::fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        !openElsewhere(status.st_dev, status.st_ino, -1))
        return false;
    char hidden[64];
    std::snprintf(hidden, sizeof hidden, ".fuse_hidden%016llx%08x",
                  static_cast<unsigned long long>(status.st_ino), ++f.hiddenCount);
    if (::renameat(dirfd, name, dirfd, hidden) != 0)
        return false;
    f.hidden.push_back({status.st_dev, status.st_ino, folderPath(dirfd) + "/" + hidden});
    return true;
}

// After `fd` closed: the hidden files that no descriptor holds any more go, as FUSE removes them.
void releaseHidden(dev_t device, ino_t inode) {
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    std::erase_if(f.hidden, [&](const Hidden& h) {
        if (h.device != device || h.inode != inode || openElsewhere(device, inode, -1))
            return false;
        ::unlink(h.path.c_str());
        return true;
    });
}

mode_t modeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(arguments, unsigned int))
               : 0;
}

int failWith(int error) {
    errno = error;
    return -1;
}

int openUnlessFailing(int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
        if (int error = faultFor(path))
            return failWith(error);
    }
    return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
}

} // namespace

Failing::Failing(std::function<bool(std::string_view name)> matches, int errorNumber) {
    change([&](Faults& f) {
        f.failing = std::move(matches);
        f.errorNumber = errorNumber;
    });
}

Failing::~Failing() {
    change([](Faults& f) { f.failing = nullptr; });
}

Watching::Watching(std::function<void(std::string_view name)> seen) {
    change([&](Faults& f) { f.watching = std::move(seen); });
}

Watching::~Watching() {
    change([](Faults& f) { f.watching = nullptr; });
}

WatchingChanges::WatchingChanges(
    std::function<void(Change change, std::string_view name)> changed) {
    change([&](Faults& f) { f.changes = std::move(changed); });
}

WatchingChanges::~WatchingChanges() {
    change([](Faults& f) { f.changes = nullptr; });
}

CountingFileSystemSyncs::CountingFileSystemSyncs() {
    change([](Faults& f) {
        f.counting = true;
        f.fileSystemSyncs = 0;
    });
}

CountingFileSystemSyncs::~CountingFileSystemSyncs() {
    change([](Faults& f) { f.counting = false; });
}

int CountingFileSystemSyncs::count() const {
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    return f.fileSystemSyncs;
}

KeepingOpenUnlinkedFiles::KeepingOpenUnlinkedFiles() {
    change([](Faults& f) { f.keeping = true; });
}

KeepingOpenUnlinkedFiles::~KeepingOpenUnlinkedFiles() {
    change([](Faults& f) {
        f.keeping = false;
        for (const Hidden& h : f.hidden)
            ::unlink(h.path.c_str());
        f.hidden.clear();
    });
}

} // namespace vellumark::Fixtures::FileSystemFaults

using namespace vellumark::Fixtures::FileSystemFaults;

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openUnlessFailing(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openUnlessFailing(dirfd, path, flags, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    if (int error = faultFor(path))
        return failWith(error);
    return static_cast<int>(::syscall(SYS_mkdirat, dirfd, path, mode));
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
    if (int error = faultFor(newpath))
        return failWith(error);
    int result =
        static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
    if (result == 0)
        tellChange(WatchingChanges::Change::renamedTo, newpath);
    return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
    tellChange(WatchingChanges::Change::removing, path);
    if (flags == 0 && keptHidden(dirfd, path))
        return 0;
    return static_cast<int>(::syscall(SYS_unlinkat, dirfd, path, flags));
}

int syncfs(int fd) {
    if (active.load()) {
        Faults& f = faults();
        std::lock_guard guard(f.lock);
        if (f.counting)
            ++f.fileSystemSyncs;
    }
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

int close(int fd) {
    struct stat status {};
    bool watched = active.load() && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    int result = static_cast<int>(::syscall(SYS_close, fd));
    if (watched)
        releaseHidden(status.st_dev, status.st_ino);
    return result;
}

} // extern "C"
