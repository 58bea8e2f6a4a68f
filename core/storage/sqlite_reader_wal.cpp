// Examination of a write-ahead log before it is applied. SQLite stops silently at the first frame
// it cannot trust, so the newest messages may be missing without any error; this check turns
// that into a sentence the user sees. It reads the file once, one frame at a time.
#include <cerrno>

#include <unistd.h>

#include "core/storage/detail/storage_detail.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark {
namespace {

// Walks a log from its header through its frames and reports the first sign that some of it will
// not be applied. walIssue sorts out missing and unopenable files, then hands an open descriptor
// to checkWALFrames. There the header supplies the word order, page size, salts and first checksum
// that the frames are judged by. Each frame's checksum continues from the frame before it, so
// frames must be read in file order. A read failure travels as an error, damage as a sentence and
// a sound log as nothing.
constexpr std::uint32_t walMagic = 0x377F0682;
constexpr std::size_t walHeaderSize = 32;
constexpr std::size_t frameHeaderSize = 24;

std::uint32_t bigEndian32(const unsigned char* bytes) {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Joining single bytes also works for any alignment and host byte order.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[1]} << 8) | std::uint32_t{bytes[0]};
}

struct Checksum {
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;
    friend bool operator==(const Checksum&, const Checksum&) = default;
};

// `count` is a multiple of 8.
Checksum continueChecksum(Checksum sum, const unsigned char* bytes, std::size_t count,
                          bool bigEndianWords) {
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        std::uint32_t x0 = bigEndianWords ? bigEndian32(bytes + i) : littleEndian32(bytes + i);
        std::uint32_t x1 =
            bigEndianWords ? bigEndian32(bytes + i + 4) : littleEndian32(bytes + i + 4);
        // s1 takes in the s0 just updated, so these two lines cannot change places. Sums wrap at
        // 32 bits. From zero, the words 1 and 2 give s0 = 1 and s1 = 3; the same words again give
        // 5 and 10.
        sum.s0 += x0 + sum.s1;
        sum.s1 += x1 + sum.s0;
    }
    return sum;
}

// Reads until `count` bytes are in or the file ends.
Expected<std::size_t, SafeFileError> readFully(int fd, unsigned char* buffer, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        // One read may bring fewer bytes than asked for, so the loop goes on; a short total
        // therefore means the end of the file.
        ssize_t got = read(fd, buffer + filled, count - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0)
            break;
        // A signal interrupted the call before any data came, so it is simply tried again.
        if (errno == EINTR)
            continue;
        return Unexpected(SafeFileError::readFailed(errno));
    }
    return filled;
}

} // namespace

std::optional<std::string> SQLiteReader::walIssue(const std::filesystem::path& walURL) {
    std::string name = StorageDetail::lastPathComponent(walURL);
    switch (SafeFile::classify(walURL)) {
    case SafeFile::PathKind::missing:
        // A database without a log is normal, so this is no issue.
        return std::nullopt;
    case SafeFile::PathKind::regularFile:
        break;
    default:
        return name + " is not a regular file";
    }
    auto handle = SafeFile::openForReading(walURL);
    if (!handle)
        return name + " could not be opened";
    auto checked = checkWALFrames(handle->fd(), name);
    if (!checked)
        return name + " could not be read";
    return *checked;
}

