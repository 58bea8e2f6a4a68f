// libplist 2.2 keeps a date as a double of seconds since 2001 but hands it out through a 32-bit
// accessor, which loses every date after 2069 and before 1933. Those dates are read back from
// the library's own XML form of the value, whose whole seconds use 64-bit time.
#include "core/backup/property_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <plist/plist.h>

namespace vellumark {

namespace {

// Parses property list bytes through libplist and reads typed values from the nodes of the
// resulting tree. PropertyList::parse first scans the raw bytes, with BinaryListShape for a binary
// list and xmlListIsBounded for everything else, and calls the library only when the scan accepts
// them. The list then owns the tree, while a PropertyListValue just borrows a node pointer and
// must not be used after its list is gone. Accessors test the node type first and give an empty
// result for a mismatch; strings and data are copied out.
plist_t asNode(void* value) {
    return static_cast<plist_t>(value);
}

// A null node counts as PLIST_NONE, so the type tests are false for an empty value and a chain of
// lookups through a missing key needs no check in between.
plist_type typeOf(void* value) {
    return value ? plist_get_node_type(asNode(value)) : PLIST_NONE;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // C++ division truncates toward zero, so 399 is subtracted first to round a negative year
    // down: year -1 falls in era -1 as year 399, where plain division would give era 0 and a
    // negative year of the era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Adds the day to the days before its month, counted from March: March starts at 0, April at
    // (153 + 2) / 5 = 31, May at (306 + 2) / 5 = 61.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2001-01-01 the era is 5, the year of the era 0 and the day 306, so the result is 730485
    // + 306 - 719468 = 11323.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool parseNumber(std::string_view text, std::int64_t& value) {
    if (text.empty()) {
        return false;
    }
    // from_chars stops at the first character that is no digit, so the end is compared too: "12x"
    // fails instead of giving 12. A leading minus is accepted, a plus or a space is not.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "YYYY-MM-DDTHH:MM:SSZ" (the year may carry a sign or more digits) as seconds since 2001.
std::optional<std::int64_t> secondsFromISODate(std::string_view text) {
    const auto timeMark = text.find('T');
    // The mark must leave room for the six characters of "-MM-DD", or the positions computed below
    // would wrap around. The ten characters from the mark on are the T, eight for the time and the
    // Z.
    if (timeMark == std::string_view::npos || timeMark < 6 || text.size() != timeMark + 10 ||
        text.back() != 'Z') {
        return std::nullopt;
    }
    const std::string_view datePart = text.substr(0, timeMark);
    const std::string_view timePart = text.substr(timeMark + 1, 8);
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The dashes are located from the end because the year's length varies: "2070-01-02" has them
    // at 7 and 4.
    const std::size_t dayDash = datePart.size() - 3;
    const std::size_t monthDash = datePart.size() - 6;
    if (datePart[dayDash] != '-' || datePart[monthDash] != '-' || timePart[2] != ':' ||
        timePart[5] != ':' || !parseNumber(datePart.substr(0, monthDash), year) ||
        !parseNumber(datePart.substr(monthDash + 1, 2), month) ||
        !parseNumber(datePart.substr(dayDash + 1, 2), day) ||
        !parseNumber(timePart.substr(0, 2), hour) || !parseNumber(timePart.substr(3, 2), minute) ||
        !parseNumber(timePart.substr(6, 2), second)) {
        return std::nullopt;
    }
    // The limits on the year keep the seconds far inside 64 bits, and month and day must be
    // positive before their casts to unsigned.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        year < -1'000'000 || year > 1'000'000) {
        return std::nullopt;
    }
    const std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return unixSeconds - static_cast<std::int64_t>(Date::unixEpochOffset);
}

std::optional<std::int64_t> wholeSecondsFromXML(plist_t value) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(value, &xml, &length);
    if (!xml) {
        return std::nullopt;
    }
    const std::string_view text(xml, length);
    std::optional<std::int64_t> seconds;
    const auto open = text.find("<date>");
    const auto close = text.find("</date>");
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        seconds = secondsFromISODate(text.substr(open + 6, close - open - 6));
    }
    plist_to_xml_free(xml);
    return seconds;
}

