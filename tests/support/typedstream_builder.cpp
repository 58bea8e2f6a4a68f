// Typedstream archives built in code for the attributed-body tests and the fuzz seeds.
#include "tests/support/typedstream_builder.h"

#include <algorithm>
#include <map>

namespace vellumark::Fixtures {
namespace {

constexpr std::uint8_t tagInteger2 = 0x81;
constexpr std::uint8_t tagInteger4 = 0x82;
constexpr std::uint8_t tagNew = 0x84;
constexpr std::uint8_t tagNil = 0x85;
constexpr std::uint8_t tagEndOfObject = 0x86;
// As a byte -110 is 0x92, the first value above the range that signedInteger keeps free for tags.
constexpr std::int64_t firstReferenceNumber = -110;

const std::vector<std::pair<std::string, int>> objectChain = {{"NSObject", 0}};

// Puts the given classes, most derived first, before NSObject, so that each chain ends at the same
// root.
std::vector<std::pair<std::string, int>>
chain(std::initializer_list<std::pair<std::string, int>> front) {
    std::vector<std::pair<std::string, int>> classes(front);
    classes.insert(classes.end(), objectChain.begin(), objectChain.end());
    return classes;
}

// Counts each UTF-8 lead byte and skips continuation bytes. A four-byte character needs a
// surrogate pair and counts 2, so "é" gives 1 and an emoji of four bytes gives 2. Run lengths use
// this count, while string lengths are in bytes.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Guards the std::stoi call in dictionaryObject: an empty value or one with a sign, such as "-5",
// is written as a string.
bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

TypedStreamBuilder::TypedStreamBuilder() {
    // 0x0B is 11, the length of the signature that follows. The 1000 after it comes out as 81 E8
    // 03.
    raw({0x04, 0x0B});
    raw("streamtyped");
    unsignedInteger(1000);
}

TypedStreamBuilder& TypedStreamBuilder::raw(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

TypedStreamBuilder& TypedStreamBuilder::raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

TypedStreamBuilder& TypedStreamBuilder::signedInteger(std::int64_t value) {
    // As single bytes these values would be 0x80 to 0x91 and read as tags, so they take the
    // two-byte form: -120 becomes 81 88 FF, low byte first.
    bool isTag = value >= -128 && value <= -111;
    if (value >= -128 && value <= 127 && !isTag) {
        bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(value)));
    } else if (value >= -32768 && value <= 32767) {
        auto raw16 = static_cast<std::uint16_t>(value);
        raw({tagInteger2, static_cast<std::uint8_t>(raw16), static_cast<std::uint8_t>(raw16 >> 8)});
    } else {
        auto raw32 = static_cast<std::uint32_t>(value);
        raw({tagInteger4, static_cast<std::uint8_t>(raw32), static_cast<std::uint8_t>(raw32 >> 8),
             static_cast<std::uint8_t>(raw32 >> 16), static_cast<std::uint8_t>(raw32 >> 24)});
    }
    return *this;
}

TypedStreamBuilder& TypedStreamBuilder::unsignedInteger(std::uint64_t value) {
    // The same clash for unsigned values: 0x85 becomes 81 85 00, while 200 stays the single byte
    // C8.
    bool isTag = value >= 0x80 && value <= 0x91;
    if (value <= 0xFF && !isTag) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        raw({tagInteger2, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
    } else {
        raw({tagInteger4, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    }
    return *this;
}

TypedStreamBuilder& TypedStreamBuilder::unsharedString(std::string_view text) {
    // The length counts bytes, not characters.
    unsignedInteger(text.size());
    return raw(text);
}

// The first use writes the text and gives it the next number; later uses write only that number.
// Strings are numbered apart from objects and classes, which share objectCount_.
TypedStreamBuilder& TypedStreamBuilder::sharedString(std::string_view text) {
    if (auto known = sharedStrings_.find(text); known != sharedStrings_.end()) {
        writeReferenceNumber(static_cast<std::int64_t>(known->second));
        return *this;
    }
    std::size_t number = sharedStrings_.size();
    sharedStrings_.emplace(std::string(text), number);
    bytes_.push_back(tagNew);
    return unsharedString(text);
}

TypedStreamBuilder& TypedStreamBuilder::nil() {
    bytes_.push_back(tagNil);
    return *this;
}

TypedStreamBuilder& TypedStreamBuilder::endOfObject() {
    bytes_.push_back(tagEndOfObject);
    return *this;
}

// The index is not checked against what was written, which lets badObjectReference name an object
// of its choice.
TypedStreamBuilder& TypedStreamBuilder::reference(std::size_t index) {
    writeReferenceNumber(static_cast<std::int64_t>(index));
    return *this;
}

// Index 0 becomes -110, the byte 0x92. Index 237 becomes 127, the last that fits one byte, and 238
// takes the two-byte form.
void TypedStreamBuilder::writeReferenceNumber(std::int64_t index) {
    signedInteger(index + firstReferenceNumber);
}

std::size_t
TypedStreamBuilder::beginObject(const std::vector<std::pair<std::string, int>>& classChain) {
    bytes_.push_back(tagNew);
    // The object takes its number before its classes take theirs from the same counter. A reader
    // counts in order of appearance, so changing this order would shift later references.
    std::size_t object = objectCount_++;
    for (const auto& [name, version] : classChain) {
        if (auto known = classes_.find(name); known != classes_.end()) {
            // A reference to a known class brings its superclasses along, so the chain ends here
            // without a nil.
            writeReferenceNumber(static_cast<std::int64_t>(known->second));
            return object;
        }
        bytes_.push_back(tagNew);
        sharedString(name);
        signedInteger(version);
        classes_.emplace(name, objectCount_++);
    }
    // Reached only when each class in the chain was new: the nil says that the last one has no
    // superclass.
    nil();
    return object;
}

TypedStreamBuilder& TypedStreamBuilder::stringContents(std::string_view text) {
    group("+");
    return unsharedString(text);
}

TypedStreamBuilder& TypedStreamBuilder::stringObject(std::string_view text, bool isMutable) {
    group("@");
    if (isMutable)
        beginObject(chain({{"NSMutableString", 1}, {"NSString", 1}}));
    else
        beginObject(chain({{"NSString", 1}}));
    stringContents(text);
    return endOfObject();
}

TypedStreamBuilder& TypedStreamBuilder::numberObject(int value) {
    group("@");
    beginObject(chain({{"NSNumber", 0}, {"NSValue", 0}}));
    // The number's type as a C string, then the value in that type.
    group("*");
    bytes_.push_back(tagNew);
    // The C string takes a number among the objects although it does not go through beginObject;
    // without this step later references would be too low by one.
    ++objectCount_;
    sharedString("i");
    group("i");
    signedInteger(value);
    return endOfObject();
}

TypedStreamBuilder& TypedStreamBuilder::dictionaryObject(
    const std::vector<std::pair<std::string, std::string>>& entries) {
    group("@");
    beginObject(chain({{"NSDictionary", 0}}));
    group("i");
    signedInteger(static_cast<std::int64_t>(entries.size()));
    for (const auto& [key, value] : entries) {
        // Keys and values alternate in the order given. A value of digits only, such as "0",
        // becomes a number object and must fit an int.
        stringObject(key);
        if (isDigits(value))
            numberObject(std::stoi(value));
        else
            stringObject(value);
    }
    return endOfObject();
}

namespace TypedStream {
namespace {

void writeRuns(TypedStreamBuilder& builder, const std::vector<AttributeRun>& runs) {
    // Maps each attribute list to its number, from 1. Runs with attributes A, B, A are numbered 1,
    // 2, 1, and the third writes no dictionary because readers already know number 1. The same
    // pairs in another order count as a different list.
    std::map<std::vector<std::pair<std::string, std::string>>, int> numbers;
    for (const AttributeRun& run : runs) {
        // The size is read before the entry goes in, so the first list gets 0 + 1.
        auto [known, isNew] = numbers.emplace(run.attributes, static_cast<int>(numbers.size()) + 1);
        builder.group("iI").signedInteger(known->second).unsignedInteger(run.length);
        if (isNew)
            builder.dictionaryObject(run.attributes);
    }
}

// The root attributed string up to (not including) its runs.
TypedStreamBuilder beginAttributedString(bool isMutable) {
    TypedStreamBuilder builder;
    builder.group("@");
    if (isMutable)
        builder.beginObject(chain({{"NSMutableAttributedString", 0}, {"NSAttributedString", 0}}));
    else
        builder.beginObject(chain({{"NSAttributedString", 0}}));
    return builder;
}

// One run over the whole text; its "0" is written as a number object, since it is all digits.
std::vector<AttributeRun> partRun(std::string_view text) {
    return {AttributeRun{utf16Length(text), {{"__kIMMessagePartAttributeName", "0"}}}};
}

} // namespace

Bytes plainString(std::string_view text, bool isMutable) {
    TypedStreamBuilder builder;
    builder.stringObject(text, isMutable);
    return builder.take();
}

Bytes attributedString(std::string_view text, std::vector<AttributeRun> runs, bool isMutable) {
    TypedStreamBuilder builder = beginAttributedString(isMutable);
    builder.stringObject(text, isMutable);
    // Text given without runs gets a single part run. Empty text stays without any run.
    if (runs.empty() && !text.empty())
        runs = partRun(text);
    writeRuns(builder, runs);
    builder.endOfObject();
    return builder.take();
}

// A `keep` beyond the end returns the whole archive.
Bytes truncated(const Bytes& archive, std::size_t keep) {
    return Bytes(archive.begin(),
                 archive.begin() + static_cast<std::ptrdiff_t>(std::min(keep, archive.size())));
}

Bytes hugeLength(std::uint32_t claimedLength) {
    TypedStreamBuilder builder = beginAttributedString(false);
    builder.group("@");
    builder.beginObject(chain({{"NSString", 1}}));
    // Written raw so that the four-byte form is used for any claimed length, even one that
    // unsignedInteger would shorten. Only the five bytes of "Hello" follow.
    builder.group("+").raw({0x82, static_cast<std::uint8_t>(claimedLength),
                            static_cast<std::uint8_t>(claimedLength >> 8),
                            static_cast<std::uint8_t>(claimedLength >> 16),
                            static_cast<std::uint8_t>(claimedLength >> 24)});
    builder.raw("Hello").endOfObject().endOfObject();
    return builder.take();
}

namespace {

// The root attributed string up to the end of its string, whose characters declare
// `declaredLength` bytes while only `present` follows.
TypedStreamBuilder attributedStringCutShort(std::uint16_t declaredLength,
                                            std::string_view present) {
    TypedStreamBuilder builder = beginAttributedString(false);
    builder.group("@");
    builder.beginObject(chain({{"NSString", 1}}));
    // The two-byte form is forced here too, so a small declared length keeps the same layout.
    builder.group("+").raw({0x81, static_cast<std::uint8_t>(declaredLength),
                            static_cast<std::uint8_t>(declaredLength >> 8)});
    builder.raw(present).endOfObject();
    return builder;
}

} // namespace

Bytes cutCharacters(std::uint16_t declaredLength, std::string_view present) {
    // The archive stops after the string object: no runs, and no end for the attributed string.
    return attributedStringCutShort(declaredLength, present).take();
}

Bytes cutCharactersBeforeRuns(std::uint16_t declaredLength, std::string_view present) {
    TypedStreamBuilder builder = attributedStringCutShort(declaredLength, present);
    // The run is measured from `present`, not from the declared length. With 10 declared and
    // "Hello" present, a reader that trusts the length also takes the string's end marker and the
    // next four bytes as characters.
    writeRuns(builder, partRun(present));
    builder.endOfObject();
    return builder.take();
}

Bytes badObjectReference(std::size_t index) {
    TypedStreamBuilder builder = beginAttributedString(false);
    // Keeps the blob's shape (the class names and the first string's characters) intact so
    // that only the reference is wrong.
    builder.group("@");
    builder.beginObject(chain({{"NSString", 1}}));
    builder.stringContents("Hello").endOfObject();
    // The reference stands after the string where a further object could come; the run after it
    // covers the five characters of "Hello" and has nil in place of a dictionary.
    builder.group("@").reference(index);
    builder.group("iI").signedInteger(1).unsignedInteger(5);
    builder.group("@").nil();
    builder.endOfObject();
    return builder.take();
}

Bytes deepNesting(std::size_t depth) {
    TypedStreamBuilder builder = beginAttributedString(false);
    builder.stringObject("Hello");
    builder.group("iI").signedInteger(1).unsignedInteger(5);
    builder.group("@");
    builder.beginObject(chain({{"NSDictionary", 0}}));
    // One entry: the key "key", whose value is the outermost array written by the loop.
    builder.group("i").signedInteger(1);
    builder.stringObject("key");
    for (std::size_t level = 0; level < depth; ++level) {
        builder.group("@");
        builder.beginObject(chain({{"NSArray", 0}}));
        // Each array announces one element, the next array, and the innermost announces none.
        // Depth 3 gives the counts 1, 1, 0.
        builder.group("i").signedInteger(level + 1 < depth ? 1 : 0);
    }
    // The arrays were all left open, so their end markers come together here, one for each level.
    for (std::size_t level = 0; level < depth; ++level)
        builder.endOfObject();
    builder.endOfObject(); // the dictionary
    builder.endOfObject(); // the attributed string
    return builder.take();
}

Bytes unknownClass(std::string_view className) {
    TypedStreamBuilder builder = beginAttributedString(false);
    builder.stringObject("Hello");
    builder.group("iI").signedInteger(1).unsignedInteger(5);
    builder.group("@");
    builder.beginObject(chain({{"NSDictionary", 0}}));
    builder.group("i").signedInteger(1);
    builder.stringObject("key");
    builder.group("@");
    // The object has a class chain but no contents, so its end marker follows at once. A class
    // name already used in the archive would be written as a reference instead.
    builder.beginObject(chain({{std::string(className), 0}}));
    // The three ends close the object of that class, the dictionary and the attributed string, in
    // this order.
    builder.endOfObject();
    builder.endOfObject();
    builder.endOfObject();
    return builder.take();
}

} // namespace TypedStream

} // namespace vellumark::Fixtures
