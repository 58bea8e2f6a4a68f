// zlib's deflate with window bits -15 gives the raw stream ZIP wants. Writes go straight to the
// descriptor; the header fields known only at the end are patched with pwrite, so the file
// position never moves backwards. Writing is paced to the disk, so that the sync that ends the
// archive, which nothing can cancel, never has much left to wait for, and a stop is heard between
// its pieces.
#include "core/export/zip_file_writer.h"

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unistd.h>
#include <zlib.h>

#include "core/base/export_crc32.h"
#include "core/base/nfc.h"
#include "core/storage/safe_file.h"

namespace vellumark {

namespace {

// Builds a ZIP archive entry by entry: beginEntry writes a local header with zeroed CRC and sizes,
// write compresses into the file, finishEntry fills those zeros in, and finish adds the directory.
// All appended bytes pass through writeData, which alone advances offset_, so offset_ is both the
// file length so far and the source of each entry's stored position. One entry is open at a time,
// held in current_ with its zlib state in stream_ and its running crc_, inputSize_ and
// outputSize_. It moves to entries_ once its header is patched, and the directory is built from
// that list.
constexpr std::size_t outBufferSize = 65536;

// ZIP fields are little-endian, so the low byte goes first whatever the host's byte order: 0x0314
// is stored as 14 03.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Accepts relative names with forward slashes whose byte length fits the header's 16-bit length
// field. Only a whole piece equal to ".." is refused, so "a/../b" fails while "a..b" passes.
bool validName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.size() > 65535)
        return false;
    std::size_t start = 0;
    // The bound includes size() so that a name ending in a slash still gets its empty last piece
    // looked at: for "a/", start becomes 2, the piece is empty and the loop ends.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        auto piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                        : slash - start);
        if (piece == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace

// Zero-initialised because deflateInit2 reads the allocator fields, where null selects zlib's own.
// It lives on the heap because zlib's internal state points back to the z_stream, which therefore
// must not move while in use.
struct ZipFileWriter::Stream {
    z_stream z{};
};

std::uint32_t zipDOSDateTime(Date date, const icu::TimeZone& zone) {
    double udate = date.icuDate();
    if (!std::isfinite(udate))
        return (std::uint32_t(0 * 512 + 1 * 32 + 1) << 16);
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone, icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        return (std::uint32_t(1 * 32 + 1) << 16);
    calendar.setTime(udate, status);
    int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, DOS dates from 1.
    int month = calendar.get(UCAL_MONTH, status) + 1;
    int day = calendar.get(UCAL_DATE, status);
    int hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    int minute = calendar.get(UCAL_MINUTE, status);
    int second = calendar.get(UCAL_SECOND, status);
    if (U_FAILURE(status))
        return (std::uint32_t(1 * 32 + 1) << 16);
    // Only the year is clamped; month, day and time stay. A date of 15 June 1975 is stored as 15
    // June 1980.
    year = std::clamp(year, 1980, 2107);
    // Seconds are kept in steps of two, since the field has five bits. 14:30:45 gives 14 * 2048 +
    // 30 * 32 + 22 = 29654, which reads back as 14:30:44.
    std::uint32_t time =
        std::uint32_t(hour) * 2048 + std::uint32_t(minute) * 32 + std::uint32_t(second) / 2;
    // 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639.
    std::uint32_t dosDate =
        std::uint32_t(year - 1980) * 512 + std::uint32_t(month) * 32 + std::uint32_t(day);
    return (dosDate << 16) | time;
}

Expected<std::unique_ptr<ZipFileWriter>, ExportError>
ZipFileWriter::create(const std::filesystem::path& file, const icu::TimeZone& zone, Limits limits,
                      std::function<bool()> stopped) {
    // With O_NOFOLLOW a symbolic link as the last path component makes open fail, instead of
    // emptying the file it points to.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return Unexpected(ExportError::fileNotWritten(file.string(), errno));
    }
    // The zone is cloned so that the writer owns its copy and the caller's may go away before the
    // entries are written.
    return std::unique_ptr<ZipFileWriter>(new ZipFileWriter(
        fd, file, std::unique_ptr<icu::TimeZone>(zone.clone()), limits, std::move(stopped)));
}

ZipFileWriter::ZipFileWriter(int fd, std::filesystem::path file,
                             std::unique_ptr<icu::TimeZone> zone, Limits limits,
                             std::function<bool()> stopped)
    : fd_(fd), file_(std::move(file)), zone_(std::move(zone)), limits_(limits),
      outBuffer_(outBufferSize), stopped_(std::move(stopped)) {}

// Does not complete the archive: without a successful finish() the file stays on disk as far as it
// was written. After finish() has taken the descriptor, fd_ is -1 and nothing is closed here.
ZipFileWriter::~ZipFileWriter() {
    dropStream();
    if (fd_ >= 0)
        ::close(fd_);
}

// deflateEnd must come before the reset, because the memory zlib allocated is not released by
// destroying the z_stream. Calling it with no stream does nothing.
void ZipFileWriter::dropStream() {
    if (stream_) {
        deflateEnd(&stream_->z);
        stream_.reset();
    }
}

Expected<void, ExportError> ZipFileWriter::writeData(const void* data, std::size_t size) {
    if (int error =
            pacer_.write(fd_, std::span(static_cast<const unsigned char*>(data), size), stopped_))
        return Unexpected(ExportError::ofWriter(error, file_.string()));
    offset_ += size;
    // Checked after the write, so the bytes that cross the limit are already in the file when the
    // error is returned.
    if (offset_ > limits_.maxSize)
        return Unexpected(ExportError::archiveTooLarge());
    return {};
}

Expected<void, ExportError> ZipFileWriter::beginEntry(std::string_view name, Date date) {
    if (current_)
        return Unexpected(ExportError{ExportError::Kind::entryAlreadyOpen, std::string(name), 0});
    // Names are compared in normalized form, so the composed and decomposed spellings of "é" count
    // as duplicates. The header still gets the name exactly as passed.
    std::string key = Nfc::normalized(name);
    if (!validName(name) || names_.contains(key))
        return Unexpected(ExportError::invalidEntryName(std::string(name)));
    if (entries_.size() >= limits_.maxEntries)
        return Unexpected(ExportError::tooManyEntries());
    names_.insert(std::move(key));
    std::uint32_t stamp = zipDOSDateTime(date, *zone_);
    // The local header's position must fit the 32-bit offset field that the directory stores.
    if (offset_ > 0xFFFFFFFFull || offset_ > limits_.maxSize)
        return Unexpected(ExportError::archiveTooLarge());

    Entry entry;
    entry.name = std::string(name);
    entry.dosTime = static_cast<std::uint16_t>(stamp & 0xFFFF);
    entry.dosDate = static_cast<std::uint16_t>(stamp >> 16);
    entry.offset = static_cast<std::uint32_t>(offset_);

    std::string header;
    header.reserve(30 + name.size());
    // These bytes come out as "PK" 03 04, the local header signature. The fixed part written from
    // here up to the name is 30 bytes long.
    put32(header, 0x04034B50);
    put16(header, 20);
    // Bit 11 marks the name as UTF-8; the 8 that follows is the method number for deflate.
    put16(header, 0x0800);
    put16(header, 8);
    put16(header, entry.dosTime);
    put16(header, entry.dosDate);
    // Placeholders for CRC, compressed size and size. finishEntry overwrites them at byte 14 of
    // the header, so adding or moving a field before them means changing that offset too.
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<std::uint32_t>(name.size()));
    put16(header, 0);
    header.append(name);
    VELLUMARK_TRY(writeData(header.data(), header.size()));

