// The HEIF box reader shared by the cost check and the piecewise decoder, and the one-item file a
// grid's tile is decoded from.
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

std::string typeName(std::uint32_t type) {
    std::string out;
    appendField(out, type, 4);
    return out;
}

} // namespace

void appendField(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
}

std::string box(std::string_view type, std::string_view body) {
    std::string out;
    appendField(out, body.size() + 8, 4);
    out += type;
    out += body;
    return out;
}

std::string fullBox(std::string_view type, int version, std::uint32_t flags,
                    std::string_view body) {
    std::string head;
    appendField(head, static_cast<std::uint64_t>(version), 1);
    appendField(head, flags, 3);
    head += body;
    return box(type, head);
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

std::optional<std::string> singleImageFile(const HeifFile& file, std::uint32_t id) {
    auto found = file.items.find(id);
    if (found == file.items.end())
        return std::nullopt;
    const Item& item = found->second;
    const bool av1 = item.type == code("av01");
    if (item.type != code("hvc1") && !av1)
        return std::nullopt;
    auto data = dataOf(file, item);
    if (!data)
        return std::nullopt;

    std::string properties;
    std::string associations;
    int count = 0;
    for (std::uint32_t index : item.properties) {
        if (index == 0 || index > file.properties.size() || count == 255)
            continue;
        const Box& property = file.properties[index - 1];
        properties += box(typeName(property.type), property.body);
        appendField(associations, static_cast<std::uint64_t>(++count), 2);
    }
    std::string ipma;
    appendField(ipma, 1, 4); // one entry
    appendField(ipma, 1, 2); // item 1
    appendField(ipma, static_cast<std::uint64_t>(count), 1);
    ipma += associations; // two bytes each: the flags below say so

    std::string hdlr;
    appendField(hdlr, 0, 4);
    hdlr += "pict";
    appendField(hdlr, 0, 12);
    hdlr += '\0';
    std::string pitm;
    appendField(pitm, 1, 2);
    std::string infe;
    appendField(infe, 1, 2);
    appendField(infe, 0, 2);
    infe += typeName(item.type);
    infe += '\0';
    std::string iinf;
    appendField(iinf, 1, 2);
    iinf += fullBox("infe", 2, 0, infe);

    auto meta = [&](std::uint64_t dataOffset) {
        std::string iloc;
        appendField(iloc, 0x4400, 2); // 4-byte offsets and lengths, no base offset
        appendField(iloc, 1, 2);
        appendField(iloc, 1, 2);
        appendField(iloc, 0, 2);
        appendField(iloc, 1, 2);
        appendField(iloc, dataOffset, 4);
        appendField(iloc, data->size(), 4);
        return fullBox("meta", 0, 0,
                       fullBox("hdlr", 0, 0, hdlr) + fullBox("pitm", 0, 0, pitm) +
                           fullBox("iinf", 0, 0, iinf) + fullBox("iloc", 0, 0, iloc) +
                           box("iprp", box("ipco", properties) + fullBox("ipma", 0, 1, ipma)));
    };
    std::string ftypBody = av1 ? "avif" : "heic";
    appendField(ftypBody, 0, 4);
    ftypBody += av1 ? "mif1avif" : "mif1heic";
    const std::string ftyp = box("ftyp", ftypBody);
    if (data->size() > 0xFFFFFFF0u)
        return std::nullopt;
    const std::uint64_t offset = ftyp.size() + meta(0).size() + 8;
    std::string out = ftyp + meta(offset);
    appendField(out, data->size() + 8, 4);
    out += "mdat";
    out += *data;
    return out;
}

} // namespace vellumark::HeifBoxes
