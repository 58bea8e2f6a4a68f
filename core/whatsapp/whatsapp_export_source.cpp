// Building an imported export: the parse with the user's answers, the records with their ids,
// the attachments matched against the export's files within the .zip limits, the source notes,
// the description, the fingerprints and the conversation.
#include "core/whatsapp/whatsapp_export_source.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include "core/base/page_advice.h"
#include "core/whatsapp/detail/export_names.h"
#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/media_types.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {

using WhatsAppDetail::lowerExtension;

namespace {

// Stands in for text the chat did not supply: the name of an omitted attachment in build() and the
// message text in makeMessage(), so that an omitted item with neither caption nor text still shows
// something.
constexpr std::string_view mediaOmittedText = "<Media omitted>";

// The bits of a kept item's flags.
enum KeptFlag : std::uint8_t {
    edited = 1 << 0,
    marked = 1 << 1,
    minuteOnlyTime = 1 << 2,
    truncated = 1 << 3,
    lrm = 1 << 4,
    captionedMedia = 1 << 5,
    hasSender = 1 << 6,
    // Set by keepItems() when the item's full record is in wholeItems_; the place and sender
    // fields of the kept item then mean nothing. This is the last of eight bits, and the flags are
    // stored in a byte, so another flag needs a wider field.
    keptWhole = 1 << 7,
};

// Where a text read in place lies in the chat text, or nothing when it lies elsewhere or is too
// long to keep in a kept item; an empty text lies nowhere.
std::optional<std::pair<std::uint32_t, std::uint32_t>> placeIn(std::string_view file,
                                                               const ChatText& text) {
    // An empty text gives the place 0, 0 rather than nothing, so an item without text can still be
    // kept in the short form. item() turns size 0 back into an empty text.
    if (text.empty())
        return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    if (!text.isView())
        return std::nullopt;
    // Addresses are compared as integers because the text may belong to another buffer, and
    // ordering pointers into different objects is not defined by the language.
    const auto begin = reinterpret_cast<std::uintptr_t>(file.data());
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    // The order of these tests keeps the unsigned subtractions from wrapping: the offset is taken
    // once the text is known not to start before the file, the rest of the file once the offset
    // lies inside it. With a file of 500 bytes at address 1000, a text of 100 bytes at 1400 gives
    // the place 400, 100; a text of 101 bytes there would run past the end and gives nothing.
    if (at < begin || at - begin > file.size() || text.size() > file.size() - (at - begin) ||
        at - begin > UINT32_MAX)
        return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(at - begin),
                     static_cast<std::uint32_t>(text.size())};
}

// `prefix` and the decimal number in one allocation of the size they need: a long chat makes two
// such texts per message when it is read.
std::string numbered(std::string_view prefix, std::int32_t number) {
    // The longest 32-bit number, -2147483648, takes 11 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    const auto count = static_cast<std::size_t>(written.ptr - digits);
    std::string text(prefix.size() + count, '\0');
    std::memcpy(text.data(), prefix.data(), prefix.size());
    std::memcpy(text.data() + prefix.size(), digits, count);
    return text;
}

// What the messages' texts, written times and zones read in place: the decoded chat file and the
// zone the chat was read in.
struct WrittenTexts {
    // Shared ownership keeps the decoded text alive for as long as anything reads from it in
    // place. It can be null, which build() checks before using it.
    std::shared_ptr<const std::string> fileText;
    std::string zone;
};

// The tally that build() and namedAttachment() keep during one pass over the items; countNotes()
// then turns it into sentences. The two size counts can rise only for a .zip, since the limits are
// applied there alone.
struct AttachmentCounts {
    std::int64_t notInFile = 0;
    std::int64_t omitted = 0;
    std::int64_t ambiguous = 0;
    std::int64_t caseOnly = 0;
    std::int64_t tooLarge = 0;
    std::int64_t overBudget = 0;
};

