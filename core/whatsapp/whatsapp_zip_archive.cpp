// The .zip reader: the end records, the central directory with its ZIP64 completions, the checks
// that set doubtful entries aside, and streamed extraction with raw DEFLATE through zlib.
#include "core/whatsapp/whatsapp_zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/base/export_crc32.h"
#include "core/base/utf8.h"
#include "core/storage/safe_file.h"
#include "core/whatsapp/detail/export_names.h"

namespace vellumark::WhatsApp {
namespace {

// Opens a .zip by finding the end record in the file's tail and walking the central directory
// once, which fills entries_, byName_, skipped_ and boundaries_. Those members stay unchanged
// after open, and file reads name their own offset, so extractions share no file position. The
// public extraction methods all lead to extract, which checks the local header, limits the data by
// boundaries_ and hands chunks to a sink. A sink receives bytes before the final size and checksum
// are known, so its output counts only once extract has succeeded.
constexpr std::uint64_t endRecordSize = 22;
// The longest comment a 16-bit length allows, the end record, and the ZIP64 locator and record
// that may stand before it: 65,633 bytes. The locator is read from this buffer, so the tail must
// reach back that far.
constexpr std::uint64_t tailSearchSize = 65'535 + 22 + 20 + 56;
constexpr std::uint64_t zip64RecordSize = 56;
constexpr std::uint64_t zip64LocatorSize = 20;
constexpr std::uint64_t centralHeaderSize = 46;
constexpr std::uint64_t localHeaderSize = 30;
// Entries of up to this many uncompressed bytes are exempt from the compression ratio check.
constexpr std::uint64_t ratioThreshold = 1'048'576;
constexpr std::uint64_t readChunk = 65'536;
constexpr std::uint64_t inflateChunk = 262'144;
// Before any data has arrived, a collected entry reserves no more than this.
constexpr std::uint64_t initialReservation = 1'048'576;
// In a 32-bit size or offset field this value says that the real number is in the ZIP64 data.
constexpr std::uint32_t marker32 = 0xFFFFFFFF;

// Extraction compares against the byteLimit it is passed, not against these, so a new value does
// not alter an extraction already running.
std::atomic<std::uint64_t> sharedAttachmentLimit{536'870'912};
std::atomic<std::uint64_t> sharedTotalAttachmentLimit{4'294'967'296};

// The integers are built byte by byte, lowest first, so neither alignment nor the host's byte
// order matters: 0x34 0x12 gives 0x1234. The caller must have checked that the bytes exist.
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}
bool hasSignature(const std::uint8_t* p, std::uint8_t third, std::uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

WhatsAppImportError zipProblem(std::string detail) {
    return WhatsAppImportError::zipProblem(std::move(detail));
}

// Values beyond the signed range become its maximum, so a huge size is not reported as a negative
// one.
std::int64_t cappedSigned(std::uint64_t value) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, largest));
}

// zlib's raw DEFLATE state, ended on every way out.
class Inflater {
public:
    // Negative window bits select raw DEFLATE, without zlib's header and trailer, which is how a
    // .zip stores it. zlib therefore verifies no checksum here, and extract computes the CRC
    // itself.
    Inflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready_)
            inflateEnd(&stream_);
    }
    // A copy would end the same zlib state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// The ZIP64 block fills, in order, each 32-bit field that carries the marker, when its eight
// bytes lie inside the block. The walk stops at the first block that does not fit.
void applyZip64Extra(const std::uint8_t* extra, std::uint64_t length, std::uint64_t& size,
                     std::uint64_t& compressedSize, std::uint64_t& offset) {
    std::uint64_t position = 0;
    // Each block is a 2-byte id, a 2-byte data length and the data, so four bytes must remain
    // before a header can be read.
    while (position + 4 <= length) {
        std::uint16_t id = u16(extra + position);
        std::uint64_t dataSize = u16(extra + position + 2);
        if (position + 4 + dataSize > length)
            return;
        if (id == 0x0001) {
            const std::uint8_t* data = extra + position + 4;
            std::uint64_t at = 0;
            // The order of this list is the order of the values in the block. If size and offset
            // carry the marker and compressedSize is 500, bytes 0 to 7 go to size and bytes 8 to
            // 15 to offset.
            for (std::uint64_t* field : {&size, &compressedSize, &offset}) {
                if (*field != marker32)
                    continue;
                if (at + 8 <= dataSize)
                    *field = u64(data + at);
                // Advances even when the value did not fit, so an 8-byte block with two marked
                // fields fills the first and leaves the marker in the second.
                at += 8;
            }
        }
        position += 4 + dataSize;
    }
}

} // namespace

