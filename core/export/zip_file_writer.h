// A ZIP archive written in one forward pass: each entry's bytes are deflated (raw DEFLATE) as they
// arrive, its CRC-32 and sizes are patched into its local header when it ends, and the central
// directory follows the last entry. No ZIP64, so the 32-bit and 16-bit limits are enforced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/timezone.h>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/export_records/export_error.h"
#include "core/storage/safe_file.h"

namespace vellumark {

// DOS time in the low 16 bits and DOS date in the high 16 bits; the year clamped to 1980-2107. A
// date that is not finite is stored as 1980-01-01 00:00:00.
std::uint32_t zipDOSDateTime(Date date, const icu::TimeZone& zone);

// The archive's limits; tests lower them to reach the edges without gigabytes of data.
struct ZipLimits {
    std::uint64_t maxSize = 0xFFFFFFFEull;
    std::size_t maxEntries = 65535;
};

class ZipFileWriter {
public:
    using Limits = ZipLimits;
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t size = 0;
        std::uint16_t dosTime = 0;
        std::uint16_t dosDate = 0;
        std::uint32_t offset = 0;
    };

    // Creates the file (or empties one of that name) for writing. `stopped`, when given, is asked
    // between the pieces the archive is written and put on storage in: once it says stop, the
    // writing ends with `ExportError::cancelled`.
    static Expected<std::unique_ptr<ZipFileWriter>, ExportError>
    create(const std::filesystem::path& file, const icu::TimeZone& zone, Limits limits = {},
           std::function<bool()> stopped = nullptr);

    ~ZipFileWriter();
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

    Expected<void, ExportError> beginEntry(std::string_view name, Date date);
    // Writing with no entry open is an error: the bytes would otherwise be lost silently.
    Expected<void, ExportError> write(std::span<const std::uint8_t> bytes);
    Expected<void, ExportError> write(std::string_view bytes);
    // Without an open entry it does nothing.
    Expected<void, ExportError> finishEntry();
    // Central directory, end record, the file on storage (`SafeFile::sync`), file closed. A second
    // call does nothing.
    Expected<void, ExportError> finish();

    const std::vector<Entry>& entries() const { return entries_; }

private:
    ZipFileWriter(int fd, std::filesystem::path file, std::unique_ptr<icu::TimeZone> zone,
                  Limits limits, std::function<bool()> stopped);
    Expected<void, ExportError> writeData(const void* data, std::size_t size);
    Expected<void, ExportError> deflateInput(const std::uint8_t* data, std::size_t size,
                                             bool finishing);
    void dropStream();

    int fd_ = -1;
    std::filesystem::path file_;
    std::unique_ptr<icu::TimeZone> zone_;
    Limits limits_;
    std::vector<Entry> entries_;
    std::unordered_set<std::string> names_;
    std::uint64_t offset_ = 0;
    std::optional<Entry> current_;
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::uint32_t crc_ = 0;
    std::uint64_t inputSize_ = 0;
    std::uint64_t outputSize_ = 0;
    std::vector<std::uint8_t> outBuffer_;
    bool finished_ = false;
    SafeFile::WritebackPacer pacer_;
    std::function<bool()> stopped_;
};

} // namespace vellumark
