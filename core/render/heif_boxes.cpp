// The HEIF box reader shared by the cost check and the piecewise decoder. Every count it reads is
// bounded by the bytes that hold it, and an item's data by the file. A file read by ranges has
// its box headers walked a window at a time and only the boxes of its structure read whole.
#include "core/render/detail/heif_boxes.h"

#include <algorithm>
#include <array>

namespace vellumark::HeifBoxes {

// Parses big-endian boxes with two readers: ByteReader walks a body already in memory, DataReader
// walks ranges of a source through a window. Both set ok to false at the first overrun and return
// zeros from then on, so a caller may read several fields and test once. locate finds where the
// structure boxes lie, readFile loads their bodies and fills a HeifFile, and dataOf or readerOf
// then turn an item's extents into bytes. Box bodies are views, so the memory they were cut from
// must outlive them.
std::uint64_t ByteReader::read(int bytes) {
    // Comparing with what is left, instead of adding to at_, cannot overflow, and at_ stays at or
    // below the size.
    if (!ok || bytes < 0 || static_cast<std::size_t>(bytes) > data_.size() - at_) {
        ok = false;
        return 0;
    }
    // The first byte ends up highest: 01 02 gives 258. A width of zero reads nothing and gives 0
    // without failing, which readLocations relies on for absent fields.
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(data_[at_++]);
    return value;
}

void ByteReader::skip(std::size_t bytes) {
    if (!ok || bytes > data_.size() - at_) {
        ok = false;
        return;
    }
    at_ += bytes;
}

// The result is a view into the reader's data, not a copy. A request for too much takes nothing
// and leaves the position where it was.
std::string_view ByteReader::take(std::size_t bytes) {
    if (!ok || bytes > data_.size() - at_) {
        ok = false;
        return {};
    }
    std::string_view out = data_.substr(at_, bytes);
    at_ += bytes;
    return out;
}

// Empty when the source reads through a function; callers use this to choose between viewing the
// bytes and loading them.
std::optional<std::string_view> Source::memory() const {
    if (read_)
        return std::nullopt;
    return memory_;
}

// Memory is returned as a view and buffer stays untouched. Otherwise the view points into buffer
// and lasts only until buffer is next changed.
std::optional<std::string_view> Source::bytes(std::uint64_t offset, std::size_t count,
                                              std::string& buffer) const {
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > size_ || count > size_ - offset)
        return std::nullopt;
    if (!read_)
        return memory_.substr(static_cast<std::size_t>(offset), count);
    auto read = read_(offset, count);
    // A file that became shorter than it was.
    if (!read || read->size() != count)
        return std::nullopt;
    buffer = std::move(*read);
    return std::string_view(buffer);
}

DataReader::DataReader(std::string_view bytes)
    : DataReader(Source(bytes), {Extent{0, bytes.size()}}) {}

// The ranges are read as one continuous stream in the order given, so positions count from the
// start of the first range and not from the start of the file.
DataReader::DataReader(const Source& source, std::vector<Extent> ranges)
    : source_(source), inMemory_(source.memory().has_value()), ranges_(std::move(ranges)) {
    for (const Extent& range : ranges_)
        size_ += range.length;
}

// Makes the window cover at_, or returns false at the end or when the source fails. An empty
// window fails the first test, so it is always refilled.
bool DataReader::load() {
    if (at_ >= windowStart_ && at_ - windowStart_ < windowBytes().size())
        return true;
    if (!ok || at_ >= size_)
        return false;
    // The range search below only moves forward, so after a seek back it starts again from the
    // first range.
    if (at_ < rangeStart_) {
        range_ = 0;
        rangeStart_ = 0;
    }
    // Stops inside a range because at_ is below size_, and passes over empty ranges. With ranges
    // of 10 and 20 bytes, position 12 lands in the second with rangeStart_ 10, into 2 and left 18.
    while (at_ - rangeStart_ >= ranges_[range_].length)
        rangeStart_ += ranges_[range_++].length;
    const std::uint64_t into = at_ - rangeStart_;
    const std::uint64_t left = ranges_[range_].length - into;
    // From a file, a window at most: what is skipped is never read.
    const auto count =
        static_cast<std::size_t>(inMemory_ ? left : std::min<std::uint64_t>(left, window));
    // Both are emptied before the read, so a failed one leaves no old bytes to be taken for those
    // at the new position.
    memoryWindow_ = {};
    buffer_.clear();
    auto bytes = source_.bytes(ranges_[range_].offset + into, count, buffer_);
    if (!bytes)
        return false;
    // Bytes read from a file are already in buffer_; only a view of memory has to be kept here.
    if (inMemory_)
        memoryWindow_ = *bytes;
    windowStart_ = at_;
    return true;
}

