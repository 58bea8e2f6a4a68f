// Feeds arbitrary bytes to the write-ahead log check as the contents of a "-wal" file, twice: as
// they come, and with every checksum made right. Random bytes almost never carry a right
// checksum, so without the second pass the check of whole frames would never be reached. Start
// it on a copy of seeds/wal_check, logs that SQLite wrote.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/storage/sqlite_reader.h"

namespace {

constexpr std::uint32_t walMagic = 0x377F0682;
constexpr std::size_t walHeaderSize = 32;
constexpr std::size_t frameHeaderSize = 24;
constexpr std::string_view logName = "chat.db-wal";

std::uint32_t readBigEndian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void writeBigEndian(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

// SQLite's log checksum: pairs of 32-bit words in the byte order the magic number names.
void addToChecksum(std::uint32_t (&sum)[2], const std::uint8_t* bytes, std::size_t count,
                   bool bigEndianWords) {
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        std::uint32_t words[2];
        for (std::size_t w = 0; w < 2; ++w) {
            const std::uint8_t* p = bytes + i + 4 * w;
            words[w] = bigEndianWords ? readBigEndian(p)
                                      : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                                            (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
        }
        sum[0] += words[0] + sum[1];
        sum[1] += words[1] + sum[0];
    }
}

// Rewrites the header's checksum and that of every complete frame of the header's generation,
// in order, as SQLite would have written them. True when the result is a log SQLite would apply
// whole: a sound header, and only complete frames of the current generation with page numbers.
bool repairChecksums(std::vector<std::uint8_t>& log) {
    if (log.size() < walHeaderSize)
        return false;
    std::uint32_t magic = readBigEndian(log.data());
    bool bigEndianWords = (magic & 1) != 0;
    std::uint32_t pageSize = readBigEndian(log.data() + 8);
    if (pageSize == 1)
        pageSize = 65536;
    bool soundHeader = (magic & ~std::uint32_t{1}) == walMagic && pageSize >= 512 &&
                       pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    std::uint32_t sum[2] = {0, 0};
    addToChecksum(sum, log.data(), 24, bigEndianWords);
    writeBigEndian(log.data() + 24, sum[0]);
    writeBigEndian(log.data() + 28, sum[1]);
    if (!soundHeader)
        return false;

    bool whole = true;
    const std::size_t frameSize = pageSize + frameHeaderSize;
    std::size_t position = walHeaderSize;
    for (; position + frameSize <= log.size(); position += frameSize) {
        std::uint8_t* frame = log.data() + position;
        bool current = readBigEndian(frame + 8) == readBigEndian(log.data() + 16) &&
                       readBigEndian(frame + 12) == readBigEndian(log.data() + 20);
        if (!current || readBigEndian(frame) == 0) {
            whole = false;
            continue;
        }
        addToChecksum(sum, frame, 8, bigEndianWords);
        addToChecksum(sum, frame + frameHeaderSize, pageSize, bigEndianWords);
        writeBigEndian(frame + 16, sum[0]);
        writeBigEndian(frame + 20, sum[1]);
    }
    return whole && position == log.size();
}

// The check's answer for the bytes as a file; traps on a sentence that does not name the file.
std::optional<std::string> check(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("chat.db-wal", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::size_t written = 0;
    while (written < size) {
        ssize_t count = write(fd, data + written, size - written);
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    auto issue = vellumark::SQLiteReader::checkWALFrames(fd, logName);
    close(fd);
    if (!issue)
        return std::nullopt;
    if (*issue && !(*issue)->starts_with(std::string(logName) + " "))
        __builtin_trap();
    return *issue;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(data, size);
    std::vector<std::uint8_t> repaired(data, data + size);
    bool whole = repairChecksums(repaired);
    auto issue = check(repaired.data(), repaired.size());
    // A log whose every frame is whole, current and rightly summed is sound.
    if (whole && issue)
        __builtin_trap();
    return 0;
}
