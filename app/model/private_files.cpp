// A temporary file made exclusively beside the target and renamed over it: rename replaces
// whatever name is there (a symbolic link included) and never writes through it, which a save
// helper that resolves links first would do. Permissions are set before the first byte, so the
// file is never readable by others, not even for a moment after it appears.
#include "app/model/private_files.h"

#include <QDir>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/model/text_helpers.h"

namespace vellumark {
namespace {

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Leaves `limit` at 0, so the two tooLarge paths set it themselves before returning; description()
// prints the limit for that kind alone.
PrivateFileError failure(PrivateFileError::Kind kind, const std::filesystem::path& path,
                         std::string reason) {
    return PrivateFileError{kind, path, std::move(reason)};
}

// Whole megabytes are shown in MB, anything else as a plain byte count: 2097152 gives 2 MB, while
// 1536 gives 1536 bytes. Zero fails the first comparison and stays in bytes.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t megabyte = 1024 * 1024;
    if (bytes >= megabyte && bytes % megabyte == 0)
        return localized("%@ MB", {std::to_string(bytes / megabyte)});
    return localized("%@ bytes", {std::to_string(bytes)});
}

std::string errnoText(int number) {
    return std::strerror(number);
}

// write may accept fewer bytes than offered, so the view shrinks by what was taken until nothing
// is left. On false, errno holds the reason; empty input succeeds without a call.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal arrived before anything was written, so the same bytes are offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 does not set errno; without this the caller would report whatever
            // error was left from an earlier call.
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string description(const PrivateFileError& error) {
    std::string name = error.path.filename().string();
    switch (error.kind) {
    case PrivateFileError::Kind::cannotCreateFolder:
        return localized("The folder %@ could not be created (%@).", {name, error.reason});
    case PrivateFileError::Kind::cannotWrite:
        return localized("The file %@ could not be written (%@).", {name, error.reason});
    case PrivateFileError::Kind::cannotRead:
        return localized("The file %@ could not be read (%@).", {name, error.reason});
    case PrivateFileError::Kind::cannotMove:
        return localized("The file %@ could not be moved aside (%@).", {name, error.reason});
    case PrivateFileError::Kind::tooLarge:
        return localized("The file %@ is larger than %@.", {name, sizeText(error.limit)});
    }
    // Reached only when `kind` holds a value outside its enumerators, since each case above
    // returns.
    return localized("The file %@ could not be used.", {name});
}

namespace PrivateFiles {

Expected<void, PrivateFileError> makeFolder(const std::filesystem::path& folder) {
    // mkpath also succeeds when the folder already exists, so the chmod below tightens an existing
    // folder as well as a new one.
    if (!QDir().mkpath(qPath(folder)))
        return Unexpected(failure(PrivateFileError::Kind::cannotCreateFolder, folder,
                                  "the folder or one of its parents cannot be made"));
    // Applies to the last folder alone; parents that mkpath had to create keep the permissions
    // they were created with.
    if (::chmod(folder.c_str(), 0700) != 0)
        return Unexpected(
            failure(PrivateFileError::Kind::cannotCreateFolder, folder, std::strerror(errno)));
    return {};
}

Expected<void, PrivateFileError> writeAtomically(const std::filesystem::path& path,
                                                 std::string_view bytes, std::size_t limit) {
    // Checked before anything is created, so a refused write leaves no temporary file behind.
    // Exactly `limit` bytes are still accepted.
    if (bytes.size() > limit) {
        PrivateFileError error = failure(PrivateFileError::Kind::tooLarge, path, "");
        error.limit = limit;
        return Unexpected(std::move(error));
    }
    // The name sits in the target's own folder because rename cannot cross file systems. For
    // settings.json the template is .settings.json.XXXXXX, and mkostemp overwrites the X's in this
    // string, so later unlink and rename calls use the real name.
    std::string temporary =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the name exclusively (O_EXCL) with mode 0600.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path, errnoText(errno)));
    // The error number comes in as an argument because close and unlink can both change errno
    // before the message is made.
    auto abandon = [&](int number) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path, errnoText(number)));
    };
    // The steps stop at the first failure, which keeps its errno for abandon. fsync has to come
    // before the rename: otherwise a crash could leave the final name on a file whose contents
    // never reached the disk.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        return abandon(errno);
    // close can report a write error that was held back until now, so the target is left alone in
    // that case. abandon is not used here, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int number = errno;
        ::unlink(temporary.c_str());
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path, errnoText(number)));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int number = errno;
        ::unlink(temporary.c_str());
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path, errnoText(number)));
    }
    return {};
}

Expected<std::string, PrivateFileError> read(const std::filesystem::path& path, std::size_t limit) {
    // O_NOFOLLOW refuses a link only in the last part of the path. O_NONBLOCK keeps the open from
    // hanging on a named pipe with no writer; the file type check below then rejects the pipe.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Unexpected(failure(PrivateFileError::Kind::cannotRead, path,
                                  (errno == ENOENT || errno == ENOTDIR) ? "missing"
                                  : errno == ELOOP                      ? "a symbolic link"
                                                                        : errnoText(errno)));
    struct stat status {};
    // Asks the open descriptor, not the path, so the file that was checked is the file that gets
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Unexpected(failure(PrivateFileError::Kind::cannotRead, path, "not a regular file"));
    }
    auto tooLarge = [&] {
        ::close(fd);
        PrivateFileError error = failure(PrivateFileError::Kind::tooLarge, path, "");
        error.limit = limit;
        return Unexpected(std::move(error));
    };
    // An early refusal that saves reading a large file; the loop below enforces the same bound on
    // the bytes that really arrive.
    if (static_cast<std::uintmax_t>(status.st_size) > limit)
        return tooLarge();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept before close, which may overwrite errno.
            int saved = errno;
            ::close(fd);
            return Unexpected(failure(PrivateFileError::Kind::cannotRead, path, errnoText(saved)));
        }
        if (n == 0)
            break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > limit)
            return tooLarge();
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Expected<std::filesystem::path, PrivateFileError> moveAside(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    target += ".unreadable";
    // symlink_status does not follow links, so a dangling link also counts as a taken name. The
    // target is rebuilt from `path` in each round, so suffixes do not pile up: after .unreadable
    // comes .unreadable-2, then .unreadable-3.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n) {
        target = path;
        target += ".unreadable-" + std::to_string(n);
    }
    std::error_code error;
    std::filesystem::rename(path, target, error);
    if (error)
        return Unexpected(failure(PrivateFileError::Kind::cannotMove, path, error.message()));
    return target;
}

} // namespace PrivateFiles
} // namespace vellumark
