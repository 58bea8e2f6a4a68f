// The merge works on indices into the readers' lists: it merges sorted runs of small keys, groups
// copies through open-addressing tables of copy numbers whose keys stay in the messages themselves
// (GUIDs, and sender, text and time), and moves each message once, in the final order, into the
// result, from the latest back, so that the readers' lists shrink from their ends and the room
// they give up is handed back while the result grows; the copies of one message are moved into
// one buffer and combined from there.
#include "core/library/library_merge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/base/nfc.h"
#include "core/base/page_advice.h"
#include "core/model/handle_identity.h"

namespace vellumark::LibraryMerge {
namespace {

constexpr std::int64_t unparsedRow = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t cancellationInterval = 1000;

// The copies of one message where they lie, base first: the merge combines them in the readers'
// lists without moving them out first.
class CopyRange {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Message;
        using difference_type = std::ptrdiff_t;
        using pointer = const Message*;
        using reference = const Message&;

        Iterator() = default;
        explicit Iterator(const Message* const* at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const Iterator&) const = default;

    private:
        const Message* const* at_ = nullptr;
    };

    explicit CopyRange(std::span<const Message* const> copies) : copies_(copies) {}

    Iterator begin() const { return Iterator(copies_.data()); }
    Iterator end() const { return Iterator(copies_.data() + copies_.size()); }
    std::size_t size() const { return copies_.size(); }
    const Message& front() const { return *copies_.front(); }
    const Message& operator[](std::size_t k) const { return *copies_[k]; }

private:
    std::span<const Message* const> copies_;
};

std::vector<const Message*> addressesOf(const std::vector<Message>& copies) {
    std::vector<const Message*> addresses;
    addresses.reserve(copies.size());
    for (const Message& copy : copies)
        addresses.push_back(&copy);
    return addresses;
}

template <class T>
void keepFirstPresent(std::optional<T>& target, CopyRange copies,
                      std::optional<T> Message::*member) {
    target.reset();
    for (const Message& copy : copies) {
        if (copy.*member) {
            target = copy.*member;
            return;
        }
    }
}

template <class T>
std::optional<T> firstPresent(CopyRange copies, std::optional<T> Message::Rare::*member) {
    for (const Message& copy : copies) {
        if (copy.rare().*member)
            return copy.rare().*member;
    }
    return std::nullopt;
}

std::optional<Date> latestPresent(CopyRange copies, std::optional<Date> Message::Rare::*member) {
    std::optional<Date> latest;
    for (const Message& copy : copies) {
        const std::optional<Date>& date = copy.rare().*member;
        if (date && (!latest || *date > *latest))
            latest = date;
    }
    return latest;
}

std::vector<Attachment> uniteAttachments(CopyRange copies) {
    std::vector<std::pair<std::size_t, Attachment>> entries;
    for (std::size_t k = 0; k < copies.size(); ++k) {
        for (const Attachment& attachment : copies[k].attachments) {
            auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
                return entry.first != k && entry.second.id == attachment.id;
            });
            if (found == entries.end()) {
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
            bool newcomerWins = attachmentScore(attachment) > attachmentScore(found->second);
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

} // namespace

std::int64_t parseRowID(std::string_view id) {
    auto colon = id.rfind(':');
    std::string_view tail = colon == std::string_view::npos ? id : id.substr(colon + 1);
    if (tail.starts_with('+'))
        tail.remove_prefix(1);
    if (tail.empty() || tail == "-" ||
        (tail.size() < id.size() && tail.starts_with('-') && tail.data()[-1] == '+'))
        return unparsedRow;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
    if (error != std::errc() || end != tail.data() + tail.size())
        return unparsedRow;
    return value;
}

int attachmentScore(const Attachment& attachment) {
    return (attachment.localURL ? 2 : 0) + (attachment.isAvailable ? 1 : 0);
}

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

namespace {

std::pair<std::vector<std::string>, std::vector<ReactionEvent>> mergeReactionsOf(CopyRange copies) {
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
            if (event.guid) {
                if (guids.insert(*event.guid).second)
                    events.push_back(event);
                continue;
            }
            bool seen = std::any_of(events.begin(), events.end(), [&](const ReactionEvent& kept) {
                ReactionEvent a = kept;
                a.actorName = event.actorName;
                return !kept.guid && a == event;
            });
            if (!seen)
                events.push_back(event);
        }
    }
    std::vector<const ReactionEvent*> byDate;
    for (const ReactionEvent& event : events)
        byDate.push_back(&event);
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
        if (*event->actorName == "Unknown" && !event->actorHandle.empty())
            continue;
        names[HandleIdentity::canonical(event->actorHandle)] = *event->actorName;
    }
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

} // namespace

