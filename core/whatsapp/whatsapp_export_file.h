// An opened WhatsApp chat export, before anything is imported: what the user chose (a .zip, a
// folder, a .txt, or a .txt with its files), the chat text found in it with its first parsing
// pass, a preview for the import sheet, and where the attachment files come from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/expected.h"
#include "core/whatsapp/whatsapp_export_types.h"
#include "core/whatsapp/whatsapp_source_error.h"
#include "core/whatsapp/whatsapp_zip_archive.h"

namespace vellumark::WhatsApp {

// Tells whether a file changed between two looks: stat on the path, links followed.
struct WhatsAppFileSignature {
    std::int64_t size = 0;
    // Seconds since 1970 with the nanoseconds as the fraction.
    double modified = 0;
    std::uint64_t inode = 0;

    static std::optional<WhatsAppFileSignature> of(const std::filesystem::path& url);

    friend bool operator==(const WhatsAppFileSignature&, const WhatsAppFileSignature&) = default;
};

// The attachment file names of an export, for matching the names the chat writes.
struct WhatsAppAttachmentIndex {
    struct Match {
        enum class Kind { found, ambiguous, missing };
        Kind kind = Kind::missing;
        std::string storedName;
        // The match held only when upper and lower case were ignored.
        bool caseOnly = false;
        friend bool operator==(const Match&, const Match&) = default;
    };

    // NFC form of a name -> the name as listed (the first of canonically equal names).
    std::unordered_map<std::string, std::string> exact;
    // Lower-cased last path component of the NFC form -> the names as listed, in order.
    std::unordered_map<std::string, std::vector<std::string>> byBase;
    // Number of distinct NFC forms.
    std::int64_t count = 0;

    static WhatsAppAttachmentIndex build(std::span<const std::string> names);

    Match match(std::string_view name) const;
    // The file names the parser may recognise as attachments of this export.
    NameSet baseNames() const;

    friend bool operator==(const WhatsAppAttachmentIndex&,
                           const WhatsAppAttachmentIndex&) = default;
};

struct WhatsAppImportPreview {
    std::string fileName;
    std::string title;
    bool isZip = false;
    std::int64_t attachmentFileCount = 0;
    // Of the whole .zip for a .zip, else of the chat text.
    std::string sha256;
    // Of the chat text's bytes as read, before any decoding.
    std::string textSHA256;
    WhatsAppExportAnalysis analysis;
    std::optional<std::string> suggestedOwner;

    std::vector<std::string> senderNames() const;
    bool needsDateOrder() const;

    friend bool operator==(const WhatsAppImportPreview&, const WhatsAppImportPreview&) = default;
};

struct WhatsAppExportFile {
    // Where the attachment files come from.
    struct Provider {
        struct Folder {
            std::filesystem::path root;
            friend bool operator==(const Folder&, const Folder&) = default;
        };
        struct Files {
            std::map<std::string, std::filesystem::path> byName;
            friend bool operator==(const Files&, const Files&) = default;
        };
        using Zip = std::shared_ptr<const WhatsAppZipArchive>;

        std::variant<std::monostate, Zip, Folder, Files> value;

        const WhatsAppZipArchive* zip() const;
        const Folder* folder() const;
        const Files* files() const;
        bool isNone() const { return std::holds_alternative<std::monostate>(value); }

        // The size in bytes of a stored file, from the archive's directory or the file's
        // attributes; nothing when it is not there.
        std::optional<std::int64_t> sizeOfFile(std::string_view storedName) const;
    };

    // What the user chose: the .zip, the folder or the text file.
    std::filesystem::path url;
    // The file the chat text came from: the .zip itself for a .zip.
    std::filesystem::path chatFileURL;
    std::optional<WhatsAppFileSignature> signature;
    WhatsAppImportPreview preview;
    WhatsAppRawChat raw;
    Provider provider;
    WhatsAppAttachmentIndex attachmentIndex;

    using Opened = std::shared_ptr<const WhatsAppExportFile>;

    // Sorts what was chosen and takes the first road that applies: a .zip, a folder, a .txt
    // (with the other chosen files as its attachments), or a single file of another kind.
    static Expected<Opened, WhatsAppSourceError> open(std::span<const std::filesystem::path> urls,
                                                      std::stop_token stop = {});
    static Expected<Opened, WhatsAppSourceError> open(const std::filesystem::path& url,
                                                      std::stop_token stop = {});
    static Expected<Opened, WhatsAppSourceError> openZip(const std::filesystem::path& url,
                                                         std::stop_token stop = {});
    static Expected<Opened, WhatsAppSourceError> openFolder(const std::filesystem::path& url,
                                                            std::stop_token stop = {});
    static Expected<Opened, WhatsAppSourceError>
    openTextFile(const std::filesystem::path& url,
                 std::map<std::string, std::filesystem::path> attachments,
                 std::stop_token stop = {});

    struct TextFile {
        std::string bytes;
        std::optional<WhatsAppFileSignature> signature;
    };
    // A whole chat text, at most the parser's byte limit; links followed.
    static Expected<TextFile, WhatsAppImportError> readTextFile(const std::filesystem::path& url);

    static std::string chatTitle(std::string_view fileName);
    static std::optional<std::string> ownerSuggestion(std::string_view title,
                                                      std::span<const std::string> senders);
};

// A file's size from its own attributes (a link is not followed), or nothing.
std::optional<std::int64_t> attributeFileSize(const std::filesystem::path& url);
std::int64_t attributeFileSizeOrZero(const std::filesystem::path& url);

} // namespace vellumark::WhatsApp
