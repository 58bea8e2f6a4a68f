// One message as shown and exported, with the identity rules that key picks, excerpts and
// redactions across sources and runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/date.h"
#include "core/model/attachment.h"
#include "core/model/message_text.h"
#include "core/model/message_version.h"
#include "core/model/participant.h"
#include "core/model/reaction_event.h"
#include "core/model/record_hash.h"
#include "core/model/service.h"
#include "core/model/source_kind.h"
#include "core/model/source_text.h"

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

    // The fields most messages never have, kept behind one pointer that is null for a plain
    // message.
    struct Rare {
        std::optional<Date> dateRead;
        std::optional<Date> dateDelivered;
        std::optional<Date> dateEdited;
        std::optional<Date> dateUnsent;
        std::vector<MessageVersion> previousVersions;
        // Rendered lines of the reactions still in force, in display order.
        std::vector<std::string> reactions;
        std::vector<ReactionEvent> reactionEvents;
        std::optional<std::string> replyToGUID;
        std::optional<std::string> readerNote;
        // Text a source still stores for a message that was taken back.
        std::optional<std::string> recoveredText;
        std::vector<SourceKind> recoveredTextSources;
        // Read through evidenceID(): kept only where it differs from the rule.
        std::optional<std::string> storedEvidenceID;
    };

    Message() = default;
    explicit Message(Init init);
    Message(const Message& other);
    Message& operator=(const Message& other);
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;
    ~Message() = default;

    // Identifier of this copy, unique within its source.
    std::string id;
    // The message's own global identifier in its service.
    std::optional<std::string> guid;
    Date date;
    Participant sender;
    // Owned, or read in place from the chat file that a chat export's source keeps (see
    // setTextInPlace).
    MessageText text;
    std::vector<Attachment> attachments;
    Service service = Service::unknown;
    SourceKind source = SourceKind::iPhoneBackup;
    bool isFromMe = false;
    bool isEdited = false;
    // The sender took the message back (unsent, or deleted for everyone).
    bool isUnsent = false;
    // The stored body could not be decoded, so `text` may be missing.
    bool bodyUndecodable = false;

private:
    // The evidence id and merged ids follow their rule (see evidenceID() and mergedIDs()) unless
    // others are stored; a default-made message follows none and has neither. (Kept beside the
    // flags above, in room the record has anyway.)
    bool evidenceIDFromRule_ = false;
    bool mergedIDsFromID_ = false;

