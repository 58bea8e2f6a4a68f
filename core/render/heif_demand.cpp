// What a HEIF file makes the decoder allocate, told from its boxes: grid and overlay canvases,
// and the picture size, chroma format and bit depth in HEVC sequence parameter sets and AV1
// sequence headers.
#include "core/render/heif_demand.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "core/render/detail/heif_boxes.h"

namespace vellumark::HeifDemands {

using namespace HeifBoxes;

namespace {

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return a > most - b ? most : a + b;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
    if (a == 0 || b == 0)
        return 0;
    return a > most / b ? most : a * b;
}

std::int64_t pixels(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return 0;
    if (width > static_cast<std::uint64_t>(most) / height)
        return most;
    return static_cast<std::int64_t>(width * height);
}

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
    bool flag() { return bits(1) != 0; }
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

// A coded picture as its decoder allocates it.
struct CodedPicture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool monochrome = false;
    int subsamplingX = 1;
    int subsamplingY = 1;
    int bitDepth = 8;
};

// Bytes of the picture's planes: luma, and two chroma planes at their subsampling, each sample in
// one byte up to 8 bits and two above.
std::int64_t planeBytes(const CodedPicture& picture, std::uint64_t width, std::uint64_t height) {
    std::int64_t samples = pixels(width, height);
    if (!picture.monochrome) {
        const std::uint64_t chromaWidth =
            (width + (1u << picture.subsamplingX) - 1) >> picture.subsamplingX;
        const std::uint64_t chromaHeight =
            (height + (1u << picture.subsamplingY) - 1) >> picture.subsamplingY;
        samples = saturatingAdd(samples, saturatingMultiply(2, pixels(chromaWidth, chromaHeight)));
    }
    return saturatingMultiply(samples, picture.bitDepth > 8 ? 2 : 1);
}

// What an image's own decoding allocates, and for a coded image, the format of its largest
// picture.
struct Cost {
    std::int64_t pixels = 0;
    std::int64_t bytes = 0;
    CodedPicture picture;
};

void keepLarger(std::optional<Cost>& largest, const Cost& cost) {
    if (!largest) {
        largest = cost;
        return;
    }
    if (cost.bytes > largest->bytes)
        largest->picture = cost.picture;
    largest->pixels = std::max(largest->pixels, cost.pixels);
    largest->bytes = std::max(largest->bytes, cost.bytes);
}

