// Building an imported export: the parse with the user's answers, the records with their ids,
// the attachments matched against the export's files within the .zip limits, the source notes,
// the description, the fingerprints and the conversation.
#include "core/whatsapp/whatsapp_export_source.h"

#include <algorithm>
#include <unordered_set>

#include <sys/stat.h>

#include "core/base/page_advice.h"
#include "core/whatsapp/detail/export_names.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/media_types.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::whatsapp {

using whatsapp_detail::lowerExtension;

namespace {

constexpr std::string_view mediaOmittedText = "<Media omitted>";

// What the messages' texts, written times and zones read in place: the decoded chat file and the
// zone the chat was read in.
struct WrittenTexts {
    std::shared_ptr<const std::string> fileText;
    std::string zone;
};

struct AttachmentCounts {
    std::int64_t notInFile = 0;
    std::int64_t omitted = 0;
    std::int64_t ambiguous = 0;
    std::int64_t caseOnly = 0;
    std::int64_t tooLarge = 0;
    std::int64_t overBudget = 0;
};

std::optional<Date> modificationDate(const std::filesystem::path& url) {
    struct stat status {};
    if (stat(url.c_str(), &status) != 0)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) +
                                 static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

std::optional<std::string> mimeTypeOf(std::string_view fileName) {
    auto type = MediaTypes::preferredMIMEType(lowerExtension(fileName));
    return type ? std::optional<std::string>(*type) : std::nullopt;
}

// The file a chat line names, within the limits of a .zip export.
Attachment namedAttachment(const std::string& messageID, const std::string& name,
                           const WhatsAppExportFile& file, const std::string& entryID,
                           std::uint64_t& acceptedBytes, AttachmentCounts& counts) {
    using Match = WhatsAppAttachmentIndex::Match;
    Match match = file.attachmentIndex.match(name);
    std::optional<std::string> stored;
    if (match.kind == Match::Kind::found) {
        stored = match.storedName;
        if (match.caseOnly)
            ++counts.caseOnly;
    } else if (match.kind == Match::Kind::ambiguous) {
        ++counts.ambiguous;
    }
    std::optional<std::int64_t> size = stored ? file.provider.sizeOfFile(*stored) : std::nullopt;
    if (stored && size && file.provider.zip()) {
        const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0));
        if (bytes > WhatsAppZipArchive::attachmentLimit()) {
            stored.reset();
            ++counts.tooLarge;
        } else if (acceptedBytes + bytes > WhatsAppZipArchive::totalAttachmentLimit()) {
            stored.reset();
            ++counts.overBudget;
        } else {
            acceptedBytes += bytes;
        }
    }
    if (!stored)
        ++counts.notInFile;
    const bool available = stored.has_value();
    return Attachment(Attachment::Init{
        .id = messageID + "#0",
        .filename = name,
        .mimeType = mimeTypeOf(name),
        .byteCount = size,
        .localURL = std::nullopt,
        .isAvailable = available,
        .storedPath = std::move(stored),
        .sourceEntryID = entryID,
    });
}

std::vector<std::string> countNotes(const AttachmentCounts& counts) {
    std::vector<std::string> notes;
    auto add = [&](std::int64_t count, const std::string& text) {
        if (count > 0)
            notes.push_back(std::to_string(count) + text);
    };
    add(counts.notInFile, " attachment(s) named in the chat are not in the file (an export "
                          "without media, or files not included).");
    add(counts.omitted, " attachment(s) are marked as omitted in the chat (the export was made "
                        "without media); each is shown as an attachment that is not available.");
    add(counts.ambiguous, " attachment(s) name a file that exists more than once in the .zip "
                          "under different folders; none of them was used, so each is shown as "
                          "missing.");
    add(counts.caseOnly, " attachment(s) were matched to a file whose name differs from the chat "
                         "only in upper and lower case.");
    add(counts.tooLarge,
        " attachment(s) are larger than " +
            std::to_string(WhatsAppZipArchive::attachmentLimit() >> 20) +
            " MB and were not embedded; each is shown as missing in this document. The original "
            "file is still in the .zip you exported from WhatsApp.");
    if (counts.overBudget > 0)
        notes.push_back("The attachments in this export add up to more than " +
                        std::to_string(WhatsAppZipArchive::totalAttachmentLimit() >> 30) + " GB. " +
                        std::to_string(counts.overBudget) +
                        " later attachment(s) were not extracted and are shown as missing.");
    return notes;
}

} // namespace