// Compressed bytes read so far in one extraction: extract adds to it, and entryData reads it
// between chunks to project the final size.
struct WhatsAppZipArchive::Progress {
    std::uint64_t compressedRead = 0;
};

std::uint64_t WhatsAppZipArchive::attachmentLimit() {
    return sharedAttachmentLimit.load();
}
void WhatsAppZipArchive::setAttachmentLimit(std::uint64_t bytes) {
    sharedAttachmentLimit.store(bytes);
}
std::uint64_t WhatsAppZipArchive::totalAttachmentLimit() {
    return sharedTotalAttachmentLimit.load();
}
void WhatsAppZipArchive::setTotalAttachmentLimit(std::uint64_t bytes) {
    sharedTotalAttachmentLimit.store(bytes);
}

WhatsAppZipArchive::~WhatsAppZipArchive() {
    if (fd_ >= 0)
        ::close(fd_);
}

Expected<std::shared_ptr<const WhatsAppZipArchive>, WhatsAppImportError>
WhatsAppZipArchive::open(const std::filesystem::path& url) {
    // The constructor is private, so std::make_shared could not call it. From here on each early
    // return closes the descriptor through the destructor.
    std::shared_ptr<WhatsAppZipArchive> archive(new WhatsAppZipArchive());
    archive->url_ = url;
    auto handle = SafeFile::openForReading(url);
    if (!handle)
        return Unexpected(zipProblem("the file could not be opened"));
    // A descriptor of our own, kept out of any program this process may start.
    archive->fd_ = fcntl(handle->fd(), F_DUPFD_CLOEXEC, 0);
    handle->close();
    if (archive->fd_ < 0)
        return Unexpected(zipProblem("the file could not be opened"));
    struct stat status {};
    if (fstat(archive->fd_, &status) != 0)
        return Unexpected(zipProblem("the file could not be read"));
    // The size is taken once and all later bounds checks rest on it; if the file shrinks
    // afterwards, readBytes meets the end early and reports truncation.
    archive->fileSize_ = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    VELLUMARK_TRY(archive->readDirectory());
    return std::shared_ptr<const WhatsAppZipArchive>(std::move(archive));
}

