// Writes typedstream archives the way the Messages database stores attributed bodies, plus the
// damaged and hostile variants the reader must refuse. The low-level calls keep the writer's
// numbering of shared strings and objects, so hand-built archives refer to what they mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumark::Fixtures {

using Bytes = std::vector<std::uint8_t>;

class TypedStreamBuilder {
public:
    // Starts with the header: streamer version 4, "streamtyped", system version 1000.
    TypedStreamBuilder();

    const Bytes& bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

    // Raw bytes, for damaged archives.
    TypedStreamBuilder& raw(std::initializer_list<std::uint8_t> bytes);
    TypedStreamBuilder& raw(std::string_view bytes);

    // Integers in the archive's compact form (one byte, or 0x81/0x82 and 2 or 4 bytes).
    TypedStreamBuilder& signedInteger(std::int64_t value);
    TypedStreamBuilder& unsignedInteger(std::uint64_t value);
    // A length followed by the bytes.
    TypedStreamBuilder& unsharedString(std::string_view text);
    // The literal the first time a text is written, a reference to it afterwards.
    TypedStreamBuilder& sharedString(std::string_view text);
    // The type encoding that starts a group of values.
    TypedStreamBuilder& group(std::string_view encoding) { return sharedString(encoding); }

    TypedStreamBuilder& nil();
    TypedStreamBuilder& endOfObject();
    // A reference to the shared string, or to the object, class or C string, numbered `index`.
    TypedStreamBuilder& reference(std::size_t index);

    // Starts a literal object of the class chain (class first, root class last, each with its
    // version); classes written before become a reference. Returns the object's number.
    std::size_t beginObject(const std::vector<std::pair<std::string, int>>& classChain);
    // Group "+" with the characters, inside a string object.
    TypedStreamBuilder& stringContents(std::string_view text);

    // Whole objects written as a group "@" each.
    TypedStreamBuilder& stringObject(std::string_view text, bool isMutable = false);
    TypedStreamBuilder& numberObject(int value);
    TypedStreamBuilder&
    dictionaryObject(const std::vector<std::pair<std::string, std::string>>& entries);

    std::size_t objectCount() const { return objectCount_; }

private:
    void writeReferenceNumber(std::int64_t index);

    Bytes bytes_;
    std::map<std::string, std::size_t, std::less<>> sharedStrings_;
    std::map<std::string, std::size_t, std::less<>> classes_;
    std::size_t objectCount_ = 0;
};

// One run of an attributed string: its length in UTF-16 units and its attributes as text keys
// and text values (each value written as a string object, or as a number when it is digits).
struct AttributeRun {
    std::size_t length = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};

namespace TypedStream {

// An archive whose root is a string.
Bytes plainString(std::string_view text, bool isMutable = false);

// An attributed string as the Messages database holds it: the string, then each run's number and
// length, with a new dictionary for each run whose attributes were not seen before. Without runs,
// one run over the whole text with a message-part attribute.
Bytes attributedString(std::string_view text, std::vector<AttributeRun> runs = {},
                       bool isMutable = false);

// The archive cut after `keep` bytes.
Bytes truncated(const Bytes& archive, std::size_t keep);

// An attributed string whose characters claim `claimedLength` bytes (0x82 and four bytes) while
// far fewer follow.
Bytes hugeLength(std::uint32_t claimedLength);

// A damaged attributed string as databases hold it: its characters declare `declaredLength`
// bytes (0x81 and two bytes) but only `present` follows, then the archive's end marker.
Bytes cutCharacters(std::uint16_t declaredLength, std::string_view present);

// The same damage as real databases hold it whole: after the `present` characters the string
// object ends, and the attributed string's runs and their dictionary follow.
Bytes cutCharactersBeforeRuns(std::uint16_t declaredLength, std::string_view present);

// An attributed string whose string group refers to object number `index`, never written.
Bytes badObjectReference(std::size_t index);

// An attributed string whose attribute dictionary holds arrays nested `depth` levels deep.
Bytes deepNesting(std::size_t depth);

// An attributed string whose attribute value is an object of the class `className`.
Bytes unknownClass(std::string_view className);

} // namespace TypedStream

} // namespace vellumark::Fixtures