// Follows links, and gives nothing when the path cannot be read, so the source then simply has no
// capture date. Nanoseconds become the fraction: 1700000000 s and 500000000 ns give 1700000000.5.
std::optional<Date> modificationDate(const std::filesystem::path& url) {
    struct stat status {};
    if (stat(url.c_str(), &status) != 0)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) +
                                 static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

// Goes by the extension of the name alone, without opening the file, so an attachment that is
// missing from the export can still have a type.
std::optional<std::string> mimeTypeOf(std::string_view fileName) {
    auto type = MediaTypes::preferredMIMEType(lowerExtension(fileName));
    return type ? std::optional<std::string>(*type) : std::nullopt;
}

// The file a chat line names, within the limits of a .zip export.
Attachment namedAttachment(const std::string& messageID, const std::string& name,
                           const WhatsAppExportFile& file, const std::string& entryID,
                           std::uint64_t& acceptedBytes, AttachmentCounts& counts) {
    using Match = WhatsAppAttachmentIndex::Match;
    // The name in the chat need not be the stored one, for instance when they differ in case or
    // the file lies in a subfolder. The attachment keeps the chat's name for display and the
    // stored name for reading the file.
    Match match = file.attachmentIndex.match(name);
    std::optional<std::string> stored;
    if (match.kind == Match::Kind::found) {
        stored = match.storedName;
        if (match.caseOnly)
            ++counts.caseOnly;
    } else if (match.kind == Match::Kind::ambiguous) {
        // With several candidates none is picked, because a guess could show the wrong file. The
        // stored name stays empty, so the attachment becomes unavailable.
        ++counts.ambiguous;
    }
    std::optional<std::int64_t> size = stored ? file.provider.sizeOfFile(*stored) : std::nullopt;
    if (stored && size && file.provider.zip()) {
        // A negative size is raised to 0 before the conversion, since as an unsigned number it
        // would become huge and be refused as too large.
        const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0));
        if (bytes > WhatsAppZipArchive::attachmentLimit()) {
            stored.reset();
            ++counts.tooLarge;
        } else if (acceptedBytes + bytes > WhatsAppZipArchive::totalAttachmentLimit()) {
            stored.reset();
            ++counts.overBudget;
        } else {
            // Refused files do not use up the total, so a smaller one named later may still fit.
            // If the total limit were 100 with 90 accepted, a file of 20 would be refused and a
            // following one of 10 accepted. The caller owns the running total, and the result
            // depends on handling items in chat order.
            acceptedBytes += bytes;
        }
    }
    if (!stored)
        ++counts.notInFile;
    const bool available = stored.has_value();
    // An item has at most one attachment, hence the fixed suffix #0 after the message's id. The
    // size found is kept even when a limit refused the file; availability and the stored path both
    // follow from whether a stored name is left.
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

