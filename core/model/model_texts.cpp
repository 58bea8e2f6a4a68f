// The fixed English sentences of the model records: group events, participant labels, the
// taken-back label and reading notes. They are not looked up in a string table.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bidi_isolation.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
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

// A name in an event sentence, or one of the sentence's own English words ("Me", "someone")
// standing where a name would.
struct NamePart {
    std::string text;
    bool isName = true;
};

// A present display name is kept even when it is empty.
std::optional<NamePart> actorName(const std::optional<Participant>& actor) {
    if (!actor)
        return std::nullopt;
    if (actor->isMe)
        return NamePart{"Me", false};
    if (actor->displayName)
        return NamePart{*actor->displayName};
    if (!actor->handle.empty())
        return NamePart{actor->handle};
    return std::nullopt;
}

NamePart targetName(const std::optional<Participant>& target) {
    if (!target)
        return {"someone", false};
    if (target->isMe)
        return {"Me", false};
    if (target->displayName)
        return {*target->displayName};
    if (!target->handle.empty())
        return {target->handle};
    return {"someone", false};
}

// Joins the sentence's words and names, counting where each name lands in UTF-16 units.
class SentenceBuilder {
public:
    SentenceBuilder& operator<<(std::string_view words) {
        sentence_.text += words;
        units_ += Utf16::length(words);
        return *this;
    }
    // A name that opens an isolate or embedding and leaves it open has it closed where the name
    // ends, so the sentence's words after it, and whatever a line puts after the sentence, keep
    // their own direction and place.
    SentenceBuilder& operator<<(const NamePart& part) {
        const std::int64_t start = units_;
        *this << std::string_view(withOpenBidiClosed(part.text));
        if (part.isName)
            sentence_.names.push_back({start, units_ - start});
        return *this;
    }
    ConversationEvent::Sentence take() { return std::move(sentence_); }

private:
    ConversationEvent::Sentence sentence_;
    std::int64_t units_ = 0;
};

} // namespace

ConversationEvent::Sentence ConversationEvent::displaySentence() const {
    const std::optional<NamePart> actorText = actorName(actor);
    const NamePart targetText = targetName(target);
    SentenceBuilder out;
    switch (kind) {
    case Kind::memberAdded:
        if (actorText)
            out << *actorText << " added " << targetText;
        else
            out << targetText << " was added to the conversation";
        return out.take();
    case Kind::memberRemoved:
        if (actorText)
            out << *actorText << " removed " << targetText;
        else
            out << targetText << " was removed from the conversation";
        return out.take();
    case Kind::memberLeft:
        out << (actorText ? *actorText : targetText) << " left the conversation";
        return out.take();
    case Kind::photoChanged:
        if (actorText)
            out << *actorText << " changed the group photo";
        else
            out << "The group photo was changed";
        return out.take();
    case Kind::renamed:
        if (newTitle && !newTitle->empty()) {
            if (actorText)
                out << *actorText << " named the conversation ";
            else
                out << "The conversation was named ";
            out << "\u201C" << NamePart{*newTitle} << "\u201D";
        } else if (actorText) {
            out << *actorText << " removed the conversation name";
        } else {
            out << "The conversation name was removed";
        }
        return out.take();
    case Kind::system:
        break;
    }
    // The source's own sentence, which may hold names, is closed at its end likewise.
    return {withOpenBidiClosed(systemText.value_or("")), {}};
}

std::string ConversationEvent::displayText() const {
    return displaySentence().text;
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
