// Faults of a file system, put into a test program by taking the place of the C library's open,
// openat, mkdirat, renameat2, unlinkat, close and syncfs for the whole program. Every call goes on
// to the kernel unchanged unless a test holds one of the guards below, so what the code under test
// does is seen the way a disk would see it, whatever route the code takes: an error number for the
// making of a given name, a look at every name as it is made, renamed to or removed (a hook into
// an export's stages), a count of the syncs of a whole file system, and the way a FUSE file system
// (a network folder) keeps a file that is unlinked while still open as a hidden ".fuse_hidden" file
// in its folder until its last descriptor is closed.
#pragma once

#include <functional>
#include <string_view>

namespace vellumark::Fixtures::FileSystemFaults {

// While alive, making a file or folder whose name (the last path component) `matches`, or
// renaming something onto such a name, fails with `errorNumber`.
class Failing {
public:
    Failing(std::function<bool(std::string_view name)> matches, int errorNumber);
    ~Failing();
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

// While alive, `seen` is called with the name of every file or folder about to be made, on the
// thread that makes it.
class Watching {
public:
    explicit Watching(std::function<void(std::string_view name)> seen);
    ~Watching();
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
};

// While alive, `changed` is called after every renameat2 that succeeded, with the new name, and
// before every unlink or folder removal, with the name about to go, on the thread that asks.
class WatchingChanges {
public:
    enum class Change { renamedTo, removing };
    explicit WatchingChanges(std::function<void(Change change, std::string_view name)> changed);
    ~WatchingChanges();
    WatchingChanges(const WatchingChanges&) = delete;
    WatchingChanges& operator=(const WatchingChanges&) = delete;
};

// While alive, counts the syncs of a whole file system (syncfs) that this program asks for.
class CountingFileSystemSyncs {
public:
    CountingFileSystemSyncs();
    ~CountingFileSystemSyncs();
    CountingFileSystemSyncs(const CountingFileSystemSyncs&) = delete;
    CountingFileSystemSyncs& operator=(const CountingFileSystemSyncs&) = delete;
    int count() const;
};

// While alive, a regular file unlinked while this program holds it open is renamed to
// ".fuse_hidden…" in its folder instead, and removed once its last descriptor is closed.
class KeepingOpenUnlinkedFiles {
public:
    KeepingOpenUnlinkedFiles();
    ~KeepingOpenUnlinkedFiles();
    KeepingOpenUnlinkedFiles(const KeepingOpenUnlinkedFiles&) = delete;
    KeepingOpenUnlinkedFiles& operator=(const KeepingOpenUnlinkedFiles&) = delete;
};

} // namespace vellumark::Fixtures::FileSystemFaults
