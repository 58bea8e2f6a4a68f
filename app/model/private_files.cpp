// QSaveFile gives the write-aside-then-rename; permissions are set on the temporary file before
// the rename, so the file is never readable by others, not even for a moment after it appears.
#include "app/model/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

namespace vellumark {
namespace {

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

PrivateFileError failure(PrivateFileError::Kind kind, const std::filesystem::path& path,
                         std::string reason) {
    return PrivateFileError{kind, path, std::move(reason)};
}

} // namespace

std::string description(const PrivateFileError& error) {
    std::string name = error.path.filename().string();
    switch (error.kind) {
    case PrivateFileError::Kind::cannotCreateFolder:
        return "The folder " + name + " could not be created (" + error.reason + ").";
    case PrivateFileError::Kind::cannotWrite:
        return "The file " + name + " could not be written (" + error.reason + ").";
    case PrivateFileError::Kind::cannotRead:
        return "The file " + name + " could not be read (" + error.reason + ").";
    case PrivateFileError::Kind::cannotMove:
        return "The file " + name + " could not be moved aside (" + error.reason + ").";
    }
    return "The file " + name + " could not be used.";
}

namespace private_files {

Expected<void, PrivateFileError> makeFolder(const std::filesystem::path& folder) {
    if (!QDir().mkpath(qPath(folder)))
        return Unexpected(failure(PrivateFileError::Kind::cannotCreateFolder, folder,
                                  "the folder or one of its parents cannot be made"));
    if (::chmod(folder.c_str(), 0700) != 0)
        return Unexpected(
            failure(PrivateFileError::Kind::cannotCreateFolder, folder, std::strerror(errno)));
    return {};
}

Expected<void, PrivateFileError> writeAtomically(const std::filesystem::path& path,
                                                 std::string_view bytes) {
    QSaveFile file(qPath(path));
    if (!file.open(QIODevice::WriteOnly))
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path,
                                  file.errorString().toStdString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (::fchmod(file.handle(), 0600) != 0) {
        file.cancelWriting();
        return Unexpected(
            failure(PrivateFileError::Kind::cannotWrite, path, std::strerror(errno)));
    }
    qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        file.cancelWriting();
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path,
                                  file.errorString().toStdString()));
    }
    if (!file.commit())
        return Unexpected(failure(PrivateFileError::Kind::cannotWrite, path,
                                  file.errorString().toStdString()));
    return {};
}

Expected<std::string, PrivateFileError> read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Unexpected(failure(PrivateFileError::Kind::cannotRead, path,
                                  (errno == ENOENT || errno == ENOTDIR) ? "missing" : std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Unexpected(
            failure(PrivateFileError::Kind::cannotRead, path, "not a regular file"));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            return Unexpected(
                failure(PrivateFileError::Kind::cannotRead, path, std::strerror(saved)));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Expected<std::filesystem::path, PrivateFileError> moveAside(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    target += ".unreadable";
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

} // namespace private_files
} // namespace vellumark