std::pair<std::vector<std::string>, std::vector<ReactionEvent>>
mergeReactions(const std::vector<Message>& copies) {
    const std::vector<const Message*> addresses = addressesOf(copies);
    return mergeReactionsOf(CopyRange(addresses));
}

namespace {

// A text's NFC form as a comparison key, made only when the text is not already in it.
class NfcKey {
public:
    explicit NfcKey(std::string_view text) {
        if (Nfc::isNormalized(text))
            view_ = text;
        else
            made_ = Nfc::normalized(text);
    }
    std::string_view view() const { return made_ ? std::string_view(*made_) : view_; }

private:
    std::string_view view_;
    std::optional<std::string> made_;
};

// The ids of all copies, each once, in the order first met. A message has few copies, each with
// few ids, so a search of the list beats a hash set until the list grows long.
std::vector<std::string> unitedMergedIDs(CopyRange copies) {
    constexpr std::size_t searchedIDs = 32;
    std::size_t count = 0;
    for (const Message& copy : copies)
        count += copy.mergedIDsView().size();
    std::vector<std::string> united;
    united.reserve(count);
    std::unordered_set<std::string> seen;
    for (const Message& copy : copies) {
        for (const std::string& id : copy.mergedIDsView()) {
            if (united.size() >= searchedIDs && seen.empty())
                seen.insert(united.begin(), united.end());
            const bool fresh = seen.empty()
                                   ? std::find(united.begin(), united.end(), id) == united.end()
                                   : seen.insert(id).second;
            if (fresh)
                united.push_back(id);
        }
    }
    return united;
}

Message combineSeveral(CopyRange copies) {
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

    // Copies without text take no part in choosing the text or its earlier versions.
    const Message* chosen = nullptr;
    for (const Message& copy : copies) {
        if (copy.text.empty())
            continue;
        Date edited = copy.rare().dateEdited ? *copy.rare().dateEdited : Date::distantPast();
        Date best =
            chosen && chosen->rare().dateEdited ? *chosen->rare().dateEdited : Date::distantPast();
        if (!chosen || edited > best)
            chosen = &copy;
    }
    std::string_view chosenText = chosen ? chosen->text.view() : std::string_view();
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
        std::set<std::string> whatsAppTexts;
        for (const Message& copy : copies) {
            if (!copy.text.empty() && (copy.source == SourceKind::whatsAppBackup ||
                                       copy.source == SourceKind::whatsAppMac))
                whatsAppTexts.insert(Nfc::normalized(copy.text));
        }
        combined.isEdited = flagged || whatsAppTexts.size() >= 2;
    }
    auto [lines, events] = mergeReactionsOf(copies);
    combined.setRare(&Message::Rare::reactions, std::move(lines));
    combined.setRare(&Message::Rare::reactionEvents, std::move(events));
    // The combined message has the base's id, so its evidence id follows the rule.
    combined.followIdentifierRules();
    combined.setRare(&Message::Rare::dateUnsent,
                     unsent ? latestPresent(copies, &Message::Rare::dateUnsent)
                            : base.rare().dateUnsent);

