// One message as shown and exported, with the identity rules that key picks, excerpts and
// redactions across sources and runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/date.h"
#include "core/model/attachment.h"
#include "core/model/message_version.h"
#include "core/model/participant.h"
#include "core/model/reaction_event.h"
#include "core/model/record_hash.h"
#include "core/model/service.h"
#include "core/model/source_kind.h"

namespace vellumark {

struct Message {
    // What a reader hands over when it makes a message. `evidenceID` and `mergedIDs` left out
    // are derived; given ones (even empty) are kept. The fields that only some readers have
    // (`writtenTime`, `writtenZone`, `readerNote`, `reactionEvents`, `recoveredTextSources`) are
    // set on the message afterwards.
    struct Init {
        std::string id;
        std::optional<std::string> guid;
        Date date;
        std::optional<Date> dateRead;
        std::optional<Date> dateDelivered;
        std::optional<Date> dateEdited;
        Participant sender;
        bool isFromMe = false;
        Service service = Service::unknown;
        std::string text;
        std::vector<Attachment> attachments;
        bool isEdited = false;
        bool isUnsent = false;
        std::vector<std::string> reactions;
        std::optional<std::string> replyToGUID;
        SourceKind source = SourceKind::iPhoneBackup;
        std::optional<std::string> evidenceID;
        std::optional<Date> dateUnsent;
        std::vector<MessageVersion> previousVersions;
        bool bodyUndecodable = false;
        std::optional<std::string> recoveredText;
        std::optional<std::vector<std::string>> mergedIDs;
    };

    Message() = default;
    explicit Message(Init init);

    // Identifier of this copy, unique within its source.
    std::string id;
    // The message's own global identifier in its service.
    std::optional<std::string> guid;
    Date date;
    std::optional<Date> dateRead;
    std::optional<Date> dateDelivered;
    std::optional<Date> dateEdited;
    Participant sender;
    bool isFromMe = false;
    Service service = Service::unknown;
    std::string text;
    std::vector<Attachment> attachments;
    bool isEdited = false;
    // The sender took the message back (unsent, or deleted for everyone).
    bool isUnsent = false;
    // Rendered lines of the reactions still in force, in display order.
    std::vector<std::string> reactions;
    std::optional<std::string> replyToGUID;
    SourceKind source = SourceKind::iPhoneBackup;
    // Stable key across sources and runs; fixed when the message is made, never recomputed.
    std::string evidenceID;
    std::optional<Date> dateUnsent;
    std::vector<MessageVersion> previousVersions;
    // The time exactly as written in a chat export file, and the zone it was read in.
    std::optional<std::string> writtenTime;
    std::optional<std::string> writtenZone;
    std::optional<std::string> readerNote;
    // The stored body could not be decoded, so `text` may be missing.
    bool bodyUndecodable = false;
    // Text a source still stores for a message that was taken back.
    std::optional<std::string> recoveredText;
    // The id of every copy merged into this message.
    std::vector<std::string> mergedIDs;
    std::vector<ReactionEvent> reactionEvents;
    std::vector<SourceKind> recoveredTextSources;

    // "guid:" + guid when the guid is present and not empty, else "id:" + id; nothing trimmed.
    static std::string makeEvidenceID(const std::optional<std::string>& guid, std::string_view id);

    // The text is this message's id, its evidence id or the id of a copy merged into it, compared
    // by canonical equivalence and without case folding.
    bool hasIdentifier(std::string_view identifier) const;

    std::vector<std::string> previousTexts() const;
    // Replaces the earlier versions by undated ones with these texts.
    void setPreviousTexts(const std::vector<std::string>& texts);

    // The text redactions apply to: `text`, else `recoveredText`, else empty.
    const std::string& shownText() const&;
    std::string shownText() && { return std::string(std::as_const(*this).shownText()); }

    // "Unsent by the sender at " or, for WhatsApp, "Deleted by the sender at "; the caller
    // appends the time.
    std::string unsentLabel() const;

    // Notes on how the message was read, given the identifier of the zone the export shows.
    std::vector<std::string> readingNotes(std::string_view zoneIdentifier) const;

    static constexpr auto fieldList() {
        return std::tuple{
            recordhash::field("id", &Message::id),
            recordhash::field("guid", &Message::guid),
            recordhash::field("date", &Message::date),
            recordhash::field("dateRead", &Message::dateRead),
            recordhash::field("dateDelivered", &Message::dateDelivered),
            recordhash::field("dateEdited", &Message::dateEdited),
            recordhash::field("sender", &Message::sender),
            recordhash::field("isFromMe", &Message::isFromMe),
            recordhash::field("service", &Message::service),
            recordhash::field("text", &Message::text),
            recordhash::field("attachments", &Message::attachments),
            recordhash::field("isEdited", &Message::isEdited),
            recordhash::field("isUnsent", &Message::isUnsent),
            recordhash::field("reactions", &Message::reactions),
            recordhash::field("replyToGUID", &Message::replyToGUID),
            recordhash::field("source", &Message::source),
            recordhash::field("evidenceID", &Message::evidenceID),
            recordhash::field("dateUnsent", &Message::dateUnsent),
            recordhash::field("previousVersions", &Message::previousVersions),
            recordhash::field("writtenTime", &Message::writtenTime),
            recordhash::field("writtenZone", &Message::writtenZone),
            recordhash::field("readerNote", &Message::readerNote),
            recordhash::field("bodyUndecodable", &Message::bodyUndecodable),
            recordhash::field("recoveredText", &Message::recoveredText),
            recordhash::field("mergedIDs", &Message::mergedIDs),
            recordhash::field("reactionEvents", &Message::reactionEvents),
            recordhash::field("recoveredTextSources", &Message::recoveredTextSources)};
    }
    friend bool operator==(const Message& lhs, const Message& rhs) {
        return recordhash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::Message> {
    std::size_t operator()(const vellumark::Message& m) const noexcept {
        return vellumark::recordhash::hashRecord(m);
    }
};