    // Set only after the header is written, so a failed header write leaves no entry open.
    current_ = std::move(entry);
    crc_ = 0;
    inputSize_ = 0;
    outputSize_ = 0;
    stream_ = std::make_unique<Stream>();
    if (deflateInit2(&stream_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        // Reset directly rather than through dropStream, since there is no initialised zlib state
        // to end.
        stream_.reset();
        return Unexpected(ExportError::fileNotWritten(std::string(name)));
    }
    return {};
}

// Feeds one piece to zlib and writes out whatever it yields. With finishing set it also drains
// what zlib still holds and ends the stream, after which the stream takes no more input.
Expected<void, ExportError> ZipFileWriter::deflateInput(const std::uint8_t* data, std::size_t size,
                                                        bool finishing) {
    z_stream& z = stream_->z;
    static std::uint8_t emptyInput = 0;
    // zlib counts input in 32-bit lengths: a larger piece is fed in slices.
    std::size_t remaining = size;
    const std::uint8_t* cursor = data ? data : &emptyInput;
    // Runs at least once, which the finishing call with size 0 relies on to reach Z_FINISH.
    do {
        std::size_t slice = std::min<std::size_t>(remaining, 1u << 30);
        z.next_in = const_cast<Bytef*>(cursor);
        z.avail_in = static_cast<uInt>(slice);
        remaining -= slice;
        cursor += slice;
        // Z_FINISH may go only with the last slice, because zlib accepts no new input after it.
        bool last = finishing && remaining == 0;
        for (;;) {
            z.next_out = outBuffer_.data();
            z.avail_out = static_cast<uInt>(outBuffer_.size());
            int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return Unexpected(ExportError::fileNotWritten("deflate"));
            std::size_t produced = outBuffer_.size() - z.avail_out;
            if (produced > 0) {
                VELLUMARK_TRY(writeData(outBuffer_.data(), produced));
                outputSize_ += produced;
            }
            if (status == Z_STREAM_END)
                break;
            // When finishing, the loop goes on until Z_STREAM_END. Otherwise a full output buffer
            // means zlib may hold more, so it is called again even with all input consumed; if
            // nothing was left, that call produces 0 bytes and the loop ends.
            if (last || z.avail_in > 0 || z.avail_out == 0)
                continue;
            break;
        }
    } while (remaining > 0);
    return {};
}

Expected<void, ExportError> ZipFileWriter::write(std::span<const std::uint8_t> bytes) {
    if (!current_ || !stream_)
        return Unexpected(ExportError{ExportError::Kind::entryNotOpen, {}, 0});
    // Comes after the open-entry check, so even an empty write outside an entry is an error.
    if (bytes.empty())
        return {};
    // The CRC covers the bytes before compression, as ZIP requires, so it is taken here and not in
    // deflateInput.
    crc_ = ExportCRC32::update(crc_, bytes);
    inputSize_ += bytes.size();
    if (inputSize_ > limits_.maxSize)
        return Unexpected(ExportError::archiveTooLarge());
    return deflateInput(bytes.data(), bytes.size(), false);
}

Expected<void, ExportError> ZipFileWriter::write(std::string_view bytes) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()));
}