    // Earlier versions, each text once up to normalization: the copies' own first, then the texts
    // of copies that differ from the chosen one; none with the chosen text. The keys of versions
    // and texts are few, so they are searched in a list.
    // Made on first use: most copies carry the chosen text byte for byte and no versions.
    std::optional<NfcKey> chosenKeyMade;
    auto chosenKey = [&]() -> std::string_view {
        if (!chosenKeyMade)
            chosenKeyMade.emplace(chosenText);
        return chosenKeyMade->view();
    };
    std::vector<NfcKey> versionKeys;
    std::vector<MessageVersion> versions;
    auto isNewKey = [&](const NfcKey& key) {
        return std::none_of(versionKeys.begin(), versionKeys.end(),
                            [&](const NfcKey& kept) { return kept.view() == key.view(); });
    };
    for (const Message& copy : copies) {
        for (const MessageVersion& version : copy.rare().previousVersions) {
            NfcKey key(version.text);
            if (!isNewKey(key))
                continue;
            // A version with the chosen text still blocks a later one alike, but is not kept.
            const bool isChosen = key.view() == chosenKey();
            versionKeys.push_back(std::move(key));
            if (!isChosen)
                versions.push_back(version);
        }
    }
    for (const Message& copy : copies) {
        if (copy.text.empty() || copy.text.view() == chosenText)
            continue;
        NfcKey key(copy.text);
        if (key.view() == chosenKey() || !isNewKey(key))
            continue;
        versionKeys.push_back(std::move(key));
        versions.push_back(MessageVersion{std::nullopt, copy.text});
    }
    combined.setRare(&Message::Rare::previousVersions, orderVersions(std::move(versions)));

    combined.bodyUndecodable =
        chosenText.empty() && std::any_of(copies.begin(), copies.end(),
                                          [](const Message& m) { return m.bodyUndecodable; });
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
    combined.setMergedIDs(unitedMergedIDs(copies));
    return combined;
}

} // namespace

Message combineDuplicates(const std::vector<Message>& copies) {
    if (copies.size() == 1)
        return copies.front();
    const std::vector<const Message*> addresses = addressesOf(copies);
    return combineSeveral(CopyRange(addresses));
}

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

std::int64_t bucketOf(double seconds) {
    return static_cast<std::int64_t>(std::floor(seconds * 0.5));
}

std::size_t mixed(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// One copy of a message by its place in the readers' lists (far fewer than 2^32 messages, so
// 32-bit numbers serve), with its order key worked out once.
struct Copy {
    std::uint32_t list = 0;
    std::uint32_t index = 0;
    std::int64_t row = 0;
    double date = 0;
    std::uint32_t nextInGroup = none;
    // The message's source kind, which the result tables need after the message has moved.
    SourceKind kind = SourceKind::iPhoneBackup;
};

// What matching by content compares of a copy, worked out once; made only when some copy has no
// GUID, since two copies that both have one are never matched by content.
struct ContentKey {
    std::size_t textHash = 0;
    std::int64_t bucket = 0;
    // The canonical sender, numbered: equal numbers are equal senders.
    std::uint32_t sender = 0;
    // Where the NFC form of the text is kept when it is not the text itself.
    std::uint32_t normalizedText = none;
};

// Open addressing over entry numbers: the keys stay in the messages, a slot holds an entry's
// number and part of its hash. Sized once for the most entries it can get, so slots never move.
class EntryTable {
public:
    struct Slot {
        std::uint32_t entry = none;
        std::uint32_t check = 0;
    };

    explicit EntryTable(std::size_t capacity) {
        std::size_t size = 16;
        while (size < capacity + capacity / 2)
            size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
    }

    // The slot of the entry `same` accepts among those with this hash, or the empty slot where
    // such an entry goes.
    template <class Same> Slot& find(std::size_t hash, Same same) {
        hash = spread(hash);
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.entry == none || (slot.check == check && same(slot.entry)))
                return slot;
        }
    }

    static void fill(Slot& slot, std::uint32_t entry, std::size_t hash) {
        slot.entry = entry;
        slot.check = static_cast<std::uint32_t>(spread(hash) >> 32);
    }

private:
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;

    static std::size_t spread(std::size_t hash) {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53ULL;
        return hash ^ (hash >> 33);
    }
};

// The groups a key leads to, in the order they were filed, as a chain of nodes.
struct Chain {
    std::uint32_t head = none;
    std::uint32_t tail = none;
};

struct ChainNode {
    std::uint32_t group = none;
    std::uint32_t next = none;
};

struct Group {
    std::uint32_t first = none;
    std::uint32_t last = none;
    std::uint32_t count = 0;
};

// Date, then list, then row number, then copy number: the order copies are grouped in and
// merged messages are placed in. Messages are large, so the sorts move copy numbers.
bool ordersBefore(const std::vector<Copy>& copies, std::uint32_t a, std::uint32_t b) {
    const Copy& left = copies[a];
    const Copy& right = copies[b];
    if (left.date != right.date)
        return left.date < right.date;
    if (left.list != right.list)
        return left.list < right.list;
    if (left.row != right.row)
        return left.row < right.row;
    return a < b;
}

