// The library's one error type, as the window sees every failure of reading, unlocking,
// importing and exporting, and the few fixed texts the library and the window must word alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

struct LibraryError {
    enum class Kind {
        backupUnreadable,
        messagesUnreadable,
        exportFailed,
        whatsAppImport,
        noAccess,
        wrongPassword,
        passwordRequired,
        sourceNotFound,
        conversationNotFound,
        nothingToExport,
        // The awaiting task was cancelled: never a failure, never shown.
        cancelled,
    };

    Kind kind = Kind::sourceNotFound;
    // The detail of the two unreadable cases (kept, not part of the sentence) or the reason of
    // exportFailed and whatsAppImport.
    std::string detail;
    // The short heading of a failed WhatsApp import.
    std::optional<std::string> title;

    static LibraryError backupUnreadable(std::string detail) {
        return {Kind::backupUnreadable, std::move(detail), std::nullopt};
    }
    static LibraryError messagesUnreadable(std::string detail) {
        return {Kind::messagesUnreadable, std::move(detail), std::nullopt};
    }
    static LibraryError exportFailed(std::string reason) {
        return {Kind::exportFailed, std::move(reason), std::nullopt};
    }
    static LibraryError whatsAppImport(std::string reason, std::optional<std::string> title) {
        return {Kind::whatsAppImport, std::move(reason), std::move(title)};
    }
    static LibraryError of(Kind kind) { return {kind, {}, std::nullopt}; }

    bool isCancellation() const { return kind == Kind::cancelled; }

    friend bool operator==(const LibraryError&, const LibraryError&) = default;
};

// The user-facing sentence, looked up in the "Core" table; whatsAppImport gives its reason as it
// is.
std::string description(const LibraryError& error);

namespace LibraryText {

// Looked up in "Core" once per process, on first use.
const std::string& backupUnreadable();
const std::string& macMessagesUnreadable();

// Fixed English: other code recognizes these by their wording.
inline constexpr std::string_view recentMessagesUnreadable =
    "Some recent messages could not be read";
inline constexpr std::string_view callsUnavailable =
    "Calls not available from this source: its call history could not be read";

// "<handle> belongs to more than one contact in this address book (<a> / <b>), so no name is
// shown for it", with no final full stop.
std::string ambiguousContactNote(std::string_view handle, const std::vector<std::string>& names);

} // namespace LibraryText
} // namespace vellumark
