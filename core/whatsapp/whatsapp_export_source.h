// One imported WhatsApp chat export: its messages, system lines as group events, source notes,
// description, fingerprints and conversation, all fixed when it is built, and the attachment
// files, served from the original files or extracted from the .zip into a bounded cache. The
// messages are kept as the parser's items over the chat text, packed into 32 bytes each, and made
// into records when read, so a long chat is not held twice while nobody reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/expected.h"
#include "core/model/attachment.h"
#include "core/model/conversation.h"
#include "core/model/conversation_event.h"
#include "core/model/date_ranges.h"
#include "core/model/message.h"
#include "core/model/source_fingerprint.h"
#include "core/model/source_info.h"
#include "core/whatsapp/whatsapp_export_file.h"
#include "core/whatsapp/whatsapp_export_types.h"
#include "core/whatsapp/whatsapp_source_error.h"

namespace vellumark::WhatsApp {

class WhatsAppExportSource {
public:
    // Parses the opened export with the user's answers and builds the source. Only the parser
    // fails; the chat file's and attachments' attributes are read, no attachment contents.
    static Expected<std::shared_ptr<WhatsAppExportSource>, WhatsAppImportError>
    build(const WhatsAppExportFile& file, const WhatsAppParseOptions& options,
          std::optional<std::string> ownerName, std::string entryID, std::stop_token stop = {});

    // Closes the source: the extraction folder never outlives it.
    ~WhatsAppExportSource();
    WhatsAppExportSource(const WhatsAppExportSource&) = delete;
    WhatsAppExportSource& operator=(const WhatsAppExportSource&) = delete;

    const std::string& entryID() const { return entryID_; }
    const SourceInfo& info() const { return info_; }
    const Conversation& conversation() const { return conversation_; }
    // Every message, made on first use and kept from then on.
    const std::vector<Message>& messages() const;
    // The messages dated within `range` (all without one), made anew for a reader to keep.
    std::vector<Message> messagesWithin(const std::optional<DayRange>& range) const;
    std::size_t messageCount() const { return messageCount_; }
    const std::vector<ConversationEvent>& events() const { return events_; }
    const std::vector<std::string>& notes() const { return notes_; }
    const std::vector<SourceFingerprint>& fingerprints() const { return fingerprints_; }
    // The parsed chat as the parser handed it over, made again from the kept items on first use
    // and kept from then on.
    const WhatsAppParsedChat& parsed() const;
    const std::optional<std::string>& ownerName() const { return ownerName_; }
    const WhatsAppExportFile::Provider& provider() const { return provider_; }
    const std::filesystem::path& chatFileURL() const { return chatFileURL_; }
    const std::optional<WhatsAppFileSignature>& signature() const { return signature_; }

    // Fails with `fileChanged` when the chat file is no longer the file that was opened.
    Expected<void, WhatsAppImportError> checkUnchanged() const;

    // A readable file with the attachment's contents, or nothing when it has none. A .zip
    // attachment is extracted into the cache once and then served from there.
    Expected<std::optional<std::filesystem::path>, WhatsAppSourceError>
    attachmentURL(const Attachment& attachment, std::stop_token stop = {});
    // Writes the attachment to a new file; false when it has no file to copy. A .zip
    // attachment streams straight from the archive, never through the cache.
    Expected<bool, WhatsAppSourceError> copyAttachment(const Attachment& attachment,
                                                       const std::filesystem::path& destination,
                                                       std::stop_token stop = {});
    // Empties the cache and removes its folder; later lookups give nothing. Safe to repeat.
    void close();
    bool canExtract() const;

    // The file-system-safe form of a name, as extracted files are named.
    static std::string safeFileName(std::string_view name);

    // Seconds on a steady clock; retired files are deleted 120 s after their eviction.
    using Clock = std::function<double()>;
    // The product keeps the steady clock; tests move time on by hand through this to see retired
    // files deleted.
    void setClock(Clock clock);

private:
    WhatsAppExportSource() = default;

    struct ExtractedFile {
        std::filesystem::path url;
        std::int64_t size = 0;
    };
    struct RetiredFile {
        std::filesystem::path url;
        double at = 0;
        std::int64_t size = 0;
    };

    // One parsed item as the source keeps it: its texts as places in the chat text, its sender as
    // a place in the table of senders, its flags and kind in a byte each. An item that does not
    // fit (a text the parser made itself, a rare field, the 256th sender) is kept whole beside.
    struct KeptItem {
        Date date;
        std::int32_t index = 0;
        std::int32_t line = 0;
        std::uint32_t textStart = 0;
        std::uint32_t textSize = 0;
        std::uint32_t timeStart = 0;
        std::uint8_t timeSize = 0;
        std::uint8_t sender = 0;
        std::uint8_t flags = 0;
        WhatsAppLineKind::Case kind = WhatsAppLineKind::Case::text;
    };
    static_assert(sizeof(KeptItem) == 32);

    void keepItems(std::vector<WhatsAppParsedItem> items);
    // The item at `position` as the parser made it, its texts read in place as the parser's did;
    // wholeItem gives the ones kept whole, nothing for the others.
    WhatsAppParsedItem item(std::uint32_t position) const;
    const WhatsAppParsedItem* wholeItem(std::uint32_t position) const;
    void purgeRetired();
    double now() const;
    Message makeMessage(std::uint32_t position, const WhatsAppParsedItem& item) const;

    std::string entryID_;
    SourceInfo info_;
    Conversation conversation_;
    // Every parsed item, in chat order; the items kept whole, by position; the distinct senders,
    // read in the chat text; the attachments matched at build time, by item position.
    std::vector<KeptItem> items_;
    std::vector<std::pair<std::uint32_t, WhatsAppParsedItem>> wholeItems_;
    std::vector<std::string_view> senders_;
    // The chat text the kept items' texts read from; writtenKeeper_ keeps it alive.
    std::string_view fileText_;
    std::size_t messageCount_ = 0;
    std::vector<std::pair<std::uint32_t, Attachment>> attachments_;
    std::string idPrefix_;
    std::string guidPrefix_;
    // What the messages' texts read in place: the chat text and the zone it was read in.
    std::shared_ptr<const void> writtenKeeper_;
    std::string_view writtenZone_;
    mutable std::once_flag messagesMade_;
    mutable std::vector<Message> messages_;
    std::vector<ConversationEvent> events_;
    std::vector<std::string> notes_;
    std::vector<SourceFingerprint> fingerprints_;
    // The parsed chat without its items, which items_ keeps; with them once parsed() was asked.
    mutable std::once_flag parsedMade_;
    mutable WhatsAppParsedChat parsed_;
    std::optional<std::string> ownerName_;
    WhatsAppExportFile::Provider provider_;
    std::filesystem::path chatFileURL_;
    std::optional<WhatsAppFileSignature> signature_;

    // The extraction cache; everything below is guarded by `lock_`.
    mutable std::mutex lock_;
    std::optional<std::filesystem::path> tempDirectory_;
    std::unordered_map<std::string, ExtractedFile> extracted_;
    std::deque<std::string> extractedOrder_;
    std::int64_t extractedBytes_ = 0;
    std::deque<RetiredFile> retired_;
    std::int64_t retiredBytes_ = 0;
    std::int64_t serial_ = 0;
    bool closed_ = false;
    Clock clock_;
};

} // namespace vellumark::WhatsApp