// A count of zero adds no note. The limits are written into the text from the archive's own
// values, with shifts that divide by 1024 twice for MB and three times for GB, so the wording
// follows a changed limit.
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
    // The file is const here, so this picks the parse overload that leaves the raw chat intact
    // with its header lists and text. The same opened file can therefore be built again with other
    // answers. The base names let the parser recognise attachment lines by the files that are
    // present.
    VELLUMARK_TRY_ASSIGN(
        WhatsAppParsedChat parsed,
        WhatsAppExportParser::parse(file.raw, options, file.attachmentIndex.baseNames(), stop));

    std::shared_ptr<WhatsAppExportSource> source(new WhatsAppExportSource());
    source->entryID_ = std::move(entryID);
    source->ownerName_ = std::move(ownerName);
    source->provider_ = file.provider;
    source->chatFileURL_ = file.chatFileURL;
    source->signature_ = file.signature;
    // Refers to the member, because the parameter has been moved from and must not be read any
    // more. The same holds for the owner's name below.
    const std::string& id = source->entryID_;
    const std::optional<std::string>& owner = source->ownerName_;

    std::vector<std::string>& notes = source->notes_;
    // The analysis and the parse can report the same note. The first occurrence is kept and the
    // order is preserved, with the analysis notes ahead of the parse notes.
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
    // For a .zip the first fingerprint covers the whole archive, so the chat text gets a second
    // one of its own. For a text file the first already is the hash of the chat text.
    if (file.preview.isZip)
        source->fingerprints_.push_back(SourceFingerprint{
            chatPath, "chat text inside the .zip", file.preview.textSHA256, false, {}, {}});

    // Built from the hash of the chat text, not from the entry id, so the same text gives the same
    // guids whether it came from a .zip or a .txt and however often it is imported. The ids do
    // carry the entry id and differ between entries.
    source->guidPrefix_ = "wa:" + file.preview.textSHA256.substr(0, 16) + ":";
    AttachmentCounts counts;
    std::uint64_t acceptedBytes = 0;
    bool minuteOnly = false;
    // The messages' texts and written times read from the chat file, and every message's zone
    // from one copy.
    const auto written =
        std::make_shared<const WrittenTexts>(WrittenTexts{parsed.fileText, options.timeZone});
    source->writtenKeeper_ = written;
    source->writtenZone_ = written->zone;
    for (std::size_t position = 0; position < parsed.items.size(); ++position) {
        const WhatsAppParsedItem& item = parsed.items[position];
        // Taken before the system lines branch off, so a single item of either kind is enough for
        // the note about seconds, which is added once after the loop.
        minuteOnly = minuteOnly || item.minuteOnly;
        // An item without a sender is a system line. It becomes an event here and is left out of
        // the message count, while its position in the item list stays occupied.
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
        ++source->messageCount_;
        const bool isOmitted = item.kind.kind == WhatsAppLineKind::Case::mediaOmitted;
        if (!item.attachmentName && !isOmitted)
            continue;
        const std::string recordID = id + ":" + std::to_string(item.index);
        if (item.attachmentName) {
            // Positions are added in rising order, and makeMessage() relies on that for its binary
            // search. The key is the position in the item list, not the item's index, which goes
            // into the ids.
            source->attachments_.emplace_back(
                itemPosition,
                namedAttachment(recordID, *item.attachmentName, file, id, acceptedBytes, counts));
            continue;
        }
        ++counts.omitted;
        // A captioned item's text is the caption; its marker names the missing file.
        std::string filename = item.captioned      ? item.kind.marker.str()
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
    // The participants include the owner, so two names are a one-to-one chat and three make a
    // group.
    conversation.isGroup = parsed.participants.size() >= 3;
    conversation.messageCount = static_cast<std::int64_t>(source->messageCount_);
    // These are the dates of the first and last items in list order, system lines included, not
    // the smallest and largest. They must be read before the items are moved away below.
    if (!parsed.items.empty()) {
        conversation.firstDate = parsed.items.front().date;
        conversation.lastDate = parsed.items.back().date;
    }
    conversation.source = SourceKind::whatsAppExport;
    source->idPrefix_ = id + ":";
    // Must be set before keepItems(), and must refer to the very buffer the items read from:
    // placeIn() compares addresses, so against a copy no text would be found and the items would
    // be kept whole.
    if (written->fileText)
        source->fileText_ = *written->fileText;
    // The items are taken out so that the parsed chat is stored without them. They live on in the
    // compact form, and parsed() rebuilds the full list if it is asked for.
    std::vector<WhatsAppParsedItem> items = std::move(parsed.items);
    parsed.items = {};
    source->parsed_ = std::move(parsed);
    source->keepItems(std::move(items));
    return source;
}