// The order in which a group's copies are combined: by list, then row number.
bool combinesBefore(const Copy& a, const Copy& b) {
    if (a.list != b.list)
        return a.list < b.list;
    return a.row < b.row;
}

class Grouping {
public:
    explicit Grouping(std::vector<std::vector<Message>>& lists) : lists_(lists) {}

    const Message& messageOf(const Copy& copy) const { return lists_[copy.list][copy.index]; }
    const Message& messageOf(std::uint32_t copy) const { return messageOf(copies_[copy]); }

    // Every copy but the later ones of an id repeated within its list, in list order.
    void collect() {
        sharedIDs_ = false;
        copiesWithGUID_ = 0;
        std::size_t total = 0;
        for (const auto& list : lists_)
            total += list.size();
        copies_.reserve(total);
        EntryTable ids(total);
        for (std::uint32_t p = 0; p < lists_.size(); ++p) {
            const std::vector<Message>& list = lists_[p];
            for (std::uint32_t k = 0; k < list.size(); ++k) {
                const Message& message = list[k];
                // The slot of an id names its latest copy: lists are taken one after another, so
                // a copy of this list there is a repeat within it.
                const std::size_t idHash = std::hash<std::string_view>{}(message.id);
                EntryTable::Slot& slot = ids.find(
                    idHash, [&](std::uint32_t c) { return messageOf(c).id == message.id; });
                if (slot.entry != none) {
                    if (copies_[slot.entry].list == p)
                        continue;
                    sharedIDs_ = true;
                }
                EntryTable::fill(slot, static_cast<std::uint32_t>(copies_.size()), idHash);

                Copy copy;
                copy.list = p;
                copy.index = k;
                copy.row = parseRowID(message.id);
                copy.kind = message.source;
                copy.date = message.date.secondsSinceReferenceDate();
                copies_.push_back(copy);
                if (message.guid)
                    ++copiesWithGUID_;
            }
        }
        if (copiesWithGUID_ < copies_.size())
            collectContent();
    }

