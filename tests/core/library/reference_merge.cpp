// The message merge as it stood before it grouped on indices, kept only as the reference the
// differential test and the library benchmark weigh the merge against. Do not mend it: its value
// is that it is the old behaviour, unchanged.
#include "tests/core/library/reference_merge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/nfc.h"
#include "core/model/handle_identity.h"

namespace vellumark::ReferenceMerge {
namespace {

// Declared ahead of its definition because uniteAttachments uses it first.
int attachmentScore(const Attachment& attachment);

// One message taken from the input, with the index of the list it came from and the number parsed
// from its id. The sort keys and the groups refer to items by index, so an item keeps its slot
// until the end.
struct Item {
    std::size_t source = 0;
    std::int64_t rowID = 0;
    Message message;
};

// What two copies must share to be paired without a common GUID: the sender text, the normalized
// message text and the two-second bucket of the date.
struct ContentKey {
    std::string sender;
    std::string text;
    std::int64_t bucket = 0;
    friend bool operator==(const ContentKey&, const ContentKey&) = default;
};

// The largest possible value, so that among messages of equal date and list, an id without a
// readable number sorts after those that have one.
constexpr std::int64_t unparsedRow = std::numeric_limits<std::int64_t>::max();
// Loops ask for a stop once per this many steps, first at index 999, so the check costs little on
// long inputs.
constexpr std::size_t cancellationInterval = 1000;

// Hashes the same three fields that equality compares, so equal keys hash alike. The shifts of the
// running seed make the result depend on the order in which the fields are mixed in.
struct ContentKeyHash {
    std::size_t operator()(const ContentKey& key) const noexcept {
        std::size_t seed = std::hash<std::string>{}(key.sender);
        seed ^=
            std::hash<std::string>{}(key.text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= std::hash<std::int64_t>{}(key.bucket) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                (seed >> 2);
        return seed;
    }
};

// Numbers the two-second slot a date falls in: 3.9 gives 1 and 4.0 gives 2. Floor rather than
// truncation keeps slots equally wide below zero, where -0.5 gives -1 and not 0. Two dates at most
// 2.0 seconds apart land in the same slot or in neighbours, which is why the search in
// mergeMessages looks one slot to either side.
std::int64_t bucketOf(Date date) {
    return static_cast<std::int64_t>(std::floor(date.secondsSinceReferenceDate() * 0.5));
}

// Gives own messages one shared key whatever their handle, and others their canonical handle. The
// explicit length 3 is needed: without it the string would end at the leading NUL and come out
// empty.
std::string senderText(const Message& message) {
    if (message.isFromMe)
        return std::string("\0me", 3);
    return HandleIdentity::canonical(message.sender.handle);
}

// The list positions a group holds are few (one per member chat), so a flat list is enough.
struct Group {
    // Indices into the item array, in the order the copies joined. While groups are being formed
    // the front is the copy that opened the group; the final pass reorders them by list.
    std::vector<std::size_t> items;
    // List index of each entry in items, pushed together with it. A copy joins only when its list
    // is absent here, so a group has at most one copy from each list.
    std::vector<std::size_t> sources;
    bool holds(std::size_t source) const {
        return std::find(sources.begin(), sources.end(), source) != sources.end();
    }
};

// Takes the value from the first copy that has one, or leaves the target empty when none does. The
// copies come ordered by list, so an earlier list outranks a later one.
template <class T>
void keepFirstPresent(std::optional<T>& target, const std::vector<Message>& copies,
                      std::optional<T> Message::*member) {
    target.reset();
    for (const Message& copy : copies) {
        if (copy.*member) {
            target = copy.*member;
            return;
        }
    }
}

// The same first-come rule for the fields reached through rare(), returned rather than assigned
// because those are stored through setRare.
template <class T>
std::optional<T> firstPresent(const std::vector<Message>& copies,
                              std::optional<T> Message::Rare::*member) {
    for (const Message& copy : copies) {
        if (copy.rare().*member)
            return copy.rare().*member;
    }
    return std::nullopt;
}

// Picks the greatest date among the copies that have one. Absent dates are passed over, and the
// result is empty if no copy has any.
std::optional<Date> latestPresent(const std::vector<Message>& copies,
                                  std::optional<Date> Message::Rare::*member) {
    std::optional<Date> latest;
    for (const Message& copy : copies) {
        const std::optional<Date>& date = copy.rare().*member;
        if (date && (!latest || *date > *latest))
            latest = date;
    }
    return latest;
}

// Builds one attachment list from all copies. Each entry remembers the index of the copy that
// opened it, and an attachment is compared only with entries opened by other copies, so two alike
// files that one message introduces itself both stay. Entries keep the order in which they were
// first met.
std::vector<Attachment> uniteAttachments(const std::vector<Message>& copies) {
    std::vector<std::pair<std::size_t, Attachment>> entries;
    for (std::size_t k = 0; k < copies.size(); ++k) {
        for (const Attachment& attachment : copies[k].attachments) {
            auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
                return entry.first != k && entry.second.id == attachment.id;
            });
            if (found == entries.end()) {
                // With no id match, the filename decides, unless both sizes are known and differ.
                // A name with size 1200 matches the same name with no size, but not the same name
                // with size 1300.
                found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
                    return entry.first != k && entry.second.filename == attachment.filename &&
                           (!entry.second.byteCount || !attachment.byteCount ||
                            *entry.second.byteCount == *attachment.byteCount);
                });
            }
            if (found == entries.end()) {
                entries.emplace_back(k, attachment);
                continue;
            }
            // The comparison is strict, so on equal scores the entry already held stays.
            bool newcomerWins = attachmentScore(attachment) > attachmentScore(found->second);
            // The winner has to be a copy: the loser may refer to the stored entry, which must
            // stay intact until its type and size have filled the gaps in the winner.
            Attachment winner = newcomerWins ? attachment : found->second;
            const Attachment& loser = newcomerWins ? found->second : attachment;
            if (!winner.mimeType)
                winner.mimeType = loser.mimeType;
            if (!winner.byteCount)
                winner.byteCount = loser.byteCount;
            found->second = std::move(winner);
        }
    }
    std::vector<Attachment> united;
    united.reserve(entries.size());
    for (auto& entry : entries)
        united.push_back(std::move(entry.second));
    return united;
}

