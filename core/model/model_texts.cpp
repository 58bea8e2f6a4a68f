// The fixed English sentences of the model records: group events, participant labels, the
// taken-back label and reading notes. They are not looked up in a string table.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bidi_isolation.h"
#include "core/base/unicode_properties.h"
#include "core/model/conversation_event.h"
#include "core/model/message.h"
#include "core/model/participant.h"

namespace vellumark {

namespace {

// Tab and the space separators (general category Zs); line breaks are not trimmed.
bool isBlank(char32_t c) {
    switch (c) {
    case U'\t':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// A person's name in an event sentence is isolated, so a name in a right-to-left script (or a
// phone number beside one) neither turns the sentence around nor takes the words next to it
// along; "Me" and "someone" are the sentence's own English words. A present display name is
// kept even when it is empty.
std::optional<std::string> actorName(const std::optional<Participant>& actor) {
    if (!actor)
        return std::nullopt;
    if (actor->isMe)
        return "Me";
    if (actor->displayName)
        return isolated(*actor->displayName);
    if (!actor->handle.empty())
        return isolated(actor->handle);
    return std::nullopt;
}

std::string targetName(const std::optional<Participant>& target) {
    if (!target)
        return "someone";
    if (target->isMe)
        return "Me";
    if (target->displayName)
        return isolated(*target->displayName);
    if (!target->handle.empty())
        return isolated(target->handle);
    return "someone";
}

} // namespace

std::string ConversationEvent::displayText() const {
    std::optional<std::string> actorText = actorName(actor);
    std::string targetText = targetName(target);
    switch (kind) {
    case Kind::memberAdded:
        return actorText ? *actorText + " added " + targetText
                         : targetText + " was added to the conversation";
    case Kind::memberRemoved:
        return actorText ? *actorText + " removed " + targetText
                         : targetText + " was removed from the conversation";
    case Kind::memberLeft:
        return (actorText ? *actorText : targetText) + " left the conversation";
    case Kind::photoChanged:
        return actorText ? *actorText + " changed the group photo" : "The group photo was changed";
    case Kind::renamed:
        if (newTitle && !newTitle->empty()) {
            // The title is a name too: isolated inside its quotation marks.
            const std::string title = "\u201C" + isolated(*newTitle) + "\u201D";
            return actorText ? *actorText + " named the conversation " + title
                             : "The conversation was named " + title;
        }
        return actorText ? *actorText + " removed the conversation name"
                         : "The conversation name was removed";
    case Kind::system:
        return systemText.value_or("");
    }
    return systemText.value_or("");
}

std::string Participant::displayLabel() const {
    if (isMe) {
        std::string_view trimmed = Unicode::trimScalars(handle, isBlank);
        if (!trimmed.empty() && trimmed != "Me")
            return "Me (" + std::string(trimmed) + ")";
        return "Me";
    }
    if (displayName)
        return *displayName + " (" + handle + ")";
    return handle;
}

std::string Message::unsentLabel() const {
    return service == Service::whatsApp ? "Deleted by the sender at " : "Unsent by the sender at ";
}

std::vector<std::string> Message::readingNotes(std::string_view zoneIdentifier) const {
    std::vector<std::string> notes;
    const Rare& r = rare();
    if (writtenTime && !writtenTime.view().empty() && writtenZone &&
        writtenZone.view() != zoneIdentifier)
        notes.push_back("Written in the chat file as " + std::string(writtenTime.view()) +
                        ", read as " + std::string(writtenZone.view()) + ".");
    if (r.readerNote && !r.readerNote->empty())
        notes.push_back(*r.readerNote);
    return notes;
}

} // namespace vellumark
