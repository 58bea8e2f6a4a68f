// Reading a typedstream archive in one bounded pass. Strings and byte arrays stay views into the
// archive until the root's text is copied out, so a blob that refers to one long string many
// times costs no more memory than the blob itself.
#include "core/messages/typedstream_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/utf16.h"
#include "core/base/utf8.h"

namespace vellumark {
namespace {

// Head bytes read as signed chars. Values from firstTag to lastTag are tags; every other value
// is a one-byte integer, and reference numbers start just above the tags.
constexpr int tagInteger2 = -127;      // 0x81: a 2-byte integer follows
constexpr int tagInteger4 = -126;      // 0x82: a 4-byte integer follows
constexpr int tagFloatingPoint = -125; // 0x83: a float or double follows
constexpr int tagNew = -124;           // 0x84: a literal string, class or object follows
constexpr int tagNil = -123;           // 0x85
constexpr int tagEndOfObject = -122;   // 0x86
constexpr int firstTag = -128;
// The tag range runs from 0x80 to 0x91, which is wider than the tags named here; readInteger
// refuses the unnamed ones as it does a misplaced tag.
constexpr int lastTag = -111;
// Number 0x92 means entry 0 of a table, 0x93 entry 1, and so on. A one-byte reference reaches
// entry 237 (head 127); entry 238 is number 128, which needs the 2-byte form.
constexpr int firstReferenceNumber = -110; // 0x92

constexpr std::uint8_t currentStreamerVersion = 4;
constexpr std::string_view littleEndianSignature = "streamtyped";

using Kind = TypedStreamError::Kind;

// The head has to be sign-extended, as readHead does it: byte 0x84 passed as 132 would not count
// as a tag.
bool isTag(int head) {
    return head >= firstTag && head <= lastTag;
}

// Names from the archive go into error details only when they cannot carry anything but a
// plain identifier.
std::string printableName(std::string_view name) {
    // Plain ASCII ranges keep the test independent of the locale. A name such as "Foo Bar" fails
    // on its space and is reported as "a name of 7 bytes".
    bool plain =
        !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_';
        });
    return plain ? std::string(name) : fmt::format("a name of {} bytes", name.size());
}

// Matches the object's own class name exactly and does not walk the superclass chain, so any other
// subclass is treated as a different kind of object.
bool isStringClass(std::string_view name) {
    return name == "NSString" || name == "NSMutableString";
}

bool isAttributedStringClass(std::string_view name) {
    return name == "NSAttributedString" || name == "NSMutableAttributedString";
}

bool isDictionaryClass(std::string_view name) {
    return name == "NSDictionary" || name == "NSMutableDictionary";
}

// The exception that carries an error out of the recursive parse. Only fail throws it, and
// readRoot turns it into the returned error, so it does not leave this translation unit.
struct Failure {
    TypedStreamError error;
};

// One type of a type-encoding string: a simple type letter, '[' for an array or '{' for a
// structure.
struct TypeNode {
    char code = 0;
    // The element count of an array; it stays 0 for the other codes.
    std::uint64_t count = 0;
    // Exactly one element type for '[', one or more field types for '{', empty for a simple
    // letter. readArray relies on the first member being there.
    std::vector<TypeNode> members;
};

// A value read at the top level of a group. Values inside arrays and structures are read (so
// that the objects in them are numbered) but not kept; nothing downstream needs them.
struct Value {
    enum class Type { nil, integer, real, bytes, object, classReference, compound };

    Type type = Type::nil;
    std::int64_t integer = 0;
    double real = 0.0;
    // A view into the archive, not a copy, so it is valid only as long as the archive's bytes are.
    std::string_view bytes;
    // A position in the parser's table_, kept instead of a pointer because the table may
    // reallocate as it grows.
    std::size_t index = 0;
};

// Values read under one type encoding, one per top-level type: "iI" gives two integers, "[4i]" a
// single compound. The later checks compare the encoding text first and then index values without
// testing its size.
struct Group {
    std::string_view encoding;
    std::vector<Value> values;
};

