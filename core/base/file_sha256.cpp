// Reads with read(2) into one reused buffer; EINTR is retried, any other read error ends the hash.
#include "core/base/file_sha256.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/hex.h"
#include "core/base/sha256.h"

namespace vellumark {

// Hashes a file chunk by chunk and words the failures for people. The path overload opens the file
// and passes the descriptor to the other overload, which does the checks and the reading. That one
// knows no name, so the path overload adds it to an error on the way back. A descriptor is closed
// only by the overload that opened it; a caller's own stays open.
std::string description(const FileHashError& error) {
    std::string name =
        error.fileName.empty() ? std::string("the file") : "\u201C" + error.fileName + "\u201D";
    switch (error.kind) {
    case FileHashError::Kind::cannotOpen:
        return fmt::format("{} could not be opened ({}).", name, std::strerror(error.errorNumber));
    case FileHashError::Kind::notARegularFile:
        return fmt::format("{} is not a regular file.", name);
    case FileHashError::Kind::readFailed:
        return fmt::format("{} could not be read ({}).", name, std::strerror(error.errorNumber));
    case FileHashError::Kind::stopped:
        return fmt::format("Reading {} was stopped.", name);
    }
    return {};
}

Expected<std::string, FileHashError> fileSha256Hex(int descriptor, const HashStop& stop) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return Unexpected(FileHashError{FileHashError::Kind::readFailed, {}, errno});
    // Asked of the descriptor, not the path, so the file examined is the one then read.
    if (!S_ISREG(status.st_mode))
        return Unexpected(FileHashError{FileHashError::Kind::notARegularFile, {}, 0});
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(fileHashChunkSize);
    Sha256Hasher hasher;
    for (;;) {
        // Asked before the first read too, so a stop already set reads nothing; an empty HashStop
        // never stops.
        if (stop && stop())
            return Unexpected(FileHashError{FileHashError::Kind::stopped, {}, 0});
        ssize_t got = ::read(descriptor, buffer.get(), fileHashChunkSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(FileHashError{FileHashError::Kind::readFailed, {}, errno});
        }
        if (got == 0)
            break;
        // read may return less than a full chunk, so only the got bytes are hashed.
        hasher.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(got)));
    }
    return Hex::encode(hasher.finish());
}

Expected<std::string, FileHashError> fileSha256Hex(const std::filesystem::path& path,
                                                   const HashStop& stop) {
    std::string name = path.filename().string();
    // O_NONBLOCK lets the open of a named pipe return without waiting for a writer; the
    // regular-file check then refuses it.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return Unexpected(FileHashError{FileHashError::Kind::cannotOpen, name, errno});
    auto digest = fileSha256Hex(descriptor, stop);
    ::close(descriptor);
    if (!digest) {
        FileHashError error = digest.error();
        error.fileName = name;
        return Unexpected(error);
    }
    return digest;
}

} // namespace vellumark