    // Copies in date order join the earliest group that matches them; only a cancellation fails.
    bool group(std::stop_token stop) {
        // Readers hand their lists over in date order, so each list's copies are a sorted run
        // (sorted here if not) and merging the runs gives the one order a full sort would.
        const auto before = [this](std::uint32_t a, std::uint32_t b) {
            return ordersBefore(copies_, a, b);
        };
        std::vector<std::uint32_t> order(copies_.size());
        for (std::uint32_t c = 0; c < copies_.size();) {
            const std::uint32_t start = c;
            const std::uint32_t list = copies_[c].list;
            for (; c < copies_.size() && copies_[c].list == list; ++c)
                order[c] = c;
            if (!std::is_sorted(order.begin() + start, order.begin() + c, before))
                std::sort(order.begin() + start, order.begin() + c, before);
            std::inplace_merge(order.begin(), order.begin() + start, order.begin() + c, before);
        }
        if (auto checked = checkCancelled(stop); !checked)
            return false;

        // Only copies without a GUID are looked up in the table over all groups, and only copies
        // with one in the table over groups a copy without one founded: each table is made only
        // when something will be looked up in it, and sized for what can be filed in it.
        const std::size_t withoutGUID = copies_.size() - copiesWithGUID_;
        const bool byContentAtAll = withoutGUID > 0;
        const bool byContentNoGUIDAtAll = withoutGUID > 0 && copiesWithGUID_ > 0;
        EntryTable byGUID(copiesWithGUID_);
        EntryTable byContent(byContentAtAll ? copies_.size() : 0);
        EntryTable byContentNoGUID(byContentNoGUIDAtAll ? withoutGUID : 0);
        // A GUID entry's key is its first copy's GUID; a content entry's key is its founding
        // copy's sender, text and bucket.
        std::vector<std::uint32_t> guidKeys;
        std::vector<Chain> guidChains;
        std::vector<std::uint32_t> contentFounders;
        std::vector<Chain> contentChains;
        groups_.reserve(copies_.size());
        for (std::size_t position = 0; position < order.size(); ++position) {
            if (position % cancellationInterval == cancellationInterval - 1 &&
                stop.stop_requested())
                return false;
            const std::uint32_t c = order[position];
            const Copy& copy = copies_[c];
            const Message& message = messageOf(copy);

            EntryTable::Slot* guidSlot = nullptr;
            std::size_t guidHash = 0;
            std::uint32_t joined = none;
            if (message.guid) {
                const std::string& guid = *message.guid;
                guidHash = std::hash<std::string_view>{}(guid);
                guidSlot = &byGUID.find(guidHash, [&](std::uint32_t e) {
                    return *messageOf(guidKeys[e]).guid == guid;
                });
                if (guidSlot->entry != none) {
                    for (std::uint32_t n = guidChains[guidSlot->entry].head; n != none;
                         n = nodes_[n].next) {
                        if (!holds(nodes_[n].group, copy.list)) {
                            joined = nodes_[n].group;
                            break;
                        }
                    }
                }
                if (joined != none) {
                    join(joined, c);
                    continue;
                }
            }

            const bool lookedUp = message.guid ? byContentNoGUIDAtAll : byContentAtAll;
            EntryTable& table = message.guid ? byContentNoGUID : byContent;
            // Identical copies pair in order: the earliest group still waiting for a copy from this
            // list, so the n-th of several alike messages meets the n-th of the other list.
            const std::int64_t bucket = lookedUp ? content_[c].bucket : 0;
            for (std::int64_t b : {bucket, bucket - 1, bucket + 1}) {
                if (!lookedUp)
                    break;
                EntryTable::Slot& slot = table.find(contentHash(c, b), [&](std::uint32_t e) {
                    return sameContent(contentFounders[e], c, b);
                });
                if (slot.entry == none)
                    continue;
                for (std::uint32_t n = contentChains[slot.entry].head; n != none;
                     n = nodes_[n].next) {
                    const std::uint32_t g = nodes_[n].group;
                    if (joined != none && g >= joined)
                        break;
                    const double gap = std::fabs(copies_[groups_[g].first].date - copy.date);
                    if (!holds(g, copy.list) && gap <= 2.0) {
                        joined = g;
                        break;
                    }
                }
            }
            if (joined != none) {
                join(joined, c);
                if (guidSlot)
                    fileOnce(*guidSlot, guidHash, guidKeys, guidChains, c, joined);
                continue;
            }

            const auto g = static_cast<std::uint32_t>(groups_.size());
            groups_.push_back(Group{c, c, 1});
            if (guidSlot)
                fileOnce(*guidSlot, guidHash, guidKeys, guidChains, c, g);
            if (!byContentAtAll)
                continue;
            const std::size_t hash = contentHash(c, content_[c].bucket);
            auto sameKey = [&](std::uint32_t e) {
                return sameContent(contentFounders[e], c, content_[c].bucket);
            };
            if (!message.guid && byContentNoGUIDAtAll)
                file(byContentNoGUID.find(hash, sameKey), hash, contentFounders, contentChains, c,
                     g);
            file(byContent.find(hash, sameKey), hash, contentFounders, contentChains, c, g);
        }
        nodes_ = {};
        content_ = {};
        normalizedTexts_ = {};
        return true;
    }

    const std::vector<Copy>& copies() const { return copies_; }
    const std::vector<Group>& groups() const { return groups_; }
    // Whether some id is held by more than one list; without that, every copy's id is its own.
    bool sharedIDs() const { return sharedIDs_; }

private:
    std::vector<std::vector<Message>>& lists_;
    bool sharedIDs_ = false;
    std::size_t copiesWithGUID_ = 0;
    std::vector<Copy> copies_;
    // By copy number, when matching by content is needed at all.
    std::vector<ContentKey> content_;
    std::vector<std::string> normalizedTexts_;
    std::vector<Group> groups_;
    std::vector<ChainNode> nodes_;