std::uint64_t DataReader::read(int bytes) {
    if (!ok || bytes < 0 || static_cast<std::uint64_t>(bytes) > remaining()) {
        ok = false;
        return 0;
    }
    std::uint64_t value = 0;
    // Goes byte by byte because a value may cross from one window or range into the next.
    for (int i = 0; i < bytes; ++i) {
        if (!load()) {
            ok = false;
            return 0;
        }
        value = (value << 8) | static_cast<unsigned char>(windowBytes()[at_ - windowStart_]);
        ++at_;
    }
    return value;
}

void DataReader::skip(std::uint64_t bytes) {
    if (!ok || bytes > remaining()) {
        ok = false;
        return;
    }
    // Only the position moves; the next read loads a window there if it needs one.
    at_ += bytes;
}

// The end itself is a valid position, and moving back is allowed. A seek does not clear an earlier
// failure.
void DataReader::seek(std::uint64_t position) {
    if (position > size_) {
        ok = false;
        return;
    }
    at_ = position;
}

// Returns the box's type and the extent of its body, in the reader's own positions, and leaves the
// reader at the box's end. A box of size 24 at position 100 gives a body at 108 of 16 bytes and
// leaves the reader at 124.
std::optional<std::pair<std::uint32_t, Extent>> nextBox(DataReader& reader) {
    const std::uint64_t at = reader.position();
    const std::uint64_t left = reader.remaining();
    std::uint64_t size = reader.read(4);
    const auto type = static_cast<std::uint32_t>(reader.read(4));
    std::uint64_t headerSize = 8;
    // A size of 1 means that the real one follows in eight bytes, which makes the header 16 long;
    // a size of 0 means that the box runs to the end of the reader.
    if (reader.ok && size == 1) {
        size = reader.read(8);
        headerSize = 16;
    } else if (reader.ok && size == 0) {
        size = left;
    }
    // A size below the header's would make the body length wrap. Refusing it also means each box
    // moves the reader on by at least eight bytes, so loops over boxes end.
    if (!reader.ok || size < headerSize || size > left)
        return std::nullopt;
    reader.seek(at + size);
    return std::pair{type, Extent{at + headerSize, size - headerSize}};
}

// All or nothing: one damaged box discards the list, while empty data gives an empty list.
std::optional<std::vector<Box>> boxesIn(std::string_view data) {
    DataReader reader(data);
    std::vector<Box> out;
    while (!reader.atEnd()) {
        auto box = nextBox(reader);
        if (!box)
            return std::nullopt;
        out.push_back(Box{box->first, data.substr(static_cast<std::size_t>(box->second.offset),
                                                  static_cast<std::size_t>(box->second.length))});
    }
    return out;
}