Expected<void, WhatsAppImportError>
WhatsAppZipArchive::readBytes(std::uint64_t offset, std::uint64_t count, std::uint8_t* into) const {
    // Comparing with the bytes left avoids the sum offset + count, which could wrap. With a file
    // of 100 bytes, offset 90 and count 20 fail because 20 > 10.
    if (offset > fileSize_ || count > fileSize_ - offset)
        return Unexpected(zipProblem("the archive is truncated"));
    std::uint64_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's position alone, so extractions running at once do not
        // disturb each other. It may return fewer bytes than asked, hence the loop.
        ssize_t got = pread(fd_, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(zipProblem("the archive could not be read"));
        }
        if (got == 0)
            return Unexpected(zipProblem("the archive is truncated"));
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

// Damage to the end record or to the directory's structure fails the whole archive, because later
// records could not be located; a problem within one entry only moves that entry to skipped_.
// Overlaps are judged last, when all accepted entries are known.
Expected<void, WhatsAppImportError> WhatsAppZipArchive::readDirectory() {
    if (fileSize_ < endRecordSize)
        return Unexpected(zipProblem("this is not a .zip file"));
    const std::uint64_t tailLength = std::min(fileSize_, tailSearchSize);
    std::vector<std::uint8_t> tail(tailLength);
    VELLUMARK_TRY(readBytes(fileSize_ - tailLength, tailLength, tail.data()));

    std::optional<std::uint64_t> endAt;
    // Searches backwards from the last place where 22 bytes fit, so the last matching record wins.
    // The test comes before the decrement, so position 0 is tried and the unsigned counter does
    // not wrap inside the loop: a 22-byte tail starts at 1 and tries only 0.
    for (std::uint64_t candidate = tailLength - endRecordSize + 1; candidate-- > 0;) {
        const std::uint8_t* record = tail.data() + candidate;
        // The declared comment must fit in what follows the record, which rejects many chance
        // signatures; extra bytes after the comment are tolerated.
        if (hasSignature(record, 5, 6) &&
            u16(record + 20) <= tailLength - candidate - endRecordSize) {
            endAt = candidate;
            break;
        }
    }
    if (!endAt)
        return Unexpected(zipProblem("this is not a .zip file (no end record)"));

    const std::uint8_t* end = tail.data() + *endAt;
    std::uint64_t count = u16(end + 10);
    std::uint64_t directorySize = u32(end + 12);
    std::uint64_t directoryOffset = u32(end + 16);
    // One saturated field is enough to look for the locator. Without a locator the values are used
    // as they stand and must pass the bounds checks below.
    bool asksForZip64 = count == 0xFFFF || directorySize == marker32 || directoryOffset == marker32;
    if (asksForZip64 && *endAt >= zip64LocatorSize && hasSignature(end - zip64LocatorSize, 6, 7)) {
        std::uint8_t record[zip64RecordSize];
        VELLUMARK_TRY(readBytes(u64(end - zip64LocatorSize + 8), zip64RecordSize, record));
        if (!hasSignature(record, 6, 6))
            return Unexpected(zipProblem("damaged ZIP64 end record"));
        // Only this 64-bit count needs the check, since a 16-bit count ends at 65,535, below
        // maxEntries.
        std::uint64_t total = u64(record + 32);
        if (total > maxEntries)
            return Unexpected(
                zipProblem("the archive lists too many files (" + std::to_string(total) + ")"));
        count = total;
        directorySize = u64(record + 40);
        directoryOffset = u64(record + 48);
    }
    // The offset is compared first, so the subtraction cannot wrap. The size cap also limits the
    // directory buffer allocated below.
    if (directorySize > maxDirectorySize || directoryOffset > fileSize_ ||
        directorySize > fileSize_ - directoryOffset)
        return Unexpected(zipProblem("the archive directory is damaged"));
    if (count == 0)
        return {};

    std::vector<std::uint8_t> directory(directorySize);
    VELLUMARK_TRY(readBytes(directoryOffset, directorySize, directory.data()));

    std::vector<Entry> accepted;
    // The count is only a claim, so no more room is reserved than headers could fit: 60,000
    // entries claimed in a 460-byte directory reserve 10.
    accepted.reserve(std::min<std::uint64_t>(count, directorySize / centralHeaderSize));
    boundaries_.reserve(accepted.capacity() + 1);
    // The directory itself is a boundary, so entry data that starts before it may not run into it.
    boundaries_.push_back(directoryOffset);
    auto skip = [this](std::string name, const char* reason) {
        skipped_.push_back({std::move(name), reason});
    };

    std::uint64_t position = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        // position never passes directorySize, because each record's full length is checked before
        // it is added; the subtraction therefore cannot wrap.
        if (directorySize - position < centralHeaderSize ||
            !hasSignature(directory.data() + position, 1, 2))
            return Unexpected(zipProblem("the archive directory is damaged"));
        const std::uint8_t* record = directory.data() + position;
        const std::uint64_t nameLength = u16(record + 28);
        const std::uint64_t extraLength = u16(record + 30);
        const std::uint64_t commentLength = u16(record + 32);
        const std::uint64_t recordLength =
            centralHeaderSize + nameLength + extraLength + commentLength;
        if (directorySize - position < recordLength)
            return Unexpected(zipProblem("the archive directory is damaged"));
        position += recordLength;

        const std::uint16_t flags = u16(record + 8);
        const std::uint16_t method = u16(record + 10);
        std::uint64_t compressedSize = u32(record + 20);
        std::uint64_t size = u32(record + 24);
        std::uint64_t headerOffset = u32(record + 42);
        const std::uint8_t host = record[5];
        const std::uint32_t externalAttributes = u32(record + 38);
        applyZip64Extra(record + centralHeaderSize + nameLength, extraLength, size, compressedSize,
                        headerOffset);
        // Recorded before the entry is judged, so even an entry set aside below still limits the
        // data of the one in front of it.
        if (headerOffset < fileSize_)
            boundaries_.push_back(headerOffset);

        std::string_view raw(reinterpret_cast<const char*>(record + centralHeaderSize), nameLength);
        if (raw.find('\0') != std::string_view::npos) {
            std::string withoutNul;
            for (char byte : raw)
                if (byte != '\0')
                    withoutNul.push_back(byte);
            skip(Utf8::repaired(withoutNul), "name with a NUL character");
            continue;
        }
        std::string name = decodeName(raw);
        // Some Windows tools write "\" between folders; read as a separator, it meets the same
        // checks as "/" (a leading one is an absolute path, ".." between them leaves).
        std::replace(name.begin(), name.end(), '\\', '/');
        // Folders are passed over without a place in skipped_. Because backslashes are already
        // replaced, "media\" counts as a folder too.
        if (name.ends_with('/'))
            continue;
        if (flags & 0x0001) {
            skip(std::move(name), "encrypted entry");
            continue;
        }
        // Host 3 is Unix, whose file mode fills the upper 16 bits of the attributes. A link with
        // mode 0120777 gives 0xA1FF0000, and its top four bits are 0xA.
        if (host == 3 && (externalAttributes >> 28) == 0xA) {
            skip(std::move(name), "symbolic link");
            continue;
        }
        if (auto reason = unsafeNameReason(name)) {
            skipped_.push_back({std::move(name), std::move(*reason)});
            continue;
        }
        if (method != 0 && method != 8) {
            skip(std::move(name), "unsupported compression");
            continue;
        }
        if (size > maxEntrySize) {
            skip(std::move(name), "larger than the limit");
            continue;
        }
        // Only a forged ZIP64 block can make the end of the data overflow; such an entry is as
        // damaged as one that starts beyond the file.
        std::uint64_t dataEnd = 0;
        if (headerOffset >= fileSize_ ||
            __builtin_add_overflow(headerOffset, localHeaderSize + nameLength, &dataEnd) ||
            __builtin_add_overflow(dataEnd, compressedSize, &dataEnd)) {
            skip(std::move(name), "damaged entry");
            continue;
        }
        // The first test also keeps the division from meeting zero. The quotient is whole:
        // 2,510,000 bytes from 10,000 give 251 and are refused, while 2,509,999 give 250 and pass.
        if (size > ratioThreshold &&
            (compressedSize < 2 || size / compressedSize > maxCompressionRatio)) {
            skip(std::move(name), "implausible compression ratio");
            continue;
        }
        // The first entry of a name is kept. The map treats canonically equivalent spellings as
        // equal, so two such spellings are duplicates as well.
        if (byName_.contains(name)) {
            skip(std::move(name), "duplicate name");
            continue;
        }
        // The map copies the name before the next statement moves it away; the stored index is the
        // place the entry is about to take.
        byName_.emplace(name, accepted.size());
        accepted.push_back({std::move(name), size, compressedSize, method, u32(record + 16),
                            headerOffset, static_cast<std::int64_t>(nameLength)});
    }
    // boundaryAfter searches by halves and needs this order.
    std::sort(boundaries_.begin(), boundaries_.end());
    boundaries_.erase(std::unique(boundaries_.begin(), boundaries_.end()), boundaries_.end());

    // Entries whose data overlap another's, by the central directory's name length; the real
    // local lengths are checked again at extraction.
    std::vector<std::size_t> byOffset(accepted.size());
    for (std::size_t i = 0; i < byOffset.size(); ++i)
        byOffset[i] = i;
    std::stable_sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
        return accepted[a].headerOffset < accepted[b].headerOffset;
    });
    // One pass in offset order, comparing each entry with the furthest end so far rather than with
    // its neighbour. With data at 0 to 100, 50 to 60 and 80 to 120, the third is found to overlap
    // the first although it clears the second. Both sides of an overlap are marked, since neither
    // can be told to be the true one.
    std::vector<bool> overlaps(accepted.size(), false);
    bool anyOverlap = false;
    std::uint64_t furthestEnd = 0;
    std::optional<std::size_t> furthest;
    for (std::size_t i : byOffset) {
        const Entry& entry = accepted[i];
        if (furthest && entry.headerOffset < furthestEnd) {
            overlaps[i] = true;
            overlaps[*furthest] = true;
            anyOverlap = true;
        }
        // This sum cannot overflow, because the same sum was checked before the entry was
        // accepted.
        std::uint64_t entryEnd = entry.headerOffset + localHeaderSize +
                                 static_cast<std::uint64_t>(entry.nameLength) +
                                 entry.compressedSize;
        if (entryEnd > furthestEnd) {
            furthestEnd = entryEnd;
            furthest = i;
        }
    }
    // The vector moves as a whole, so the indexes in byName_ remain right.
    if (!anyOverlap) {
        entries_ = std::move(accepted);
        return {};
    }
    // Dropping entries shifts the positions of those behind them, so the index is rebuilt along
    // with entries_.
    byName_.clear();
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (overlaps[i]) {
            skip(accepted[i].name, "its data overlaps another entry");
            continue;
        }
        byName_.emplace(accepted[i].name, entries_.size());
        entries_.push_back(std::move(accepted[i]));
    }
    return {};
}