    // The content keys of all copies.
    void collectContent() {
        content_.resize(copies_.size());
        std::unordered_map<std::string, std::uint32_t> senderByCanonical;
        auto senderNumber = [&](std::string canonical) {
            return senderByCanonical
                .try_emplace(std::move(canonical),
                             static_cast<std::uint32_t>(senderByCanonical.size()))
                .first->second;
        };
        const std::uint32_t me = senderNumber(std::string("\0me", 3));
        // Most messages come from the sender of the message before them.
        std::unordered_map<std::string_view, std::uint32_t> senderBySpelling;
        const std::string* lastSpelling = nullptr;
        std::uint32_t lastSender = 0;
        for (std::size_t c = 0; c < copies_.size(); ++c) {
            const Message& message = messageOf(copies_[c]);
            ContentKey& key = content_[c];
            key.bucket = bucketOf(copies_[c].date);
            if (message.isFromMe) {
                key.sender = me;
            } else if (lastSpelling && *lastSpelling == message.sender.handle) {
                key.sender = lastSender;
            } else {
                auto known = senderBySpelling.find(message.sender.handle);
                if (known == senderBySpelling.end())
                    known =
                        senderBySpelling
                            .emplace(message.sender.handle,
                                     senderNumber(HandleIdentity::canonical(message.sender.handle)))
                            .first;
                key.sender = known->second;
                lastSpelling = &message.sender.handle;
                lastSender = key.sender;
            }
            if (!Nfc::isNormalized(message.text)) {
                key.normalizedText = static_cast<std::uint32_t>(normalizedTexts_.size());
                normalizedTexts_.push_back(Nfc::normalized(message.text));
            }
            key.textHash = std::hash<std::string_view>{}(textOf(c));
        }
    }

    std::string_view textOf(std::uint32_t c) const {
        if (content_[c].normalizedText != none)
            return normalizedTexts_[content_[c].normalizedText];
        return messageOf(c).text;
    }

    std::size_t contentHash(std::uint32_t c, std::int64_t bucket) const {
        std::size_t seed = mixed(content_[c].sender, content_[c].textHash);
        return mixed(seed, static_cast<std::size_t>(bucket));
    }

    bool sameContent(std::uint32_t founder, std::uint32_t c, std::int64_t bucket) const {
        const ContentKey& key = content_[founder];
        const ContentKey& copy = content_[c];
        return key.bucket == bucket && key.sender == copy.sender && key.textHash == copy.textHash &&
               textOf(founder) == textOf(c);
    }

    bool holds(std::uint32_t g, std::uint32_t list) const {
        for (std::uint32_t c = groups_[g].first; c != none; c = copies_[c].nextInGroup) {
            if (copies_[c].list == list)
                return true;
        }
        return false;
    }

    void join(std::uint32_t g, std::uint32_t c) {
        Group& group = groups_[g];
        copies_[group.last].nextInGroup = c;
        group.last = c;
        ++group.count;
    }

    void append(Chain& chain, std::uint32_t g) {
        const auto n = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(ChainNode{g, none});
        if (chain.tail == none)
            chain.head = n;
        else
            nodes_[chain.tail].next = n;
        chain.tail = n;
    }

    // Files group `g` under the key of `slot`, making the entry (keyed by copy `c`) if it is new.
    void file(EntryTable::Slot& slot, std::size_t hash, std::vector<std::uint32_t>& keys,
              std::vector<Chain>& chains, std::uint32_t c, std::uint32_t g) {
        if (slot.entry == none) {
            EntryTable::fill(slot, static_cast<std::uint32_t>(keys.size()), hash);
            keys.push_back(c);
            chains.emplace_back();
        }
        append(chains[slot.entry], g);
    }

    void fileOnce(EntryTable::Slot& slot, std::size_t hash, std::vector<std::uint32_t>& keys,
                  std::vector<Chain>& chains, std::uint32_t c, std::uint32_t g) {
        if (slot.entry != none) {
            for (std::uint32_t n = chains[slot.entry].head; n != none; n = nodes_[n].next) {
                if (nodes_[n].group == g)
                    return;
            }
        }
        file(slot, hash, keys, chains, c, g);
    }
};

} // namespace