// Returns the first match; the pointer holds only while the vector is unchanged.
const Box* find(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

namespace {

bool readItemInfo(const Box& iinf, HeifFile& file) {
    ByteReader reader(iinf.body);
    auto version = reader.read(1);
    reader.skip(3);
    // The entry count is passed over: the boxes that follow are walked to the end of the body
    // instead.
    reader.read(version == 0 ? 2 : 4);
    if (!reader.ok)
        return false;
    auto entries = boxesIn(reader.rest());
    if (!entries)
        return false;
    for (const Box& entry : *entries) {
        if (entry.type != code("infe"))
            continue;
        ByteReader infe(entry.body);
        auto infeVersion = infe.read(1);
        infe.skip(3);
        if (infeVersion < 2)
            continue; // an item without a type: never an image
        auto id = static_cast<std::uint32_t>(infe.read(infeVersion == 2 ? 2 : 4));
        infe.read(2);
        auto type = static_cast<std::uint32_t>(infe.read(4));
        if (!infe.ok)
            return false;
        // Creates the item if it is new. Locations and properties are filled in under the same id,
        // and a repeated entry replaces the type.
        file.items[id].type = type;
    }
    return true;
}

bool readLocations(const Box& iloc, HeifFile& file) {
    ByteReader reader(iloc.body);
    auto version = reader.read(1);
    reader.skip(3);
    // Field widths in bytes, packed four bits each: 0x4400 means 4-byte offsets, 4-byte lengths
    // and no base offset. The last four bits hold an index width only in versions 1 and 2.
    auto sizes = reader.read(2);
    int offsetSize = static_cast<int>(sizes >> 12);
    int lengthSize = static_cast<int>((sizes >> 8) & 15);
    int baseOffsetSize = static_cast<int>((sizes >> 4) & 15);
    int indexSize = version == 1 || version == 2 ? static_cast<int>(sizes & 15) : 0;
    auto count = reader.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; reader.ok && i < count; ++i) {
        auto id = static_cast<std::uint32_t>(reader.read(version < 2 ? 2 : 4));
        int method = 0;
        if (version == 1 || version == 2)
            method = static_cast<int>(reader.read(2) & 15);
        reader.read(2);
        Item& item = file.items[id];
        item.constructionMethod = method;
        item.baseOffset = reader.read(baseOffsetSize);
        auto extents = reader.read(2);
        // Every extent is a record of the box's bytes: one of no bytes can stand only once.
        if (indexSize + offsetSize + lengthSize == 0 && extents > 1)
            return false;
        // A second entry for the same id replaces the extents of the first instead of adding to
        // them.
        item.extents.clear();
        // Testing ok on each turn ends the loop at the first overrun, so a large count cannot grow
        // the list past what the box holds.
        for (std::uint64_t e = 0; reader.ok && e < extents; ++e) {
            reader.read(indexSize);
            Extent extent;
            extent.offset = reader.read(offsetSize);
            extent.length = reader.read(lengthSize);
            item.extents.push_back(extent);
        }
        item.located = true;
    }
    return reader.ok;
}

bool readReferences(const Box& iref, HeifFile& file) {
    ByteReader reader(iref.body);
    auto version = reader.read(1);
    reader.skip(3);
    if (!reader.ok)
        return false;
    const int idSize = version == 0 ? 2 : 4;
    auto references = boxesIn(reader.rest());
    if (!references)
        return false;
    for (const Box& reference : *references) {
        ByteReader entry(reference.body);
        auto from = static_cast<std::uint32_t>(entry.read(idSize));
        auto count = entry.read(2);
        // The targets are gathered before anything is stored, so a record cut short leaves no
        // partial list behind.
        std::vector<std::uint32_t> to;
        for (std::uint64_t k = 0; entry.ok && k < count; ++k)
            to.push_back(static_cast<std::uint32_t>(entry.read(idSize)));
        if (!entry.ok)
            return false;
        if (reference.type == code("dimg")) {
            // The order of the targets is kept, and further records for the same item append to
            // its list.
            auto& list = file.derivedFrom[from];
            list.insert(list.end(), to.begin(), to.end());
        } else if (reference.type == code("auxl")) {
            for (std::uint32_t target : to)
                file.auxiliaryOf.emplace_back(from, target);
        }
    }
    return true;
}

bool readProperties(const Box& iprp, HeifFile& file) {
    auto children = boxesIn(iprp.body);
    if (!children)
        return false;
    if (const Box* ipco = find(*children, code("ipco"))) {
        auto properties = boxesIn(ipco->body);
        if (!properties)
            return false;
        // The order matters, since items refer to properties by their place in this list, counted
        // from 1.
        file.properties = std::move(*properties);
    }
    for (const Box& ipma : *children) {
        if (ipma.type != code("ipma"))
            continue;
        ByteReader reader(ipma.body);
        auto version = reader.read(1);
        auto flags = reader.read(3);
        auto entries = reader.read(4);
        for (std::uint64_t i = 0; reader.ok && i < entries; ++i) {
            auto id = static_cast<std::uint32_t>(reader.read(version < 1 ? 2 : 4));
            auto associations = reader.read(1);
            for (std::uint64_t a = 0; reader.ok && a < associations; ++a) {
                // The top bit is a flag and not part of the index, so a byte of 0x83 means
                // property 3. Index 0 means no property and is dropped, which lets propertyOf
                // subtract 1; the upper bound is tested there.
                auto index = (flags & 1) ? reader.read(2) & 0x7FFF : reader.read(1) & 0x7F;
                if (index > 0)
                    file.items[id].properties.push_back(static_cast<std::uint32_t>(index));
            }
        }
        if (!reader.ok)
            return false;
    }
    return true;
}

// The meta box's children the structure is read from.
constexpr std::array<std::uint32_t, 5> structureBoxes{code("pitm"), code("iinf"), code("iloc"),
                                                      code("iref"), code("iprp")};

} // namespace

// The memory the structure boxes take when read from a file. The item data box is not counted,
// because it is kept only as an extent.
std::uint64_t Structure::heldBytes() const {
    std::uint64_t total = 0;
    for (const auto& [type, body] : boxes)
        total += body.length;
    return total;
}