// An object enters the table empty and is filled in when its end tag has been read. Until then
// complete is false and classIndex is a placeholder 0, so complete must be tested before the class
// is looked up.
struct ObjectEntry {
    std::size_t classIndex = 0;
    std::vector<Group> groups;
    bool complete = false;
};

struct ClassEntry {
    std::string_view name;
    std::int64_t version = 0;
    // The table position of the next class up the chain; empty where nil ended the chain.
    std::optional<std::size_t> superclass;
};

struct CStringEntry {
    std::string_view bytes;
};

using TableEntry = std::variant<ObjectEntry, ClassEntry, CStringEntry>;

// A single-use recursive-descent reader. Reading fills sharedStrings_ and table_ in archive order,
// because later references are positions in these tables; only after the root group is read does
// rootOf interpret the entries. Every read moves position_ forward, and a failure anywhere
// abandons the parse by exception.
class Parser {
public:
    Parser(std::span<const std::uint8_t> archive, const TypedStreamClassSet& allowedClasses,
           const TypedStreamLimits& limits)
        : data_(archive), allowedClasses_(allowedClasses), limits_(limits) {}

    TypedStreamRoot run() {
        readHeader();
        // Reading this one group also reads every object nested in it, so table_ is final when
        // rootOf starts to hold references into it.
        Group root = readGroup(readHead());
        if (root.encoding != "@")
            fail(Kind::unexpectedStructure, "the root is not an object");
        // The encoding "@" stands for exactly one value, which is either nil or an object.
        return rootOf(root.values.front());
    }

private:
    // Counts one level of nesting for its own scope. When the limit is passed the constructor
    // throws and the destructor does not run, so depth_ stays raised; that has no effect because
    // the parser is given up at that point.
    class DepthGuard {
    public:
        explicit DepthGuard(Parser& parser) : parser_(parser) {
            if (++parser_.depth_ > parser_.limits_.maxDepth)
                parser_.fail(Kind::limitExceeded, "nesting too deep");
        }
        ~DepthGuard() { --parser_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        Parser& parser_;
    };

    [[noreturn]] void fail(Kind kind, std::string detail) const {
        // The offset is where reading had got to. A bad tag is therefore reported just past its
        // byte, a truncated value at the start of the bytes that were asked for.
        throw Failure{TypedStreamError{kind, position_, std::move(detail)}};
    }

    // Charges work against one budget for the whole archive, so that repeated references and
    // nested arrays cannot multiply the cost without bound.
    void spend(std::uint64_t steps) {
        // Subtracting on the right avoids the overflow that steps_ + steps could have; steps_ is
        // at most maxSteps, so the difference does not wrap. With a limit of 100 and 90 spent, 10
        // more pass and 11 are refused.
        if (steps > limits_.maxSteps - steps_)
            fail(Kind::limitExceeded, "too many values");
        steps_ += static_cast<std::size_t>(steps);
    }

    std::size_t bytesLeft() const { return data_.size() - position_; }