namespace {

// The readers' lists as the result takes their messages. A list gives up its messages from its
// end: what the result has taken, or never takes (the later copies of an id repeated within the
// list), leaves as soon as nothing still waiting lies behind it, and the room freed at the end is
// handed back to the system a few megabytes at a time; an emptied list is freed whole.
class Draining {
public:
    Draining(std::vector<std::vector<Message>>& lists, const std::vector<Copy>& copies)
        : lists_(lists), done_(lists.size()), kept_(lists.size()) {
        for (std::size_t p = 0; p < lists.size(); ++p) {
            done_[p].assign(lists[p].size(), true);
            kept_[p] = addressOf(lists[p].data()) + lists[p].capacity() * sizeof(Message);
        }
        for (const Copy& copy : copies)
            done_[copy.list][copy.index] = false;
        for (std::uint32_t p = 0; p < lists.size(); ++p)
            shorten(p);
    }

    void taken(std::uint32_t list, std::uint32_t index) {
        done_[list][index] = true;
        shorten(list);
    }

private:
    // Room is handed back in whole steps of this size, on boundaries of it, so that each step is
    // worth a call and a list kept on huge pages gives them back whole.
    static constexpr std::uintptr_t releaseStep = std::uintptr_t{2} << 20;

    std::vector<std::vector<Message>>& lists_;
    std::vector<std::vector<bool>> done_;
    // Where the room of each list whose pages are still its own ends.
    std::vector<std::uintptr_t> kept_;

    static std::uintptr_t addressOf(const Message* at) {
        return reinterpret_cast<std::uintptr_t>(at);
    }

    void shorten(std::uint32_t p) {
        std::vector<Message>& list = lists_[p];
        const std::vector<bool>& done = done_[p];
        if (list.empty() || !done[list.size() - 1])
            return;
        do
            list.pop_back();
        while (!list.empty() && done[list.size() - 1]);
        if (list.empty()) {
            std::vector<Message>().swap(list);
            done_[p] = {};
            return;
        }
        const std::uintptr_t end = addressOf(list.data() + list.size());
        const std::uintptr_t from = (end + releaseStep - 1) & ~(releaseStep - 1);
        if (kept_[p] > from && kept_[p] - from >= releaseStep) {
            PageAdvice::releasePages(reinterpret_cast<void*>(from), kept_[p] - from);
            kept_[p] = from;
        }
    }
};

} // namespace

