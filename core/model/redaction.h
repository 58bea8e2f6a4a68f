// The redaction of one message: blacked-out ranges of its shown text, whether its text and
// attachments are hidden, and the words and text digest it was made from. The application keeps
// one list of these per conversation in its redaction file, so the stored form must keep reading
// files written earlier.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/expected.h"
#include "core/base/utf16.h"
#include "core/model/message.h"
#include "core/model/record_hash.h"

namespace vellumark {

// Why a stored redaction could not be read.
struct RedactionDecodingError {
    enum class Kind {
        notAnObject,
        missingKey,
        wrongType,
        invertedRange,
    };

    Kind kind = Kind::notAnObject;
    // The key the problem was found under; empty for notAnObject.
    std::string key;

    friend bool operator==(const RedactionDecodingError&, const RedactionDecodingError&) = default;
};

std::string description(const RedactionDecodingError& error);

// Each range with lower = max(0, lower) and upper = max(new lower, upper); count and order kept.
std::vector<Utf16Range> clampRanges(std::vector<Utf16Range> ranges);

class Redaction {
public:
    Redaction() = default;
    // `terms` empty, no digest, not words only; the ranges are clamped.
    Redaction(std::string messageID, std::vector<Utf16Range> ranges, bool redactText,
              bool redactAttachments);
    // The same, keyed by the message's evidence id.
    Redaction(const Message& message, std::vector<Utf16Range> ranges, bool redactText,
              bool redactAttachments);

    // The `evidenceID` of the message it belongs to.
    std::string messageID;

private:
    // Kept behind setRanges so that every list that enters is clamped; declared second so that
    // comparison follows the field order.
    std::vector<Utf16Range> ranges_;

public:
    // Half-open UTF-16 ranges of the message's shown text. Stored clamped (0 <= lower <= upper)
    // but neither sorted nor merged; consumers clamp the upper bounds against their text.
    const std::vector<Utf16Range>& ranges() const { return ranges_; }
    void setRanges(std::vector<Utf16Range> ranges);

    // The text is redacted as `ranges` and `terms` say; with no ranges, the whole text.
    bool redactText = false;
    // The message's attachments are withheld.
    bool redactAttachments = false;
    // The words the redaction was made from, to find the ranges again when the text changes.
    std::vector<std::string> terms;
    // Lower-case hexadecimal SHA-256 of the shown text the ranges were made on.
    std::optional<std::string> textSHA256;
    // Made of word rules only; its ranges are always derived from `terms`.
    bool wordsOnly = false;

    // `messageID` names the message: its id, its evidence id or the id of a merged copy.
    bool appliesTo(const Message& message) const;

    // The redaction of a text selection of the message's shown text; the selected words are
    // kept as terms so that the ranges can be found again when the text changes.
    static Redaction forSelection(const Message& message, const std::vector<Utf16Range>& ranges,
                                  bool redactAttachments);
    // A redaction of word rules only; the usable terms are kept as given, repeats included.
    static Redaction forWords(const std::vector<std::string>& terms, const Message& message,
                              bool redactAttachments);
    // The redaction in force for the message's current shown text, and whether stored ranges
    // had to be given up because that text is no longer the one they were made on.
    std::pair<Redaction, bool> effective(const Message& message) const;

    // The stored JSON object; "textSHA256" only when there is a digest.
    nlohmann::json storedForm() const;
    // Reads a stored object; missing or null optional keys take their defaults ("redactText"
    // true, everything else empty or false).
    static Expected<Redaction, RedactionDecodingError> fromStoredForm(const nlohmann::json& json);

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("messageID", &Redaction::messageID),
                          RecordHash::field("ranges", &Redaction::ranges_),
                          RecordHash::field("redactText", &Redaction::redactText),
                          RecordHash::field("redactAttachments", &Redaction::redactAttachments),
                          RecordHash::field("terms", &Redaction::terms),
                          RecordHash::field("textSHA256", &Redaction::textSHA256),
                          RecordHash::field("wordsOnly", &Redaction::wordsOnly)};
    }
    friend bool operator==(const Redaction& lhs, const Redaction& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::Redaction> {
    std::size_t operator()(const vellumark::Redaction& r) const noexcept {
        return vellumark::RecordHash::hashRecord(r);
    }
};