    std::span<const std::uint8_t> readExact(std::uint64_t count) {
        // Compared as 64-bit values before the casts, so a huge length is refused and not
        // shortened. position_ is left alone on failure.
        if (count > bytesLeft())
            fail(Kind::truncated, fmt::format("{} bytes needed, {} left", count, bytesLeft()));
        auto bytes = data_.subspan(position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::size_t>(count);
        return bytes;
    }

    std::string_view readView(std::uint64_t count) {
        auto bytes = readExact(count);
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    std::uint8_t readByte() { return readExact(1)[0]; }

    // Sign extension makes byte 0x84 equal to tagNew, -124.
    int readHead() { return static_cast<std::int8_t>(readByte()); }

    std::uint64_t readLittleEndian(std::size_t width) {
        auto bytes = readExact(width);
        std::uint64_t value = 0;
        // The lowest byte comes first whatever the host's byte order: e8 03 gives 0xe8 + (0x03 <<
        // 8) = 1000.
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t(bytes[i]) << (8 * i);
        return value;
    }

    // The head has already been read by the caller, who may first have had to compare it with nil
    // or another tag. Signedness comes from the type encoding, as the archive's bytes do not show
    // it.
    std::int64_t readInteger(int head, bool isSigned) {
        // Byte 0xc8 is -56 signed and 200 unsigned. A value whose byte would fall in the tag range
        // needs a wider form: unsigned 130 is 81 82 00, since a lone 0x82 is a tag.
        if (!isTag(head))
            return isSigned ? head : (head & 0xff);
        if (head == tagInteger2) {
            auto raw = static_cast<std::uint16_t>(readLittleEndian(2));
            // Narrowing to int16_t before widening restores the sign: ff ff is -1 when signed and
            // 65535 when not.
            return isSigned ? std::int64_t(static_cast<std::int16_t>(raw)) : std::int64_t(raw);
        }
        if (head == tagInteger4) {
            auto raw = static_cast<std::uint32_t>(readLittleEndian(4));
            return isSigned ? std::int64_t(static_cast<std::int32_t>(raw)) : std::int64_t(raw);
        }
        fail(Kind::badTag, fmt::format("tag 0x{:02x} where an integer belongs", head & 0xff));
    }

    double readReal(int head, bool isDouble) {
        // A real may be stored as an integer instead, so any other head is handed to readInteger,
        // which refuses tags that do not belong.
        if (head != tagFloatingPoint)
            return static_cast<double>(readInteger(head, true));
        if (isDouble)
            return std::bit_cast<double>(readLittleEndian(8));
        // The same tag precedes both widths; only the encoding letter tells that four bytes follow
        // here and not eight.
        return std::bit_cast<float>(static_cast<std::uint32_t>(readLittleEndian(4)));
    }

    // Turns a reference number into a table position. Only entries already read can be named, so
    // forward references fail. Reading the number as signed matters: head 0x92 must be -110 to
    // give index 0.
    std::size_t referenceIndex(int head, std::size_t tableSize, std::string_view what) {
        std::int64_t number = readInteger(head, true);
        std::int64_t index = number - firstReferenceNumber;
        if (index < 0 || static_cast<std::uint64_t>(index) >= tableSize)
            fail(Kind::badReference,
                 fmt::format("{} number {} of {} read so far", what, index, tableSize));
        return static_cast<std::size_t>(index);
    }

    void readHeader() {
        auto start = readExact(2);
        // The length byte must be 11, the size of the signature that follows.
        if (start[0] != currentStreamerVersion || start[1] != littleEndianSignature.size())
            fail(Kind::badHeader, "unknown streamer version or signature length");
        if (readView(littleEndianSignature.size()) != littleEndianSignature)
            fail(Kind::badHeader, "no \"streamtyped\" signature");
        readInteger(readHead(), false); // the system version; every value is accepted
    }

    // Reads a length and then that many bytes, without giving the string a number. The length is
    // read as unsigned, so head 0x92 means 146 bytes; a length of 0 gives an empty view, which
    // differs from nil.
    std::optional<std::string_view> readUnsharedString(int head) {
        if (head == tagNil)
            return std::nullopt;
        auto length = static_cast<std::uint64_t>(readInteger(head, false));
        return readView(length);
    }

    // A new string is stored and numbered on first sight, and later uses refer back to it. These
    // numbers belong to sharedStrings_ alone and are separate from those of table_, so the same
    // head can mean different entries depending on what is being read.
    std::optional<std::string_view> readSharedString(int head) {
        if (head == tagNil)
            return std::nullopt;
        if (head == tagNew) {
            auto string = readUnsharedString(readHead());
            if (!string)
                fail(Kind::unexpectedStructure, "a shared string holds nil");
            if (sharedStrings_.size() >= limits_.maxSharedStrings)
                fail(Kind::limitExceeded, "too many shared strings");
            sharedStrings_.push_back(*string);
            return string;
        }
        return sharedStrings_[referenceIndex(head, sharedStrings_.size(), "shared string")];
    }

    // The returned position is what later reference numbers resolve to, so entries must be added
    // in the order they appear and not be removed. Adding may move the existing entries; callers
    // keep the index and not a reference.
    std::size_t addEntry(TableEntry entry) {
        if (table_.size() >= limits_.maxTableEntries)
            fail(Kind::limitExceeded, "too many objects");
        table_.push_back(std::move(entry));
        return table_.size() - 1;
    }

    // Objects, classes and C strings share one numbering, so a number inside the table can still
    // name the wrong kind of entry. Checking here lets callers use std::get on the result.
    template <class Entry> std::size_t referenceTo(int head, std::string_view what) {
        std::size_t index = referenceIndex(head, table_.size(), what);
        if (!std::holds_alternative<Entry>(table_[index]))
            fail(Kind::badReference, fmt::format("{} number {} is something else", what, index));
        return index;
    }

    // A new C string takes two numbers, one in sharedStrings_ if its text is new there and one in
    // table_. Leaving out either would shift the references that come after it.
    Value readCString(int head) {
        if (head == tagNil)
            return {};
        if (head != tagNew)
            return bytesValue(
                std::get<CStringEntry>(table_[referenceTo<CStringEntry>(head, "C string")]).bytes);
        auto string = readSharedString(readHead());
        if (!string)
            fail(Kind::unexpectedStructure, "a C string holds nil");
        // The string may be a reference to one long string read before: each check of it costs
        // its whole length, so the step limit has to bound the checks.
        spend(string->size());
        if (string->find('\0') != std::string_view::npos)
            fail(Kind::badString, "a C string holds a zero byte");
        addEntry(CStringEntry{*string});
        return bytesValue(*string);
    }

    static Value bytesValue(std::string_view bytes) {
        Value value;
        value.type = Value::Type::bytes;
        value.bytes = bytes;
        return value;
    }

    // A class is stored as its name and version followed by its superclass, until a class read
    // before (a reference) or the root class (nil) ends the chain.
    std::optional<std::size_t> readClass(int head) {
        // The class the caller asked for, that is the most derived one; previous is the class
        // whose superclass is still to be linked.
        std::optional<std::size_t> first;
        std::optional<std::size_t> previous;
        while (head == tagNew) {
            spend(1);
            auto name = readSharedString(readHead());
            if (!name)
                fail(Kind::unexpectedStructure, "a class without a name");
            // Applies to superclasses too, so the allowed set has to hold every name in a chain
            // that is spelled out. A class given by reference passed this check when it was first
            // read.
            if (!allowedClasses_.contains(*name))
                fail(Kind::disallowedClass, fmt::format("class {}", printableName(*name)));
            std::int64_t version = readInteger(readHead(), true);
            // Numbered before its superclass is read. For a new NSString object whose class
            // derives from NSObject, at the start of an archive, the object is entry 0, NSString
            // entry 1 and NSObject entry 2.
            std::size_t index = addEntry(ClassEntry{*name, version, std::nullopt});
            if (previous)
                std::get<ClassEntry>(table_[*previous]).superclass = index;
            first = first.value_or(index);
            previous = index;
            head = readHead();
        }
        std::optional<std::size_t> end;
        // The head that ended the loop is either nil or a reference; any tag besides nil fails
        // inside referenceTo.
        if (head != tagNil)
            end = referenceTo<ClassEntry>(head, "class");
        if (previous)
            std::get<ClassEntry>(table_[*previous]).superclass = end;
        // With no new class read, the reference itself is the answer, or nothing for nil.
        return first ? first : end;
    }

    Value readObject(int head) {
        Value value;
        if (head == tagNil)
            return value;
        value.type = Value::Type::object;
        if (head != tagNew) {
            // The entry may still be incomplete when an object refers back to one that encloses
            // it. That is accepted here, and the code that later looks inside an object tests
            // complete.
            value.index = referenceTo<ObjectEntry>(head, "object");
            return value;
        }
        DepthGuard depth(*this);
        spend(1);
        // The object is numbered before its class is read, as the writer numbers it.
        value.index = addEntry(ObjectEntry{});
        auto classIndex = readClass(readHead());
        if (!classIndex)
            fail(Kind::unexpectedStructure, "an object without a class");
        std::vector<Group> groups;
        // The head that is not the end tag already belongs to the next group's encoding string, so
        // it is passed on and not read again.
        for (int next = readHead(); next != tagEndOfObject; next = readHead())
            groups.push_back(readGroup(next));
        // table_ may have grown while the contents were read, so look the entry up again.
        auto& entry = std::get<ObjectEntry>(table_[value.index]);
        entry.classIndex = *classIndex;
        entry.groups = std::move(groups);
        entry.complete = true;
        return value;
    }

    // Reads an encoding and then its values in order. The encoding is parsed afresh each time,
    // even when it is a reference to an earlier string, and parseEncoding charges its length for
    // that.
    Group readGroup(int head) {
        auto encoding = readSharedString(head);
        if (!encoding)
            fail(Kind::badTypeEncoding, "a group without a type encoding");
        std::vector<TypeNode> types = parseEncoding(*encoding);
        Group group{*encoding, {}};
        group.values.reserve(types.size());
        for (const TypeNode& type : types)
            group.values.push_back(readValue(type));
        return group;
    }

    // Reads one value as its type letter directs. Letters c, C and B take a raw byte, so 0x84 is
    // plain data there; the other integers and the reals start with a head that may be a tag.
    Value readValue(const TypeNode& type) {
        spend(1);
        Value value;
        switch (type.code) {
        case 'c':
            value.type = Value::Type::integer;
            value.integer = static_cast<std::int8_t>(readByte());
            return value;
        case 'C':
            value.type = Value::Type::integer;
            value.integer = readByte();
            return value;
        case 'B':
            value.type = Value::Type::integer;
            value.integer = readByte();
            if (value.integer > 1)
                fail(Kind::badTag, "a Boolean that is neither 0 nor 1");
            return value;
        case 's':
        case 'i':
        case 'l':
        case 'q':
            value.type = Value::Type::integer;
            value.integer = readInteger(readHead(), true);
            return value;
        case 'S':
        case 'I':
        case 'L':
        case 'Q':
            value.type = Value::Type::integer;
            value.integer = readInteger(readHead(), false);
            return value;
        case 'f':
        case 'd':
            value.type = Value::Type::real;
            value.real = readReal(readHead(), type.code == 'd');
            return value;
        case '*':
            return readCString(readHead());
        case '%':
        case ':': {
            auto string = readSharedString(readHead());
            // Nil leaves the default Value, whose type is nil, so callers can tell it from an
            // empty string.
            return string ? bytesValue(*string) : value;
        }
        case '+': {
            auto string = readUnsharedString(readHead());
            return string ? bytesValue(*string) : value;
        }
        case '#': {
            auto classIndex = readClass(readHead());
            // A nil class stays a nil Value, as index 0 would name a real entry.
            if (classIndex) {
                value.type = Value::Type::classReference;
                value.index = *classIndex;
            }
            return value;
        }
        case '@':
            return readObject(readHead());
        case '[':
            return readArray(type);
        case '{': {
            DepthGuard depth(*this);
            // Members are read for their side effects: position_ moves on and the objects, classes
            // and strings in them get their numbers.
            for (const TypeNode& member : type.members)
                readValue(member);
            value.type = Value::Type::compound;
            return value;
        }
        default:
            // parseType refuses other codes earlier, so this branch only keeps the switch in step
            // with its list: a letter added there needs a case here.
            fail(Kind::badTypeEncoding, fmt::format("type '{}'", type.code));
        }
    }

    Value readArray(const TypeNode& type) {
        DepthGuard depth(*this);
        const TypeNode& element = type.members.front();
        // Character arrays are one block of raw bytes and can be taken as a view. Their count is
        // bounded by the bytes left, so it is not charged to the step budget.
        if (element.code == 'c' || element.code == 'C')
            return bytesValue(readView(type.count));
        // Checked before the loop so that a huge count of empty elements is refused at once.
        spend(type.count);
        for (std::uint64_t i = 0; i < type.count; ++i)
            readValue(element);
        Value value;
        value.type = Value::Type::compound;
        return value;
    }

    // Splits an encoding into its top-level types: "iI" gives two nodes, "{P=dd}" one. The result
    // is not empty, so a group has at least one value.
    std::vector<TypeNode> parseEncoding(std::string_view encoding) {
        spend(encoding.size());
        std::vector<TypeNode> types;
        std::size_t pos = 0;
        while (pos < encoding.size())
            types.push_back(parseType(encoding, pos, 0));
        if (types.empty())
            fail(Kind::badTypeEncoding, "an empty type encoding");
        return types;
    }

    // Parses one type at pos and leaves pos just behind it. The depth counts open brackets in this
    // encoding and is separate from depth_, which counts values being read.
    TypeNode parseType(std::string_view encoding, std::size_t& pos, std::size_t depth) {
        if (pos >= encoding.size())
            fail(Kind::badTypeEncoding, "a type encoding that stops short");
        char code = encoding[pos++];
        if (std::string_view("cCsSiIlLqQfdB*%:+#@").find(code) != std::string_view::npos)
            return TypeNode{code, 0, {}};
        // Checked only for bracketed types, since a simple letter adds no recursion. With a limit
        // of 2, "[1[1i]]" passes and a third bracket is refused.
        if (depth + 1 > limits_.maxDepth)
            fail(Kind::limitExceeded, "type encoding nested too deep");
        if (code == '[')
            return parseArrayType(encoding, pos, depth);
        if (code == '{')
            return parseStructureType(encoding, pos, depth);
        fail(Kind::badTypeEncoding,
             fmt::format("unsupported type byte 0x{:02x}", static_cast<unsigned char>(code)));
    }

    TypeNode parseArrayType(std::string_view encoding, std::size_t& pos, std::size_t depth) {
        TypeNode node{'[', 0, {}};
        std::size_t digits = 0;
        while (pos < encoding.size() && encoding[pos] >= '0' && encoding[pos] <= '9') {
            node.count = node.count * 10 + std::uint64_t(encoding[pos++] - '0');
            // The count may be at most 4294967295. Testing after each digit keeps the
            // multiplication far from 64-bit overflow, and the limit of ten digits also stops a
            // long run of leading zeros.
            if (++digits > 10 || node.count > 0xffffffffu)
                fail(Kind::badTypeEncoding, "an array count out of range");
        }
        if (digits == 0)
            fail(Kind::badTypeEncoding, "an array without a count");
        node.members.push_back(parseType(encoding, pos, depth + 1));
        if (pos >= encoding.size() || encoding[pos] != ']')
            fail(Kind::badTypeEncoding, "an array type that is not closed");
        ++pos;
        return node;
    }

    // Skips the structure's name and parses the fields after '='. For "{P=dd}" the name P is
    // dropped and two 'd' members remain; "{P}" has no fields and is refused.
    TypeNode parseStructureType(std::string_view encoding, std::size_t& pos, std::size_t depth) {
        TypeNode node{'{', 0, {}};
        while (pos < encoding.size() && encoding[pos] != '=' && encoding[pos] != '}' &&
               encoding[pos] != '{')
            ++pos;
        if (pos >= encoding.size() || encoding[pos] != '=')
            fail(Kind::badTypeEncoding, "a structure type without fields");
        ++pos;
        while (pos < encoding.size() && encoding[pos] != '}')
            node.members.push_back(parseType(encoding, pos, depth + 1));
        if (pos >= encoding.size() || node.members.empty())
            fail(Kind::badTypeEncoding, "a structure type that is empty or not closed");
        ++pos;
        return node;
    }

    // The index must come from a Value of type object, because std::get throws on any other kind
    // of entry. The reference stays valid only while table_ does not grow.
    const ObjectEntry& objectAt(std::size_t index) const {
        return std::get<ObjectEntry>(table_[index]);
    }

    // The object must be complete: before that its classIndex is 0, which need not be a class.
    std::string_view classNameOf(const ObjectEntry& object) const {
        return std::get<ClassEntry>(table_[object.classIndex]).name;
    }

    // Copies the name and text out of the archive, so the result does not depend on the archive's
    // bytes afterwards. A nil root gives a default TypedStreamRoot, not an error, and an object of
    // another class gives its name with empty text.
    TypedStreamRoot rootOf(const Value& value) {
        if (value.type == Value::Type::nil)
            return {};
        const ObjectEntry& object = objectAt(value.index);
        if (!object.complete)
            fail(Kind::unexpectedStructure, "the root object refers to itself");
        std::string_view className = classNameOf(object);
        if (isStringClass(className))
            return {TypedStreamRoot::Kind::string, std::string(className), stringText(object)};
        if (isAttributedStringClass(className))
            return {TypedStreamRoot::Kind::attributedString, std::string(className),
                    attributedText(object)};
        return {TypedStreamRoot::Kind::otherObject, std::string(className), {}};
    }

    // A string object holds one group: its characters as UTF-8 bytes.
    std::string stringText(const ObjectEntry& object) const {
        // The order of the tests matters: the size guards groups[0], and the encoding "+"
        // guarantees one value. The type test then rejects nil, while zero-length bytes are a
        // valid empty string.
        if (object.groups.size() != 1 || object.groups[0].encoding != "+" ||
            object.groups[0].values[0].type != Value::Type::bytes)
            fail(Kind::unexpectedStructure, "a string object without its characters");
        std::string_view bytes = object.groups[0].values[0].bytes;
        if (!Utf8::isValid(bytes))
            fail(Kind::badString, "string characters that are not UTF-8");
        return std::string(bytes);
    }

    // An attributed string holds its string, then runs that cover the string's UTF-16 length:
    // each run names an attribute dictionary by number and its length, and a number seen for the
    // first time is followed by that dictionary.
    std::string attributedText(const ObjectEntry& object) const {
        const auto& groups = object.groups;
        if (groups.empty() || groups[0].encoding != "@")
            fail(Kind::unexpectedStructure, "an attributed string without its string");
        std::string text;
        const Value& string = groups[0].values[0];
        // A nil string leaves the text empty. Its length is then 0, no run is expected, and the
        // string's group must be the only one.
        if (string.type == Value::Type::object) {
            const ObjectEntry& stringObject = objectAt(string.index);
            if (!stringObject.complete || !isStringClass(classNameOf(stringObject)))
                fail(Kind::unexpectedStructure, "an attributed string whose string is not one");
            text = stringText(stringObject);
        }
        // Runs are measured in UTF-16 units, not in the bytes of text: "é" is two bytes but counts
        // 1, and an emoji outside the basic plane is four bytes and counts 2.
        auto length = static_cast<std::uint64_t>(Utf16::length(text));
        std::uint64_t location = 0;
        // The group to read next; group 0 was the string. For "Hi" with one run of number 1 and
        // length 2, group 1 is the run and group 2 its dictionary, so next ends at 3.
        std::size_t next = 1;
        std::set<std::int64_t> seenAttributes;
        while (location < length) {
            // Exactly this encoding ensures that the group holds two integers, the first read as
            // signed and the second as unsigned, so runLength is not negative.
            if (next >= groups.size() || groups[next].encoding != "iI")
                fail(Kind::unexpectedStructure, "attribute runs that stop before the string does");
            std::int64_t attributesNumber = groups[next].values[0].integer;
            std::int64_t runLength = groups[next].values[1].integer;
            ++next;
            if (attributesNumber < 1)
                fail(Kind::unexpectedStructure, "an attribute run without attributes");
            // insert reports whether the number is new. If two runs use number 1, only the first
            // is followed by a dictionary; expecting another would take the next run's group for
            // one.
            if (seenAttributes.insert(attributesNumber).second) {
                if (next >= groups.size() || !isAttributes(groups[next]))
                    fail(Kind::unexpectedStructure, "an attribute run without its dictionary");
                ++next;
            }
            location += static_cast<std::uint64_t>(runLength);
        }
        if (next != groups.size())
            fail(Kind::unexpectedStructure, "values after the attribute runs");
        return text;
    }

    // Nil is accepted in place of a dictionary. Otherwise complete is tested before the class
    // name, for an unfinished entry has no class yet.
    bool isAttributes(const Group& group) const {
        if (group.encoding != "@")
            return false;
        const Value& value = group.values[0];
        if (value.type == Value::Type::nil)
            return true;
        const ObjectEntry& dictionary = objectAt(value.index);
        return dictionary.complete && isDictionaryClass(classNameOf(dictionary));
    }

    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    // Held by reference, so the set must outlive the parser; the limits are copied.
    const TypedStreamClassSet& allowedClasses_;
    TypedStreamLimits limits_;
    std::vector<std::string_view> sharedStrings_;
    // One numbering for objects, classes and C strings, in the order in which they are first met.
    std::vector<TableEntry> table_;
    std::size_t steps_ = 0;
    std::size_t depth_ = 0;
};

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new Kind; the final return covers values outside the enumeration.
std::string_view kindText(Kind kind) {
    switch (kind) {
    case Kind::truncated:
        return "it ends inside a value";
    case Kind::badHeader:
        return "it is not a little-endian typedstream";
    case Kind::badTag:
        return "a value starts with a tag that does not belong there";
    case Kind::badReference:
        return "it refers to something it never held";
    case Kind::badTypeEncoding:
        return "it holds a type encoding that cannot be read";
    case Kind::disallowedClass:
        return "it names a class that is not allowed";
    case Kind::badString:
        return "it holds text that is not UTF-8";
    case Kind::unexpectedStructure:
        return "its values do not form the objects their classes describe";
    case Kind::limitExceeded:
        return "it holds more values or deeper nesting than a message body can";
    case Kind::resourceFailure:
        return "there was not enough memory to read it";
    }
    return "it cannot be read";
}

} // namespace

std::string description(const TypedStreamError& error) {
    if (error.detail.empty())
        return fmt::format("The archive cannot be read at byte {}: {}.", error.offset,
                           kindText(error.kind));
    return fmt::format("The archive cannot be read at byte {}: {} ({}).", error.offset,
                       kindText(error.kind), error.detail);
}

namespace TypedStreamReader {

// The boundary where exceptions become values. The parser and its tables live only for this call,
// and what is returned, root or error, owns its strings.
Expected<TypedStreamRoot, TypedStreamError> readRoot(std::span<const std::uint8_t> archive,
                                                     const TypedStreamClassSet& allowedClasses,
                                                     const TypedStreamLimits& limits) noexcept {
    try {
        Parser parser(archive, allowedClasses, limits);
        return parser.run();
    } catch (Failure& failure) {
        return Unexpected(std::move(failure.error));
    } catch (...) {
        // Only allocation can throw here; the error is built without allocating a detail.
        return Unexpected(TypedStreamError{TypedStreamError::Kind::resourceFailure, 0, {}});
    }
}

} // namespace TypedStreamReader

namespace SafeUnarchiver {

// Drops the reason for a failure: empty data and an unreadable archive both give nullopt. An
// archive whose root is nil is a success and gives a default root, so callers must tell the two
// apart.
std::optional<TypedStreamRoot>
unarchiveObjectWithData(std::span<const std::uint8_t> data,
                        const TypedStreamClassSet& allowedClasses) noexcept {
    if (data.empty())
        return std::nullopt;
    auto root = TypedStreamReader::readRoot(data, allowedClasses);
    if (!root)
        return std::nullopt;
    return std::move(*root);
}

} // namespace SafeUnarchiver

} // namespace vellumark