// Reads box headers only, so the result can be examined, for instance with heldBytes, before
// readFile loads the bodies.
std::optional<Structure> locate(const Source& source) {
    // The top-level boxes up to the first meta box; a damaged box ends them, as readers of the
    // file take it.
    DataReader top(source, {Extent{0, source.size()}});
    std::optional<Extent> meta;
    while (!meta && !top.atEnd()) {
        auto box = nextBox(top);
        if (!box)
            break;
        if (box->first == code("meta"))
            meta = box->second;
    }
    if (!meta || meta->length < 4)
        return std::nullopt;
    // The meta body opens with four bytes of version and flags before its children.
    const std::uint64_t childrenStart = meta->offset + 4;
    DataReader children(source, {Extent{childrenStart, meta->length - 4}});
    Structure structure;
    bool itemData = false;
    while (!children.atEnd()) {
        auto box = nextBox(children);
        if (!box)
            return std::nullopt;
        const std::uint32_t type = box->first;
        // The child's position counts from childrenStart, so adding that gives a place in the
        // file: with children at 44, a body at 8 lies at 52.
        const Extent inFile{childrenStart + box->second.offset, box->second.length};
        // The first item data box counts, as does the first box of each structure type; later ones
        // are passed over.
        if (type == code("idat") && !itemData) {
            itemData = true;
            structure.itemData = inFile;
        } else if (std::find(structureBoxes.begin(), structureBoxes.end(), type) !=
                       structureBoxes.end() &&
                   std::none_of(structure.boxes.begin(), structure.boxes.end(),
                                [&](const auto& known) { return known.first == type; })) {
            structure.boxes.emplace_back(type, inFile);
        }
    }
    return structure;
}

std::optional<HeifFile> readFile(const Source& source) {
    auto structure = locate(source);
    if (!structure)
        return std::nullopt;
    return readFile(source, *structure);
}

std::optional<HeifFile> readFile(std::string_view bytes) {
    return readFile(Source(bytes));
}

std::optional<HeifFile> readFile(const Source& source, const Structure& structure) {
    HeifFile file;
    file.source = source;
    file.itemData = structure.itemData;
    // The boxes' bodies: views of the memory, or read into one string the file holds.
    std::vector<Box> boxes;
    if (auto memory = source.memory()) {
        for (const auto& [type, body] : structure.boxes) {
            // The structure comes from the caller, so its extents are tested against this memory
            // before substr is used.
            if (body.offset > memory->size() || body.length > memory->size() - body.offset)
                return std::nullopt;
            boxes.push_back(Box{type, memory->substr(static_cast<std::size_t>(body.offset),
                                                     static_cast<std::size_t>(body.length))});
        }
    } else {
        auto held = std::make_shared<std::string>();
        held->reserve(static_cast<std::size_t>(structure.heldBytes()));
        std::string buffer;
        for (const auto& [type, body] : structure.boxes) {
            auto bytes = source.bytes(body.offset, static_cast<std::size_t>(body.length), buffer);
            if (!bytes)
                return std::nullopt;
            held->append(*bytes);
        }
        // Views are cut only once the string is complete, because growth could move its bytes. The
        // running offset repeats the order in which the bodies were appended.
        std::size_t at = 0;
        for (const auto& [type, body] : structure.boxes) {
            boxes.push_back(Box{
                type, std::string_view(*held).substr(at, static_cast<std::size_t>(body.length))});
            at += static_cast<std::size_t>(body.length);
        }
        // Moving the pointer does not move the string, so the views in boxes, and the properties
        // later cut from them, stay valid.
        file.held = std::move(held);
    }
    if (const Box* pitm = find(boxes, code("pitm"))) {
        ByteReader reader(pitm->body);
        auto version = reader.read(1);
        reader.skip(3);
        auto id = static_cast<std::uint32_t>(reader.read(version == 0 ? 2 : 4));
        // An unreadable primary item box leaves primary empty, which is refused below just as a
        // missing box is.
        if (reader.ok)
            file.primary = id;
    }
    const Box* iinf = find(boxes, code("iinf"));
    const Box* iloc = find(boxes, code("iloc"));
    const Box* iref = find(boxes, code("iref"));
    const Box* iprp = find(boxes, code("iprp"));
    // A primary id and item information are required. The other three boxes may be absent, but one
    // that is present and damaged fails the whole file.
    if (!file.primary || !iinf || !readItemInfo(*iinf, file) ||
        (iloc && !readLocations(*iloc, file)) || (iref && !readReferences(*iref, file)) ||
        (iprp && !readProperties(*iprp, file)))
        return std::nullopt;
    return file;
}