// Reads the number after the last colon, or the whole id when there is no colon, so "a:42" gives
// 42. Anything that is not entirely a number gives unparsedRow.
std::int64_t parseRowID(std::string_view id) {
    auto colon = id.rfind(':');
    std::string_view tail = colon == std::string_view::npos ? id : id.substr(colon + 1);
    // std::from_chars accepts a minus but no plus, so a leading plus is dropped by hand.
    if (tail.starts_with('+'))
        tail.remove_prefix(1);
    // Dropping the plus would turn "+-5" into a valid -5, so a minus directly after a removed plus
    // is refused. Looking one character back is within bounds because the tail is then shorter
    // than the id it ends.
    if (tail.empty() || tail == "-" ||
        (tail.size() < id.size() && tail.starts_with('-') && tail.data()[-1] == '+'))
        return unparsedRow;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
    // An error covers overflow and text without digits; an end short of the tail means trailing
    // characters, as in "12a".
    if (error != std::errc() || end != tail.data() + tail.size())
        return unparsedRow;
    return value;
}

// Ranks from 0 to 3. A local URL weighs 2 and availability 1, so a copy with a URL beats one that
// is merely available.
int attachmentScore(const Attachment& attachment) {
    return (attachment.localURL ? 2 : 0) + (attachment.isAvailable ? 1 : 0);
}