public:
    // The time exactly as written in a chat export file, and the zone it was read in. Every
    // message of a chat export has them, so they are kept inline and read in place.
    SourceText writtenTime;
    SourceText writtenZone;

    // Reads the written time and zone where `keeper` keeps them (the chat file, the chat's zone)
    // instead of copying them; copies of the message share the keeper.
    void setWrittenInPlace(std::shared_ptr<const void> keeper, std::string_view time,
                           std::string_view zone);
    // Reads the text where the keeper given to setWrittenInPlace keeps it; copies of the message
    // share the keeper, and a text taken out of the message owns a copy.
    void setTextInPlace(std::string_view text);

    // The rare fields, empty ones for a plain message.
    const Rare& rare() const { return rare_ ? *rare_ : emptyRare_; }
    // The rare fields for writing; makes them on first use.
    Rare& editRare();
    // Writes one rare field, making the rare part only for a value that is not empty.
    template <class Value> void setRare(Value Rare::*member, Value value) {
        if (!rare_ && value == Value{})
            return;
        editRare().*member = std::move(value);
    }

    // Stable key across sources and runs: fixed when the message is made, derived from `guid`
    // and `id` by makeEvidenceID() unless it was given otherwise. A default-made message has none.
    std::string evidenceID() const;
    void setEvidenceID(std::string evidenceID);

    // The evidence id as the two texts it joins, to compare or hash it without building it.
    struct EvidenceKey {
        std::string_view prefix;
        std::string_view rest;

        std::string joined() const;
        bool operator==(std::string_view text) const {
            return text.size() == prefix.size() + rest.size() && text.starts_with(prefix) &&
                   text.substr(prefix.size()) == rest;
        }
    };
    EvidenceKey evidenceKey() const;

    // The id of every copy merged into this message; just `id` for a message made from a
    // reader's fields, none for a default-made one.
    std::vector<std::string> mergedIDs() const;
    // The same ids read in place, valid while the message and its ids stay as they are.
    std::span<const std::string> mergedIDsView() const;
    void setMergedIDs(std::vector<std::string> ids);

    // The evidence id and merged ids follow their rules from the present `guid` and `id` again
    // (after a source has given the message its library-wide id).
    void followIdentifierRules();

    // "guid:" + guid when the guid is present and not empty, else "id:" + id; nothing trimmed.
    static std::string makeEvidenceID(const std::optional<std::string>& guid, std::string_view id);

    // The text is this message's id, its evidence id or the id of a copy merged into it, compared
    // by canonical equivalence and without case folding.
    bool hasIdentifier(std::string_view identifier) const;

    std::vector<std::string> previousTexts() const;
    // Replaces the earlier versions by undated ones with these texts.
    void setPreviousTexts(const std::vector<std::string>& texts);

    // The text redactions apply to: `text`, else `recoveredText`, else empty.
    std::string_view shownText() const&;
    std::string shownText() && { return std::string(std::as_const(*this).shownText()); }

    // "Unsent by the sender at " or, for WhatsApp, "Deleted by the sender at "; the caller
    // appends the time.
    std::string unsentLabel() const;

    // Notes on how the message was read, given the identifier of the zone the export shows.
    std::vector<std::string> readingNotes(std::string_view zoneIdentifier) const;

    // Equality, hashing and the keyed JSON form all come from this one list, in this order.
    static constexpr auto fieldList() {
        return std::tuple{
            RecordHash::field("id", &Message::id),
            RecordHash::field("guid", &Message::guid),
            RecordHash::field("date", &Message::date),
            RecordHash::accessedField<std::optional<Date>>(
                "dateRead",
                [](const Message& m) -> const std::optional<Date>& { return m.rare().dateRead; },
                +[](Message& m, std::optional<Date>&& v) {
                    m.setRare(&Rare::dateRead, std::move(v));
                }),
            RecordHash::accessedField<std::optional<Date>>(
                "dateDelivered",
                [](const Message& m) -> const std::optional<Date>& {
                    return m.rare().dateDelivered;
                },
                +[](Message& m, std::optional<Date>&& v) {
                    m.setRare(&Rare::dateDelivered, std::move(v));
                }),
            RecordHash::accessedField<std::optional<Date>>(
                "dateEdited",
                [](const Message& m) -> const std::optional<Date>& { return m.rare().dateEdited; },
                +[](Message& m, std::optional<Date>&& v) {
                    m.setRare(&Rare::dateEdited, std::move(v));
                }),
            RecordHash::field("sender", &Message::sender),
            RecordHash::field("isFromMe", &Message::isFromMe),
            RecordHash::field("service", &Message::service),
            RecordHash::accessedField<std::string>(
                "text", [](const Message& m) { return m.text.view(); },
                +[](Message& m, std::string&& v) { m.text = v; }),
            RecordHash::field("attachments", &Message::attachments),
            RecordHash::field("isEdited", &Message::isEdited),
            RecordHash::field("isUnsent", &Message::isUnsent),
            RecordHash::accessedField<std::vector<std::string>>(
                "reactions",
                [](const Message& m) -> const std::vector<std::string>& {
                    return m.rare().reactions;
                },
                +[](Message& m, std::vector<std::string>&& v) {
                    m.setRare(&Rare::reactions, std::move(v));
                }),
            RecordHash::accessedField<std::optional<std::string>>(
                "replyToGUID",
                [](const Message& m) -> const std::optional<std::string>& {
                    return m.rare().replyToGUID;
                },
                +[](Message& m, std::optional<std::string>&& v) {
                    m.setRare(&Rare::replyToGUID, std::move(v));
                }),
            RecordHash::field("source", &Message::source),
            RecordHash::accessedField<std::string>(
                "evidenceID", [](const Message& m) { return m.evidenceID(); },
                +[](Message& m, std::string&& v) { m.setEvidenceID(std::move(v)); }),
            RecordHash::accessedField<std::optional<Date>>(
                "dateUnsent",
                [](const Message& m) -> const std::optional<Date>& { return m.rare().dateUnsent; },
                +[](Message& m, std::optional<Date>&& v) {
                    m.setRare(&Rare::dateUnsent, std::move(v));
                }),
            RecordHash::accessedField<std::vector<MessageVersion>>(
                "previousVersions",
                [](const Message& m) -> const std::vector<MessageVersion>& {
                    return m.rare().previousVersions;
                },
                +[](Message& m, std::vector<MessageVersion>&& v) {
                    m.setRare(&Rare::previousVersions, std::move(v));
                }),
            RecordHash::accessedField<std::optional<std::string>>(
                "writtenTime", [](const Message& m) { return m.writtenTime.optional(); },
                +[](Message& m, std::optional<std::string>&& v) { m.writtenTime = v; }),
            RecordHash::accessedField<std::optional<std::string>>(
                "writtenZone", [](const Message& m) { return m.writtenZone.optional(); },
                +[](Message& m, std::optional<std::string>&& v) { m.writtenZone = v; }),
            RecordHash::accessedField<std::optional<std::string>>(
                "readerNote",
                [](const Message& m) -> const std::optional<std::string>& {
                    return m.rare().readerNote;
                },
                +[](Message& m, std::optional<std::string>&& v) {
                    m.setRare(&Rare::readerNote, std::move(v));
                }),
            RecordHash::field("bodyUndecodable", &Message::bodyUndecodable),
            RecordHash::accessedField<std::optional<std::string>>(
                "recoveredText",
                [](const Message& m) -> const std::optional<std::string>& {
                    return m.rare().recoveredText;
                },
                +[](Message& m, std::optional<std::string>&& v) {
                    m.setRare(&Rare::recoveredText, std::move(v));
                }),
            RecordHash::accessedField<std::vector<std::string>>(
                "mergedIDs", [](const Message& m) { return m.mergedIDs(); },
                +[](Message& m, std::vector<std::string>&& v) { m.setMergedIDs(std::move(v)); }),
            RecordHash::accessedField<std::vector<ReactionEvent>>(
                "reactionEvents",
                [](const Message& m) -> const std::vector<ReactionEvent>& {
                    return m.rare().reactionEvents;
                },
                +[](Message& m, std::vector<ReactionEvent>&& v) {
                    m.setRare(&Rare::reactionEvents, std::move(v));
                }),
            RecordHash::accessedField<std::vector<SourceKind>>(
                "recoveredTextSources",
                [](const Message& m) -> const std::vector<SourceKind>& {
                    return m.rare().recoveredTextSources;
                },
                +[](Message& m, std::vector<SourceKind>&& v) {
                    m.setRare(&Rare::recoveredTextSources, std::move(v));
                })};
    }
    friend bool operator==(const Message& lhs, const Message& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }

private:
    // What rare() reads for a plain message; made before any code runs.
    static const Rare emptyRare_;

    std::unique_ptr<Rare> rare_;
    // Keeps alive the bytes that texts of this message read in place.
    std::shared_ptr<const void> sourceBytes_;
    // The merged ids where they differ from the rule. Every message that combines copies has
    // them, and most of those have nothing else rare, so they are kept apart from the rare part.
    std::unique_ptr<std::vector<std::string>> storedMergedIDs_;
};

} // namespace vellumark

template <> struct std::hash<vellumark::Message> {
    std::size_t operator()(const vellumark::Message& m) const noexcept {
        return vellumark::RecordHash::hashRecord(m);
    }
};