// Reduces each item to a small record that points into the chat text by offset and size. What such
// a record cannot express is moved complete into wholeItems_. Both lists follow the item order, so
// a position means the same item in each.
void WhatsAppExportSource::keepItems(std::vector<WhatsAppParsedItem> items) {
    items_.reserve(items.size());
    // The keys are views, which is sound because a name is entered only once placeIn() has found
    // it in the chat text, which outlives this map and the items.
    std::unordered_map<std::string_view, std::uint8_t> senderNumbers;
    for (std::size_t position = 0; position < items.size(); ++position) {
        WhatsAppParsedItem& item = items[position];
        KeptItem kept;
        kept.date = item.date;
        kept.index = item.index;
        kept.line = item.line;
        kept.kind = item.kind.kind;
        kept.flags = static_cast<std::uint8_t>(
            (item.isEdited ? edited : 0) | (item.markedText ? marked : 0) |
            (item.minuteOnly ? minuteOnlyTime : 0) | (item.wasTruncated ? truncated : 0) |
            (item.lrmCandidate ? lrm : 0) | (item.captioned ? captionedMedia : 0) |
            (item.sender ? hasSender : 0));
        const auto text = placeIn(fileText_, item.text);
        const auto time = placeIn(fileText_, item.writtenTime);
        // The short form has no room for a marker, an attachment name, a reader note or the
        // tentative fields, and holds the length of the written time in one byte. item() leaves
        // those fields empty, so a new field in the parsed item must be either stored in the
        // record or tested here.
        bool fits = text && time && time->second <= UINT8_MAX && item.kind.marker.empty() &&
                    !item.attachmentName && !item.readerNote && !item.tentativeMarker &&
                    !item.tentativeText;
        if (fits && item.sender) {
            const auto sender = placeIn(fileText_, *item.sender);
            const std::string_view name = item.sender->view();
            auto found = senderNumbers.find(name);
            // Sender numbers fit in a byte: the 256th distinct name gets number 255, and items of
            // any further name are kept whole. Items that already failed the test above do not
            // reach this point and use up no number.
            if (sender && found == senderNumbers.end() && senders_.size() <= UINT8_MAX) {
                found =
                    senderNumbers.emplace(name, static_cast<std::uint8_t>(senders_.size())).first;
                senders_.push_back(name);
            }
            fits = sender && found != senderNumbers.end();
            if (fits)
                kept.sender = found->second;
        }
        if (fits) {
            kept.textStart = text->first;
            kept.textSize = text->second;
            kept.timeStart = time->first;
            kept.timeSize = static_cast<std::uint8_t>(time->second);
        } else {
            kept.flags |= keptWhole;
            wholeItems_.emplace_back(static_cast<std::uint32_t>(position), std::move(item));
        }
        items_.push_back(kept);
    }
}

// The position must be below the number of items. The search result is used without an end check
// because keepItems() sets the flag and adds the entry together, in rising order of position.
const WhatsAppParsedItem* WhatsAppExportSource::wholeItem(std::uint32_t position) const {
    if (!(items_[position].flags & keptWhole))
        return nullptr;
    auto found = std::lower_bound(wholeItems_.begin(), wholeItems_.end(), position,
                                  [](const std::pair<std::uint32_t, WhatsAppParsedItem>& entry,
                                     std::uint32_t at) { return entry.first < at; });
    return &found->second;
}

// Gives the item back in full from either form. The result may read its texts from the chat file
// in place, so it must not outlive this source's text.
WhatsAppParsedItem WhatsAppExportSource::item(std::uint32_t position) const {
    if (const WhatsAppParsedItem* whole = wholeItem(position)) {
        // A copy owns its texts; those the kept item reads in place, this one reads there too.
        WhatsAppParsedItem copy = *whole;
        auto readInPlace = [](ChatText& text, const ChatText& kept) {
            if (kept.isView())
                text = ChatText::viewOf(kept.view());
        };
        readInPlace(copy.text, whole->text);
        readInPlace(copy.writtenTime, whole->writtenTime);
        if (whole->sender && whole->sender->isView())
            copy.sender = ChatText::viewOf(whole->sender->view());
        return copy;
    }
    const KeptItem& kept = items_[position];
    // Size 0 stands for an empty text, whatever the start.
    auto inFile = [this](std::uint32_t start, std::uint32_t size) {
        return size == 0 ? ChatText() : ChatText::viewOf(fileText_.substr(start, size));
    };
    WhatsAppParsedItem made;
    made.index = kept.index;
    if (kept.flags & hasSender)
        made.sender = ChatText::viewOf(senders_[kept.sender]);
    made.line = kept.line;
    made.text = inFile(kept.textStart, kept.textSize);
    made.writtenTime = inFile(kept.timeStart, kept.timeSize);
    made.isEdited = (kept.flags & edited) != 0;
    made.markedText = (kept.flags & marked) != 0;
    made.minuteOnly = (kept.flags & minuteOnlyTime) != 0;
    made.wasTruncated = (kept.flags & truncated) != 0;
    made.lrmCandidate = (kept.flags & lrm) != 0;
    made.captioned = (kept.flags & captionedMedia) != 0;
    made.date = kept.date;
    // The marker is empty because an item with one was kept whole.
    made.kind = WhatsAppLineKind{kept.kind, {}};
    return made;
}

