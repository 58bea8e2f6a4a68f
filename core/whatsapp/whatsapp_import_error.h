// Every failure of a WhatsApp import, with its short title and its explanation for the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellumark::WhatsApp {

struct WhatsAppImportError {
    enum class Kind : std::uint8_t {
        notReadable,
        tooLarge,
        unsupportedTimeMarkers,
        severalChatFiles,
        zipProblem,
        unsupportedCalendar,
        unreadableFormat,
        noMessages,
        dateOrderRequired,
        noChatInArchive,
        fileChanged,
        // The caller's stop token asked the work to end; not a failure of the file.
        cancelled,
    };

    Kind kind = Kind::noMessages;
    std::string text;               // notReadable, zipProblem, unreadableFormat
    std::int64_t number = 0;        // tooLarge (bytes), unsupportedCalendar (year as written)
    std::vector<std::string> texts; // unsupportedTimeMarkers, severalChatFiles
    // tooLarge of an attachment (its name is `text`): the most bytes one attachment may have.
    std::int64_t limit = 0;

    static WhatsAppImportError notReadable(std::string reason) {
        return {Kind::notReadable, std::move(reason), 0, {}};
    }
    static WhatsAppImportError tooLarge(std::int64_t bytes) {
        return {Kind::tooLarge, {}, bytes, {}};
    }
    // An attachment of a .zip refused for its size; the chat text's own case is tooLarge.
    static WhatsAppImportError attachmentTooLarge(std::string name, std::int64_t bytes,
                                                  std::int64_t limitBytes) {
        return {Kind::tooLarge, std::move(name), bytes, {}, limitBytes};
    }
    static WhatsAppImportError unsupportedTimeMarkers(std::vector<std::string> words) {
        return {Kind::unsupportedTimeMarkers, {}, 0, std::move(words)};
    }
    static WhatsAppImportError severalChatFiles(std::vector<std::string> names) {
        return {Kind::severalChatFiles, {}, 0, std::move(names)};
    }
    static WhatsAppImportError zipProblem(std::string detail) {
        return {Kind::zipProblem, std::move(detail), 0, {}};
    }
    static WhatsAppImportError unsupportedCalendar(std::int64_t year) {
        return {Kind::unsupportedCalendar, {}, year, {}};
    }
    static WhatsAppImportError unreadableFormat(std::string sample) {
        return {Kind::unreadableFormat, std::move(sample), 0, {}};
    }
    static WhatsAppImportError noMessages() { return {Kind::noMessages, {}, 0, {}}; }
    static WhatsAppImportError dateOrderRequired() { return {Kind::dateOrderRequired, {}, 0, {}}; }
    static WhatsAppImportError noChatInArchive() { return {Kind::noChatInArchive, {}, 0, {}}; }
    static WhatsAppImportError fileChanged() { return {Kind::fileChanged, {}, 0, {}}; }
    static WhatsAppImportError cancelled() { return {Kind::cancelled, {}, 0, {}}; }

    bool isCancelled() const { return kind == Kind::cancelled; }

    friend bool operator==(const WhatsAppImportError&, const WhatsAppImportError&) = default;
};

// The short title and the user-facing explanation, looked up in the "Core" table.
std::string title(const WhatsAppImportError& error);
std::string description(const WhatsAppImportError& error);

} // namespace vellumark::WhatsApp
