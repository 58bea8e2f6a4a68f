// One field list per record drives both directions, so the keys of writing and reading cannot
// drift apart. Failures inside the reader travel as a local exception and leave this file as an
// error value.
#include "core/model/record_coding.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumark {

namespace {

using Json = nlohmann::json;

// Thrown by fail at whatever depth the nested fromJSON calls have reached and caught in
// decodeRecord. Other exceptions, such as std::bad_alloc, are not turned into an error value.
struct DecodeFailure {
    RecordDecodingError error;
};

[[noreturn]] void fail(RecordDecodingError::Kind kind, const std::string& path) {
    throw DecodeFailure{RecordDecodingError{kind, path}};
}

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

// Matches every enumeration, so an enum used as a record field needs both a rawValue and a
// fromRawValue for the two directions to compile.
template <class T>
concept RawEnum = std::is_enum_v<T>;

// A type counts as a record when it has a static fieldList(). Both toJSON and fromJSON test this
// first and then recurse, so records may nest and may sit in lists.
template <class T>
concept Record = requires {
    T::fieldList();
};

// Writing.

template <class T> Json toJSON(const T& value);

template <class T> Json recordToJSON(const T& record) {
    // Starting from an explicit object makes a record whose optionals are all absent come out as
    // {} and not as null, which recordFromJSON would reject.
    Json object = Json::object();
    // The visitor receives a const reference, while the type traits and is_same tests match bare
    // types, hence the stripping with remove_cvref_t.
    RecordHash::forEachField(record, [&](const char* key, const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        // An absent optional writes no key at all. The reader treats a missing key and a null
        // alike, so the field comes back absent.
        if constexpr (IsOptional<Field>::value) {
            if (field)
                object[key] = toJSON(*field);
        } else {
            object[key] = toJSON(field);
        }
    });
    return object;
}

template <class T> Json toJSON(const T& value) {
    if constexpr (Record<T>) {
        return recordToJSON(value);
    } else if constexpr (IsVector<T>::value) {
        // An explicit array keeps an empty list as []; a default Json would be null and fail the
        // is_array test on reading.
        Json array = Json::array();
        for (const auto& element : value)
            array.push_back(toJSON(element));
        return array;
    } else if constexpr (std::is_same_v<T, Date>) {
        return value.secondsSinceReferenceDate();
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return value.string();
    } else if constexpr (RawEnum<T>) {
        return std::string(rawValue(value));
    } else {
        // What is left, such as texts, booleans and numbers, goes straight to the Json
        // constructor; a type it cannot take stops the build here.
        return Json(value);
    }
}

// Reading.

template <class T> void fromJSON(const Json& json, T& out, const std::string& path);

// Fills `record` field by field through each descriptor's `set`, so plain members and accessed
// fields are handled alike. Keys that are not in the field list are ignored.
template <class T> void recordFromJSON(const Json& json, T& record, const std::string& path) {
    if (!json.is_object())
        fail(RecordDecodingError::Kind::wrongType, path);
    auto readField = [&](const auto& field) {
        using Field = typename std::remove_cvref_t<decltype(field)>::Value;
        // Inside "attachments[2]" the field "filename" becomes "attachments[2].filename"; at the
        // top level, where the path is empty, it is just "filename" with no leading dot.
        std::string fieldPath = path.empty() ? std::string(field.name) : path + "." + field.name;
        auto found = json.find(field.name);
        Field value{};
        if constexpr (IsOptional<Field>::value) {
            if (found != json.end() && !found->is_null()) {
                // fromJSON has no branch for optionals, so the contained type is read on its own
                // and wrapped afterwards.
                typename Field::value_type present{};
                fromJSON(*found, present, fieldPath);
                value = std::move(present);
            }
        } else {
            // A required field must have its key. A null here counts as present and goes on to
            // fromJSON, which judges it by type.
            if (found == json.end())
                fail(RecordDecodingError::Kind::missingKey, fieldPath);
            fromJSON(*found, value, fieldPath);
        }
        // The setter also runs for an absent optional, so a value that the record's own
        // initializer put there does not survive the read.
        field.set(record, std::move(value));
    };
    // The comma fold runs left to right, so fields are read and set in list order and the first
    // problem in that order is the one reported.
    std::apply([&](const auto&... fields) { (readField(fields), ...); }, T::fieldList());
}

// Picks the reading rule by the static type of the target and converts nothing across kinds: the
// text "1" is not accepted for a number, nor 1 for a boolean.
template <class T> void fromJSON(const Json& json, T& out, const std::string& path) {
    using Kind = RecordDecodingError::Kind;
    if constexpr (Record<T>) {
        recordFromJSON(json, out, path);
    } else if constexpr (IsVector<T>::value) {
        if (!json.is_array())
            fail(Kind::wrongType, path);
        out.clear();
        // The index goes into the path, so a bad third element of "attachments" is reported under
        // "attachments[2]".
        for (std::size_t i = 0; i < json.size(); ++i) {
            typename T::value_type element{};
            fromJSON(json[i], element, path + "[" + std::to_string(i) + "]");
            out.push_back(std::move(element));
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string())
            fail(Kind::wrongType, path);
        out = json.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        if (!json.is_string())
            fail(Kind::wrongType, path);
        out = std::filesystem::path(json.get<std::string>());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean())
            fail(Kind::wrongType, path);
        out = json.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // The unsigned test has to come first, because is_number_integer is also true for unsigned
        // values. 9223372036854775807 still fits and is accepted; 9223372036854775808 is refused
        // as wrongType where a plain conversion would wrap to a negative number.
        if (json.is_number_unsigned()) {
            if (json.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(Kind::wrongType, path);
            out = static_cast<std::int64_t>(json.get<std::uint64_t>());
        } else if (json.is_number_integer()) {
            out = json.get<std::int64_t>();
        } else {
            // Floating-point numbers end up here even when they are whole, so 3.0 is refused for
            // an integer field.
            fail(Kind::wrongType, path);
        }
    } else if constexpr (std::is_same_v<T, double>) {
        // is_number covers integers too, so a stored 5 reads as 5.0.
        if (!json.is_number())
            fail(Kind::wrongType, path);
        out = json.get<double>();
    } else if constexpr (std::is_same_v<T, Date>) {
        if (!json.is_number())
            fail(Kind::wrongType, path);
        out = Date(json.get<double>());
    } else if constexpr (RawEnum<T>) {
        if (!json.is_string())
            fail(Kind::wrongType, path);
        // The text must be a raw value of T. A text that is not one gives unknownRawValue, which
        // keeps it apart from a value that is no text at all.
        auto value = fromRawValue<T>(json.get<std::string>());
        if (!value)
            fail(Kind::unknownRawValue, path);
        out = *value;
    } else {
        // The condition depends on T, so it fires only when this branch is instantiated; a plain
        // false could break the build for supported types as well.
        static_assert(!sizeof(T), "no keyed form for this field type");
    }
}

// The record is filled in place but returned only on success; after a failure the half-filled
// object is dropped and the caller gets just the kind and the path.
template <class T> Expected<T, RecordDecodingError> decodeRecord(const Json& json) {
    T record{};
    try {
        fromJSON(json, record, "");
    } catch (const DecodeFailure& failure) {
        return Unexpected(failure.error);
    }
    return record;
}

} // namespace