// Builds the full item list on first use and keeps it, so callers that never ask do not pay for
// it. call_once makes simultaneous first calls from several threads wait for a single build.
const WhatsAppParsedChat& WhatsAppExportSource::parsed() const {
    std::call_once(parsedMade_, [this] {
        std::vector<WhatsAppParsedItem> items;
        items.reserve(items_.size());
        for (std::uint32_t position = 0; position < items_.size(); ++position)
            items.push_back(item(position));
        parsed_.items = std::move(items);
    });
    return parsed_;
}

// The item must have a sender, since it is dereferenced without a test; messagesWithin() filters
// out the others first.
Message WhatsAppExportSource::makeMessage(std::uint32_t position,
                                          const WhatsAppParsedItem& item) const {
    const bool isOmitted = item.kind.kind == WhatsAppLineKind::Case::mediaOmitted;
    const bool isFromMe = ownerName_ && *ownerName_ == item.sender->view();
    std::vector<Attachment> attachments;
    // lower_bound gives the first entry at or after the position, so equality must be checked:
    // with attachments at 3 and 8, a search for 5 lands on 8, and the message gets none.
    auto found = std::lower_bound(attachments_.begin(), attachments_.end(), position,
                                  [](const std::pair<std::uint32_t, Attachment>& entry,
                                     std::uint32_t at) { return entry.first < at; });
    if (found != attachments_.end() && found->first == position)
        attachments.push_back(found->second);
    Message message(Message::Init{
        .id = numbered(idPrefix_, item.index),
        .guid = numbered(guidPrefix_, item.index),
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
    message.setWrittenInPlace(
        writtenKeeper_, item.writtenTime.isView() ? item.writtenTime.view() : "", writtenZone_);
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

// Makes new records at each call, in item order; without a range it covers every message, which is
// what messages() stores.
std::vector<Message>
WhatsAppExportSource::messagesWithin(const std::optional<DayRange>& range) const {
    std::vector<Message> made;
    auto wanted = [&range](const KeptItem& kept) {
        return (kept.flags & hasSender) && (!range || range->contains(kept.date));
    };
    const std::size_t count =
        range ? static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), wanted))
              : messageCount_;
    // A long chat's records are written once, front to back: the list is reserved whole and
    // offered huge pages, so filling it does not fault 4 KiB at a time.
    made.reserve(count);
    PageAdvice::adviseHugePages(made.data(), made.capacity() * sizeof(Message));
    for (std::uint32_t position = 0; position < items_.size(); ++position) {
        if (!wanted(items_[position]))
            continue;
        // A whole item is passed by reference, which spares the copy that item() would make. For
        // the short form the temporary is enough, as its non-empty texts point into the chat file
        // and not into the item.
        if (const WhatsAppParsedItem* whole = wholeItem(position))
            made.push_back(makeMessage(position, *whole));
        else
            made.push_back(makeMessage(position, item(position)));
    }
    return made;
}

// Without a signature from the time of opening there is nothing to compare, and the check passes.
// A file that can no longer be looked up yields no signature, which differs from the stored one
// and so counts as changed.
Expected<void, WhatsAppImportError> WhatsAppExportSource::checkUnchanged() const {
    if (!signature_)
        return {};
    if (WhatsAppFileSignature::of(chatFileURL_) != signature_)
        return Unexpected(WhatsAppImportError::fileChanged());
    return {};
}

} // namespace vellumark::WhatsApp