// Takes the most significant byte first: 01 2C gives 1 * 256 + 44 = 300. Callers pass a width of
// at most 8; a ninth byte would push the first out of the result.
std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The object table of a binary list as the parser will walk it, read without building anything.
class BinaryListShape {
public:
    static constexpr std::size_t trailerSize = 32;

    explicit BinaryListShape(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // True when every reference stays inside the table, no container holds itself, and the tree
    // the parser builds stays within the depth and node limits.
    bool isBounded(std::uint64_t nodeLimit) {
        if (!readTrailer() || objectCount_ > nodeLimit) {
            return false;
        }
        state_.assign(objectCount_, State::unvisited);
        nodes_.assign(objectCount_, 0);
        depths_.assign(objectCount_, 0);
        if (!enter(topObject_)) {
            return false;
        }
        // Depth-first walk with its own stack in place of recursion. An object is measured when
        // all its references are done, and its node total is then added once per reference, as the
        // built tree holds a separate copy for each. An array that refers twice to one array of
        // three numbers counts 1 + 4 + 4 = 9 nodes.
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.count) {
                const Frame done = frame;
                stack_.pop_back();
                state_[done.object] = State::measured;
                nodes_[done.object] = done.nodes;
                depths_[done.object] = done.depth;
                if (!stack_.empty() && !addChild(stack_.back(), done.object, nodeLimit)) {
                    return false;
                }
                continue;
            }
            const std::uint64_t child = readBigEndian(frame.refs + frame.next * refSize_, refSize_);
            // Advanced before enter runs, which may push onto the stack and so invalidate the
            // frame reference; the code after it uses stack_.back() instead.
            ++frame.next;
            // An open child is an ancestor still on the stack, so following it would never end.
            // The range test comes first because the child indexes the state table.
            if (child >= objectCount_ || state_[child] == State::open) {
                return false;
            }
            if (state_[child] == State::unvisited && !enter(child)) {
                return false;
            }
            // A leaf is measured by enter at once and counted in this same pass. A container just
            // opened is skipped here and counted when its frame is popped.
            if (state_[child] == State::measured && !addChild(stack_.back(), child, nodeLimit)) {
                return false;
            }
        }
        return nodes_[topObject_] <= nodeLimit;
    }

private:
    enum class State : std::uint8_t { unvisited, open, measured };
    struct Frame {
        std::uint64_t object = 0;
        const std::uint8_t* refs = nullptr;
        std::uint64_t count = 0;
        std::uint64_t next = 0;
        std::uint64_t nodes = 1;
        std::uint64_t depth = 1;
    };

    bool readTrailer() {
        if (bytes_.size() < 8 + trailerSize) {
            return false;
        }
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        topObject_ = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        end_ = bytes_.size() - trailerSize;
        // The order matters: the sizes are known to be nonzero before the division, and the table
        // offset to be within the data before the subtraction. Dividing avoids the overflow a
        // product could have: with 10 bytes left and 2-byte offsets, at most 5 objects pass.
        return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 &&
               objectCount_ > 0 && topObject_ < objectCount_ && tableOffset_ <= end_ &&
               objectCount_ <= (end_ - tableOffset_) / offsetSize_;
    }

    // Opens a container on the stack, or measures a leaf at once; false for an object that
    // cannot be read or a container one level too deep.
    bool enter(std::uint64_t object) {
        const std::uint64_t offset =
            readBigEndian(bytes_.data() + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset >= end_) {
            return false;
        }
        const std::uint8_t marker = bytes_[offset];
        const unsigned type = marker >> 4;
        // Arrays, sets and dictionaries hold references; everything else is one value.
        if (type != 0xA && type != 0xC && type != 0xD) {
            state_[object] = State::measured;
            nodes_[object] = 1;
            depths_[object] = 1;
            return true;
        }
        std::uint64_t position = offset + 1;
        std::uint64_t count = marker & 0xF;
        // A low nibble of 15 says that the count follows as an integer object, whose own low
        // nibble is the power of two of its width. AF 11 01 2C starts an array with a 2-byte count
        // of 300.
        if (count == 0xF) {
            if (position >= end_) {
                return false;
            }
            const std::uint8_t countMarker = bytes_[position++];
            if ((countMarker >> 4) != 0x1 || (countMarker & 0xF) > 3) {
                return false;
            }
            const std::size_t width = std::size_t{1} << (countMarker & 0xF);
            if (width > end_ - position) {
                return false;
            }
            count = readBigEndian(bytes_.data() + position, width);
            position += width;
        }
        if (type == 0xD) {
            // Keys and values.
            if (count > UINT64_MAX / 2) {
                return false;
            }
            count *= 2;
        }
        // Makes sure that all references lie before the trailer, since the walk reads them without
        // a further check. The stack test refuses a container while maximumDepth others are open.
        if (count > (end_ - position) / refSize_ || stack_.size() >= PropertyList::maximumDepth) {
            return false;
        }
        state_[object] = State::open;
        stack_.push_back({object, bytes_.data() + position, count, 0, 1, 1});
        return true;
    }

    bool addChild(Frame& parent, std::uint64_t child, std::uint64_t nodeLimit) {
        parent.nodes += nodes_[child];
        parent.depth = std::max<std::uint64_t>(parent.depth, depths_[child] + 1);
        return parent.nodes <= nodeLimit;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t end_ = 0;
    std::vector<State> state_;
    std::vector<std::uint64_t> nodes_;
    std::vector<std::uint64_t> depths_;
    std::vector<Frame> stack_;
};