Expected<std::shared_ptr<WhatsAppExportSource>, WhatsAppImportError>
WhatsAppExportSource::build(const WhatsAppExportFile& file, const WhatsAppParseOptions& options,
                            std::optional<std::string> ownerName, std::string entryID,
                            std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(
        WhatsAppParsedChat parsed,
        WhatsAppExportParser::parse(file.raw, options, file.attachmentIndex.baseNames(), stop));

    std::shared_ptr<WhatsAppExportSource> source(new WhatsAppExportSource());
    source->entryID_ = std::move(entryID);
    source->ownerName_ = std::move(ownerName);
    source->provider_ = file.provider;
    source->chatFileURL_ = file.chatFileURL;
    source->signature_ = file.signature;
    const std::string& id = source->entryID_;
    const std::optional<std::string>& owner = source->ownerName_;

    std::vector<std::string>& notes = source->notes_;
    std::unordered_set<std::string> seen;
    for (const std::vector<std::string>* list :
         {&file.raw.analysis.notes, &std::as_const(parsed.notes)})
        for (const std::string& note : *list)
            if (seen.insert(note).second)
                notes.push_back(note);
    notes.emplace_back(WhatsAppStrings::exportFileCaveat);
    notes.push_back(WhatsAppStrings::timeZoneNote(options.timeZone));
    notes.push_back(WhatsAppStrings::dateOrderNote(parsed.order, parsed.orderBasis));
    notes.push_back(owner ? "The owner of the phone was set to \u201C" + *owner +
                                "\u201D by the user; the export itself does not record this."
                          : "The export does not say who exported it, so no message is marked "
                            "as sent by the owner; every message shows its sender.");

    const std::string chatPath = file.chatFileURL.string();
    source->info_ = SourceInfo{
        .kind = SourceKind::whatsAppExport,
        .label = file.preview.isZip ? "WhatsApp chat export file (.zip)"
                                    : "WhatsApp chat export file (.txt)",
        .path = chatPath,
        .deviceName = std::nullopt,
        .systemVersion = std::nullopt,
        .capturedAt = modificationDate(file.chatFileURL),
        .ownerHandle = owner,
    };
    source->fingerprints_.push_back(SourceFingerprint{
        chatPath, file.chatFileURL.filename().string(), file.preview.sha256, false, {}, {}});
    if (file.preview.isZip)
        source->fingerprints_.push_back(SourceFingerprint{
            chatPath, "chat text inside the .zip", file.preview.textSHA256, false, {}, {}});

    source->guidPrefix_ = "wa:" + file.preview.textSHA256.substr(0, 16) + ":";
    AttachmentCounts counts;
    std::uint64_t acceptedBytes = 0;
    bool minuteOnly = false;
    source->messageItems_.reserve(parsed.items.size());
    // The messages' texts and written times read from the chat file, and every message's zone
    // from one copy.
    const auto written =
        std::make_shared<const WrittenTexts>(WrittenTexts{parsed.fileText, options.timeZone});
    source->writtenKeeper_ = written;
    source->writtenZone_ = written->zone;
    for (std::size_t position = 0; position < parsed.items.size(); ++position) {
        const WhatsAppParsedItem& item = parsed.items[position];
        minuteOnly = minuteOnly || item.minuteOnly;
        if (!item.sender) {
            const std::string number = std::to_string(item.index);
            ConversationEvent event;
            event.id = id + ":" + number;
            event.guid = source->guidPrefix_ + number;
            event.date = item.date;
            event.kind = ConversationEvent::Kind::system;
            event.source = SourceKind::whatsAppExport;
            event.systemText = item.text.str();
            source->events_.push_back(std::move(event));
            continue;
        }
        const auto itemPosition = static_cast<std::uint32_t>(position);
        source->messageItems_.push_back(itemPosition);
        const bool isOmitted = item.kind.kind == WhatsAppLineKind::Case::mediaOmitted;
        if (!item.attachmentName && !isOmitted)
            continue;
        const std::string recordID = id + ":" + std::to_string(item.index);
        if (item.attachmentName) {
            source->attachments_.emplace_back(
                itemPosition,
                namedAttachment(recordID, *item.attachmentName, file, id, acceptedBytes, counts));
            continue;
        }
        ++counts.omitted;
        // A captioned item's text is the caption; its marker names the missing file.
        std::string filename = item.captioned ? item.kind.marker.str()
                               : item.text.empty() ? std::string(mediaOmittedText)
                                                   : item.text.str();
        source->attachments_.emplace_back(itemPosition, Attachment(Attachment::Init{
                                                            .id = recordID + "#0",
                                                            .filename = std::move(filename),
                                                            .isAvailable = false,
                                                            .sourceEntryID = id,
                                                        }));
    }
    if (minuteOnly)
        notes.emplace_back(
            "This file gives times to the minute. Seconds shown as :00 were not recorded.");
    for (std::string& note : countNotes(counts))
        notes.push_back(std::move(note));

    Conversation& conversation = source->conversation_;
    conversation.id = "wa-export:" + id;
    conversation.title = file.preview.title;
    for (const std::string& name : parsed.participants)
        conversation.participants.push_back(
            Participant{name, std::nullopt, owner.has_value() && *owner == name});
    conversation.isGroup = parsed.participants.size() >= 3;
    conversation.messageCount = static_cast<std::int64_t>(source->messageItems_.size());
    if (!parsed.items.empty()) {
        conversation.firstDate = parsed.items.front().date;
        conversation.lastDate = parsed.items.back().date;
    }
    conversation.source = SourceKind::whatsAppExport;
    source->parsed_ = std::move(parsed);
    return source;
}

