// Reading one chat of WhatsApp's chat database: its rows become messages, or group events for
// WhatsApp's group notifications and system notices, in the order the statement gives them.
#include <algorithm>
#include <charconv>
#include <utility>

#include "core/base/casing.h"
#include "core/base/unicode_properties.h"
#include "core/storage/apple_timestamp.h"
#include "core/whatsapp/detail/chat_store_text.h"
#include "core/whatsapp/media_types.h"
#include "core/whatsapp/whatsapp_chat_store.h"

namespace vellumark {

using namespace WhatsAppDetail;

namespace {

// Reads one chat: chatContents finds the chat and the name tables, builds a statement that puts
// messages beside their media and runs it, and messageFromRow turns each row into a message, an
// event or nothing. Both work on one ReadState, which collects the result and what can be settled
// only after the last row. Replies are linked at that point, since a parent may come later than
// its reply. A failed statement or a cancelled read gives an error and no partial result.
constexpr std::string_view chatNotFound = "chat not found";
constexpr std::string_view mapLinkPrefix = "https://maps.google.com/?q=";
constexpr std::string_view unknownMember = "Unknown member";

constexpr std::int64_t contactCardType = 4;
constexpr std::int64_t locationType = 5;
constexpr std::int64_t groupNotificationType = 6;
constexpr std::int64_t systemNoticeType = 10;
constexpr std::int64_t deletedType = 14;

// Rows are read by column name, so a column that messageFromRow asks for has to stand in this list
// or the next. No name may stand in both, since the joined row would then hold it twice.
const std::vector<std::string_view> messageColumns{
    "Z_PK",         "ZISFROMME",       "ZMESSAGEDATE",  "ZSENTDATE",  "ZTEXT",
    "ZMESSAGETYPE", "ZGROUPEVENTTYPE", "ZGROUPMEMBER",  "ZMEDIAITEM", "ZSTANZAID",
    "ZFROMJID",     "ZPUSHNAME",       "ZPARENTMESSAGE"};
const std::vector<std::string_view> mediaColumns{"ZMEDIALOCALPATH", "ZVCARDSTRING", "ZVCARDNAME",
                                                 "ZTITLE",          "ZFILESIZE",    "ZLATITUDE",
                                                 "ZLONGITUDE"};

// An optional sign, then decimal digits and nothing else.
std::optional<std::int64_t> parseChatID(std::string_view text) {
    bool negative = false;
    // std::from_chars takes a minus but no plus, so the sign is taken off here and only a minus is
    // put back.
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Without this check "+-5" would lose its plus and then parse as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // Parsed with the sign so that the most negative number still fits.
    std::string signedText = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // "12a" stops at the letter, and a number beyond 64 bits sets the error; both are refused.
    if (error != std::errc() || end != signedText.data() + signedText.size())
        return std::nullopt;
    return value;
}

// Stored media paths name files inside WhatsApp's backup domain; one that could climb out of it
// or be cut short by a NUL is not looked up at all.
bool isAcceptableMediaPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return false;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        // Only a component of exactly two dots is refused: "a/../b" fails, "a..b" passes.
        if (component == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

std::string noticeText(std::int64_t type, std::int64_t eventCode, const std::string& text) {
    // A text of digits alone counts as no text, so the notice then says that its details are not
    // readable.
    bool hasText = !text.empty() && !isAllNumeric(text);
    if (type == systemNoticeType) {
        if (hasText)
            return text;
        return "WhatsApp system notice (code " + std::to_string(type) +
               "); the details are not stored in readable form";
    }
    // The bracket stays open for either ending: event code 2 with the text "Hello" gives "WhatsApp
    // group notification (event code 2): Hello".
    std::string opening = "WhatsApp group notification (event code " + std::to_string(eventCode);
    if (hasText)
        return opening + "): " + text;
    return opening + "); the details are not stored in readable form";
}

std::string nonEmptyOr(std::optional<std::string> text) {
    return text.value_or(std::string());
}

} // namespace

// Holds what one read of a chat carries from row to row. The session and the names are references,
// so the copies that chatContents holds must outlive it. chatContents fills the first members by
// position, so their order matters.
struct WhatsAppChatStore::ReadState {
    const Session& session;
    const Names& names;
    std::optional<Date> start;
    std::optional<Date> end;
    Participant owner;
    std::string chatHandle;
    ChatContents result;
    // Row number to stanza id, for every row of the window that has one.
    std::unordered_map<std::int64_t, std::string> stanzaByPK;
    // Index of a reply in the messages, and its parent's row number.
    std::vector<std::pair<std::size_t, std::int64_t>> pendingReplies;
};

// Tells whether messages can be joined to their media. When the look for the table fails for a
// reason other than cancellation, the answer is no, and the chat is still read without
// attachments. It takes no lock; chatContents calls it with lock_ held.
Expected<bool, WhatsAppChatStoreError> WhatsAppChatStore::mediaJoinPossible(std::stop_token stop) {
    auto exists = reader_->tableExists("ZWAMEDIAITEM", stop);
    if (!exists) {
        if (exists.error().isCancellation())
            return Unexpected(WhatsAppChatStoreError::cancelled());
        return false;
    }
    if (!*exists)
        return false;
    // The join needs the media table's key and the messages' pointer to it.
    auto mediaTableColumns = reader_->columns("ZWAMEDIAITEM", stop);
    auto messageTableColumns = reader_->columns("ZWAMESSAGE", stop);
    if (!mediaTableColumns || !messageTableColumns)
        return Unexpected(WhatsAppChatStoreError::cancelled());
    return mediaTableColumns->contains("z_pk") && messageTableColumns->contains("zmediaitem");
}

// Reads the chat whose row number chatID holds, limited to start and end where they are set. The
// number is looked up in the list from sessions, so an unknown chat and a text that is no number
// give the same error.
Expected<WhatsAppChatStore::ChatContents, WhatsAppChatStoreError>
WhatsAppChatStore::chatContents(std::string_view chatID, std::optional<Date> start,
                                std::optional<Date> end, std::stop_token stop) {
    std::optional<std::int64_t> pk = parseChatID(chatID);
    if (!pk)
        return Unexpected(WhatsAppChatStoreError::notReadable(std::string(chatNotFound)));
    auto chats = sessions(stop);
    if (!chats)
        return Unexpected(std::move(chats).error());
    const Session* session = nullptr;
    for (const Session& candidate : *chats) {
        if (candidate.pk == *pk) {
            session = &candidate;
            break;
        }
    }
    if (session == nullptr)
        return Unexpected(WhatsAppChatStoreError::notReadable(std::string(chatNotFound)));
    auto names = nameTables(stop);
    if (!names)
        return Unexpected(std::move(names).error());

    // sessions and nameTables take lock_ themselves and release it on return; taking it before
    // those calls would lock it twice on one thread.
    std::lock_guard guard(lock_);
    if (stop.stop_requested())
        return Unexpected(WhatsAppChatStoreError::cancelled());
    auto messageList = selectList("m", "ZWAMESSAGE", messageColumns, stop);
    if (!messageList)
        return Unexpected(WhatsAppChatStoreError::fromDatabase(std::move(messageList).error()));
    auto join = mediaJoinPossible(stop);
    if (!join)
        return Unexpected(std::move(join).error());
    std::string mediaList;
    if (*join) {
        auto probedList = selectList("i", "ZWAMEDIAITEM", mediaColumns, stop);
        if (!probedList)
            return Unexpected(WhatsAppChatStoreError::fromDatabase(std::move(probedList).error()));
        mediaList = std::move(*probedList);
    } else {
        // Without a join the same names are selected as NULL, so messageFromRow reads its rows in
        // the same way and finds no media.
        for (std::string_view column : mediaColumns)
            mediaList += (mediaList.empty() ? "NULL AS " : ", NULL AS ") + std::string(column);
    }
    // The left join keeps messages that have no media row, and the row number settles the order of
    // messages with equal dates.
    std::string sql = "SELECT " + *messageList + ", " + mediaList + " FROM ZWAMESSAGE m " +
                      (*join ? "LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM " : "") +
                      "WHERE m.ZCHATSESSION = ? ORDER BY m.ZMESSAGEDATE, m.Z_PK";

    ReadState state{*session,
                    *names,
                    start,
                    end,
                    Participant{ownerHandle_.value_or(std::string()), std::nullopt, true},
                    handleForJID(session->jid).value_or(session->jid)};
    // A read of the whole chat knows its message count from the chat list, so a long chat
    // fills its lists without moving them again and again; a narrower window reserves nothing.
    bool wholeChat = (!start || (session->first && *start <= *session->first)) &&
                     (!end || (session->last && *end >= *session->last));
    if (wholeChat) {
        // A negative count would become a huge size in the cast, so it is raised to 0 first.
        auto expected = static_cast<std::size_t>(std::max<std::int64_t>(session->count, 0));
        state.result.messages.reserve(expected);
        state.stanzaByPK.reserve(expected);
    }
    // The callback can only answer whether to go on, so a row's error is carried out here and
    // looked at before the statement's own result.
    std::optional<WhatsAppChatStoreError> rowFailure;
    auto ran = reader_->forEachRow(
        sql, {SQLiteValue::integer(*pk)},
        [&](const SQLiteRow& row) {
            auto mapped = messageFromRow(row, state, stop);
            if (!mapped)
                rowFailure = std::move(mapped).error();
            return !rowFailure;
        },
        stop);
    if (rowFailure)
        return Unexpected(std::move(*rowFailure));
    if (!ran)
        return Unexpected(WhatsAppChatStoreError::fromDatabase(std::move(ran).error()));

    // A parent outside the window or without a stanza id is not in the map, and its reply stays
    // unlinked. A parent with the id "ABC" gives "wa:ABC", the same text as that message's guid.
    for (const auto& [index, parent] : state.pendingReplies) {
        if (auto stanza = state.stanzaByPK.find(parent); stanza != state.stanzaByPK.end())
            state.result.messages[index].editRare().replyToGUID = "wa:" + stanza->second;
    }
    // A plain return does not move a member of a local, so without std::move the whole chat would
    // be copied.
    return std::move(state.result);
}

// Adds at most one message or event to the state. Success also covers rows that are passed over,
// undated or outside the window; the one error it returns is cancellation, which ends the read.
Expected<void, WhatsAppChatStoreError>
WhatsAppChatStore::messageFromRow(const SQLiteRow& row, ReadState& state, std::stop_token stop) {
    if (stop.stop_requested())
        return Unexpected(WhatsAppChatStoreError::cancelled());

    // Values are asked for by their lower-case names, which the row finds without lower-casing
    // the name on every call.
    std::int64_t pk = row.int64("z_pk").value_or(0);
    // A stored text is no date: read as a number it would be 0, the first second of 2001.
    std::optional<Date> date = AppleTimestamp::date(row.number("zmessagedate"));
    if (!date)
        date = AppleTimestamp::date(row.number("zsentdate"));
    if (!date) {
        ++state.result.undated;
        return {};
    }
    // Both ends belong to the window. The check comes before the stanza id is stored, so
    // stanzaByPK holds only rows inside the window.
    if ((state.start && *date < *state.start) || (state.end && *date > *state.end))
        return {};

    std::int64_t type = row.int64("zmessagetype").value_or(0);
    bool outgoing = row.boolValue("zisfromme");
    std::string id = std::to_string(pk);
    std::optional<std::string> guid;
    // An empty id counts as none; otherwise unrelated messages would share the guid "wa:".
    if (std::optional<std::string> stanza = row.string("zstanzaid"); stanza && !stanza->empty()) {
        guid = "wa:" + *stanza;
        state.stanzaByPK.insert_or_assign(pk, std::move(*stanza));
    }
    std::string text = nonEmptyOr(row.repairedString("ztext"));

    if (type == groupNotificationType || type == systemNoticeType) {
        ConversationEvent event;
        event.id = std::move(id);
        event.guid = std::move(guid);
        event.date = *date;
        event.kind = ConversationEvent::Kind::system;
        event.source = info_.kind;
        event.systemText = noticeText(type, row.int64("zgroupeventtype").value_or(0), text);
        state.result.events.push_back(std::move(event));
        return {};
    }

    std::vector<Attachment> attachments;
    std::optional<std::string> storedPath = row.string("zmedialocalpath");
    // A refused path leaves the message without an attachment and its caption unread, so the text
    // may fall to the placeholder further down.
    if (storedPath && !storedPath->empty() && isAcceptableMediaPath(*storedPath)) {
        std::string_view inside = *storedPath;
        // Leading slashes go, so "/Media/a.jpg" becomes "Message/Media/a.jpg" without a doubled
        // slash.
        while (inside.starts_with('/'))
            inside.remove_prefix(1);
        std::string relativePath = "Message/" + std::string(inside);
        std::string fileName(lastPathComponent(*storedPath));
        std::optional<std::string> mimeType;
        // This column may hold a MIME type for a media row; a value that is not a plain one is
        // passed over and the file's extension decides.
        if (std::optional<std::string> stored = row.string("zvcardstring");
            stored && MediaTypes::isPlainMIMEType(*stored)) {
            mimeType = std::move(stored);
        } else if (auto known = MediaTypes::preferredMIMEType(lowercasedExtension(fileName))) {
            mimeType = std::string(*known);
        }
        // Without a callback the file counts as unavailable, but the attachment is still listed.
        bool available = mediaAvailable_ && mediaAvailable_(relativePath);
        attachments.emplace_back(Attachment::Init{
            "wa-media-" + id, std::move(fileName), std::move(mimeType), row.int64("zfilesize"),
            std::nullopt, available, std::move(relativePath), std::nullopt});
        if (std::string caption = nonEmptyOr(row.repairedString("ztitle"));
            !caption.empty() && text.empty())
            text = std::move(caption);
    }

    if (type == locationType) {
        std::optional<double> latitude = row.number("zlatitude");
        std::optional<double> longitude = row.number("zlongitude");
        // A pair of zeros counts as no position, while a single zero is kept. With 48.5, 2.25 and
        // the title "Cafe", the text is "location: Cafe " and a map link ending in "48.5,2.25"; it
        // replaces any text found so far.
        if (latitude && longitude && !(*latitude == 0.0 && *longitude == 0.0)) {
            text = "location: ";
            if (std::string title = nonEmptyOr(row.repairedString("ztitle")); !title.empty())
                text += title + " ";
            text += std::string(mapLinkPrefix) + shortestDecimal(*latitude) + "," +
                    shortestDecimal(*longitude);
        }
    }
    if (type == contactCardType && text.empty()) {
        text = "Contact card";
        if (std::string name = nonEmptyOr(row.repairedString("zvcardname")); !name.empty())
            text += ": " + name;
    }
    // Types 0, 7 and 14 may stay blank; another type with neither text nor attachment gets a
    // placeholder naming its number.
    if (text.empty() && attachments.empty() && type != 0 && type != 7 && type != deletedType)
        text = "[WhatsApp message of type " + std::to_string(type) + " without readable content]";

    Participant sender = state.owner;
    if (!outgoing) {
        const Session& session = state.session;
        std::string senderJID;
        if (session.isGroup) {
            std::optional<std::string> from = row.string("zfromjid");
            // A group or broadcast address is no sender and is ignored here. If the member row is
            // known, its JID replaces the one from this column.
            if (from && !hasSuffix(*from, groupSuffix) && !hasSuffix(*from, broadcastSuffix))
                senderJID = std::move(*from);
            if (std::optional<std::int64_t> member = row.int64("zgroupmember")) {
                if (auto found = state.names.members.find(*member);
                    found != state.names.members.end())
                    senderJID = found->second;
            }
        } else {
            senderJID = session.jid;
        }
        std::string lowered = Casing::asciiLowercased(senderJID);
        if (hasSuffix(lowered, linkedIDSuffix) || hasSuffix(lowered, hostedLinkedIDSuffix))
            state.result.usesLinkedIDs = true;

        // handleForJID gives nothing for an empty JID, so a group message with no known sender
        // gets the fixed name, and a one-to-one chat falls back to its partner.
        std::string handle = handleForJID(senderJID).value_or(
            session.isGroup ? std::string(unknownMember) : state.chatHandle);
        // Names are tried in order: the contact and push tables, the chat's own name unless it is
        // a group, then the push name stored with the message.
        std::optional<std::string> displayName =
            lookupName(senderJID, state.names.contact, state.names.push);
        if (!displayName && !session.isGroup && session.name && !session.name->empty())
            displayName = session.name;
        if (!displayName) {
            if (std::string pushName = nonEmptyOr(row.string("zpushname")); !pushName.empty())
                displayName = std::move(pushName);
        }
        // A name that only repeats the handle is dropped. This has to come before handle is moved
        // into the participant.
        if (displayName == handle)
            displayName.reset();
        sender = Participant{std::move(handle), std::move(displayName), false};
    }

    Message::Init init;
    init.id = std::move(id);
    init.guid = std::move(guid);
    init.date = *date;
    init.sender = std::move(sender);
    init.isFromMe = outgoing;
    init.service = Service::whatsApp;
    init.text = std::move(text);
    init.attachments = std::move(attachments);
    init.isUnsent = type == deletedType;
    init.source = info_.kind;
    // The index is taken before the message is added, while the size of the list is still the
    // place it will get.
    if (std::optional<std::int64_t> parent = row.int64("zparentmessage"); parent && *parent > 0)
        state.pendingReplies.emplace_back(state.result.messages.size(), *parent);
    state.result.messages.emplace_back(std::move(init));
    return {};
}

} // namespace vellumark