// The character after the name decides: "dict>" and "dict/" match, "dictionary" does not, and a
// text that ends with the name does. The position must not exceed the text's length, or substr
// throws.
bool startsWithName(std::string_view text, std::size_t position, std::string_view name) {
    if (text.substr(position, name.size()) != name) {
        return false;
    }
    const std::size_t after = position + name.size();
    if (after >= text.size()) {
        return true;
    }
    const char next = text[after];
    return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '-' ||
             next == '.' || next == ':');
}

bool isXMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The nesting of an XML list, read from its tags. Comments, processing instructions and
// character data are skipped as the parser skips them; whatever could be read either way counts
// as the deeper reading, so the estimate never falls below the parser's own depth.
bool xmlListIsBounded(std::string_view text, std::uint64_t nodeLimit) {
    std::size_t depth = 0;
    std::uint64_t elements = 0;
    std::size_t position = 0;
    // Moves position behind the terminator; without one the scan gives up and the list is refused.
    // Callers start the search behind the opener, so the dashes of "<!--" cannot serve as the end
    // of the comment.
    auto skipPast = [&](std::string_view terminator, std::size_t from) {
        const std::size_t found = text.find(terminator, from);
        position =
            found == std::string_view::npos ? std::string_view::npos : found + terminator.size();
        return position != std::string_view::npos;
    };
    while ((position = text.find('<', position)) != std::string_view::npos) {
        const std::string_view rest = text.substr(position);
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->", position + 4)) {
                return false;
            }
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>", position + 9)) {
                return false;
            }
            continue;
        }
        // Tested after comments and CDATA, which also begin with "<!" but may contain a ">" before
        // their end.
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            if (!skipPast(">", position + 2)) {
                return false;
            }
            continue;
        }
        std::size_t name = position + 1;
        const bool closing = name < text.size() && text[name] == '/';
        if (closing) {
            ++name;
        }
        while (name < text.size() && isXMLSpace(text[name])) {
            ++name;
        }
        const bool container =
            startsWithName(text, name, "array") || startsWithName(text, name, "dict");
        const std::size_t tagEnd = text.find('>', name);
        if (tagEnd == std::string_view::npos) {
            return false;
        }
        position = tagEnd + 1;
        if (closing) {
            // A stray closing tag at depth 0 is ignored; decrementing would wrap the unsigned
            // depth to its largest value.
            if (container && depth > 0) {
                --depth;
            }
            continue;
        }
        if (++elements > nodeLimit) {
            return false;
        }
        if (!container) {
            continue;
        }
        // Only a tag that plainly ends in "/>" right after its name is taken as empty.
        std::size_t afterName = name + (text[name] == 'a' ? 5 : 4);
        while (afterName < tagEnd && isXMLSpace(text[afterName])) {
            ++afterName;
        }
        // In "<array />" afterName stops at 7 and tagEnd is 8, so the tag is empty and adds no
        // depth. With an attribute in between it stops at the attribute's first letter, and the
        // tag counts as opened.
        const bool empty = afterName + 1 == tagEnd && text[afterName] == '/';
        if (!empty && ++depth > PropertyList::maximumDepth) {
            return false;
        }
    }
    return true;
}

bool isBinaryList(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
}

} // namespace