// The bytes alone decide. Each byte value has an ISO 8859-1 character, so the fallback cannot
// fail.
std::string WhatsAppZipArchive::decodeName(std::string_view raw) {
    if (Utf8::isValid(raw))
        return std::string(raw);
    std::string latin1;
    latin1.reserve(raw.size() * 2);
    // The cast keeps bytes above 0x7F from turning negative where char is signed: 0xE9 becomes
    // U+00E9, two bytes in UTF-8, which is why twice the raw size is reserved.
    for (char byte : raw)
        Utf8::append(latin1, static_cast<unsigned char>(byte));
    return latin1;
}

// Callable on its own, so it also tests for NUL and backslash, which readDirectory has dealt with
// before it calls this.
std::optional<std::string> WhatsAppZipArchive::unsafeNameReason(std::string_view name) {
    if (name.empty())
        return "empty name";
    if (name.find('\0') != std::string_view::npos)
        return "name with a NUL character";
    if (name.front() == '/' || name.front() == '\\')
        return "absolute path";
    if (name.find('\\') != std::string_view::npos)
        return "name with a backslash";
    // Compares whole parts, the last included: "a/../b" is refused, while "a..b" and "..." pass.
    for (std::size_t start = 0;;) {
        std::size_t slash = name.find('/', start);
        std::string_view part = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..")
            return "path that leaves the archive (..)";
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // Counts bytes after decoding, so a name in ISO 8859-1 can grow past the limit on its way to
    // UTF-8.
    if (name.size() > maxNameBytes)
        return "name too long";
    return std::nullopt;
}

// The pointer is null for an unknown name; otherwise it points into entries_ and is valid while
// the archive lives.
const WhatsAppZipArchive::Entry* WhatsAppZipArchive::entry(std::string_view name) const {
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &entries_[found->second];
}

// Returns the first boundary strictly after the offset, so an entry's own header is not its limit.
// With boundaries 0, 500 and 900, offset 500 gives 900, and offset 900 gives the file size.
std::uint64_t WhatsAppZipArchive::boundaryAfter(std::uint64_t headerOffset) const {
    auto next = std::upper_bound(boundaries_.begin(), boundaries_.end(), headerOffset);
    return next == boundaries_.end() ? fileSize_ : *next;
}

// Runs the checks that need the local header, then streams and verifies. The progress pointer must
// not be null. Besides its own failures it passes on whatever error the sink returns.
Expected<void, WhatsAppSourceError> WhatsAppZipArchive::extract(const Entry& entry,
                                                                std::uint64_t byteLimit,
                                                                const std::stop_token& stop,
                                                                const Sink& sink,
                                                                Progress* progress) const {
    // Refused on the declared size before anything is read. Since deliver lets no more than that
    // size through, the output stays within byteLimit.
    if (entry.size > byteLimit)
        return Unexpected(WhatsAppImportError::tooLarge(cappedSigned(entry.size)));
    if (stop.stop_requested())
        return Unexpected(Cancelled{});
    std::uint8_t local[localHeaderSize];
    VELLUMARK_TRY(readBytes(entry.headerOffset, localHeaderSize, local));
    if (!hasSignature(local, 3, 4))
        return Unexpected(zipProblem("damaged entry " + entry.name));

    std::uint64_t dataStart = 0;
    std::uint64_t dataEnd = 0;
    // The local name and extra lengths may differ from the directory's, so the start is computed
    // from the local header: at offset 1,000 with lengths 12 and 28, the data begin at 1,070.
    bool overflow =
        __builtin_add_overflow(entry.headerOffset,
                               localHeaderSize + u16(local + 26) + u16(local + 28), &dataStart) ||
        __builtin_add_overflow(dataStart, entry.compressedSize, &dataEnd);
    if (overflow || dataStart > fileSize_ || fileSize_ - dataStart < entry.compressedSize)
        return Unexpected(zipProblem("entry " + entry.name + " is truncated"));
    // With the real local lengths known, the data must still end before the next header.
    if (dataEnd > boundaryAfter(entry.headerOffset))
        return Unexpected(zipProblem("damaged entry " + entry.name));

    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    auto deliver = [&](const std::uint8_t* bytes,
                       std::uint64_t count) -> Expected<void, WhatsAppSourceError> {
        // produced never exceeds entry.size, so the subtraction cannot wrap, and a chunk that
        // would pass the declared size is refused before the sink sees it.
        if (count > entry.size - produced)
            return Unexpected(zipProblem("entry " + entry.name + " is larger than it declares"));
        produced += count;
        std::span<const std::uint8_t> chunk(bytes, count);
        crc = ExportCRC32::update(crc, chunk);
        return sink(chunk);
    };

    std::uint64_t position = dataStart;
    std::uint64_t remaining = entry.compressedSize;
    if (entry.method == 0) {
        auto buffer =
            std::make_unique_for_overwrite<std::uint8_t[]>(std::min(remaining, readChunk));
        while (remaining > 0) {
            if (stop.stop_requested())
                return Unexpected(Cancelled{});
            std::uint64_t count = std::min(remaining, readChunk);
            VELLUMARK_TRY(readBytes(position, count, buffer.get()));
            position += count;
            remaining -= count;
            // Counted before delivery, because the sink of entryData reads this figure while it
            // handles the chunk.
            progress->compressedRead += count;
            VELLUMARK_TRY(deliver(buffer.get(), count));
        }
    } else {
        Inflater inflater;
        if (!inflater.ready())
            return Unexpected(zipProblem("the decompressor could not start"));
        z_stream& stream = inflater.stream();
        // Small entries, most attachments, get buffers of their own size; neither is cleared
        // before it is written.
        const std::uint64_t inputSize = std::max<std::uint64_t>(1, std::min(remaining, readChunk));
        // The extra byte leaves room beyond the declared size, so a small entry can finish in one
        // call and one that yields too much shows it to deliver. For 10,000 bytes the buffer has
        // 10,001.
        const std::uint64_t outputSize =
            std::max<std::uint64_t>(4'096, std::min(entry.size + 1, inflateChunk));
        auto input = std::make_unique_for_overwrite<std::uint8_t[]>(inputSize);
        auto output = std::make_unique_for_overwrite<std::uint8_t[]>(outputSize);
        while (true) {
            if (stop.stop_requested())
                return Unexpected(Cancelled{});
            // Refilled only when zlib has used up the buffer, since next_in points into it and
            // unread bytes would be overwritten.
            if (remaining > 0 && stream.avail_in == 0) {
                std::uint64_t count = std::min(remaining, inputSize);
                VELLUMARK_TRY(readBytes(position, count, input.get()));
                position += count;
                remaining -= count;
                progress->compressedRead += count;
                stream.next_in = input.get();
                stream.avail_in = static_cast<uInt>(count);
            }
            // The same buffer is filled again each round, so a sink must copy what it wants to
            // keep.
            stream.next_out = output.get();
            stream.avail_out = static_cast<uInt>(outputSize);
            // Z_FINISH tells zlib that no more input will follow. If the output then fills up
            // first, the call returns Z_BUF_ERROR, which is not treated as damage below: the loop
            // goes on with an emptied buffer.
            int status = inflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
            std::uint64_t made = outputSize - stream.avail_out;
            if (made > 0)
                VELLUMARK_TRY(deliver(output.get(), made));
            if (status == Z_STREAM_END)
                break;
            if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_NEED_DICT ||
                status == Z_STREAM_ERROR)
                return Unexpected(zipProblem("entry " + entry.name + " is damaged"));
            // With no input left and nothing produced, another call would change nothing; this
            // ends the loop for a stream cut short.
            if (remaining == 0 && stream.avail_in == 0 && made == 0)
                return Unexpected(zipProblem("entry " + entry.name + " ends early"));
        }
    }
    // Too much output was stopped in deliver, so a difference here means too little.
    if (produced != entry.size)
        return Unexpected(zipProblem("entry " + entry.name + " is shorter than it declares"));
    if (crc != entry.crc)
        return Unexpected(zipProblem("entry " + entry.name + " failed its checksum"));
    return {};
}

Expected<void, WhatsAppSourceError>
WhatsAppZipArchive::streamEntry(const Entry& entry, std::uint64_t byteLimit, std::stop_token stop,
                                const Consumer& consumer) const {
    Progress progress;
    return extract(entry, byteLimit, stop, consumer, &progress);
}

// The descriptor stays open and belongs to the caller. After a failure the bytes already written
// remain, and extractToFile relies on its own cleanup for that.
Expected<void, WhatsAppSourceError> WhatsAppZipArchive::extractToHandle(const Entry& entry,
                                                                        std::uint64_t byteLimit,
                                                                        std::stop_token stop,
                                                                        int fd) const {
    const std::string fileName(WhatsAppDetail::lastComponent(entry.name));
    Progress progress;
    return extract(
        entry, byteLimit, stop,
        [&](std::span<const std::uint8_t> chunk) -> Expected<void, WhatsAppSourceError> {
            VELLUMARK_TRY(SafeFile::writeAll(fd, chunk, fileName));
            return {};
        },
        &progress);
}

Expected<void, WhatsAppSourceError>
WhatsAppZipArchive::extractToFile(const Entry& entry, const std::filesystem::path& destination,
                                  std::uint64_t byteLimit, std::stop_token stop) const {
    const std::string fileName = destination.filename().string();
    // A new file every time: writing through what already has the name would follow a link
    // planted there or change every hard link of it.
    if (::unlink(destination.c_str()) != 0 && errno != ENOENT)
        return Unexpected(SafeFileError::cannotCreate(fileName));
    // O_EXCL makes the open fail if the name has appeared again since the unlink, so an existing
    // file is not written through.
    FileHandle output(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.isOpen())
        return Unexpected(SafeFileError::cannotCreate(fileName));
    // The creation mode passes through the umask; the file must end up exactly 0600.
    ::fchmod(output.fd(), 0600);
    auto written = extractToHandle(entry, byteLimit, stop, output.fd());
    output.close();
    // Removes the partial or unverified file, because a checksum failure is known only after all
    // bytes have been written.
    if (!written)
        ::unlink(destination.c_str());
    return written;
}

Expected<std::string, WhatsAppSourceError>
WhatsAppZipArchive::entryData(const Entry& entry, std::uint64_t byteLimit,
                              std::stop_token stop) const {
    std::string data;
    // An entry above the limit is refused by extract, so in a successful call this equals the
    // declared size.
    const std::uint64_t wanted = std::min(entry.size, byteLimit);
    data.reserve(std::min(wanted, initialReservation));
    bool reservedAll = data.capacity() >= wanted;
    Progress progress;
    auto collect = [&](std::span<const std::uint8_t> chunk) -> Expected<void, WhatsAppSourceError> {
        // Asked only when the next append would outgrow the string, and no longer once the full
        // size is reserved.
        if (!reservedAll && data.size() + chunk.size() > data.capacity()) {
            // What the data read so far promises for the whole entry: once that reaches half
            // the declared size, the declaration is believed and reserved in one piece.
            const std::uint64_t out = data.size() + chunk.size();
            const std::uint64_t in = std::max<std::uint64_t>(1, progress.compressedRead);
            // Scales the output so far by the share of compressed data read; floating point keeps
            // the product from overflowing. For 8,000,000 bytes declared from 2,000,000, having
            // 1,100,000 out of 262,144 read projects about 8.4 million and reserves all. The same
            // output from 1,048,576 read projects about 2.1 million, under half, and the string
            // just grows by appending.
            const long double projected = static_cast<long double>(out) * entry.compressedSize / in;
            if (projected >= static_cast<long double>(wanted) / 2) {
                data.reserve(wanted);
                reservedAll = true;
            }
        }
        data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    };
    VELLUMARK_TRY(extract(entry, byteLimit, stop, collect, &progress));
    return data;
}

} // namespace vellumark::WhatsApp
