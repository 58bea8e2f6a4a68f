// A .zip read in place and defensively: opening reads only the end records and the central
// directory; entries are extracted one at a time, stored or raw DEFLATE, with sizes and CRC-32
// checked while they stream. Every count, size, offset and name from the file is bounded before
// use, and a doubtful entry is set aside with a reason instead of failing the archive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/expected.h"
#include "core/base/nfc.h"
#include "core/whatsapp/whatsapp_export_types.h"
#include "core/whatsapp/whatsapp_source_error.h"

namespace vellumark::WhatsApp {

class WhatsAppZipArchive {
public:
    struct Entry {
        // The decoded name: a path inside the archive with "/" between its parts.
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t compressedSize = 0;
        // 0 (stored) or 8 (deflated).
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t headerOffset = 0;
        // Length of the raw name in the central directory.
        std::int64_t nameLength = 0;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Skipped {
        std::string name;
        std::string reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };

    static constexpr std::uint64_t maxEntries = 100'000;
    static constexpr std::uint64_t maxDirectorySize = 67'108'864;
    static constexpr std::uint64_t maxEntrySize = 8'589'934'592;
    static constexpr std::uint64_t maxCompressionRatio = 250;
    static constexpr std::size_t maxNameBytes = 1'024;

    // The byte limit of every attachment extraction and the budget of the extraction cache, and
    // the most attachment bytes one .zip export may use. Settable for the whole process (tests
    // lower them to reach the limits with small archives).
    static std::uint64_t attachmentLimit();
    static void setAttachmentLimit(std::uint64_t bytes);
    static std::uint64_t totalAttachmentLimit();
    static void setTotalAttachmentLimit(std::uint64_t bytes);

    // Receives the entry's bytes one produced chunk at a time; an error ends the extraction.
    using Consumer =
        std::function<Expected<void, WhatsAppSourceError>(std::span<const std::uint8_t>)>;

    // Opens the archive (links followed, a regular file only) and reads its directory.
    static Expected<std::shared_ptr<const WhatsAppZipArchive>, WhatsAppImportError>
    open(const std::filesystem::path& url);

    ~WhatsAppZipArchive();
    WhatsAppZipArchive(const WhatsAppZipArchive&) = delete;
    WhatsAppZipArchive& operator=(const WhatsAppZipArchive&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // The usable entries, in central-directory order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The entries set aside, each with its reason, in the order they were found.
    const std::vector<Skipped>& skipped() const { return skipped_; }
    std::uint64_t fileSize() const { return fileSize_; }

    // The entry of that name; canonically equivalent spellings match, case is not folded.
    const Entry* entry(std::string_view name) const;

    // The entry's uncompressed bytes, to a consumer, to an open descriptor at its position, to a
    // new private file (removed again when the extraction fails), or collected in memory.
    Expected<void, WhatsAppSourceError> streamEntry(const Entry& entry, std::uint64_t byteLimit,
                                                    std::stop_token stop,
                                                    const Consumer& consumer) const;
    Expected<void, WhatsAppSourceError> extractToHandle(const Entry& entry, std::uint64_t byteLimit,
                                                        std::stop_token stop, int fd) const;
    Expected<void, WhatsAppSourceError> extractToFile(const Entry& entry,
                                                      const std::filesystem::path& destination,
                                                      std::uint64_t byteLimit,
                                                      std::stop_token stop) const;
    // Room is reserved as the data proves the declared size, never on the declaration alone.
    Expected<std::string, WhatsAppSourceError>
    entryData(const Entry& entry, std::uint64_t byteLimit, std::stop_token stop) const;

    // The name as decoded from its raw bytes: UTF-8 when well-formed, else ISO 8859-1.
    static std::string decodeName(std::string_view raw);
    // Why a decoded name is not safe to use, or nothing.
    static std::optional<std::string> unsafeNameReason(std::string_view name);

private:
    WhatsAppZipArchive() = default;

    using Sink = std::function<Expected<void, WhatsAppSourceError>(std::span<const std::uint8_t>)>;
    struct Progress;

    Expected<void, WhatsAppImportError> readDirectory();
    Expected<void, WhatsAppImportError> readBytes(std::uint64_t offset, std::uint64_t count,
                                                  std::uint8_t* into) const;
    Expected<void, WhatsAppSourceError> extract(const Entry& entry, std::uint64_t byteLimit,
                                                const std::stop_token& stop, const Sink& sink,
                                                Progress* progress) const;
    std::uint64_t boundaryAfter(std::uint64_t headerOffset) const;

    std::filesystem::path url_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, Nfc::Hash, Nfc::Equal> byName_;
    std::vector<Skipped> skipped_;
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    // Every local header offset the directory names, and the directory's own offset, sorted: an
    // entry's data must end before the next of them.
    std::vector<std::uint64_t> boundaries_;
};

} // namespace vellumark::WhatsApp
