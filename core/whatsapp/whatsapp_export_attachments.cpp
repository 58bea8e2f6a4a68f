// The attachment files of an imported export: originals served where they lie, .zip entries
// extracted on demand into a bounded cache whose evicted files stay on disk two more minutes, and
// copies for an export streamed straight from the archive.
#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/storage/safe_file.h"
#include "core/storage/temporary_storage.h"
#include "core/whatsapp/detail/export_names.h"
#include "core/whatsapp/whatsapp_export_source.h"

namespace vellumark::WhatsApp {
namespace {

constexpr double retiredLifetime = 120.0;
constexpr std::size_t copyBufferSize = 1'048'576;
constexpr std::size_t maxNameScalars = 100;
// With the serial in front, a name stays well inside the 255 bytes a file name may have.
constexpr std::size_t maxNameBytes = 200;
// A longer tail after the last dot is not treated as an extension worth keeping.
constexpr std::size_t maxExtensionBytes = 16;

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::int64_t cappedSize(std::uint64_t size) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(size, largest));
}

// An entry over the per-file limit, refused with a sentence about that attachment: the archive's
// own size check speaks of the chat text.
std::optional<WhatsAppImportError> refusedForSize(const WhatsAppZipArchive::Entry& entry,
                                                  std::uint64_t limit) {
    if (entry.size <= limit)
        return std::nullopt;
    return WhatsAppImportError::attachmentTooLarge(
        std::string(WhatsAppDetail::lastComponent(entry.name)), cappedSize(entry.size),
        cappedSize(limit));
}

// The longest prefix of `text` that ends on a grapheme boundary and keeps within both budgets; a
// single cluster too long for them is cut between scalars instead.
std::string_view cutToFit(std::string_view text, std::size_t scalarBudget, std::size_t byteBudget) {
    std::size_t scalars = 0;
    std::size_t scalarCut = 0;
    Utf8::forEachScalar(text, [&](char32_t, std::size_t offset, std::size_t length) {
        if (scalars < scalarBudget && offset + length <= byteBudget) {
            ++scalars;
            scalarCut = offset + length;
        }
    });
    if (scalarCut == text.size())
        return text;
    std::size_t clusterCut = 0;
    for (std::int64_t boundary : GraphemeRanges::clusterBoundaries(text)) {
        std::size_t byte = Utf16::byteOffset(text, boundary);
        if (byte > scalarCut)
            break;
        clusterCut = byte;
    }
    return text.substr(0, clusterCut > 0 ? clusterCut : scalarCut);
}

} // namespace

std::string WhatsAppExportSource::safeFileName(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    bool leading = true;
    Utf8::forEachScalar(name, [&](char32_t scalar, std::size_t, std::size_t) {
        if (leading && scalar == U'.')
            return;
        leading = false;
        // Separators, controls and invisible format characters (direction overrides among them,
        // which could make a name read as another) all become "_".
        if (scalar == U'/' || scalar == U':' || scalar == U'\\' || scalar < 0x20 ||
            scalar == 0x7F || Unicode::isFormatCharacter(scalar))
            cleaned.push_back('_');
        else
            Utf8::append(cleaned, scalar);
    });
    if (cleaned.empty())
        return "file";

    std::size_t dot = cleaned.rfind('.');
    std::string_view stem = cleaned;
    std::string_view extension;
    if (dot != std::string::npos && dot > 0 && cleaned.size() - dot <= maxExtensionBytes) {
        stem = std::string_view(cleaned).substr(0, dot);
        extension = std::string_view(cleaned).substr(dot);
    }
    std::size_t extensionScalars = 0;
    Utf8::forEachScalar(extension, [&](char32_t, std::size_t, std::size_t) { ++extensionScalars; });
    std::string result(
        cutToFit(stem, maxNameScalars - extensionScalars, maxNameBytes - extension.size()));
    result += extension;
    return result;
}

void WhatsAppExportSource::setClock(Clock clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
}

double WhatsAppExportSource::now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void WhatsAppExportSource::purgeRetired() {
    const double current = now();
    std::deque<RetiredFile> younger;
    for (RetiredFile& file : retired_) {
        if (current - file.at >= retiredLifetime) {
            removeQuietly(file.url);
            retiredBytes_ -= file.size;
        } else {
            younger.push_back(std::move(file));
        }
    }
    retired_ = std::move(younger);
}

