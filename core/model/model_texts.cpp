// The fixed English sentences of the model records: group events, participant labels, the
// taken-back label and reading notes. They are not looked up in a string table.
#include <cstdint>
#include <string>
#include <string_view>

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

// Length of the UTF-8 sequence that starts at `text[index]` and its scalar; 0 when malformed.
std::size_t decodeAt(std::string_view text, std::size_t index, char32_t& scalar) {
    auto byte = static_cast<unsigned char>(text[index]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || index + length > text.size())
        return 0;
    scalar = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[index + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return length;
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t scalar = 0;
        std::size_t length = decodeAt(text, begin, scalar);
        if (length == 0 || !isBlank(scalar))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t scalar = 0;
        std::size_t length = decodeAt(text, start, scalar);
        if (length != end - start || !isBlank(scalar))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Step 3 keeps a present display name even when it is empty.
std::optional<std::string> actorName(const std::optional<Participant>& actor) {
    if (!actor)
        return std::nullopt;
    if (actor->isMe)
        return "Me";
    if (actor->displayName)
        return *actor->displayName;
    if (!actor->handle.empty())
        return actor->handle;
    return std::nullopt;
}

std::string targetName(const std::optional<Participant>& target) {
    if (!target)
        return "someone";
    if (target->isMe)
        return "Me";
    if (target->displayName)
        return *target->displayName;
    if (!target->handle.empty())
        return target->handle;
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
            return actorText ? *actorText + " named the conversation \u201C" + *newTitle + "\u201D"
                             : "The conversation was named \u201C" + *newTitle + "\u201D";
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
        std::string_view trimmed = trimBlanks(handle);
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
    if (writtenTime && !writtenTime->empty() && writtenZone && *writtenZone != zoneIdentifier)
        notes.push_back("Written in the chat file as " + *writtenTime + ", read as " +
                        *writtenZone + ".");
    if (readerNote && !readerNote->empty())
        notes.push_back(*readerNote);
    return notes;
}

} // namespace vellumark