Expected<void, ExportError> ZipFileWriter::finishEntry() {
    if (!current_)
        return {};
    if (stream_) {
        // Must run before the sizes are read, as zlib may still hold output. An entry with no data
        // also gets its stream end here: 2 compressed bytes for a size of 0.
        VELLUMARK_TRY(deflateInput(nullptr, 0, true));
        dropStream();
    }
    if (inputSize_ > 0xFFFFFFFFull || outputSize_ > 0xFFFFFFFFull)
        return Unexpected(ExportError::archiveTooLarge());
    Entry entry = std::move(*current_);
    current_.reset();
    entry.crc = crc_;
    entry.compressedSize = static_cast<std::uint32_t>(outputSize_);
    entry.size = static_cast<std::uint32_t>(inputSize_);
    std::string patch;
    put32(patch, entry.crc);
    put32(patch, entry.compressedSize);
    put32(patch, entry.size);
    // Signature 4, then version, flags, method, time and date at 2 bytes each: 4 + 5 * 2 = 14,
    // where the CRC field starts.
    off_t at = static_cast<off_t>(entry.offset) + 14;
    std::size_t done = 0;
    // pwrite may store fewer than the 12 bytes asked for, so the loop resumes after the part
    // already written.
    while (done < patch.size()) {
        ssize_t written =
            ::pwrite(fd_, patch.data() + done, patch.size() - done, at + static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(ExportError::fileSystem(errno, file_.string()));
        }
        done += static_cast<std::size_t>(written);
    }
    entries_.push_back(std::move(entry));
    return {};
}

Expected<void, ExportError> ZipFileWriter::finish() {
    if (finished_)
        return {};
    // Closes an entry still open, and must precede reading offset_: its last compressed bytes
    // would otherwise land after the recorded directory start.
    VELLUMARK_TRY(finishEntry());
    std::uint64_t directoryStart = offset_;
    if (directoryStart > 0xFFFFFFFFull)
        return Unexpected(ExportError::archiveTooLarge());
    std::string directory;
    for (const Entry& entry : entries_) {
        put32(directory, 0x02014B50);
        // High byte 3 names Unix as the creating system, which makes readers take the upper half
        // of the external attributes below as a Unix mode.
        put16(directory, 0x0314);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 8);
        put16(directory, entry.dosTime);
        put16(directory, entry.dosDate);
        put32(directory, entry.crc);
        put32(directory, entry.compressedSize);
        put32(directory, entry.size);
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // 0x81A4 in the upper 16 bits is octal 100644: a regular file, readable by all and
        // writable by its owner.
        put32(directory, 0x81A40000u);
        put32(directory, entry.offset);
        directory += entry.name;
    }
    VELLUMARK_TRY(writeData(directory.data(), directory.size()));
    if (entries_.size() > 65535)
        return Unexpected(ExportError::tooManyEntries());
    if (directory.size() > 0xFFFFFFFFull)
        return Unexpected(ExportError::archiveTooLarge());
    std::string end;
    put32(end, 0x06054B50);
    put16(end, 0);
    put16(end, 0);
    // Written twice: the entries on this disk and the entries in total, which are equal in a
    // single-part archive.
    put16(end, static_cast<std::uint32_t>(entries_.size()));
    put16(end, static_cast<std::uint32_t>(entries_.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(directoryStart));
    put16(end, 0);
    VELLUMARK_TRY(writeData(end.data(), end.size()));
    // The header patches and the last short piece, then the file's own sync, by the one rule.
    if (int error = pacer_.sendOut(fd_, offset_, stopped_))
        return Unexpected(ExportError::ofWriter(error, file_.string()));
    if (int error = SafeFile::sync(fd_))
        return Unexpected(ExportError::fileSystem(error, file_.string()));
    // fd_ is cleared before close so that the destructor cannot close the same number again, even
    // when close reports an error.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return Unexpected(ExportError::fileSystem(errno, file_.string()));
    finished_ = true;
    return {};
}

} // namespace vellumark