// Puts undated versions first in the order they came, then dated ones from oldest to newest. The
// partition must come before the sort, whose comparison dereferences both dates.
std::vector<MessageVersion> orderVersions(std::vector<MessageVersion> versions) {
    std::stable_partition(versions.begin(), versions.end(),
                          [](const MessageVersion& v) { return !v.date.has_value(); });
    auto dated = std::find_if(versions.begin(), versions.end(),
                              [](const MessageVersion& v) { return v.date.has_value(); });
    std::stable_sort(dated, versions.end(), [](const MessageVersion& a, const MessageVersion& b) {
        return *a.date < *b.date;
    });
    return versions;
}

// Unites the reactions of all copies and returns the display lines with the events behind them.
// Normally the lines are rendered anew from the united events. When some copy has lines but no
// events, rendering would lose its reactions, so the stored lines are united as they are.
std::pair<std::vector<std::string>, std::vector<ReactionEvent>>
mergeReactions(const std::vector<Message>& copies) {
    if (std::all_of(copies.begin(), copies.end(), [](const Message& m) {
            return m.rare().reactions.empty() && m.rare().reactionEvents.empty();
        }))
        return {};
    bool linesWithoutEvents = std::any_of(copies.begin(), copies.end(), [](const Message& m) {
        return !m.rare().reactions.empty() && m.rare().reactionEvents.empty();
    });
    std::vector<std::string> lines;
    std::vector<ReactionEvent> events;
    if (linesWithoutEvents) {
        std::unordered_set<std::string> seen;
        for (const Message& copy : copies) {
            for (const std::string& line : copy.rare().reactions) {
                if (seen.insert(line).second)
                    lines.push_back(line);
            }
            for (const ReactionEvent& event : copy.rare().reactionEvents) {
                if (std::find(events.begin(), events.end(), event) == events.end())
                    events.push_back(event);
            }
        }
        return {lines, events};
    }

    std::unordered_set<std::string> guids;
    for (const Message& copy : copies) {
        for (const ReactionEvent& event : copy.rare().reactionEvents) {
            // An event with a GUID is identified by that alone, and the first one met is kept. The
            // others are compared field by field below.
            if (event.guid) {
                if (guids.insert(*event.guid).second)
                    events.push_back(event);
                continue;
            }
            // The actor name is made equal before comparing, so the same reaction recorded under
            // two different names counts once. Only kept events without a GUID are candidates.
            bool seen = std::any_of(events.begin(), events.end(), [&](const ReactionEvent& kept) {
                ReactionEvent a = kept;
                a.actorName = event.actorName;
                return !kept.guid && a == event;
            });
            if (!seen)
                events.push_back(event);
        }
    }
    // Pointers into events, so that vector must not grow while they are in use. Sorting them
    // instead of the events leaves the returned order untouched.
    std::vector<const ReactionEvent*> byDate;
    for (const ReactionEvent& event : events)
        byDate.push_back(&event);
    // Oldest first, because each later event overwrites the name stored for its handle and the
    // newest name wins. Undated events sort first and so yield to dated ones.
    std::stable_sort(byDate.begin(), byDate.end(),
                     [](const ReactionEvent* a, const ReactionEvent* b) {
                         Date left = a->date ? *a->date : Date::distantPast();
                         Date right = b->date ? *b->date : Date::distantPast();
                         return left < right;
                     });
    std::unordered_map<std::string, std::string> names;
    for (const ReactionEvent* event : byDate) {
        if (event->isFromMe || !event->actorName)
            continue;
        // An "Unknown" with a handle must not replace a real name learned for that handle from an
        // older event.
        if (*event->actorName == "Unknown" && !event->actorHandle.empty())
            continue;
        names[HandleIdentity::canonical(event->actorHandle)] = *event->actorName;
    }
    // Every line is rendered with the name settled for the handle, so one person appears under one
    // name even if the copies disagree. Without such a name the event's own is used.
    std::vector<std::string> rendered = ReactionEvent::summaryLinesWithNames(
        events, [&names](const ReactionEvent& event) -> std::optional<std::string> {
            if (auto found = names.find(HandleIdentity::canonical(event.actorHandle));
                found != names.end())
                return found->second;
            return event.actorName;
        });
    std::unordered_set<std::string> seen;
    for (std::string& line : rendered) {
        if (seen.insert(line).second)
            lines.push_back(std::move(line));
    }
    return {lines, events};
}

