// One group event of a conversation: renamed, a member added, removed or leaving, a new photo,
// or a sentence the source gives as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date.h"
#include "core/base/utf16.h"
#include "core/model/participant.h"
#include "core/model/raw_value.h"
#include "core/model/record_hash.h"
#include "core/model/source_kind.h"

namespace vellumark {

struct ConversationEvent {
    enum class Kind {
        renamed,
        memberAdded,
        memberRemoved,
        memberLeft,
        photoChanged,
        system,
    };

    std::string id;
    std::optional<std::string> guid;
    Date date;
    Kind kind = Kind::system;
    // Who did it, when known.
    std::optional<Participant> actor;
    // Whom it concerned (the added, removed or leaving member), when known.
    std::optional<Participant> target;
    // The new name of a `renamed` event; absent or empty when the name was removed.
    std::optional<std::string> newTitle;
    SourceKind source = SourceKind::iPhoneBackup;
    // The sentence of a `system` event as the source gives it.
    std::optional<std::string> systemText;

    // The English sentence shown for the event; fixed text, never translated. Plain text: every
    // output searches, compares and redacts it as written.
    std::string displayText() const;

    // The sentence with the place of each name in it: a participant's name or handle, or the new
    // title, but not the sentence's own words ("Me", "someone"). A view that must keep a name in
    // a right-to-left script from turning the words around it sets these apart for display.
    struct Sentence {
        std::string text;
        std::vector<Utf16Span> names;
        friend bool operator==(const Sentence&, const Sentence&) = default;
    };
    Sentence displaySentence() const;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("id", &ConversationEvent::id),
                          RecordHash::field("guid", &ConversationEvent::guid),
                          RecordHash::field("date", &ConversationEvent::date),
                          RecordHash::field("kind", &ConversationEvent::kind),
                          RecordHash::field("actor", &ConversationEvent::actor),
                          RecordHash::field("target", &ConversationEvent::target),
                          RecordHash::field("newTitle", &ConversationEvent::newTitle),
                          RecordHash::field("source", &ConversationEvent::source),
                          RecordHash::field("systemText", &ConversationEvent::systemText)};
    }
    friend bool operator==(const ConversationEvent& lhs, const ConversationEvent& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

std::string_view rawValue(ConversationEvent::Kind kind);
template <>
std::optional<ConversationEvent::Kind> fromRawValue<ConversationEvent::Kind>(std::string_view raw);

} // namespace vellumark

template <> struct std::hash<vellumark::ConversationEvent> {
    std::size_t operator()(const vellumark::ConversationEvent& e) const noexcept {
        return vellumark::RecordHash::hashRecord(e);
    }
};
