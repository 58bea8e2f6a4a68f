// Message identity: the evidence key, merged ids and the text that redactions apply to.
#include "core/model/message.h"

#include <algorithm>
#include <utility>

#include "core/base/nfc.h"

namespace vellumark {

Message::Message(Init init)
    : id(std::move(init.id)), guid(std::move(init.guid)), date(init.date), dateRead(init.dateRead),
      dateDelivered(init.dateDelivered), dateEdited(init.dateEdited),
      sender(std::move(init.sender)), isFromMe(init.isFromMe), service(init.service),
      text(std::move(init.text)), attachments(std::move(init.attachments)), isEdited(init.isEdited),
      isUnsent(init.isUnsent), reactions(std::move(init.reactions)),
      replyToGUID(std::move(init.replyToGUID)), source(init.source),
      evidenceID(init.evidenceID ? std::move(*init.evidenceID) : makeEvidenceID(guid, id)),
      dateUnsent(init.dateUnsent), previousVersions(std::move(init.previousVersions)),
      bodyUndecodable(init.bodyUndecodable), recoveredText(std::move(init.recoveredText)),
      mergedIDs(init.mergedIDs ? std::move(*init.mergedIDs) : std::vector<std::string>{id}) {}

std::string Message::makeEvidenceID(const std::optional<std::string>& guid, std::string_view id) {
    if (guid && !guid->empty())
        return "guid:" + *guid;
    return "id:" + std::string(id);
}

bool Message::hasIdentifier(std::string_view identifier) const {
    auto same = [identifier](const std::string& candidate) {
        return nfc::equal(candidate, identifier);
    };
    return same(id) || same(evidenceID) || std::any_of(mergedIDs.begin(), mergedIDs.end(), same);
}

std::vector<std::string> Message::previousTexts() const {
    std::vector<std::string> texts;
    texts.reserve(previousVersions.size());
    for (const MessageVersion& version : previousVersions)
        texts.push_back(version.text);
    return texts;
}

void Message::setPreviousTexts(const std::vector<std::string>& texts) {
    previousVersions.clear();
    previousVersions.reserve(texts.size());
    for (const std::string& text : texts)
        previousVersions.push_back(MessageVersion{std::nullopt, text});
}

const std::string& Message::shownText() const& {
    static const std::string empty;
    if (!text.empty())
        return text;
    if (recoveredText)
        return *recoveredText;
    return empty;
}

} // namespace vellumark
