// Message identity: the evidence key, merged ids and the text that redactions apply to.
#include "core/model/message.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/base/nfc.h"

namespace vellumark {

// Builds, copies and moves messages and works out the identifiers they are matched by. For the
// evidence id and the merged ids alike, a stored value wins, else a set flag derives the answer
// from the present `guid` and `id`, else the answer is empty. Texts may point into bytes that
// `sourceBytes_` holds, so copies and moves carry that keeper along, and setWrittenInPlace has to
// come before setTextInPlace.
Message::Message(Init init)
    : id(std::move(init.id)), guid(std::move(init.guid)), date(init.date),
      sender(std::move(init.sender)), text(std::move(init.text)),
      attachments(std::move(init.attachments)), service(init.service), source(init.source),
      isFromMe(init.isFromMe), isEdited(init.isEdited), isUnsent(init.isUnsent),
      bodyUndecodable(init.bodyUndecodable), evidenceIDFromRule_(true), mergedIDsFromID_(true) {
    setRare(&Rare::dateRead, std::move(init.dateRead));
    setRare(&Rare::dateDelivered, std::move(init.dateDelivered));
    setRare(&Rare::dateEdited, std::move(init.dateEdited));
    setRare(&Rare::dateUnsent, std::move(init.dateUnsent));
    setRare(&Rare::previousVersions, std::move(init.previousVersions));
    setRare(&Rare::reactions, std::move(init.reactions));
    setRare(&Rare::replyToGUID, std::move(init.replyToGUID));
    setRare(&Rare::recoveredText, std::move(init.recoveredText));
    // Needs `id` and `guid` in place, since the setter compares against what the rule makes of
    // them. An empty string given here still counts as given and turns the rule off.
    if (init.evidenceID)
        setEvidenceID(std::move(*init.evidenceID));
    if (init.mergedIDs)
        setMergedIDs(std::move(*init.mergedIDs));
}

// The texts go through sharing() because their own copy constructor would duplicate bytes read in
// place; the copied `sourceBytes_` keeps the shared ones alive. The rare part and stored merged
// ids are cloned, so editing the copy leaves `other` alone.
Message::Message(const Message& other)
    : id(other.id), guid(other.guid), date(other.date), sender(other.sender),
      text(MessageText::sharing(other.text)), attachments(other.attachments),
      service(other.service), source(other.source), isFromMe(other.isFromMe),
      isEdited(other.isEdited), isUnsent(other.isUnsent), bodyUndecodable(other.bodyUndecodable),
      evidenceIDFromRule_(other.evidenceIDFromRule_), mergedIDsFromID_(other.mergedIDsFromID_),
      writtenTime(SourceText::sharing(other.writtenTime)),
      writtenZone(SourceText::sharing(other.writtenZone)),
      rare_(other.rare_ ? std::make_unique<Rare>(*other.rare_) : nullptr),
      sourceBytes_(other.sourceBytes_),
      storedMergedIDs_(other.storedMergedIDs_
                           ? std::make_unique<std::vector<std::string>>(*other.storedMergedIDs_)
                           : nullptr) {}

// `text` is left out of the initializer list because its move constructor copies a text read in
// place, which can allocate and throw, while takeAsIs cannot.
Message::Message(Message&& other) noexcept
    : id(std::move(other.id)), guid(std::move(other.guid)), date(other.date),
      sender(std::move(other.sender)), attachments(std::move(other.attachments)),
      service(other.service), source(other.source), isFromMe(other.isFromMe),
      isEdited(other.isEdited), isUnsent(other.isUnsent), bodyUndecodable(other.bodyUndecodable),
      evidenceIDFromRule_(other.evidenceIDFromRule_), mergedIDsFromID_(other.mergedIDsFromID_),
      rare_(std::move(other.rare_)), sourceBytes_(std::move(other.sourceBytes_)),
      storedMergedIDs_(std::move(other.storedMergedIDs_)) {
    // The keeper came along, so texts read in place stay in place.
    text.takeAsIs(other.text);
    writtenTime.takeAsIs(other.writtenTime);
    writtenZone.takeAsIs(other.writtenZone);
}

Message& Message::operator=(const Message& other) {
    // The full copy is made before anything here changes, so a failed allocation leaves this
    // message as it was.
    if (this != &other)
        *this = Message(other);
    return *this;
}

Message& Message::operator=(Message&& other) noexcept {
    // Without this check a self-move would lose the texts, since takeAsIs resets the target before
    // it takes from the source.
    if (this == &other)
        return *this;
    id = std::move(other.id);
    guid = std::move(other.guid);
    date = other.date;
    sender = std::move(other.sender);
    attachments = std::move(other.attachments);
    service = other.service;
    source = other.source;
    isFromMe = other.isFromMe;
    isEdited = other.isEdited;
    isUnsent = other.isUnsent;
    bodyUndecodable = other.bodyUndecodable;
    // The texts go before the keeper they may read from is released.
    text.takeAsIs(other.text);
    writtenTime.takeAsIs(other.writtenTime);
    writtenZone.takeAsIs(other.writtenZone);
    rare_ = std::move(other.rare_);
    sourceBytes_ = std::move(other.sourceBytes_);
    storedMergedIDs_ = std::move(other.storedMergedIDs_);
    evidenceIDFromRule_ = other.evidenceIDFromRule_;
    mergedIDsFromID_ = other.mergedIDsFromID_;
    return *this;
}

// Both views must lie in bytes that `keeper` keeps alive. `text` is not touched, so one already
// read in place still depends on the earlier keeper's bytes.
void Message::setWrittenInPlace(std::shared_ptr<const void> keeper, std::string_view time,
                                std::string_view zone) {
    SourceText readTime = SourceText::inPlace(time);
    SourceText readZone = SourceText::inPlace(zone);
    writtenTime.takeAsIs(readTime);
    writtenZone.takeAsIs(readZone);
    // Comes last, so the old keeper is let go only once the written time and zone no longer read
    // from it.
    sourceBytes_ = std::move(keeper);
}

// Only the keeper's presence is checked; that `readText` lies in its bytes is up to the caller.
// Even a short text stays a pointer and size here, not an inline copy.
void Message::setTextInPlace(std::string_view readText) {
    if (!sourceBytes_)
        throw std::logic_error("a message's text read in place needs the bytes' keeper");
    MessageText read = MessageText::inPlace(readText);
    text.takeAsIs(read);
}

constinit const Message::Rare Message::emptyRare_{};

// Allocates even if nothing is then written, so use rare() for reading. The reference ends when
// the message is moved from or assigned to.
Message::Rare& Message::editRare() {
    if (!rare_)
        rare_ = std::make_unique<Rare>();
    return *rare_;
}

std::string Message::EvidenceKey::joined() const {
    std::string text;
    text.reserve(prefix.size() + rest.size());
    text += prefix;
    text += rest;
    return text;
}

// The views point into this message's own strings, so they end when those change. With `guid` "A"
// and `id` "7" the key is "guid:A"; with an empty `guid` it is "id:7". This must agree with
// makeEvidenceID, which setEvidenceID compares against.
Message::EvidenceKey Message::evidenceKey() const {
    if (rare_ && rare_->storedEvidenceID)
        return {{}, *rare_->storedEvidenceID};
    if (!evidenceIDFromRule_)
        return {};
    if (guid && !guid->empty())
        return {"guid:", *guid};
    return {"id:", id};
}

std::string Message::evidenceID() const {
    return evidenceKey().joined();
}

void Message::setEvidenceID(std::string evidenceID) {
    const bool followsRule = evidenceID == makeEvidenceID(guid, id);
    evidenceIDFromRule_ = followsRule;
    // A value equal to the rule's is kept as the flag alone, so it follows later changes of `guid`
    // or `id`. An empty one leaves flag and store both unset, which evidenceKey reads as no key.
    if (followsRule || evidenceID.empty()) {
        if (rare_)
            rare_->storedEvidenceID.reset();
        return;
    }
    editRare().storedEvidenceID = std::move(evidenceID);
}

std::vector<std::string> Message::mergedIDs() const {
    if (storedMergedIDs_)
        return *storedMergedIDs_;
    if (mergedIDsFromID_)
        return {id};
    return {};
}

std::span<const std::string> Message::mergedIDsView() const {
    if (storedMergedIDs_)
        return *storedMergedIDs_;
    // A one-element span over `id` itself, so no vector is built and a later change of `id` shows
    // through it.
    if (mergedIDsFromID_)
        return {&id, 1};
    return {};
}

void Message::setMergedIDs(std::vector<std::string> ids) {
    // With `id` "7", the list {"7"} becomes just the flag, while {"9"} or {"7", "9"} is stored as
    // given, order and duplicates included.
    const bool justID = ids.size() == 1 && ids.front() == id;
    mergedIDsFromID_ = justID;
    if (justID || ids.empty()) {
        storedMergedIDs_.reset();
        return;
    }
    storedMergedIDs_ = std::make_unique<std::vector<std::string>>(std::move(ids));
}

void Message::followIdentifierRules() {
    evidenceIDFromRule_ = true;
    mergedIDsFromID_ = true;
    if (rare_)
        rare_->storedEvidenceID.reset();
    storedMergedIDs_.reset();
}

std::string Message::makeEvidenceID(const std::optional<std::string>& guid, std::string_view id) {
    if (guid && !guid->empty())
        return "guid:" + *guid;
    return "id:" + std::string(id);
}

bool Message::hasIdentifier(std::string_view identifier) const {
    auto same = [identifier](std::string_view candidate) {
        return Nfc::equal(candidate, identifier);
    };
    if (same(id) || same(evidenceID()))
        return true;
    // A derived merged id is `id` itself, already compared above, so only a stored list needs
    // searching.
    if (storedMergedIDs_)
        return std::any_of(storedMergedIDs_->begin(), storedMergedIDs_->end(), same);
    return false;
}

std::vector<std::string> Message::previousTexts() const {
    std::vector<std::string> texts;
    texts.reserve(rare().previousVersions.size());
    for (const MessageVersion& version : rare().previousVersions)
        texts.push_back(version.text);
    return texts;
}

void Message::setPreviousTexts(const std::vector<std::string>& texts) {
    // Avoids making a rare part just to hold an empty list; where one exists, an empty list still
    // clears the versions.
    if (!rare_ && texts.empty())
        return;
    std::vector<MessageVersion>& versions = editRare().previousVersions;
    versions.clear();
    versions.reserve(texts.size());
    for (const std::string& text : texts)
        versions.push_back(MessageVersion{std::nullopt, text});
}

// The view reads from this message, so it must not outlive it or a change to its text.
std::string_view Message::shownText() const& {
    if (!text.empty())
        return text.view();
    if (rare_ && rare_->recoveredText)
        return *rare_->recoveredText;
    return {};
}

} // namespace vellumark
