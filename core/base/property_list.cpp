// libplist 2.2 keeps a date as a double of seconds since 2001 but hands it out through a 32-bit
// accessor, which loses every date after 2069 and before 1933. Those dates are read back from
// the library's own XML form of the value, whose whole seconds use 64-bit time.
#include "core/base/property_list.h"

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

#include "core/base/utf8.h"

namespace vellumark {

namespace {

plist_t asNode(void* value) {
    return static_cast<plist_t>(value);
}

// A null node reports PLIST_NONE, so each is...() check below comes out false for it and the
// accessors built on those checks give their empty result.
plist_type typeOf(void* value) {
    return value ? plist_get_node_type(asNode(value)) : PLIST_NONE;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end of the counted year.
    year -= month <= 2 ? 1 : 0;
    // Division rounds toward zero, so negative years are shifted first to round down: year -1
    // gives (-1 - 399) / 400 = -1, which leaves 399 as the year of the era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // The month term yields 0 for March through 11 for February, and 153 days per five months
    // reproduces the 31/30 pattern. For 2001-01-01 the month becomes 10, (1530 + 2) / 5 = 306, and
    // day - 1 adds nothing.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day zero from 0000-03-01 to
    // 1970-01-01. 2001-01-01 has era 5 and day 306: 730485 + 306 - 719468 = 11323.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Succeeds only when the whole text is one number that fits; trailing characters or an overflow
// fail. A leading minus is accepted, a leading plus is not.
bool parseNumber(std::string_view text, std::int64_t& value) {
    if (text.empty()) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "YYYY-MM-DDTHH:MM:SSZ" (the year may carry a sign or more digits) as seconds since 2001.
std::optional<std::int64_t> secondsFromISODate(std::string_view text) {
    const auto timeMark = text.find('T');
    // After the T come exactly eight characters of time and the Z, ten in all. At least six
    // characters before it keep both dash positions below from wrapping under zero.
    if (timeMark == std::string_view::npos || timeMark < 6 || text.size() != timeMark + 10 ||
        text.back() != 'Z') {
        return std::nullopt;
    }
    const std::string_view datePart = text.substr(0, timeMark);
    const std::string_view timePart = text.substr(timeMark + 1, 8);
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The dashes are located from the right end because the year has no fixed width: in
    // "2001-01-01" they sit at 7 and 4, in "12001-01-01" at 8 and 5.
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
    // Second 60 is let through for leap seconds and simply counts on into the next minute. The
    // bound on the year keeps the multiplication by 86400 far inside 64 bits.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        year < -1'000'000 || year > 1'000'000) {
        return std::nullopt;
    }
    const std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return unixSeconds - static_cast<std::int64_t>(Date::unixEpochOffset);
}

// Serializes the single node and cuts the text between its date tags. Gives nothing when the
// library produces no XML, the tags are absent or the date does not parse.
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
        // The opening tag is six characters long, so the content starts at open + 6.
        seconds = secondsFromISODate(text.substr(open + 6, close - open - 6));
    }
    // The view above points into this buffer, so it is released only after the date has been
    // parsed.
    plist_to_xml_free(xml);
    return seconds;
}

// A date written alone as a binary list is its one object right after the header: the marker
// 0x33 and the seconds as a big-endian double.
std::optional<Date> exactDateFromBinary(plist_t value) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(value, &bytes, &length);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<Date> date;
    // The binary header takes eight bytes, so the marker is at offset 8 and the double fills
    // offsets 9 to 16; the length must therefore reach 17.
    constexpr std::size_t object = 8;
    if (length >= object + 9 && static_cast<std::uint8_t>(bytes[object]) == 0x33) {
        std::uint64_t raw = 0;
        for (std::size_t i = 1; i <= 8; ++i) {
            // Shifting the earlier bytes up puts the first one in the top position, which gives
            // the right value whatever the byte order of the machine.
            raw = (raw << 8) | static_cast<std::uint8_t>(bytes[object + i]);
        }
        double seconds = 0;
        // The bits are copied, not converted: the integer holds the double's representation, not
        // its numeric value.
        std::memcpy(&seconds, &raw, sizeof seconds);
        if (std::isfinite(seconds)) {
            date = Date(seconds);
        }
    }
    plist_to_bin_free(bytes);
    return date;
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
    // A missing key gives a null node, which has no type, so lookups can be chained and only the
    // final accessor needs checking.
    return PropertyListValue(plist_dict_get_item(asNode(node_), key));
}

std::size_t PropertyListValue::arraySize() const {
    return isArray() ? plist_array_get_size(asNode(node_)) : 0;
}