Cost costOf(const CodedPicture& picture) {
    return Cost{pixels(picture.width, picture.height),
                planeBytes(picture, picture.width, picture.height), picture};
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

std::int64_t declaredPixels(const HeifFile& file, const Item& item) {
    auto size = declaredSize(file, item);
    return size ? pixels(size->first, size->second) : 0;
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

// The picture of an HEVC sequence parameter set (a whole NAL unit, header included).
std::optional<CodedPicture> spsPicture(std::string_view nal) {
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
        bool profile = bits.flag();
        bool level = bits.flag();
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
    CodedPicture picture;
    const std::uint64_t chromaFormat = bits.unsignedGolomb();
    // Separate colour planes are three monochrome pictures: the planes of 4:4:4.
    if (chromaFormat == 3)
        bits.bits(1);
    picture.width = bits.unsignedGolomb();
    picture.height = bits.unsignedGolomb();
    if (bits.flag()) // conformance window
        for (int i = 0; i < 4; ++i)
            bits.unsignedGolomb();
    const std::uint64_t lumaDepth = bits.unsignedGolomb() + 8;
    const std::uint64_t chromaDepth = bits.unsignedGolomb() + 8;
    if (!bits.ok || chromaFormat > 3 || lumaDepth > 16 || chromaDepth > 16)
        return std::nullopt;
    picture.monochrome = chromaFormat == 0;
    picture.subsamplingX = chromaFormat == 1 || chromaFormat == 2 ? 1 : 0;
    picture.subsamplingY = chromaFormat == 1 ? 1 : 0;
    picture.bitDepth = static_cast<int>(std::max(lumaDepth, chromaDepth));
    return picture;
}

// The largest picture the sequence parameter sets of an HEVC item describe, from its
// configuration and from any carried in its data; none without a readable one.
std::optional<Cost> hevcCost(const HeifFile& file, const Item& item) {
    const Box* hvcC = propertyOf(file, item, code("hvcC"));
    if (!hvcC)
        return std::nullopt;
    ByteReader reader(hvcC->body);
    reader.skip(21);
    int lengthSize = static_cast<int>(reader.read(1) & 3) + 1;
    auto arrays = reader.read(1);
    std::optional<Cost> largest;
    auto consider = [&](std::string_view nal) {
        if (nal.size() < 2 || ((static_cast<unsigned char>(nal[0]) >> 1) & 0x3F) != 33)
            return true;
        auto picture = spsPicture(nal);
        if (!picture)
            return false;
        keepLarger(largest, costOf(*picture));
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

// AV1's color_config(): bit depth, monochrome and chroma subsampling.
void readColorConfig(BitReader& bits, int profile, CodedPicture& picture) {
    const bool high = bits.flag();
    picture.bitDepth = high ? 10 : 8;
    if (profile == 2 && high && bits.flag())
        picture.bitDepth = 12;
    picture.monochrome = profile != 1 && bits.flag();
    std::uint64_t primaries = 2, transfer = 2, matrix = 2;
    if (bits.flag()) {
        primaries = bits.bits(8);
        transfer = bits.bits(8);
        matrix = bits.bits(8);
    }
    if (picture.monochrome)
        return;
    if (primaries == 1 && transfer == 13 && matrix == 0) {
        picture.subsamplingX = picture.subsamplingY = 0;
        return;
    }
    bits.bits(1); // color_range
    if (profile == 0) {
        picture.subsamplingX = picture.subsamplingY = 1;
    } else if (profile == 1) {
        picture.subsamplingX = picture.subsamplingY = 0;
    } else if (picture.bitDepth == 12) {
        picture.subsamplingX = static_cast<int>(bits.bits(1));
        picture.subsamplingY = picture.subsamplingX ? static_cast<int>(bits.bits(1)) : 0;
    } else {
        picture.subsamplingX = 1;
        picture.subsamplingY = 0;
    }
}

// The largest frame of an AV1 sequence header OBU's payload, at its chroma format and depth.
std::optional<CodedPicture> sequenceHeaderPicture(std::string_view payload) {
    BitReader bits(payload);
    const int profile = static_cast<int>(bits.bits(3));
    bits.bits(1); // still_picture
    bool reduced = bits.flag();
    if (reduced) {
        bits.bits(5);
    } else {
        bool timing = bits.flag();
        bool decoderModel = false;
        int bufferDelayLength = 0;
        if (timing) {
            bits.bits(32);
            bits.bits(32);
            if (bits.flag())
                bits.uvlc();
            decoderModel = bits.flag();
            if (decoderModel) {
                bufferDelayLength = static_cast<int>(bits.bits(5)) + 1;
                bits.bits(32);
                bits.bits(5);
                bits.bits(5);
            }
        }
        bool displayDelay = bits.flag();
        int operatingPoints = static_cast<int>(bits.bits(5)) + 1;
        for (int i = 0; bits.ok && i < operatingPoints; ++i) {
            bits.bits(12);
            if (bits.bits(5) > 7)
                bits.bits(1);
            if (decoderModel && bits.flag()) {
                bits.bits(bufferDelayLength);
                bits.bits(bufferDelayLength);
                bits.bits(1);
            }
            if (displayDelay && bits.flag())
                bits.bits(4);
        }
    }
    CodedPicture picture;
    int widthBits = static_cast<int>(bits.bits(4)) + 1;
    int heightBits = static_cast<int>(bits.bits(4)) + 1;
    picture.width = bits.bits(widthBits) + 1;
    picture.height = bits.bits(heightBits) + 1;
    if (!reduced && bits.flag()) { // frame_id_numbers_present_flag
        bits.bits(4);
        bits.bits(3);
    }
    bits.bits(3); // 128x128 superblocks, filter intra, intra edge filter
    if (!reduced) {
        bits.bits(4); // interintra and masked compound, warped motion, dual filter
        const bool orderHint = bits.flag();
        if (orderHint)
            bits.bits(2);
        const bool chooseScreenContent = bits.flag();
        const bool forceScreenContent = chooseScreenContent || bits.flag();
        if (forceScreenContent && !bits.flag()) // seq_choose_integer_mv
            bits.bits(1);
        if (orderHint)
            bits.bits(3);
    }
    bits.bits(3); // superres, cdef, restoration
    readColorConfig(bits, profile, picture);
    if (!bits.ok)
        return std::nullopt;
    return picture;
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
bool scanObus(std::string_view data, std::optional<Cost>& largest) {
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
            auto picture = sequenceHeaderPicture(payload);
            if (!picture)
                return false;
            keepLarger(largest, costOf(*picture));
        }
    }
    return true;
}

std::optional<Cost> av1Cost(const HeifFile& file, const Item& item) {
    std::optional<Cost> largest;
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

// What an image's own decoding allocates; none when that cannot be told. A coded image that
// claims a larger size than it codes is counted at the larger, with its own format's bytes.
std::optional<Cost> ownCost(const HeifFile& file, const Item& item) {
    const std::int64_t declared = declaredPixels(file, item);
    std::optional<Cost> real;
    if (item.type == code("hvc1"))
        real = hevcCost(file, item);
    else if (item.type == code("av01"))
        real = av1Cost(file, item);
    else if (item.type == code("grid") || item.type == code("iovl"))
        if (auto canvas = canvasPixels(file, item))
            real = Cost{*canvas, 0, {}};
    if (item.type == code("iden"))
        real = Cost{declared, 0, {}};
    if (!real)
        return std::nullopt;
    if (declared > real->pixels && real->pixels > 0) {
        const double scaled = static_cast<double>(real->bytes) * static_cast<double>(declared) /
                              static_cast<double>(real->pixels);
        real->bytes =
            scaled >= static_cast<double>(most) ? most : static_cast<std::int64_t>(scaled);
    }
    real->pixels = std::max(real->pixels, declared);
    return real;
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
        if (isCoded(type)) {
            auto cost = ownCost(file_, item->second);
            if (!cost)
                return std::nullopt;
            return cost->pixels;
        }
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

// The images an image is made of, itself first; the largest picture among them and the bytes
// of the largest coded one. None when one of them cannot be read.
std::optional<Cost> neededCost(const HeifFile& file, std::uint32_t id) {
    std::vector<std::uint32_t> needed{id};
    Cost largest;
    for (std::size_t k = 0; k < needed.size(); ++k) {
        auto item = file.items.find(needed[k]);
        if (item == file.items.end())
            return std::nullopt;
        auto cost = ownCost(file, item->second);
        if (!cost)
            return std::nullopt;
        largest.pixels = std::max(largest.pixels, cost->pixels);
        largest.bytes = std::max(largest.bytes, cost->bytes);
        if (auto sources = file.derivedFrom.find(needed[k]); sources != file.derivedFrom.end())
            for (std::uint32_t source : sources->second)
                if (std::find(needed.begin(), needed.end(), source) == needed.end())
                    needed.push_back(source);
    }
    return largest;
}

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
        std::int64_t size =
            ownCost(*file, item).value_or(Cost{declaredPixels(*file, item), 0, {}}).pixels;
        demand.largestImage = std::max(demand.largestImage, size);
    }
    Walk walk(*file);
    auto primary = walk.decoded(*file->primary);
    auto colour = neededCost(*file, *file->primary);
    if (!primary || !colour)
        return std::nullopt;
    demand.largestImage = std::max(demand.largestImage, colour->pixels);
    demand.decodedPixels = *primary;
    demand.heldBytes = colour->bytes;
    // An alpha is decoded beside the colours: its largest picture is held with theirs.
    std::int64_t alphaBytes = 0;
    for (const auto& [auxiliary, target] : file->auxiliaryOf) {
        if (target != *file->primary)
            continue;
        auto part = walk.decoded(auxiliary);
        auto cost = neededCost(*file, auxiliary);
        if (!part || !cost)
            return std::nullopt;
        demand.largestImage = std::max(demand.largestImage, cost->pixels);
        demand.decodedPixels = saturatingAdd(demand.decodedPixels, *part);
        alphaBytes = std::max(alphaBytes, cost->bytes);
    }
    demand.heldBytes = saturatingAdd(demand.heldBytes, alphaBytes);
    return demand;
}

bool within(const HeifDemand& demand, const Budget& budget) {
    return demand.largestImage > 0 && demand.largestImage <= budget.pixels &&
           demand.decodedPixels <= budget.pixels && demand.heldBytes <= budget.bytes;
}

bool fits(std::string_view file, const Budget& budget) {
    auto demand = of(file);
    return demand && within(*demand, budget);
}

void ContextFree::operator()(heif_context* context) const {
    heif_context_free(context);
}

ContextPtr open(std::string_view file, const Budget& budget) {
    if (!fits(file, budget))
        return nullptr;
    return read(file);
}

std::optional<CodedFormat> codedFormat(const HeifBoxes::HeifFile& file, std::uint32_t id) {
    auto item = file.items.find(id);
    if (item == file.items.end() || !isCoded(item->second.type))
        return std::nullopt;
    auto cost = ownCost(file, item->second);
    if (!cost)
        return std::nullopt;
    const CodedPicture& picture = cost->picture;
    return CodedFormat{picture.monochrome, picture.subsamplingX, picture.subsamplingY,
                       picture.bitDepth};
}

ContextPtr read(std::string_view file) {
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
