// Where the file of an attachment of the Mac's Messages database is. A stored path comes from a
// database we do not control, so it is answered only when it leads, without links, to a regular
// file with one link inside the Messages folder's attachment folders; reading it later checks
// the open descriptor once more.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/messages/messages_db_source.h"

namespace vellumark {

namespace {

// Gives the name that goes into error values. A path ending in a slash has an empty filename, so
// "/a/b/" comes back whole instead of as an empty name.
std::string lastPathComponent(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    return name.empty() ? path.string() : name;
}

// Appends like a path component: a leading slash of the rest does not replace the folder.
std::filesystem::path appendingComponent(const std::filesystem::path& folder,
                                         std::string_view rest) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    text += rest;
    return text;
}

std::filesystem::path messagesFolderInUse(const std::filesystem::path& homeDirectory,
                                          const std::optional<std::filesystem::path>& given) {
    return given ? *given : homeDirectory / "Library" / "Messages";
}

std::optional<std::string> realPath(const std::filesystem::path& path) {
    // With a null buffer, realpath allocates the result, which has to be freed here. It fails for
    // a path that does not exist, so openAttachmentFile skips a root folder that is absent.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The path the open descriptor really refers to now.
std::optional<std::string> descriptorPath(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // counts as a failure rather than as a possibly shortened path.
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The slash added to the root keeps sibling names apart: "/M/Attachments2/x" does not lie inside
// "/M/Attachments". The root itself does not count as inside either.
bool liesInside(const std::string& file, const std::string& root) {
    std::string prefix = root;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return file.starts_with(prefix);
}

} // namespace

std::vector<std::filesystem::path>
MessagesDBSource::attachmentRoots(const std::filesystem::path& homeDirectory,
                                  const std::optional<std::filesystem::path>& messagesFolder) {
    std::filesystem::path folder = messagesFolderInUse(homeDirectory, messagesFolder);
    return {folder / "Attachments", folder / "StickerCache"};
}

std::optional<std::filesystem::path> MessagesDBSource::resolveAttachmentPath(
    const std::string& storedPath, const std::filesystem::path& homeDirectory,
    const std::optional<std::filesystem::path>& messagesFolder) {
    // System calls stop at the first NUL, so the path they act on would be shorter than the stored
    // string.
    if (storedPath.find('\0') != std::string::npos)
        return std::nullopt;

    std::filesystem::path path;
    constexpr std::string_view messagesMarker = "/Library/Messages/";
    auto marker = storedPath.find(messagesMarker);
    // With a folder given, "/Users/a/Library/Messages/Attachments/x.jpg" and folder "/b/M" give
    // "/b/M/Attachments/x.jpg". This test comes before the "~" cases because
    // "~/Library/Messages/..." contains the marker too and must also move to the given folder.
    if (messagesFolder && marker != std::string::npos) {
        // A database moved from another account or Mac names that account's home folder.
        path = appendingComponent(
            *messagesFolder, std::string_view(storedPath).substr(marker + messagesMarker.size()));
    } else if (storedPath == "~") {
        path = homeDirectory;
    } else if (storedPath.starts_with("~/")) {
        path = appendingComponent(homeDirectory, std::string_view(storedPath).substr(2));
    } else {
        path = storedPath;
    }
    // A relative path would be looked up from whatever folder the process runs in.
    if (!path.is_absolute())
        return std::nullopt;

    // The first root that accepts the path decides: if the link check then fails, the answer is
    // none and the other root is not tried.
    for (const auto& root : attachmentRoots(homeDirectory, messagesFolder)) {
        if (!SafeFile::isRegularFileInside(path, root))
            continue;
        struct stat status {};
        if (lstat(path.c_str(), &status) == 0 && status.st_nlink <= 1)
            return path;
        return std::nullopt;
    }
    return std::nullopt;
}

MessagesDBSource::AttachmentResolver MessagesDBSource::makeAttachmentResolver(
    const std::filesystem::path& homeDirectory,
    const std::optional<std::filesystem::path>& messagesFolder) {
    // Both arguments are captured by copy, so the resolver stays usable after the caller's paths
    // are gone.
    return [homeDirectory, messagesFolder](const std::string& storedPath) {
        return resolveAttachmentPath(storedPath, homeDirectory, messagesFolder);
    };
}

MessagesDBSource::AttachmentLocation
MessagesDBSource::fileLocation(const AttachmentResolver& resolver, const std::string& storedPath) {
    if (auto url = resolver(storedPath))
        return AttachmentLocation::file(std::move(*url));
    return AttachmentLocation::missing();
}

Expected<FileHandle, SafeFileError>
MessagesDBSource::openAttachmentFile(const std::filesystem::path& url,
                                     const std::vector<std::filesystem::path>& roots) {
    std::string name = lastPathComponent(url);
    // The checks that follow ask the open descriptor, not the path, so they describe the very file
    // that will be read even if the path has since been pointed elsewhere. A link count of 0, a
    // file deleted after opening, is refused here, although resolveAttachmentPath accepts counts
    // up to 1.
    VELLUMARK_TRY_ASSIGN(auto handle, SafeFile::openForReadingNoFollow(url));
    struct stat status {};
    if (fstat(handle.fd(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return Unexpected(SafeFileError::notARegularFile(name));
    auto opened = descriptorPath(handle.fd());
    if (!opened)
        return Unexpected(SafeFileError::notARegularFile(name));
    for (const auto& root : roots) {
        // The descriptor's path has its links resolved, so the root must be resolved as well;
        // otherwise a root reached through a link would never match.
        if (auto realRoot = realPath(root); realRoot && liesInside(*opened, *realRoot))
            return handle;
    }
    return Unexpected(SafeFileError::notARegularFile(name));
}

Expected<void, SafeFileError> MessagesDBSource::copyAttachmentFile(
    const std::filesystem::path& url, const std::vector<std::filesystem::path>& roots,
    const std::filesystem::path& destination, std::size_t bufferSize) {
    // The source is opened and checked before the destination is touched, so a refused source
    // leaves an existing destination file in place.
    VELLUMARK_TRY_ASSIGN(auto input, openAttachmentFile(url, roots));

    std::string destinationName = lastPathComponent(destination);
    // A new file: writing through an existing one would follow a link planted there.
    if (unlink(destination.c_str()) != 0 && errno != ENOENT)
        return Unexpected(SafeFileError::cannotCreate(destinationName));
    // O_EXCL makes the open fail if something appears under this name after the unlink.
    FileHandle output(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.isOpen())
        return Unexpected(SafeFileError::cannotCreate(destinationName));
    // The umask can take bits away from the mode passed to open; this sets exactly owner read and
    // write.
    fchmod(output.fd(), 0600);

    // Failures after the output is opened go through here, so that no partial copy stays behind.
    auto fail = [&](SafeFileError error) -> Expected<void, SafeFileError> {
        output.close();
        unlink(destination.c_str());
        return Unexpected(std::move(error));
    };
    // The minimum size matters: with an empty buffer, read would return 0, which the loop takes
    // for the end of the file, and an empty copy would pass as success.
    std::vector<unsigned char> buffer(bufferSize > 4096 ? bufferSize : 4096);
    for (;;) {
        ssize_t count = read(input.fd(), buffer.data(), buffer.size());
        if (count == 0)
            return {};
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // errno is read into the error before fail runs, since its close and unlink could
            // overwrite it.
            return fail(SafeFileError::readFailed(errno));
        }
        // A read may fill just part of the buffer, so the span covers the count bytes received and
        // not stale data behind them.
        auto written = SafeFile::writeAll(
            output.fd(),
            std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(count)),
            destinationName);
        if (!written)
            return fail(std::move(written).error());
    }
}

} // namespace vellumark
