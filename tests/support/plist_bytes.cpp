// Property lists written byte by byte for the measuring and parsing tests.
#include "tests/support/plist_bytes.h"

#include <string>

namespace vellumark::Fixtures::PlistBytes {

Bytes textBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Writes the most significant byte first: 0x0102 with width 2 gives 01 02. Bytes of the value
// above `width` are dropped, and `width` may be at most 8.
void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A binary list written object by object, with two-byte references.
Bytes binaryList(const std::vector<Bytes>& objects, std::uint64_t top) {
    Bytes out = textBytes("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // Taken before the object is appended, so it is the object's own start; the first is 8,
        // just past the header.
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets)
        appendBigEndian(out, offset, 4);
    // The 32-byte trailer starts here: six zero bytes, the offset size 4, the reference size 2,
    // then object count, top object and table position in eight bytes each. The two sizes must
    // match the widths used for the table above and the references in container.
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(2);
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// `count` is passed apart from `refs` because they can differ: a dictionary has two references per
// entry, keys first, and strings pass none and append their own bytes.
Bytes container(std::uint8_t type, std::size_t count, const std::vector<std::uint64_t>& refs) {
    Bytes out;
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(type << 4 | count));
    } else {
        out.push_back(static_cast<std::uint8_t>(type << 4 | 0xF));
        // A low nibble of 15 says that the count follows as an integer object; 0x11 marks one of
        // two bytes. An array of 20 starts AF 11 00 14.
        out.push_back(0x11);
        appendBigEndian(out, count, 2);
    }
    for (auto ref : refs)
        appendBigEndian(out, ref, 2);
    return out;
}

Bytes asciiString(std::string_view text) {
    Bytes out = container(0x5, text.size(), {});
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The count is in code units, not bytes or characters, so a surrogate pair counts as two.
Bytes utf16String(const std::vector<std::uint16_t>& units) {
    Bytes out = container(0x6, units.size(), {});
    for (auto unit : units)
        appendBigEndian(out, unit, 2);
    return out;
}

Bytes array(const std::vector<std::uint64_t>& refs) {
    return container(0xA, refs.size(), refs);
}

// Object i holds `width` references to object i + 1; the last is an empty array.
Bytes chain(std::size_t length, std::size_t width) {
    // Length 3 and width 2 give [1, 1], [2, 2] and []. The file grows with length times width, yet
    // a walk that follows each reference reaches the last array four times.
    std::vector<Bytes> objects;
    for (std::size_t i = 0; i + 1 < length; ++i)
        objects.push_back(array(std::vector<std::uint64_t>(width, i + 1)));
    objects.push_back(array({}));
    return binaryList(objects);
}

// A dictionary of `count` distinct keys whose values all refer to one shared number, as real
// writers share equal values.
Bytes sharedValues(std::size_t count) {
    // Slot 0 is held for the dictionary, the default top object, whose references are known only
    // at the end.
    std::vector<Bytes> objects(1);
    std::vector<std::uint64_t> refs;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string key = "k" + std::to_string(i);
        Bytes string{static_cast<std::uint8_t>(0x50 | key.size())};
        string.insert(string.end(), key.begin(), key.end());
        objects.push_back(string);
        refs.push_back(i + 1);
    }
    objects.push_back(Bytes{0x10, 42});
    // For two keys the references are 1, 2, 3, 3: both keys, then object 3, the number, twice.
    refs.insert(refs.end(), count, count + 1);
    objects[0] = container(0xD, count, refs);
    return binaryList(objects);
}

Bytes nestedXML(std::size_t depth, std::string_view inside) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) {
        text += "<array>";
        text += inside;
    }
    for (std::size_t i = 0; i < depth; ++i)
        text += "</array>";
    return textBytes(text + "</plist>");
}

} // namespace vellumark::Fixtures::PlistBytes