Expected<std::optional<std::filesystem::path>, WhatsAppSourceError>
WhatsAppExportSource::attachmentURL(const Attachment& attachment, std::stop_token stop) {
    if (!attachment.storedPath)
        return std::nullopt;
    const std::string& storedPath = *attachment.storedPath;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return std::nullopt;
        purgeRetired();
        auto cached = extracted_.find(storedPath);
        if (cached != extracted_.end() && SafeFile::isRegularFile(cached->second.url))
            return cached->second.url;
    }

    if (const auto* folder = provider_.folder()) {
        std::filesystem::path file = folder->root / storedPath;
        if (SafeFile::isRegularFileInside(file, folder->root))
            return file;
        return std::nullopt;
    }
    if (const auto* files = provider_.files()) {
        auto found = files->byName.find(storedPath);
        if (found != files->byName.end() && SafeFile::isRegularFile(found->second))
            return found->second;
        return std::nullopt;
    }
    const WhatsAppZipArchive* archive = provider_.zip();
    if (!archive)
        return std::nullopt;
    const WhatsAppZipArchive::Entry* entry = archive->entry(storedPath);
    if (!entry)
        return std::nullopt;
    const std::uint64_t fileLimit = WhatsAppZipArchive::attachmentLimit();
    if (auto refused = refusedForSize(*entry, fileLimit))
        return Unexpected(std::move(*refused));

    std::lock_guard guard(lock_);
    if (closed_)
        return std::nullopt;
    if (!tempDirectory_) {
        VELLUMARK_TRY_ASSIGN(std::filesystem::path folder,
                             TemporaryStorage::makeDirectory("whatsapp-media"));
        tempDirectory_ = std::move(folder);
    }
    const std::int64_t limit = cappedSize(fileLimit);
    const std::int64_t size = cappedSize(entry->size);
    while (extractedBytes_ > limit - size && !extractedOrder_.empty()) {
        std::string oldest = std::move(extractedOrder_.front());
        extractedOrder_.pop_front();
        auto record = extracted_.find(oldest);
        if (record == extracted_.end())
            continue;
        extractedBytes_ -= record->second.size;
        retiredBytes_ += record->second.size;
        retired_.push_back({std::move(record->second.url), now(), record->second.size});
        extracted_.erase(record);
    }
    while (retiredBytes_ > limit && !retired_.empty()) {
        retiredBytes_ -= retired_.front().size;
        removeQuietly(retired_.front().url);
        retired_.pop_front();
    }
    purgeRetired();

    ++serial_;
    const std::filesystem::path destination =
        *tempDirectory_ /
        (std::to_string(serial_) + "-" + safeFileName(WhatsAppDetail::lastComponent(entry->name)));
    VELLUMARK_TRY(archive->extractToFile(*entry, destination, fileLimit, stop));

    if (auto stale = extracted_.find(storedPath); stale != extracted_.end()) {
        extractedBytes_ -= stale->second.size;
        if (auto listed = std::find(extractedOrder_.begin(), extractedOrder_.end(), storedPath);
            listed != extractedOrder_.end())
            extractedOrder_.erase(listed);
        extracted_.erase(stale);
    }
    extracted_.emplace(storedPath, ExtractedFile{destination, size});
    extractedOrder_.push_back(storedPath);
    extractedBytes_ += size;
    return destination;
}

Expected<bool, WhatsAppSourceError> WhatsAppExportSource::copyAttachment(
    const Attachment& attachment, const std::filesystem::path& destination, std::stop_token stop) {
    if (!attachment.storedPath)
        return false;
    if (const WhatsAppZipArchive* archive = provider_.zip()) {
        const WhatsAppZipArchive::Entry* entry = archive->entry(*attachment.storedPath);
        if (!entry)
            return false;
        const std::uint64_t fileLimit = WhatsAppZipArchive::attachmentLimit();
        if (auto refused = refusedForSize(*entry, fileLimit))
            return Unexpected(std::move(*refused));
        VELLUMARK_TRY(archive->extractToFile(*entry, destination, fileLimit, stop));
        return true;
    }
    VELLUMARK_TRY_ASSIGN(auto file, attachmentURL(attachment, stop));
    if (!file)
        return false;
    VELLUMARK_TRY(SafeFile::copyFile(*file, destination, copyBufferSize));
    return true;
}

void WhatsAppExportSource::close() {
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        folder = std::move(tempDirectory_);
        tempDirectory_.reset();
        extracted_.clear();
        extractedOrder_.clear();
        extractedBytes_ = 0;
    }
    if (folder) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    }
}

bool WhatsAppExportSource::canExtract() const {
    std::lock_guard guard(lock_);
    if (closed_)
        return false;
    if (!tempDirectory_)
        return true;
    std::error_code ignored;
    return std::filesystem::exists(*tempDirectory_, ignored);
}

WhatsAppExportSource::~WhatsAppExportSource() {
    close();
}

} // namespace vellumark::WhatsApp
