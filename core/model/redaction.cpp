// Redaction ranges are clamped wherever they enter; the stored JSON form reads files of every
// earlier version, taking defaults for keys they did not write.
#include "core/model/redaction.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace vellumark {

namespace {

using Json = nlohmann::json;

// Lets fromStoredForm leave at the first problem with one return, so at most one error is reported
// per object.
Expected<Redaction, RedactionDecodingError> failure(RedactionDecodingError::Kind kind,
                                                    std::string key) {
    return Unexpected(RedactionDecodingError{kind, std::move(key)});
}

// Absent and null both mean "use the default".
const Json* optionalValue(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // The pointer leads into `object` itself, so it may be used only while that JSON value lives
    // and is not changed.
    return &*found;
}

// Gives nothing for a value that is no integer or does not fit 64 signed bits: 2.0 and
// 9223372036854775808 are both refused. Unsigned values are tested first because is_number_integer
// is true for them too.
std::optional<std::int64_t> integerValue(const Json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

} // namespace

std::string description(const RedactionDecodingError& error) {
    switch (error.kind) {
    case RedactionDecodingError::Kind::notAnObject:
        return "The stored redaction is not a JSON object.";
    case RedactionDecodingError::Kind::missingKey:
        return "The stored redaction has no \"" + error.key + "\" value.";
    case RedactionDecodingError::Kind::wrongType:
        return "The stored redaction's \"" + error.key + "\" value has the wrong type.";
    case RedactionDecodingError::Kind::invertedRange:
        return "The stored redaction has a range whose start lies after its end.";
    }
    return "The stored redaction could not be read.";
}

std::vector<Utf16Range> clampRanges(std::vector<Utf16Range> ranges) {
    for (Utf16Range& range : ranges) {
        // The lower bound must be settled first, since the upper one is measured against it: {-3,
        // 5} becomes {0, 5}, {-5, -2} becomes {0, 0} and {4, 2} becomes the empty {4, 4}. No text
        // length is known here, so large upper bounds stay.
        range.lower = std::max<std::int64_t>(0, range.lower);
        range.upper = std::max(range.lower, range.upper);
    }
    return ranges;
}

Redaction::Redaction(std::string messageID, std::vector<Utf16Range> ranges, bool redactText,
                     bool redactAttachments)
    : messageID(std::move(messageID)), ranges_(clampRanges(std::move(ranges))),
      redactText(redactText), redactAttachments(redactAttachments) {}

// Delegates to the constructor above, so ranges given with a message are clamped in the same way.
Redaction::Redaction(const Message& message, std::vector<Utf16Range> ranges, bool redactText,
                     bool redactAttachments)
    : Redaction(message.evidenceID(), std::move(ranges), redactText, redactAttachments) {}

void Redaction::setRanges(std::vector<Utf16Range> ranges) {
    ranges_ = clampRanges(std::move(ranges));
}

bool Redaction::appliesTo(const Message& message) const {
    return message.hasIdentifier(messageID);
}

nlohmann::json Redaction::storedForm() const {
    // Each range is written as a two-element array, so {3, 8} becomes [3, 8], the shape
    // fromStoredForm demands.
    Json ranges = Json::array();
    for (const Utf16Range& range : ranges_)
        ranges.push_back(Json::array({range.lower, range.upper}));
    // A braced list of pairs that each start with a text becomes a JSON object. The remaining keys
    // are added below, the digest only when there is one.
    Json object = {
        {"messageID", messageID},   {"ranges", std::move(ranges)},
        {"redactText", redactText}, {"redactAttachments", redactAttachments},
        {"terms", terms},
    };
    if (textSHA256)
        object["textSHA256"] = *textSHA256;
    object["wordsOnly"] = wordsOnly;
    return object;
}

Expected<Redaction, RedactionDecodingError> Redaction::fromStoredForm(const nlohmann::json& json) {
    using Kind = RedactionDecodingError::Kind;
    if (!json.is_object())
        return failure(Kind::notAnObject, "");

    // The one key without a default. Null is reported as missing, while another non-text value is
    // a wrong type.
    auto messageID = json.find("messageID");
    if (messageID == json.end() || messageID->is_null())
        return failure(Kind::missingKey, "messageID");
    if (!messageID->is_string())
        return failure(Kind::wrongType, "messageID");

    // Without stored ranges the list stays empty, and together with the default for "redactText"
    // that hides the whole text. An object holding nothing but "messageID" therefore reads as a
    // full redaction of the text.
    std::vector<Utf16Range> ranges;
    if (const Json* stored = optionalValue(json, "ranges")) {
        if (!stored->is_array())
            return failure(Kind::wrongType, "ranges");
        for (const Json& pair : *stored) {
            if (!pair.is_array() || pair.size() != 2)
                return failure(Kind::wrongType, "ranges");
            auto lower = integerValue(pair[0]);
            auto upper = integerValue(pair[1]);
            if (!lower || !upper)
                return failure(Kind::wrongType, "ranges");
            // Has to be checked before the constructor clamps, which would quietly turn [5, 2]
            // into the empty range {5, 5}. A negative start is no error: [-3, 4] passes and is
            // clamped to {0, 4}.
            if (*lower > *upper)
                return failure(Kind::invertedRange, "ranges");
            ranges.push_back({*lower, *upper});
        }
    }

    // The optional keeps three outcomes apart: the stored value, the fallback for an absent or
    // null key, and nothing for a wrong type. The `!` tests after each call ask whether there is a
    // value, not whether it is false.
    auto readBool = [&](const char* key, bool fallback) -> std::optional<bool> {
        const Json* value = optionalValue(json, key);
        if (!value)
            return fallback;
        if (!value->is_boolean())
            return std::nullopt;
        return value->get<bool>();
    };
    // The fallback is true although the member's own initializer is false, so a stored form
    // without this key hides text.
    auto redactText = readBool("redactText", true);
    if (!redactText)
        return failure(Kind::wrongType, "redactText");
    auto redactAttachments = readBool("redactAttachments", false);
    if (!redactAttachments)
        return failure(Kind::wrongType, "redactAttachments");

    std::vector<std::string> terms;
    if (const Json* stored = optionalValue(json, "terms")) {
        if (!stored->is_array())
            return failure(Kind::wrongType, "terms");
        // One element that is not a text fails the whole read; terms are not skipped singly, and
        // their content is not checked here.
        for (const Json& term : *stored) {
            if (!term.is_string())
                return failure(Kind::wrongType, "terms");
            terms.push_back(term.get<std::string>());
        }
    }

    std::optional<std::string> textSHA256;
    if (const Json* stored = optionalValue(json, "textSHA256")) {
        if (!stored->is_string())
            return failure(Kind::wrongType, "textSHA256");
        // Only the type is checked. A text that is no digest will simply not equal the one
        // computed in effective().
        textSHA256 = stored->get<std::string>();
    }

    auto wordsOnly = readBool("wordsOnly", false);
    if (!wordsOnly)
        return failure(Kind::wrongType, "wordsOnly");

    // The constructor clamps the ranges and takes four of the values; the other three have no
    // constructor parameter and are set afterwards.
    Redaction redaction(messageID->get<std::string>(), std::move(ranges), *redactText,
                        *redactAttachments);
    redaction.terms = std::move(terms);
    redaction.textSHA256 = std::move(textSHA256);
    redaction.wordsOnly = *wordsOnly;
    return redaction;
}

} // namespace vellumark