bool PropertyListValue::isDictionary() const {
    return typeOf(node_) == PLIST_DICT;
}
bool PropertyListValue::isArray() const {
    return typeOf(node_) == PLIST_ARRAY;
}
bool PropertyListValue::isString() const {
    return typeOf(node_) == PLIST_STRING;
}
bool PropertyListValue::isData() const {
    return typeOf(node_) == PLIST_DATA;
}
bool PropertyListValue::isDate() const {
    return typeOf(node_) == PLIST_DATE;
}
bool PropertyListValue::isUID() const {
    return typeOf(node_) == PLIST_UID;
}

PropertyListValue PropertyListValue::operator[](const char* key) const {
    if (!isDictionary()) {
        return {};
    }
    return PropertyListValue(plist_dict_get_item(asNode(node_), key));
}

std::size_t PropertyListValue::arraySize() const {
    return isArray() ? plist_array_get_size(asNode(node_)) : 0;
}

PropertyListValue PropertyListValue::arrayItem(std::size_t index) const {
    if (index >= arraySize()) {
        return {};
    }
    return PropertyListValue(
        plist_array_get_item(asNode(node_), static_cast<std::uint32_t>(index)));
}

std::optional<std::string> PropertyListValue::string() const {
    if (!isString()) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(asNode(node_), &length);
    if (!text) {
        return std::string();
    }
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::vector<std::uint8_t>> PropertyListValue::data() const {
    if (!isData()) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(asNode(node_), &length);
    if (!bytes || length == 0) {
        return std::vector<std::uint8_t>();
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return std::vector<std::uint8_t>(begin, begin + length);
}

std::optional<Date> PropertyListValue::date() const {
    if (!isDate()) {
        return std::nullopt;
    }
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    plist_get_date_val(asNode(node_), &seconds, &microseconds);
    // The accessor truncates toward zero and gives the fraction's magnitude; the two extreme
    // values are where its 32-bit conversion saturated or overflowed.
    std::int64_t whole = seconds;
    if (seconds == INT32_MIN || seconds == INT32_MAX) {
        auto fromXML = wholeSecondsFromXML(asNode(node_));
        if (!fromXML) {
            return std::nullopt;
        }
        whole = *fromXML;
    }
    double fraction = static_cast<double>(std::abs(microseconds)) / 1'000'000.0;
    // The fraction takes the sign of the whole part: -1 with 250000 microseconds is -1.25.
    bool negative = whole < 0;
    // A whole part of 0 has no sign, so -0.25 and 0.25 look the same here; comparing the node with
    // the epoch tells them apart.
    if (whole == 0 && microseconds != 0) {
        negative = plist_date_val_compare(asNode(node_), 0, 0) < 0;
    }
    const double value = static_cast<double>(whole) + (negative ? -fraction : fraction);
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return Date(value);
}

std::optional<std::int64_t> PropertyListValue::integer() const {
    switch (typeOf(node_)) {
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(asNode(node_), &value);
        // The library keeps negative integers in their two's-complement form.
        return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(asNode(node_), &value);
        // Converting a double outside the 64-bit range is undefined, so the bound lies just under
        // 2^63, about 9.22e18. Inside it the fraction is dropped: -3.9 gives -3.
        if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> PropertyListValue::boolean() const {
    switch (typeOf(node_)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(asNode(node_), &value);
        return value != 0;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(asNode(node_), &value);
        return value != 0;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(asNode(node_), &value);
        return value != 0.0;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::uint64_t> PropertyListValue::uid() const {
    if (!isUID()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    plist_get_uid_val(asNode(node_), &value);
    return value;
}

void PropertyList::Deleter::operator()(void* value) const {
    plist_free(asNode(value));
}

std::optional<PropertyList> PropertyList::parse(std::span<const std::uint8_t> bytes,
                                                std::uint64_t nodeLimit) {
    // The library takes a 32-bit length, so a larger size is refused rather than cut by the cast
    // below.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return std::nullopt;
    }
    const bool bounded =
        isBinaryList(bytes)
            ? BinaryListShape(bytes).isBounded(nodeLimit)
            : xmlListIsBounded({reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                               nodeLimit);
    if (!bounded) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) {
        return std::nullopt;
    }
    PropertyList list;
    list.root_.reset(root);
    return list;
}

} // namespace vellumark