// Builds one message from the copies of a group. The list must not be empty and must already be in
// order of precedence: the first copy is the base, which gives the identity and date, and wins
// ties elsewhere.
Message combineDuplicates(const std::vector<Message>& copies) {
    if (copies.size() == 1)
        return copies.front();
    const Message& base = copies.front();
    // Only the fields kept from the base are copied; everything else is built from all copies.
    Message combined;
    combined.id = base.id;
    combined.date = base.date;
    combined.sender = base.sender;
    combined.isFromMe = base.isFromMe;
    combined.service = base.service;
    combined.source = base.source;
    combined.writtenTime = base.writtenTime;
    combined.writtenZone = base.writtenZone;
    combined.setRare(&Message::Rare::readerNote, base.rare().readerNote);

    std::vector<const Message*> textCopies;
    for (const Message& copy : copies) {
        if (!copy.text.empty())
            textCopies.push_back(&copy);
    }
    // Chooses the text with the latest edit date, a missing date counting as the oldest. For
    // copies with no date, 10:00 and 10:00, the second is chosen, since an equal date does not
    // displace the current choice.
    const Message* chosen = nullptr;
    for (const Message* copy : textCopies) {
        Date edited = copy->rare().dateEdited ? *copy->rare().dateEdited : Date::distantPast();
        Date best =
            chosen && chosen->rare().dateEdited ? *chosen->rare().dateEdited : Date::distantPast();
        if (!chosen || edited > best)
            chosen = copy;
    }
    const std::string chosenText = chosen ? chosen->text.str() : std::string();
    // A single unsent copy makes the combined message unsent, which also clears its edit date and
    // edited flag below.
    bool unsent =
        std::any_of(copies.begin(), copies.end(), [](const Message& m) { return m.isUnsent; });

    keepFirstPresent(combined.guid, copies, &Message::guid);
    combined.setRare(&Message::Rare::dateRead, firstPresent(copies, &Message::Rare::dateRead));
    combined.setRare(&Message::Rare::dateDelivered,
                     firstPresent(copies, &Message::Rare::dateDelivered));
    combined.setRare(&Message::Rare::replyToGUID,
                     firstPresent(copies, &Message::Rare::replyToGUID));
    combined.setRare(&Message::Rare::dateEdited,
                     unsent ? std::nullopt : latestPresent(copies, &Message::Rare::dateEdited));

    if (!combined.sender.displayName) {
        for (const Message& copy : copies) {
            if (copy.sender.displayName) {
                combined.sender.displayName = copy.sender.displayName;
                break;
            }
        }
    }
    // An empty handle or the literal "Me" does not identify the account, so the first copy with
    // any other handle supplies it.
    if (combined.sender.isMe &&
        (combined.sender.handle.empty() || combined.sender.handle == "Me")) {
        for (const Message& copy : copies) {
            if (!copy.sender.handle.empty() && copy.sender.handle != "Me") {
                combined.sender.handle = copy.sender.handle;
                break;
            }
        }
    }

    combined.text = chosenText;
    combined.attachments = uniteAttachments(copies);
    combined.isUnsent = unsent;
    if (unsent) {
        combined.isEdited = false;
    } else {
        bool flagged =
            std::any_of(copies.begin(), copies.end(), [](const Message& m) { return m.isEdited; });
        // Two differing texts among WhatsApp copies count as an edit even when no copy is flagged.
        // Normalizing first keeps two encodings of the same characters from counting as two texts.
        std::set<std::string> whatsAppTexts;
        for (const Message* copy : textCopies) {
            if (copy->source == SourceKind::whatsAppBackup ||
                copy->source == SourceKind::whatsAppMac)
                whatsAppTexts.insert(Nfc::normalized(copy->text));
        }
        combined.isEdited = flagged || whatsAppTexts.size() >= 2;
    }
    auto [lines, events] = mergeReactions(copies);
    combined.setRare(&Message::Rare::reactions, std::move(lines));
    combined.setRare(&Message::Rare::reactionEvents, std::move(events));
    // Needs the GUID settled above, which may come from a copy other than the base.
    combined.setEvidenceID(Message::makeEvidenceID(combined.guid, base.id));
    combined.setRare(&Message::Rare::dateUnsent,
                     unsent ? latestPresent(copies, &Message::Rare::dateUnsent)
                            : base.rare().dateUnsent);

    // Collects earlier texts, each once by normalized text. Stored versions go in first, so that
    // if "Hi" is both a dated stored version and another copy's current text, the dated one is
    // kept.
    std::unordered_set<std::string> versionTexts;
    std::vector<MessageVersion> versions;
    for (const Message& copy : copies) {
        for (const MessageVersion& version : copy.rare().previousVersions) {
            if (versionTexts.insert(Nfc::normalized(version.text)).second)
                versions.push_back(version);
        }
    }
    const std::string chosenKey = Nfc::normalized(chosenText);
    // A text that lost the choice becomes an undated earlier version, so no wording held by a copy
    // disappears.
    for (const Message* copy : textCopies) {
        std::string key = Nfc::normalized(copy->text);
        if (key != chosenKey && versionTexts.insert(key).second)
            versions.push_back(MessageVersion{std::nullopt, copy->text});
    }
    // A stored version may equal the chosen text, which is the current one and not an earlier one.
    std::erase_if(versions,
                  [&](const MessageVersion& v) { return Nfc::normalized(v.text) == chosenKey; });
    combined.setRare(&Message::Rare::previousVersions, orderVersions(std::move(versions)));

    // One copy with text is enough to clear this mark, since the body could then be read.
    combined.bodyUndecodable =
        chosenText.empty() && std::any_of(copies.begin(), copies.end(),
                                          [](const Message& m) { return m.bodyUndecodable; });
    // Names as sources only the copies that still held text and were not themselves marked unsent,
    // each kind once.
    if (unsent && !chosenText.empty()) {
        std::vector<SourceKind> recoveredSources;
        for (const Message& copy : copies) {
            if (!copy.isUnsent && !copy.text.empty() &&
                std::find(recoveredSources.begin(), recoveredSources.end(), copy.source) ==
                    recoveredSources.end())
                recoveredSources.push_back(copy.source);
        }
        combined.setRare(&Message::Rare::recoveredText, std::optional<std::string>(chosenText));
        combined.setRare(&Message::Rare::recoveredTextSources, std::move(recoveredSources));
    }
    std::vector<std::string> mergedIDs;
    std::unordered_set<std::string> seenIDs;
    for (const Message& copy : copies) {
        for (const std::string& id : copy.mergedIDs()) {
            if (seenIDs.insert(id).second)
                mergedIDs.push_back(id);
        }
    }
    combined.setMergedIDs(std::move(mergedIDs));
    return combined;
}

} // namespace