std::string description(const RecordDecodingError& error) {
    // Used by the two messages that can concern the record itself, where the path is empty. A
    // missing key always carries a path when it comes from recordFromJSON.
    std::string where =
        error.path.empty() ? "The record" : "The record's \"" + error.path + "\" value";
    switch (error.kind) {
    case RecordDecodingError::Kind::missingKey:
        return "The record has no \"" + error.path + "\" value.";
    case RecordDecodingError::Kind::wrongType:
        return where + " has the wrong type.";
    case RecordDecodingError::Kind::unknownRawValue:
        return where + " is not one of the known values.";
    }
    // Reached only if `kind` holds a number outside the enumeration, since each enumerator returns
    // above.
    return "The record could not be read.";
}

namespace RecordCoding {

template <class Record> Json encode(const Record& value) {
    return toJSON(value);
}
// The template bodies live in this source file, so other files can link only against the types
// instantiated here. A new record needs a line in this list and one in the decode list below.
template Json encode<Participant>(const Participant& value);
template Json encode<SourceInfo>(const SourceInfo& value);
template Json encode<Attachment>(const Attachment& value);
template Json encode<MessageVersion>(const MessageVersion& value);
template Json encode<ReactionEvent>(const ReactionEvent& value);
template Json encode<Message>(const Message& value);
template Json encode<ConversationEvent>(const ConversationEvent& value);
template Json encode<Conversation>(const Conversation& value);
template Json encode<Call>(const Call& value);
template Json encode<ExhibitOptions>(const ExhibitOptions& value);

template <class Record> Expected<Record, RecordDecodingError> decode(const Json& json) {
    return decodeRecord<Record>(json);
}
template Expected<Participant, RecordDecodingError> decode<Participant>(const Json& json);
template Expected<SourceInfo, RecordDecodingError> decode<SourceInfo>(const Json& json);
template Expected<Attachment, RecordDecodingError> decode<Attachment>(const Json& json);
template Expected<MessageVersion, RecordDecodingError> decode<MessageVersion>(const Json& json);
template Expected<ReactionEvent, RecordDecodingError> decode<ReactionEvent>(const Json& json);
template Expected<Message, RecordDecodingError> decode<Message>(const Json& json);
template Expected<ConversationEvent, RecordDecodingError>
decode<ConversationEvent>(const Json& json);
template Expected<Conversation, RecordDecodingError> decode<Conversation>(const Json& json);
template Expected<Call, RecordDecodingError> decode<Call>(const Json& json);
template Expected<ExhibitOptions, RecordDecodingError> decode<ExhibitOptions>(const Json& json);

} // namespace RecordCoding
} // namespace vellumark