Message WhatsAppExportSource::makeMessage(std::uint32_t position) const {
    const WhatsAppParsedItem& item = parsed_.items[position];
    const std::string number = std::to_string(item.index);
    const bool isOmitted = item.kind.kind == WhatsAppLineKind::Case::mediaOmitted;
    const bool isFromMe = ownerName_ && *ownerName_ == item.sender->view();
    std::vector<Attachment> attachments;
    auto found = std::lower_bound(
        attachments_.begin(), attachments_.end(), position,
        [](const std::pair<std::uint32_t, Attachment>& entry, std::uint32_t at) {
            return entry.first < at;
        });
    if (found != attachments_.end() && found->first == position)
        attachments.push_back(found->second);
    Message message(Message::Init{
        .id = entryID_ + ":" + number,
        .guid = guidPrefix_ + number,
        .date = item.date,
        .sender = Participant{item.sender->str(), std::nullopt, isFromMe},
        .isFromMe = isFromMe,
        .service = Service::whatsApp,
        .attachments = std::move(attachments),
        .isEdited = item.isEdited,
        .isUnsent = false,
        .source = SourceKind::whatsAppExport,
    });
    // A time the parser rewrote is the item's own, which the message must not outlive.
    message.setWrittenInPlace(writtenKeeper_,
                              item.writtenTime.isView() ? item.writtenTime.view() : "",
                              writtenZone_);
    if (!item.writtenTime.isView())
        message.writtenTime = item.writtenTime.view();
    // Likewise the text: read in place unless the parser made it.
    if (isOmitted && item.text.empty() && !item.captioned)
        message.text = mediaOmittedText;
    else if (item.text.isView())
        message.setTextInPlace(item.text.view());
    else
        message.text = item.text.view();
    message.setRare(&Message::Rare::readerNote, item.readerNote.toOptional());
    return message;
}

const std::vector<Message>& WhatsAppExportSource::messages() const {
    std::call_once(messagesMade_, [this] { messages_ = messagesWithin(std::nullopt); });
    return messages_;
}

std::vector<Message> WhatsAppExportSource::messagesWithin(const std::optional<DayRange>& range) const {
    std::vector<Message> made;
    std::size_t count = messageItems_.size();
    if (range)
        count = static_cast<std::size_t>(std::count_if(
            messageItems_.begin(), messageItems_.end(),
            [&](std::uint32_t position) { return range->contains(parsed_.items[position].date); }));
    // A long chat's records are written once, front to back: the list is reserved whole and
    // offered huge pages, so filling it does not fault 4 KiB at a time.
    made.reserve(count);
    page_advice::adviseHugePages(made.data(), made.capacity() * sizeof(Message));
    for (std::uint32_t position : messageItems_)
        if (!range || range->contains(parsed_.items[position].date))
            made.push_back(makeMessage(position));
    return made;
}

Expected<void, WhatsAppImportError> WhatsAppExportSource::checkUnchanged() const {
    if (!signature_)
        return {};
    if (WhatsAppFileSignature::of(chatFileURL_) != signature_)
        return Unexpected(WhatsAppImportError::fileChanged());
    return {};
}

} // namespace vellumark::whatsapp
