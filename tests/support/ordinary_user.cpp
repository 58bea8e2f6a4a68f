// Dropping root in a forked child: supplementary groups first, then the group, then the user,
// each checked, because a step left out would leave the child privileged after all.
#include "tests/support/ordinary_user.h"

#include <cerrno>
#include <stdexcept>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumark::Fixtures {
namespace {

namespace fs = std::filesystem;

// nobody and nogroup: no file of the scratch folders belongs to them.
constexpr uid_t ordinaryUserID = 65534;
// Both IDs are checked after the drop, so dropRoot and these constants must stay in step.
constexpr gid_t ordinaryGroupID = 65534;

// Exit statuses of the child besides success.
constexpr int couldNotDropRoot = 70;
// Covers an exception from the look as well as an answer that could not be written to the pipe.
constexpr int lookFailed = 71;

bool runsAsRoot() {
    return ::geteuid() == 0;
}

// setuid comes last because changing groups needs root: with the user dropped first, setgroups and
// setgid would be refused.
bool dropRoot() {
    // An empty list clears the supplementary groups, which setgid leaves alone; a group kept from
    // root could still open files to the child.
    if (::setgroups(0, nullptr) != 0 || ::setgid(ordinaryGroupID) != 0 ||
        ::setuid(ordinaryUserID) != 0)
        return false;
    // A drop that took hold cannot be undone.
    return ::getuid() == ordinaryUserID && ::geteuid() == ordinaryUserID &&
           ::getegid() == ordinaryGroupID && ::setuid(0) != 0;
}

bool writeAnswer(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Leaves through _exit on each path, so the forked copy never returns into the test runner, runs
// its exit handlers or flushes inherited stdio buffers a second time. An exception cannot cross to
// the parent, so it becomes an exit status.
[[noreturn]] void lookInChild(int answerFD, const std::function<std::string()>& look) {
    if (!dropRoot())
        ::_exit(couldNotDropRoot);
    std::string answer;
    try {
        answer = look();
    } catch (...) {
        ::_exit(lookFailed);
    }
    ::_exit(writeAnswer(answerFD, answer) ? 0 : lookFailed);
}

// The loop ends at end of file, which comes once no process holds the write end. The parent must
// therefore close its own copy before calling this, or it would wait forever.
std::string readAnswer(int fd) {
    std::string bytes;
    char buffer[4096];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

int waitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("lost the child that looked as an ordinary user");
    }
    // A child ended by a signal has no exit status, so WEXITSTATUS is meaningful only after this
    // check.
    if (!WIFEXITED(status))
        throw std::runtime_error("the child that looked as an ordinary user was killed");
    return WEXITSTATUS(status);
}

} // namespace

void refuseToOrdinaryUsers(const fs::path& path, const fs::path& top) {
    // Compares the names alone: "/t/a/b" below "/t" gives "a/b", the folder itself gives ".", and
    // a path outside starts with "..".
    fs::path relative = path.lexically_relative(top);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        throw std::invalid_argument("the refused path does not lie below the given folder");
    bool isFolder = fs::is_directory(fs::symlink_status(path));
    fs::perms kept = fs::perms::none;
    if (runsAsRoot())
        kept = isFolder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(path, kept, fs::perm_options::replace);
    fs::path folder = path;
    // Climbs one folder per component of the relative path. For "a/b" that is two steps, opening
    // "top/a" and then `top`, and nothing above it.
    for (auto step = relative.begin(); step != relative.end(); ++step) {
        folder = folder.parent_path();
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

std::string lookAsOrdinaryUser(const std::function<std::string()>& look) {
    if (!runsAsRoot())
        return look();
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0)
        throw std::runtime_error("cannot make a pipe for the child's answer");
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFDs[0]);
        ::close(pipeFDs[1]);
        throw std::runtime_error("cannot fork a child to look as an ordinary user");
    }
    if (child == 0) {
        ::close(pipeFDs[0]);
        lookInChild(pipeFDs[1], look);
    }
    ::close(pipeFDs[1]);
    // Reading comes before waiting: a child with an answer larger than the pipe's buffer blocks in
    // write until someone reads, so waiting first could leave both processes stuck.
    std::string answer = readAnswer(pipeFDs[0]);
    ::close(pipeFDs[0]);
    switch (waitForExit(child)) {
    case 0:
        return answer;
    case couldNotDropRoot:
        throw std::runtime_error("the child could not give up root");
    default:
        throw std::runtime_error("the child's look failed");
    }
}

} // namespace vellumark::Fixtures
