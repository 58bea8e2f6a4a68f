// A reader of just enough of a HEIF file's boxes to tell the decoder's allocations: the item
// table, item locations and references, the size and configuration properties, grid and overlay
// canvases, and the picture sizes in HEVC sequence parameter sets and AV1 sequence headers.
#include "core/render/heif_demand.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <libheif/heif.h>

namespace vellumark::HeifDemands {

namespace {

constexpr std::uint32_t code(const char (&name)[5]) {
    return (std::uint32_t(static_cast<unsigned char>(name[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(name[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(name[2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(name[3]));
}

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return a > most - b ? most : a + b;
}

std::int64_t pixels(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return 0;
    if (width > static_cast<std::uint64_t>(most) / height)
        return most;
    return static_cast<std::int64_t>(width * height);
}

// Big-endian fields from a span of bytes; a read past the end leaves `ok` false.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : data_(data) {}

    std::uint64_t read(int bytes) {
        if (!ok || bytes < 0 || static_cast<std::size_t>(bytes) > data_.size() - at_) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<unsigned char>(data_[at_++]);
        return value;
    }
    void skip(std::size_t bytes) {
        if (!ok || bytes > data_.size() - at_) {
            ok = false;
            return;
        }
        at_ += bytes;
    }
    std::string_view take(std::size_t bytes) {
        if (!ok || bytes > data_.size() - at_) {
            ok = false;
            return {};
        }
        std::string_view out = data_.substr(at_, bytes);
        at_ += bytes;
        return out;
    }
    std::string_view rest() const { return ok ? data_.substr(at_) : std::string_view(); }
    bool atEnd() const { return at_ >= data_.size(); }

    bool ok = true;

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

// Bits of a syntax structure, most significant first.
class BitReader {
public:
    explicit BitReader(std::string_view data) : data_(data) {}

    std::uint64_t bits(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= data_.size() * 8) {
                ok = false;
                return 0;
            }
            auto byte = static_cast<unsigned char>(data_[at_ / 8]);
            value = (value << 1) | ((byte >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }
    // Exp-Golomb, as HEVC codes its parameters.
    std::uint64_t unsignedGolomb() {
        int zeros = 0;
        while (bits(1) == 0) {
            if (!ok || ++zeros > 32) {
                ok = false;
                return 0;
            }
        }
        return (std::uint64_t(1) << zeros) - 1 + bits(zeros);
    }
    // AV1's uvlc().
    std::uint64_t uvlc() {
        int zeros = 0;
        while (bits(1) == 0) {
            if (!ok)
                return 0;
            ++zeros;
        }
        if (zeros >= 32)
            return (std::uint64_t(1) << 32) - 1;
        return bits(zeros) + (std::uint64_t(1) << zeros) - 1;
    }

    bool ok = true;

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

struct Box {
    std::uint32_t type = 0;
    std::string_view body;
};

// The boxes one after another in `data`; none when a box's size runs past the end. At the top
// level a damaged tail only ends the list, as readers of the file take it.
std::optional<std::vector<Box>> boxesIn(std::string_view data, bool topLevel = false) {
    std::vector<Box> out;
    std::size_t at = 0;
    while (at < data.size()) {
        ByteReader header(data.substr(at));
        std::uint64_t size = header.read(4);
        auto type = static_cast<std::uint32_t>(header.read(4));
        std::size_t headerSize = 8;
        if (header.ok && size == 1) {
            size = header.read(8);
            headerSize = 16;
        } else if (header.ok && size == 0) {
            size = data.size() - at;
        }
        if (!header.ok || size < headerSize || size > data.size() - at) {
            if (topLevel)
                break;
            return std::nullopt;
        }
        out.push_back(
            Box{type, data.substr(at + headerSize, static_cast<std::size_t>(size) - headerSize)});
        at += static_cast<std::size_t>(size);
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Item {
    std::uint32_t type = 0;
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
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliaryOf;
};

bool readItemInfo(const Box& iinf, HeifFile& file) {
    ByteReader reader(iinf.body);
    auto version = reader.read(1);
    reader.skip(3);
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
        file.items[id].type = type;
    }
    return true;
}

bool readLocations(const Box& iloc, HeifFile& file) {
    ByteReader reader(iloc.body);
    auto version = reader.read(1);
    reader.skip(3);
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
        item.extents.clear();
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
        std::vector<std::uint32_t> to;
        for (std::uint64_t k = 0; entry.ok && k < count; ++k)
            to.push_back(static_cast<std::uint32_t>(entry.read(idSize)));
        if (!entry.ok)
            return false;
        if (reference.type == code("dimg")) {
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

std::optional<HeifFile> readFile(std::string_view bytes) {
    auto top = boxesIn(bytes, true);
    const Box* meta = top ? find(*top, code("meta")) : nullptr;
    if (!meta || meta->body.size() < 4)
        return std::nullopt;
    auto children = boxesIn(meta->body.substr(4));
    if (!children)
        return std::nullopt;
    HeifFile file;
    file.bytes = bytes;
    if (const Box* pitm = find(*children, code("pitm"))) {
        ByteReader reader(pitm->body);
        auto version = reader.read(1);
        reader.skip(3);
        auto id = static_cast<std::uint32_t>(reader.read(version == 0 ? 2 : 4));
        if (reader.ok)
            file.primary = id;
    }
    if (const Box* idat = find(*children, code("idat")))
        file.itemData = idat->body;
    const Box* iinf = find(*children, code("iinf"));
    const Box* iloc = find(*children, code("iloc"));
    const Box* iref = find(*children, code("iref"));
    const Box* iprp = find(*children, code("iprp"));
    if (!file.primary || !iinf || !readItemInfo(*iinf, file) ||
        (iloc && !readLocations(*iloc, file)) || (iref && !readReferences(*iref, file)) ||
        (iprp && !readProperties(*iprp, file)))
        return std::nullopt;
    return file;
}

// The item's bytes, its extents put together; none when they lie outside the file.
std::optional<std::string> dataOf(const HeifFile& file, const Item& item) {
    std::string_view source;
    if (item.constructionMethod == 0)
        source = file.bytes;
    else if (item.constructionMethod == 1)
        source = file.itemData;
    else
        return std::nullopt;
    std::string out;
    for (const Extent& extent : item.extents) {
        std::uint64_t begin = item.baseOffset + extent.offset;
        if (begin < item.baseOffset || begin > source.size())
            return std::nullopt;
        std::uint64_t length = extent.length == 0 ? source.size() - begin : extent.length;
        if (length > source.size() - begin)
            return std::nullopt;
        out.append(
            source.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(length)));
    }
    return out;
}

const Box* propertyOf(const HeifFile& file, const Item& item, std::uint32_t type) {
    for (std::uint32_t index : item.properties)
        if (index <= file.properties.size() && file.properties[index - 1].type == type)
            return &file.properties[index - 1];
    return nullptr;
}

std::int64_t declaredPixels(const HeifFile& file, const Item& item) {
    const Box* ispe = propertyOf(file, item, code("ispe"));
    if (!ispe)
        return 0;
    ByteReader reader(ispe->body);
    reader.skip(4);
    auto width = reader.read(4);
    auto height = reader.read(4);
    return reader.ok ? pixels(width, height) : 0;
}

// The payload of a NAL unit without its emulation prevention bytes.
std::string rbsp(std::string_view nal) {
    std::string out;
    out.reserve(nal.size());
    int zeros = 0;
    for (char c : nal) {
        auto byte = static_cast<unsigned char>(c);
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out += c;
    }
    return out;
}

// The picture size of an HEVC sequence parameter set (a whole NAL unit, header included).
std::optional<std::int64_t> spsPixels(std::string_view nal) {
    std::string payload = rbsp(nal);
    BitReader bits(payload);
    bits.bits(16); // NAL unit header
    bits.bits(4);  // sps_video_parameter_set_id
    int subLayers = static_cast<int>(bits.bits(3));
    bits.bits(1);
    // profile_tier_level
    bits.bits(8 + 32 + 48 + 8);
    std::vector<std::pair<bool, bool>> present;
    for (int i = 0; i < subLayers; ++i) {
        bool profile = bits.bits(1) != 0;
        bool level = bits.bits(1) != 0;
        present.emplace_back(profile, level);
    }
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i)
            bits.bits(2);
    for (const auto& [profile, level] : present) {
        if (profile)
            bits.bits(88);
        if (level)
            bits.bits(8);
    }
    bits.unsignedGolomb(); // sps_seq_parameter_set_id
    if (bits.unsignedGolomb() == 3)
        bits.bits(1);
    std::uint64_t width = bits.unsignedGolomb();
    std::uint64_t height = bits.unsignedGolomb();
    if (!bits.ok)
        return std::nullopt;
    return pixels(width, height);
}

// The largest picture the sequence parameter sets of an HEVC item describe, from its
// configuration and from any carried in its data; none without a readable one.
std::optional<std::int64_t> hevcPixels(const HeifFile& file, const Item& item) {
    const Box* hvcC = propertyOf(file, item, code("hvcC"));
    if (!hvcC)
        return std::nullopt;
    ByteReader reader(hvcC->body);
    reader.skip(21);
    int lengthSize = static_cast<int>(reader.read(1) & 3) + 1;
    auto arrays = reader.read(1);
    std::optional<std::int64_t> largest;
    auto consider = [&](std::string_view nal) {
        if (nal.size() < 2 || ((static_cast<unsigned char>(nal[0]) >> 1) & 0x3F) != 33)
            return true;
        auto size = spsPixels(nal);
        if (!size)
            return false;
        largest = std::max(largest.value_or(0), *size);
        return true;
    };
    for (std::uint64_t a = 0; reader.ok && a < arrays; ++a) {
        reader.read(1);
        auto count = reader.read(2);
        for (std::uint64_t n = 0; reader.ok && n < count; ++n) {
            std::string_view nal = reader.take(static_cast<std::size_t>(reader.read(2)));
            if (reader.ok && !consider(nal))
                return std::nullopt;
        }
    }
    if (!reader.ok)
        return std::nullopt;
    auto data = dataOf(file, item);
    if (!data)
        return std::nullopt;
    ByteReader units(*data);
    while (units.ok && !units.atEnd()) {
        std::string_view nal = units.take(static_cast<std::size_t>(units.read(lengthSize)));
        if (units.ok && !consider(nal))
            return std::nullopt;
    }
    if (!units.ok)
        return std::nullopt;
    return largest;
}

// The largest frame of an AV1 sequence header OBU's payload.
std::optional<std::int64_t> sequenceHeaderPixels(std::string_view payload) {
    BitReader bits(payload);
    bits.bits(3); // seq_profile
    bits.bits(1); // still_picture
    bool reduced = bits.bits(1) != 0;
    if (reduced) {
        bits.bits(5);
    } else {
        bool timing = bits.bits(1) != 0;
        bool decoderModel = false;
        int bufferDelayLength = 0;
        if (timing) {
            bits.bits(32);
            bits.bits(32);
            if (bits.bits(1) != 0)
                bits.uvlc();
            decoderModel = bits.bits(1) != 0;
            if (decoderModel) {
                bufferDelayLength = static_cast<int>(bits.bits(5)) + 1;
                bits.bits(32);
                bits.bits(5);
                bits.bits(5);
            }
        }
        bool displayDelay = bits.bits(1) != 0;
        int operatingPoints = static_cast<int>(bits.bits(5)) + 1;
        for (int i = 0; bits.ok && i < operatingPoints; ++i) {
            bits.bits(12);
            if (bits.bits(5) > 7)
                bits.bits(1);
            if (decoderModel && bits.bits(1) != 0) {
                bits.bits(bufferDelayLength);
                bits.bits(bufferDelayLength);
                bits.bits(1);
            }
            if (displayDelay && bits.bits(1) != 0)
                bits.bits(4);
        }
    }
    int widthBits = static_cast<int>(bits.bits(4)) + 1;
    int heightBits = static_cast<int>(bits.bits(4)) + 1;
    std::uint64_t width = bits.bits(widthBits) + 1;
    std::uint64_t height = bits.bits(heightBits) + 1;
    if (!bits.ok)
        return std::nullopt;
    return pixels(width, height);
}

// AV1's leb128 size field.
std::optional<std::uint64_t> leb128(ByteReader& reader) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        auto byte = reader.read(1);
        if (!reader.ok)
            return std::nullopt;
        value |= (byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// The largest frame the sequence headers among the OBUs describe; false when the OBUs cannot be
// read.
bool scanObus(std::string_view data, std::optional<std::int64_t>& largest) {
    ByteReader reader(data);
    while (!reader.atEnd()) {
        auto header = reader.read(1);
        if (header & 0x04)
            reader.read(1);
        if (!reader.ok)
            return false;
        std::string_view payload;
        if (header & 0x02) {
            auto size = leb128(reader);
            if (!size)
                return false;
            payload = reader.take(
                static_cast<std::size_t>(std::min<std::uint64_t>(*size, data.size() + 1)));
        } else {
            payload = reader.rest();
            reader.skip(payload.size());
        }
        if (!reader.ok)
            return false;
        if (((header >> 3) & 15) == 1) {
            auto size = sequenceHeaderPixels(payload);
            if (!size)
                return false;
            largest = std::max(largest.value_or(0), *size);
        }
    }
    return true;
}

std::optional<std::int64_t> av1Pixels(const HeifFile& file, const Item& item) {
    std::optional<std::int64_t> largest;
    if (const Box* av1C = propertyOf(file, item, code("av1C")); av1C && av1C->body.size() > 4)
        if (!scanObus(av1C->body.substr(4), largest))
            return std::nullopt;
    auto data = dataOf(file, item);
    if (!data || !scanObus(*data, largest))
        return std::nullopt;
    return largest;
}

// The canvas of a grid or an overlay from its item data.
std::optional<std::int64_t> canvasPixels(const HeifFile& file, const Item& item) {
    auto data = dataOf(file, item);
    if (!data)
        return std::nullopt;
    ByteReader reader(*data);
    reader.read(1);
    auto flags = reader.read(1);
    if (item.type == code("grid"))
        reader.read(2);
    else
        reader.skip(8); // the overlay's fill colour
    int fieldSize = (flags & 1) ? 4 : 2;
    auto width = reader.read(fieldSize);
    auto height = reader.read(fieldSize);
    if (!reader.ok)
        return std::nullopt;
    return pixels(width, height);
}

bool isCoded(std::uint32_t type) {
    return type == code("hvc1") || type == code("av01");
}

bool isDerived(std::uint32_t type) {
    return type == code("grid") || type == code("iovl") || type == code("iden");
}

// The pixels an image's own decoding allocates; none when that cannot be told.
std::optional<std::int64_t> ownPixels(const HeifFile& file, const Item& item) {
    const std::int64_t declared = declaredPixels(file, item);
    std::optional<std::int64_t> real;
    if (item.type == code("hvc1"))
        real = hevcPixels(file, item);
    else if (item.type == code("av01"))
        real = av1Pixels(file, item);
    else if (item.type == code("grid") || item.type == code("iovl"))
        real = canvasPixels(file, item);
    else if (item.type == code("iden"))
        real = declared;
    if (!real)
        return std::nullopt;
    return std::max(*real, declared);
}

class Walk {
public:
    explicit Walk(const HeifFile& file) : file_(file) {}

    // The coded pixels decoded for an image and what it is derived from; none for a loop, a
    // missing or unknown image, or a size that cannot be told.
    std::optional<std::int64_t> decoded(std::uint32_t id, int depth = 0) {
        auto item = file_.items.find(id);
        if (depth > 16 || item == file_.items.end() || visiting_.contains(id))
            return std::nullopt;
        const std::uint32_t type = item->second.type;
        if (isCoded(type))
            return ownPixels(file_, item->second);
        if (!isDerived(type))
            return std::nullopt;
        visiting_.insert(id);
        std::int64_t sum = 0;
        auto sources = file_.derivedFrom.find(id);
        if (sources != file_.derivedFrom.end()) {
            for (std::uint32_t source : sources->second) {
                auto part = decoded(source, depth + 1);
                if (!part) {
                    visiting_.erase(id);
                    return std::nullopt;
                }
                sum = saturatingAdd(sum, *part);
            }
        }
        visiting_.erase(id);
        return sum;
    }

private:
    const HeifFile& file_;
    std::set<std::uint32_t> visiting_;
};

} // namespace

std::optional<HeifDemand> of(std::string_view bytes) {
    auto file = readFile(bytes);
    if (!file)
        return std::nullopt;
    HeifDemand demand;
    for (const auto& [id, item] : file->items) {
        if (!isCoded(item.type) && !isDerived(item.type))
            continue;
        // Images the primary does not need are never decoded, but one that claims a size beyond
        // the budget still counts.
        std::int64_t size = ownPixels(*file, item).value_or(declaredPixels(*file, item));
        demand.largestImage = std::max(demand.largestImage, size);
    }
    Walk walk(*file);
    auto primary = walk.decoded(*file->primary);
    if (!primary)
        return std::nullopt;
    // What the primary is made of must be readable for its size to be told.
    std::vector<std::uint32_t> needed{*file->primary};
    for (const auto& [auxiliary, target] : file->auxiliaryOf)
        if (target == *file->primary)
            needed.push_back(auxiliary);
    for (std::size_t k = 0; k < needed.size(); ++k) {
        auto item = file->items.find(needed[k]);
        if (item == file->items.end() || !ownPixels(*file, item->second))
            return std::nullopt;
        demand.largestImage = std::max(demand.largestImage, *ownPixels(*file, item->second));
        if (auto sources = file->derivedFrom.find(needed[k]); sources != file->derivedFrom.end())
            for (std::uint32_t source : sources->second)
                if (std::find(needed.begin(), needed.end(), source) == needed.end())
                    needed.push_back(source);
    }
    demand.decodedPixels = *primary;
    for (const auto& [auxiliary, target] : file->auxiliaryOf) {
        if (target != *file->primary)
            continue;
        auto part = walk.decoded(auxiliary);
        if (!part)
            return std::nullopt;
        demand.decodedPixels = saturatingAdd(demand.decodedPixels, *part);
    }
    return demand;
}

bool fits(std::string_view file, std::int64_t pixelBudget) {
    auto demand = of(file);
    return demand && demand->largestImage > 0 && demand->largestImage <= pixelBudget &&
           demand->decodedPixels <= pixelBudget;
}

void ContextFree::operator()(heif_context* context) const {
    heif_context_free(context);
}

ContextPtr open(std::string_view file, std::int64_t pixelBudget) {
    if (!fits(file, pixelBudget))
        return nullptr;
    ContextPtr context(heif_context_alloc());
    if (!context)
        return nullptr;
    // Tiles are decoded one after another: in parallel each would hold its own picture at once.
    heif_context_set_max_decoding_threads(context.get(), 0);
    if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)
            .code != heif_error_Ok)
        return nullptr;
    return context;
}

} // namespace vellumark::HeifDemands
