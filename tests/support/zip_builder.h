// .zip files for the reader's tests: an archive written field by field (names as raw bytes,
// flags, methods, sizes, CRC-32, offsets, extra fields and ZIP64 records), so hostile archives
// can be made on purpose, and archives made by the zip program and by Python's zipfile, so the
// reader is also checked against writers we did not write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumark::Fixtures {

struct ZipEntrySpec {
    // The raw name bytes, as written in both headers unless `localName` differs.
    std::string name;
    // The uncompressed content.
    std::string data;
    // 0 stored, 8 deflated; any other value is written as it is with the data stored.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint8_t hostSystem = 3;
    std::uint32_t externalAttributes = 0100644u << 16;
    // Overrides of what the headers declare; the data written stays as computed.
    std::optional<std::string> compressedData;
    std::optional<std::uint32_t> crc;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> headerOffset;
    std::optional<std::string> localName;
    std::string localExtra;
    std::string centralExtra;
    // Sizes and offset as 0xFFFFFFFF with a ZIP64 extra block holding the real ones.
    bool zip64 = false;
};

struct ZipLayout {
    std::string comment;
    // The ZIP64 end record and locator, with the 32-bit end record fields set to their markers.
    bool zip64End = false;
    std::optional<std::uint64_t> entryCount;
    std::optional<std::uint64_t> directorySize;
    std::optional<std::uint64_t> directoryOffset;
    std::optional<std::string> zip64Signature;
    // Bytes after the end record that its comment length does not cover.
    std::string trailing;
};

class ZipBuilder {
public:
    ZipBuilder& add(ZipEntrySpec entry);
    ZipBuilder& stored(std::string name, std::string data);
    ZipBuilder& deflated(std::string name, std::string data);
    std::string build(const ZipLayout& layout = {}) const;

    // Offsets of each entry's local header in the last build, in order.
    const std::vector<std::uint64_t>& offsets() const { return offsets_; }

private:
    std::vector<ZipEntrySpec> entries_;
    mutable std::vector<std::uint64_t> offsets_;
};

// Raw DEFLATE of the bytes, as a .zip stores them.
std::string deflateRaw(std::string_view data, int level = 6);
std::uint32_t zipCrc32(std::string_view data);

// Writes bytes to a file, creating the folders on the way; throws when it cannot.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

// Runs a program with its arguments (no shell) in `folder`; true when it exits with 0.
bool runProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

// An archive made by the zip program from files written into a folder of their own. `options`
// go before the archive name (for instance "-fz" for ZIP64 records, "-0" to store).
std::filesystem::path zipWithTool(const std::filesystem::path& folder, std::string_view zipName,
                                  const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::vector<std::string>& options = {});

// An archive made by Python's zipfile; `deflate` chooses ZIP_DEFLATED, `forceZip64` writes
// ZIP64 records for every entry.
std::filesystem::path zipWithPython(const std::filesystem::path& folder, std::string_view zipName,
                                    const std::vector<std::pair<std::string, std::string>>& files,
                                    bool deflate, bool forceZip64 = false);

} // namespace vellumark::Fixtures
