// Just enough of a HEIF file's boxes to tell what decoding it costs and to decode it piece by
// piece: the item table, item locations and references, the properties, the primary item.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumark::HeifBoxes {

constexpr std::uint32_t code(const char (&name)[5]) {
    return (std::uint32_t(static_cast<unsigned char>(name[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(name[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(name[2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(name[3]));
}

// Big-endian fields from a span of bytes; a read past the end leaves `ok` false.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : data_(data) {}

    std::uint64_t read(int bytes);
    void skip(std::size_t bytes);
    std::string_view take(std::size_t bytes);
    std::string_view rest() const { return ok ? data_.substr(at_) : std::string_view(); }
    bool atEnd() const { return at_ >= data_.size(); }

    bool ok = true;

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

struct Box {
    std::uint32_t type = 0;
    // Everything after the box's size and type (a full box's version and flags included).
    std::string_view body;
};

// The boxes one after another in `data`; none when a box's size runs past the end. At the top
// level a damaged tail only ends the list, as readers of the file take it.
std::optional<std::vector<Box>> boxesIn(std::string_view data, bool topLevel = false);
const Box* find(const std::vector<Box>& boxes, std::uint32_t type);

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Item {
    std::uint32_t type = 0;
    // Indices from 1 into HeifFile::properties, in the order the file associates them.
    std::vector<std::uint32_t> properties;
    int constructionMethod = 0;
    std::uint64_t baseOffset = 0;
    std::vector<Extent> extents;
    bool located = false;
};

struct HeifFile {
    std::string_view bytes;
    std::string_view itemData;
    std::optional<std::uint32_t> primary;
    std::map<std::uint32_t, Item> items;
    std::vector<Box> properties;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom;
    // (auxiliary image, the image it belongs to)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliaryOf;
};

// The file's structure; none when its boxes cannot be read or it names no primary item.
std::optional<HeifFile> readFile(std::string_view bytes);

// The item's bytes, its extents put together; none when they lie outside the file.
std::optional<std::string> dataOf(const HeifFile& file, const Item& item);

// The item's first property of the type.
const Box* propertyOf(const HeifFile& file, const Item& item, std::uint32_t type);

// Writing boxes: a big-endian field of `bytes` bytes, a box around its body, a full box.
void appendField(std::string& out, std::uint64_t value, int bytes);
std::string box(std::string_view type, std::string_view body);
std::string fullBox(std::string_view type, int version, std::uint32_t flags, std::string_view body);

// A file of the one coded item alone, as the primary image, with every property the item has:
// a decoder reads it as it reads that item inside the original. None for an item that is not
// coded, or whose data lies outside the file.
std::optional<std::string> singleImageFile(const HeifFile& file, std::uint32_t id);

} // namespace vellumark::HeifBoxes
