// The HEIF box reader shared by the cost check and the piecewise decoder. Every count it reads is
// bounded by the bytes that hold it, and an item's data by the file.
#include "core/render/detail/heif_boxes.h"

namespace vellumark::HeifBoxes {

std::uint64_t ByteReader::read(int bytes) {
    if (!ok || bytes < 0 || static_cast<std::size_t>(bytes) > data_.size() - at_) {
        ok = false;
        return 0;
    }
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

std::string_view ByteReader::take(std::size_t bytes) {
    if (!ok || bytes > data_.size() - at_) {
        ok = false;
        return {};
    }
    std::string_view out = data_.substr(at_, bytes);
    at_ += bytes;
    return out;
}

std::optional<std::vector<Box>> boxesIn(std::string_view data, bool topLevel) {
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

namespace {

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
        // Every extent is a record of the box's bytes: one of no bytes can stand only once.
        if (indexSize + offsetSize + lengthSize == 0 && extents > 1)
            return false;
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

} // namespace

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

namespace {

// The item's extents in what holds them; none when one lies outside it or they add up to more.
std::optional<std::vector<std::string_view>> piecesOf(const HeifFile& file, const Item& item) {
    std::string_view source;
    if (item.constructionMethod == 0)
        source = file.bytes;
    else if (item.constructionMethod == 1)
        source = file.itemData;
    else
        return std::nullopt;
    std::vector<std::string_view> pieces;
    std::uint64_t total = 0;
    for (const Extent& extent : item.extents) {
        std::uint64_t begin = item.baseOffset + extent.offset;
        if (begin < item.baseOffset || begin > source.size())
            return std::nullopt;
        std::uint64_t length = extent.length == 0 ? source.size() - begin : extent.length;
        if (length > source.size() - begin)
            return std::nullopt;
        // An item's data is never larger than what holds it.
        total += length;
        if (total > source.size())
            return std::nullopt;
        pieces.push_back(
            source.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(length)));
    }
    return pieces;
}

} // namespace

std::optional<std::string> dataOf(const HeifFile& file, const Item& item, std::size_t limit) {
    auto pieces = piecesOf(file, item);
    if (!pieces)
        return std::nullopt;
    std::string out;
    for (std::string_view piece : *pieces)
        out += piece.substr(0, limit - out.size());
    return out;
}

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

bool isDerived(std::uint32_t type) {
    return type == code("grid") || type == code("iovl") || type == code("iden");
}

std::optional<std::uint32_t> alphaOf(const HeifFile& file) {
    for (const auto& [auxiliary, target] : file.auxiliaryOf) {
        if (target != *file.primary)
            continue;
        auto item = file.items.find(auxiliary);
        if (item == file.items.end())
            continue;
        const Box* auxC = propertyOf(file, item->second, code("auxC"));
        if (!auxC || auxC->body.size() < 4)
            continue;
        const std::string_view urn = auxC->body.substr(4);
        for (std::string_view alpha : {"urn:mpeg:avc:2015:auxid:1", "urn:mpeg:hevc:2015:auxid:1",
                                       "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"})
            if (urn.substr(0, urn.find('\0')) == alpha)
                return auxiliary;
    }
    return std::nullopt;
}

const Box* propertyOf(const HeifFile& file, const Item& item, std::uint32_t type) {
    for (std::uint32_t index : item.properties)
        if (index <= file.properties.size() && file.properties[index - 1].type == type)
            return &file.properties[index - 1];
    return nullptr;
}

} // namespace vellumark::HeifBoxes