// Merges the lists in three passes: sort all messages by date, walk them in that order to gather
// copies into groups, then combine each group and sort the results. A copy joins by GUID first and
// by sender, text and time second. The index of a list is its rank: lower ones supply the base. A
// stop request returns Cancelled and no partial result.
Expected<Merged, Cancelled> mergeMessages(std::vector<std::vector<Message>> lists,
                                          std::stop_token stop) {
    std::vector<Item> items;
    std::size_t total = 0;
    for (const auto& list : lists)
        total += list.size();
    items.reserve(total);
    for (std::size_t p = 0; p < lists.size(); ++p) {
        // Views of the ids stored in `items`, which never reallocates (reserved above).
        std::unordered_set<std::string_view> seen;
        seen.reserve(lists[p].size());
        for (Message& message : lists[p]) {
            // Within one list the first message with an id is kept. Later ones are dropped here
            // and do not enter duplicatesRemoved.
            if (seen.contains(message.id))
                continue;
            // Must run before the next line moves the message, and its id, away.
            std::int64_t row = parseRowID(message.id);
            items.push_back(Item{p, row, std::move(message)});
            // The view is taken from the stored item because the string in the list has just been
            // moved from.
            seen.insert(items.back().message.id);
        }
    }
    lists.clear();

    // Messages are large: the sort moves small keys, the index keeps it stable.
    struct SortKey {
        double date;
        std::size_t source;
        std::int64_t row;
        std::size_t index;
        bool operator<(const SortKey& other) const {
            if (date != other.date)
                return date < other.date;
            if (source != other.source)
                return source < other.source;
            if (row != other.row)
                return row < other.row;
            return index < other.index;
        }
    };
    std::vector<SortKey> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        order.push_back({items[i].message.date.secondsSinceReferenceDate(), items[i].source,
                         items[i].rowID, i});
    std::sort(order.begin(), order.end());
    // The sort itself cannot be interrupted, so a stop requested meanwhile is noticed here.
    if (auto checked = checkCancelled(stop); !checked)
        return Unexpected(Cancelled{});

    std::vector<Group> groups;
    // One GUID can lead to several groups, because a list may hold it under two ids and a group
    // takes only one copy per list.
    std::unordered_map<std::string, std::vector<std::size_t>> byGUID;
    // Finds any group by the content of the copy that opened it. Messages without a GUID search
    // here.
    std::unordered_map<ContentKey, std::vector<std::size_t>, ContentKeyHash> byContent;
    // Holds only groups opened by a copy without a GUID. Messages with a GUID search here, so they
    // do not join by content a group that another GUID opened.
    std::unordered_map<ContentKey, std::vector<std::size_t>, ContentKeyHash> byContentNoGUID;
    // Caches the canonical form of each raw handle. Own messages bypass it, as their sender text
    // does not depend on the handle.
    std::unordered_map<std::string, std::string> senders;
    byGUID.reserve(items.size());
    byContent.reserve(items.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        if (position % cancellationInterval == cancellationInterval - 1 && stop.stop_requested())
            return Unexpected(Cancelled{});
        const std::size_t i = order[position].index;
        const Item& item = items[i];
        const Message& message = item.message;
        std::optional<std::size_t> joined;
        if (message.guid) {
            // A GUID match needs no likeness of text or date. If every group with this GUID
            // already has a copy from this list, the search goes on by content.
            if (auto found = byGUID.find(*message.guid); found != byGUID.end()) {
                for (std::size_t g : found->second) {
                    if (!groups[g].holds(item.source)) {
                        joined = g;
                        break;
                    }
                }
            }
        }
        if (joined) {
            Group& group = groups[*joined];
            group.items.push_back(i);
            group.sources.push_back(item.source);
            auto& list = byGUID[*message.guid];
            if (std::find(list.begin(), list.end(), *joined) == list.end())
                list.push_back(*joined);
            continue;
        }
        const std::int64_t bucket = bucketOf(message.date);
        std::string sender;
        if (message.isFromMe) {
            sender = senderText(message);
        } else {
            auto cached = senders.find(message.sender.handle);
            if (cached == senders.end())
                cached = senders.emplace(message.sender.handle, senderText(message)).first;
            sender = cached->second;
        }
        ContentKey key{std::move(sender), Nfc::normalized(message.text), bucket};
        auto& map = message.guid ? byContentNoGUID : byContent;
        // Identical copies pair in order: the earliest group still waiting for a copy from this
        // list, so the n-th of several alike messages meets the n-th of the other list.
        for (std::int64_t b : {bucket, bucket - 1, bucket + 1}) {
            key.bucket = b;
            auto found = map.find(key);
            if (found == map.end())
                continue;
            for (std::size_t g : found->second) {
                // Group numbers ascend within each entry, so once a neighbouring slot has given a
                // group, only lower numbers are of interest.
                if (joined && g >= *joined)
                    break;
                const Group& group = groups[g];
                // The slots are only a rough filter; the distance to the copy that opened the
                // group decides. Dates 1.9 and 2.1 lie in slots 0 and 1 and match, while 1.0 and
                // 3.1 lie in the same slots but are 2.1 apart and do not. Measuring from the
                // opener also keeps a chain of close copies from drifting.
                double gap =
                    std::fabs(items[group.items.front()].message.date.secondsSinceReferenceDate() -
                              message.date.secondsSinceReferenceDate());
                if (!group.holds(item.source) && gap <= 2.0) {
                    joined = g;
                    break;
                }
            }
        }
        // The search left a neighbour's number in the key; a new group must be filed under its own
        // slot.
        key.bucket = bucket;
        if (joined) {
            Group& group = groups[*joined];
            group.items.push_back(i);
            group.sources.push_back(item.source);
            // Makes the group findable by this GUID too, so later copies with it join directly
            // even if their text differs.
            if (message.guid) {
                auto& list = byGUID[*message.guid];
                if (std::find(list.begin(), list.end(), *joined) == list.end())
                    list.push_back(*joined);
            }
            continue;
        }
        std::size_t g = groups.size();
        groups.push_back(Group{{i}, {item.source}});
        if (message.guid)
            byGUID[*message.guid].push_back(g);
        // Copies the key, so it has to come before the line that moves it into byContent.
        if (!message.guid)
            byContentNoGUID[key].push_back(g);
        byContent[std::move(key)].push_back(g);
    }

    // Each combined message takes the place of its group's first copy, so no second array of
    // messages is needed before the final order.
    Merged merged;
    std::vector<SortKey> resultOrder;
    resultOrder.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g % cancellationInterval == cancellationInterval - 1 && stop.stop_requested())
            return Unexpected(Cancelled{});
        std::vector<std::size_t>& members = groups[g].items;
        if (members.size() > 1) {
            // Copies joined in date order; now the list index decides, so the base comes from the
            // lowest list and not from the earliest copy.
            std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
                if (items[a].source != items[b].source)
                    return items[a].source < items[b].source;
                return items[a].rowID < items[b].rowID;
            });
        }
        const Item& first = items[members.front()];
        std::vector<SourceKind> kinds;
        for (std::size_t index : members) {
            SourceKind kind = items[index].message.source;
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                kinds.push_back(kind);
        }
        Message& message = items[members.front()].message;
        if (members.size() > 1) {
            std::vector<Message> copies;
            copies.reserve(members.size());
            for (std::size_t index : members)
                copies.push_back(std::move(items[index].message));
            // Written back into the slot the base was moved out of, which is the slot resultOrder
            // refers to.
            message = combineDuplicates(copies);
            // Maps the id of each absorbed copy to the surviving one. Copy 0 is the base and
            // already has that id.
            for (std::size_t c = 1; c < copies.size(); ++c) {
                if (copies[c].id != message.id)
                    merged.aliases[copies[c].id] = message.id;
            }
        }
        // A group of three adds 2, a single message 0.
        merged.duplicatesRemoved += static_cast<std::int64_t>(members.size()) - 1;
        merged.sources[message.id] = std::move(kinds);
        merged.copyCounts[message.id] = static_cast<std::int64_t>(members.size());
        // The order has to be worked out again because the base's date may differ from the
        // opener's: if list 1 opens a group at 10.0 and list 0 joins at 11.5, the result is dated
        // 11.5.
        resultOrder.push_back(
            {message.date.secondsSinceReferenceDate(), first.source, first.rowID, members.front()});
    }
    std::sort(resultOrder.begin(), resultOrder.end());
    merged.messages.reserve(resultOrder.size());
    for (const SortKey& key : resultOrder)
        merged.messages.push_back(std::move(items[key.index].message));
    return merged;
}

} // namespace vellumark::ReferenceMerge
