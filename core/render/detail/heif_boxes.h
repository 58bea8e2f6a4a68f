// Just enough of a HEIF file's boxes to tell what decoding it costs and to decode it piece by
// piece: the item table, item locations and references, the properties, the primary item.
#pragma once

#include <compare>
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
    friend auto operator<=>(const Extent&, const Extent&) = default;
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

// The item's bytes, its extents put together, at most `limit` of them; none when they lie outside
// the file or add up to more than the file (or its item data box) holds.
std::optional<std::string> dataOf(const HeifFile& file, const Item& item,
                                  std::size_t limit = std::string::npos);

// Items coded by a decoder (HEVC, AV1), and items derived from other images (a grid, an overlay,
// a derived identity).
bool isCoded(std::uint32_t type);
bool isDerived(std::uint32_t type);

// The primary image's alpha: the first auxiliary image of the primary whose type says it is one.
std::optional<std::uint32_t> alphaOf(const HeifFile& file);

// The item's first property of the type.
const Box* propertyOf(const HeifFile& file, const Item& item, std::uint32_t type);
// The width and height the item's size property declares; none without one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declaredSize(const HeifFile& file,
                                                                    const Item& item);

} // namespace vellumark::HeifBoxes
