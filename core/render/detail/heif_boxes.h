// Just enough of a HEIF file's boxes to tell what decoding it costs and to decode it piece by
// piece: the item table, item locations and references, the properties, the primary item. The
// file is in memory, or read a range at a time: then only the boxes its structure is read from
// are held, and an item's data is read as it is walked.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend auto operator<=>(const Extent&, const Extent&) = default;
};

// Where a file's bytes are read from: memory that holds them all, or a file read a range at a
// time.
class Source {
public:
    // Up to `count` bytes from `offset`, fewer only at the file's end; none when it cannot be read.
    using ReadAt =
        std::function<std::optional<std::string>(std::uint64_t offset, std::size_t count)>;

    Source() = default;
    // The bytes in memory, which outlive every use of the source.
    explicit Source(std::string_view bytes) : memory_(bytes), size_(bytes.size()) {}
    // A file of `size` bytes read through `read`.
    Source(ReadAt read, std::uint64_t size) : read_(std::move(read)), size_(size) {}

    std::uint64_t size() const { return size_; }
    // All the bytes, when they are in memory.
    std::optional<std::string_view> memory() const;
    // The `count` bytes from `offset`: a view of the memory, or read into `buffer`; none when they
    // pass the end or cannot be read.
    std::optional<std::string_view> bytes(std::uint64_t offset, std::size_t count,
                                          std::string& buffer) const;

private:
    ReadAt read_;
    std::string_view memory_;
    std::uint64_t size_ = 0;
};

// Ranges of a source read front to back as one run of bytes (an item's extents put together, a
// box's body), a window at a time: from memory a view, from a file at most `window` bytes, so that
// what is only passed over is neither held nor read. Fields are big-endian; a read past the end,
// or one the file refuses, leaves `ok` false.
class DataReader {
public:
    // A page: enough for a box's or a unit's header and the fields after it, little beside them
    // where the reader then jumps past a box or a coded picture.
    static constexpr std::size_t window = 4 * 1024;

    // Bytes in memory, which outlive the reader.
    explicit DataReader(std::string_view bytes);
    // The ranges of the source, each within it, one after another.
    DataReader(const Source& source, std::vector<Extent> ranges);

    std::uint64_t read(int bytes);
    void skip(std::uint64_t bytes);
    // Where the reader stands, from the start of the run, and a move to any place up to its end.
    std::uint64_t position() const { return at_; }
    void seek(std::uint64_t position);
    std::uint64_t size() const { return size_; }
    std::uint64_t remaining() const { return at_ < size_ ? size_ - at_ : 0; }
    bool atEnd() const { return at_ >= size_; }

    bool ok = true;

private:
    // The bytes of the run from `windowStart_`: a view of the memory, or the last read of the
    // file (so that a copy of the reader has its own).
    std::string_view windowBytes() const { return inMemory_ ? memoryWindow_ : buffer_; }
    // The window holding the byte at the reader's place, read when it is not; false at the end or
    // when the source cannot give it.
    bool load();

    Source source_;
    bool inMemory_ = false;
    std::vector<Extent> ranges_;
    std::uint64_t size_ = 0;
    std::uint64_t at_ = 0;
    // The range the reader was last in, and where it starts in the run.
    std::size_t range_ = 0;
    std::uint64_t rangeStart_ = 0;
    std::string_view memoryWindow_;
    std::string buffer_;
    std::uint64_t windowStart_ = 0;
};

struct Box {
    std::uint32_t type = 0;
    // Everything after the box's size and type (a full box's version and flags included).
    std::string_view body;
};

// The next box of the reader's run: its type and where its body lies in the run, the reader left
// after it; none when its size runs past the end of the run.
std::optional<std::pair<std::uint32_t, Extent>> nextBox(DataReader& reader);
// The boxes one after another in `data`; none when a box's size runs past the end.
std::optional<std::vector<Box>> boxesIn(std::string_view data);
const Box* find(const std::vector<Box>& boxes, std::uint32_t type);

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
    Source source;
    // The body of the item data box, where the file has one.
    Extent itemData;
    // The boxes the structure was read from, held when the file is not in memory: the
    // properties' bodies lie in them.
    std::shared_ptr<const std::string> held;
    std::optional<std::uint32_t> primary;
    std::map<std::uint32_t, Item> items;
    std::vector<Box> properties;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom;
    // (auxiliary image, the image it belongs to)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliaryOf;
};

// Where the file's structure lies, found from box headers alone: the boxes of its first meta box
// that it is read from (the first of each kind), and the item data box, which is never read whole.
struct Structure {
    std::vector<std::pair<std::uint32_t, Extent>> boxes;
    Extent itemData;
    // The bytes readFile holds of a file not in memory: the bodies of the boxes.
    std::uint64_t heldBytes() const;
};
// None when the top-level boxes hold no readable meta box before a damaged one, or a box in it
// runs past its end.
std::optional<Structure> locate(const Source& source);

// The file's structure; none when its boxes cannot be read or it names no primary item.
std::optional<HeifFile> readFile(const Source& source, const Structure& structure);
std::optional<HeifFile> readFile(const Source& source);
std::optional<HeifFile> readFile(std::string_view bytes);

// The item's bytes, its extents put together, at most `limit` of them; none when they lie outside
// the file or add up to more than the file (or its item data box) holds, or cannot be read.
std::optional<std::string> dataOf(const HeifFile& file, const Item& item,
                                  std::size_t limit = std::string::npos);
// The same read as it is walked; none where dataOf gives none before reading.
std::optional<DataReader> readerOf(const HeifFile& file, const Item& item);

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