namespace {

// The item's extents in the file; none when one lies outside what holds it (the file, or its item
// data box) or they add up to more.
std::optional<std::vector<Extent>> piecesOf(const HeifFile& file, const Item& item) {
    // Offsets count from the start of the holder, which is the whole file for method 0 and the
    // item data box for method 1; other methods give no pieces.
    Extent holder;
    if (item.constructionMethod == 0)
        holder = Extent{0, file.source.size()};
    else if (item.constructionMethod == 1)
        holder = file.itemData;
    else
        return std::nullopt;
    std::vector<Extent> pieces;
    std::uint64_t total = 0;
    for (const Extent& extent : item.extents) {
        // A sum that wraps comes out smaller than its base, which the next test catches.
        std::uint64_t begin = item.baseOffset + extent.offset;
        if (begin < item.baseOffset || begin > holder.length)
            return std::nullopt;
        // A length of zero means up to the holder's end: with a holder of 100 bytes, base 20 and
        // offset 30, the piece starts at 50 and is 50 long.
        std::uint64_t length = extent.length == 0 ? holder.length - begin : extent.length;
        if (length > holder.length - begin)
            return std::nullopt;
        // An item's data is never larger than what holds it.
        total += length;
        if (total > holder.length)
            return std::nullopt;
        pieces.push_back(Extent{holder.offset + begin, length});
    }
    return pieces;
}

} // namespace

// Joins the item's pieces and cuts them at limit without reporting the cut. An item without
// extents gives an empty string, not a failure.
std::optional<std::string> dataOf(const HeifFile& file, const Item& item, std::size_t limit) {
    auto pieces = piecesOf(file, item);
    if (!pieces)
        return std::nullopt;
    std::string out;
    std::string buffer;
    for (const Extent& piece : *pieces) {
        // With a limit of 100 and pieces of 80 and 50, the second gives 20 bytes. The output stays
        // within limit, so the subtraction cannot wrap.
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, limit - out.size()));
        auto bytes = file.source.bytes(piece.offset, count, buffer);
        if (!bytes)
            return std::nullopt;
        out += *bytes;
    }
    return out;
}

// The extents are checked here, but the data is read only as the reader is used, so a failing
// source shows later as ok turning false.
std::optional<DataReader> readerOf(const HeifFile& file, const Item& item) {
    auto pieces = piecesOf(file, item);
    if (!pieces)
        return std::nullopt;
    return DataReader(file.source, std::move(*pieces));
}

// Gives the size stated by the item's property, which is not compared with the coded picture. Zero
// is returned as it stands.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declaredSize(const HeifFile& file,
                                                                    const Item& item) {
    const Box* ispe = propertyOf(file, item, code("ispe"));
    if (!ispe)
        return std::nullopt;
    ByteReader reader(ispe->body);
    reader.skip(4);
    auto width = reader.read(4);
    auto height = reader.read(4);
    if (!reader.ok)
        return std::nullopt;
    return std::pair{width, height};
}

bool isCoded(std::uint32_t type) {
    return type == code("hvc1") || type == code("av01");
}

// Items of these types are built from the items listed for them in derivedFrom and hold no coded
// picture of their own.
bool isDerived(std::uint32_t type) {
    return type == code("grid") || type == code("iovl") || type == code("iden");
}

// Needs primary to be set, as it is in any file readFile returns. The first matching auxiliary
// item wins.
std::optional<std::uint32_t> alphaOf(const HeifFile& file) {
    for (const auto& [auxiliary, target] : file.auxiliaryOf) {
        if (target != *file.primary)
            continue;
        auto item = file.items.find(auxiliary);
        // References may name ids that no other box described, so the item is looked up without
        // creating it.
        if (item == file.items.end())
            continue;
        const Box* auxC = propertyOf(file, item->second, code("auxC"));
        if (!auxC || auxC->body.size() < 4)
            continue;
        // Past the version and flags comes a string ended by a zero byte; other data may follow
        // it, so only the part before that byte is compared.
        const std::string_view urn = auxC->body.substr(4);
        for (std::string_view alpha : {"urn:mpeg:avc:2015:auxid:1", "urn:mpeg:hevc:2015:auxid:1",
                                       "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"})
            if (urn.substr(0, urn.find('\0')) == alpha)
                return auxiliary;
    }
    return std::nullopt;
}

// Returns the item's first property of the type, in the order they were associated. An index past
// the list is ignored, and the pointer is into file.properties.
const Box* propertyOf(const HeifFile& file, const Item& item, std::uint32_t type) {
    for (std::uint32_t index : item.properties)
        if (index <= file.properties.size() && file.properties[index - 1].type == type)
            return &file.properties[index - 1];
    return nullptr;
}

} // namespace vellumark::HeifBoxes