Expected<MergedMessages, Cancelled> mergeMessages(std::vector<std::vector<Message>> lists,
                                                  std::stop_token stop) {
    MergedMessages merged;
    {
        Grouping grouping(lists);
        grouping.collect();
        if (!grouping.group(stop))
            return Unexpected(Cancelled{});
        const std::vector<Copy>& copies = grouping.copies();
        const std::vector<Group>& groups = grouping.groups();

        // Each group's copies in combining order (by list, then row number, ties as they joined),
        // one run per group.
        std::vector<std::uint32_t> members;
        std::vector<std::uint32_t> starts;
        members.reserve(copies.size());
        starts.reserve(groups.size() + 1);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (g % cancellationInterval == cancellationInterval - 1 && stop.stop_requested())
                return Unexpected(Cancelled{});
            starts.push_back(static_cast<std::uint32_t>(members.size()));
            for (std::uint32_t c = groups[g].first; c != none; c = copies[c].nextInGroup)
                members.push_back(c);
            // A group holds a copy from each list at most once, so it is short: an insertion
            // sort keeps it stable without the buffer a library sort would allocate.
            for (std::size_t k = starts.back() + 1; k < members.size(); ++k) {
                const std::uint32_t c = members[k];
                std::size_t at = k;
                for (; at > starts.back() && combinesBefore(copies[c], copies[members[at - 1]]);
                     --at)
                    members[at] = members[at - 1];
                members[at] = c;
            }
        }
        starts.push_back(static_cast<std::uint32_t>(members.size()));
        auto membersOf = [&](std::size_t g) {
            return std::span<const std::uint32_t>(members.data() + starts[g],
                                                  starts[g + 1] - starts[g]);
        };

        // A group's message keeps its base copy's id and date: the groups in the order of their
        // base copies. Groups were made in date order and take their base copy's date, so this
        // is mostly in order.
        std::vector<std::uint32_t> placed(groups.size());
        for (std::uint32_t g = 0; g < groups.size(); ++g) {
            merged.duplicatesRemoved += static_cast<std::int64_t>(groups[g].count) - 1;
            placed[g] = g;
        }
        const auto placedBefore = [&](std::uint32_t a, std::uint32_t b) {
            return ordersBefore(copies, members[starts[a]], members[starts[b]]);
        };
        if (!std::is_sorted(placed.begin(), placed.end(), placedBefore))
            std::sort(placed.begin(), placed.end(), placedBefore);
        std::vector<std::uint32_t> positionOf(groups.size());
        for (std::size_t k = 0; k < placed.size(); ++k)
            positionOf[placed[k]] = static_cast<std::uint32_t>(k);

        // How each group was found, at its message's place; a message of one copy needs no entry
        // unless its id is shared, and a merge that folded nothing needs none at all.
        const bool shared = grouping.sharedIDs();
        auto factsOf = [&](std::uint32_t g) {
            MergeFacts found;
            for (std::uint32_t c : membersOf(g))
                found.addCopy(copies[c].kind);
            return found;
        };
        if (merged.duplicatesRemoved > 0 || shared) {
            merged.facts.resize(groups.size());
            for (std::uint32_t g = 0; g < groups.size(); ++g) {
                if (groups[g].count > 1)
                    merged.facts[positionOf[g]] = factsOf(g);
            }
        }
        if (shared) {
            // An id that several groups share tells of the last group made with it, whichever of
            // its messages it is looked up through.
            std::unordered_map<std::string_view, std::uint32_t> lastWithID;
            for (std::uint32_t g = 0; g < groups.size(); ++g)
                lastWithID[grouping.messageOf(membersOf(g).front()).id] = g;
            for (std::uint32_t g = 0; g < groups.size(); ++g) {
                const std::uint32_t last =
                    lastWithID.at(grouping.messageOf(membersOf(g).front()).id);
                if (last != g)
                    merged.facts[positionOf[g]] = factsOf(last);
            }
        }

        // The ids of copies folded into a message with another id. Without shared ids each is
        // met once; otherwise the last group met with it names the message.
        std::unordered_map<std::string_view, std::size_t> aliasAt;
        std::vector<std::pair<std::string_view, std::uint32_t>> sharedAliases;
        for (std::uint32_t g = 0; g < groups.size(); ++g) {
            if (groups[g].count == 1)
                continue;
            std::span<const std::uint32_t> group = membersOf(g);
            const std::string& id = grouping.messageOf(group.front()).id;
            for (std::uint32_t c : group.subspan(1)) {
                const std::string& alias = grouping.messageOf(c).id;
                if (alias == id)
                    continue;
                if (!shared) {
                    merged.aliases.add(alias, positionOf[g]);
                    continue;
                }
                auto [at, fresh] = aliasAt.try_emplace(alias, sharedAliases.size());
                if (fresh)
                    sharedAliases.emplace_back(alias, positionOf[g]);
                else
                    sharedAliases[at->second].second = positionOf[g];
            }
        }
        for (const auto& [alias, position] : sharedAliases)
            merged.aliases.add(alias, position);

        // Each message is moved once into the result, from the latest back: the lists, in date
        // order too, give up their messages mostly from their ends, so the room they give up is
        // handed back while the result grows, and a list is freed as its last message leaves it.
        // The result is turned the right way round afterwards.
        Draining draining(lists, copies);
        merged.messages.reserve(groups.size());
        // The result is written once from start to end, like a reader's list.
        PageAdvice::adviseHugePages(merged.messages.data(),
                                    merged.messages.capacity() * sizeof(Message));
        // Where the copies of one message lie, gathered in a buffer that keeps its room from
        // group to group.
        std::vector<const Message*> gathered;
        for (auto place = placed.rbegin(); place != placed.rend(); ++place) {
            std::span<const std::uint32_t> group = membersOf(*place);
            if (group.size() == 1) {
                const Copy& copy = copies[group.front()];
                merged.messages.push_back(std::move(lists[copy.list][copy.index]));
            } else {
                gathered.clear();
                for (std::uint32_t c : group)
                    gathered.push_back(&lists[copies[c].list][copies[c].index]);
                merged.messages.push_back(combineSeveral(CopyRange(gathered)));
            }
            for (std::uint32_t c : group)
                draining.taken(copies[c].list, copies[c].index);
        }
    }
    std::reverse(merged.messages.begin(), merged.messages.end());
    return merged;
}
} // namespace vellumark::LibraryMerge