PropertyListValue PropertyListValue::arrayItem(std::size_t index) const {
    // arraySize is 0 for anything but an array, so this one test covers both a wrong type and an
    // index past the end.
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
    return Utf8::repaired(std::string_view(text, static_cast<std::size_t>(length)));
}

// The span borrows the node's own memory and must not outlive the list that owns the tree; data()
// makes an independent copy. Empty data gives an empty span, while a node of another type gives
// nullopt.
std::optional<std::span<const std::uint8_t>> PropertyListValue::dataBytes() const {
    if (!isData()) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(asNode(node_), &length);
    if (!bytes || length == 0) {
        return std::span<const std::uint8_t>();
    }
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes),
                     static_cast<std::size_t>(length));
}

std::optional<std::vector<std::uint8_t>> PropertyListValue::data() const {
    auto bytes = dataBytes();
    if (!bytes) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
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
    // Either extreme is treated as a lost value and its whole seconds are read again from the XML.
    // A date that truly lies on an extreme takes the same path.
    if (seconds == INT32_MIN || seconds == INT32_MAX) {
        auto fromXML = wholeSecondsFromXML(asNode(node_));
        if (!fromXML) {
            return std::nullopt;
        }
        whole = *fromXML;
    }
    const double fraction = static_cast<double>(std::abs(microseconds)) / 1'000'000.0;
    // Both 0.25 and -0.25 arrive here as 0 seconds and 250000 microseconds.
    if (whole == 0 && microseconds != 0) {
        // Within a second of the reference date the sign is lost, and the library's comparison
        // compares unsigned; the value's own binary form keeps it.
        return exactDateFromBinary(asNode(node_));
    }
    // The magnitude is applied away from zero: -5 seconds with 250000 microseconds becomes -5.25,
    // not -4.75.
    const double value = static_cast<double>(whole) + (whole < 0 ? -fraction : fraction);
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
        // The limits lie just inside the 64-bit range of about 9.22e18, since converting a double
        // outside it is undefined. Accepted values lose their fraction toward zero: -3.9 becomes
        // -3.
        if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> PropertyListValue::number() const {
    switch (typeOf(node_)) {
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(asNode(node_), &value);
        // Going through the signed type first keeps a stored -1 at -1.0 rather than about 1.8e19.
        return static_cast<double>(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(asNode(node_), &value);
        // Unlike integer(), infinities and NaN are passed on as they are.
        return value;
    }
    default:
        return std::nullopt;
    }
}

// Numbers count as booleans too, with anything other than zero true; strings and the remaining
// types give nullopt.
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

// Keys are repaired copies, while the values still refer to nodes of the tree and depend on its
// owner staying alive.
std::vector<std::pair<std::string, PropertyListValue>>
PropertyListValue::dictionaryEntries() const {
    std::vector<std::pair<std::string, PropertyListValue>> entries;
    if (!isDictionary()) {
        return entries;
    }
    // Asking the library for a key's text is safe only because parse refused every key it would
    // abort on.
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(asNode(node_), &iterator);
    if (!iterator) {
        return entries;
    }
    entries.reserve(plist_dict_get_size(asNode(node_)));
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(asNode(node_), iterator, &key, &value);
        // A null key is how the library signals that the iterator has run out.
        if (!key) {
            break;
        }
        entries.emplace_back(Utf8::repaired(std::string_view(key)), PropertyListValue(value));
        // The library allocates the key anew at each step; the entry already holds its own copy,
        // so this one is released here. The value stays with the tree.
        std::free(key);
    }
    std::free(iterator);
    return entries;
}

void PropertyList::Deleter::operator()(void* value) const {
    // Frees the root along with every node beneath it, which ends the life of all values and spans
    // taken from the list.
    plist_free(asNode(value));
}

std::optional<PropertyList> PropertyList::parse(std::span<const std::uint8_t> bytes,
                                                const PropertyListLimits& limits) {
    // The library takes a 32-bit length, so a larger input is refused before the cast below could
    // shorten it.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return std::nullopt;
    }
    // The limits are checked on the raw bytes, ahead of the library, so refused input never gets
    // as far as building a tree.
    if (!isWithinLimits(bytes, limits)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &root);
    // The root stays null when the library cannot read the bytes, so this is the test for a failed
    // parse.
    if (!root) {
        return std::nullopt;
    }
    PropertyList list;
    // From here the list owns the tree and its deleter frees it.
    list.root_.reset(root);
    return list;
}

} // namespace vellumark