Expected<std::optional<std::string>, SafeFileError>
SQLiteReader::checkWALFrames(int fd, std::string_view fileName) {
    std::string name(fileName);
    off_t size = lseek(fd, 0, SEEK_END);
    // Measuring the size moved the offset to the end; it must go back to 0 because the reads below
    // start from the current offset.
    if (size < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return Unexpected(SafeFileError::readFailed(errno));
    if (size == 0)
        return std::nullopt;

    const std::string damagedHeader = name + " has a damaged header";
    unsigned char header[walHeaderSize];
    auto headerRead = readFully(fd, header, walHeaderSize);
    if (!headerRead)
        return Unexpected(headerRead.error());
    if (static_cast<std::size_t>(size) < walHeaderSize || *headerRead < walHeaderSize)
        return damagedHeader;

    std::uint32_t magic = bigEndian32(header);
    // The lowest bit is masked out because it only selects the word order of the checksums:
    // 0x377F0682 means little-endian words, 0x377F0683 big-endian ones.
    if ((magic & ~std::uint32_t{1}) != walMagic)
        return damagedHeader;
    bool bigEndianWords = (magic & 1) != 0;
    std::uint32_t pageSize = bigEndian32(header + 8);
    if (pageSize == 1)
        pageSize = 65536;
    // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 & 999 is
    // 992 and is refused. The upper bound also limits the frame buffer to 65560 bytes.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return damagedHeader;
    // Covers the 24 bytes before the stored checksum. The stored sums are big-endian whichever
    // word order the calculation uses, and the result is the starting value for the first frame.
    Checksum running = continueChecksum({}, header, 24, bigEndianWords);
    if (running != Checksum{bigEndian32(header + 24), bigEndian32(header + 28)})
        return damagedHeader;

    const std::uint32_t salt1 = bigEndian32(header + 16);
    const std::uint32_t salt2 = bigEndian32(header + 20);
    // A page of 4096 bytes makes frames of 4120.
    const std::size_t frameSize = pageSize + frameHeaderSize;
    const std::string failsChecksum =
        name + " is damaged: a frame of the current log fails its checksum";
    const std::string incomplete = name + " is damaged: the last frame is incomplete";
    std::vector<unsigned char> frame(frameSize, 0);
    // Once set it stays set: the log is read only up to the first foreign frame, and what follows
    // is judged differently.
    bool afterForeignFrame = false;
    off_t position = static_cast<off_t>(walHeaderSize);

    while (position < size) {
        auto got = readFully(fd, frame.data(), frameSize);
        if (!got)
            return Unexpected(got.error());
        std::size_t count = *got;
        if (count == 0)
            break;
        // The buffer still holds the previous frame, so the salts are taken only if this read
        // reached the 16 bytes that contain them.
        std::uint32_t frameSalt1 = count >= 16 ? bigEndian32(frame.data() + 8) : 0;
        std::uint32_t frameSalt2 = count >= 16 ? bigEndian32(frame.data() + 12) : 0;
        bool firstMatches = frameSalt1 == salt1;
        bool secondMatches = frameSalt2 == salt2;
        bool complete = count == frameSize;

        if (!firstMatches && !secondMatches) {
            // Left over from an earlier generation of the log after a checkpoint restart.
            afterForeignFrame = true;
        } else if (firstMatches != secondMatches) {
            // One matching salt points to a damaged frame of the current log, unless leftovers
            // have already begun, where it no longer matters.
            if (!afterForeignFrame)
                return complete ? failsChecksum : incomplete;
        } else {
            // Both salts belong to the current log, yet SQLite has already stopped at the foreign
            // frame before this one.
            if (afterForeignFrame)
                return name + " is damaged: some frames after a damaged one cannot be applied";
            if (!complete)
                return incomplete;
            // The first four bytes are the page number, and pages count from 1.
            if (bigEndian32(frame.data()) == 0)
                return failsChecksum;
            Checksum sum = continueChecksum(running, frame.data(), 8, bigEndianWords);
            // Bytes 8 to 23 are left out, as they hold the salts and the checksum itself.
            sum = continueChecksum(sum, frame.data() + frameHeaderSize, pageSize, bigEndianWords);
            if (sum != Checksum{bigEndian32(frame.data() + 16), bigEndian32(frame.data() + 20)})
                return failsChecksum;
            running = sum;
        }
        // The size was taken once at the start, so a frame that begins beyond it is not examined.
        position += static_cast<off_t>(count);
    }
    return std::nullopt;
}

} // namespace vellumark
