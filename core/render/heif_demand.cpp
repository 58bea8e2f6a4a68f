// What a HEIF file makes the decoder allocate, told from its boxes: grid and overlay canvases,
// and the picture size, chroma format and bit depth in HEVC sequence parameter sets and AV1
// sequence headers.
#include "core/render/heif_demand.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <tuple>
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

// Bits of a syntax structure, most significant first, from the next `length` bytes of a reader,
// taken as they are asked for; with `unescaped`, an HEVC unit's payload: the bytes that keep it
// from holding a start code (a 3 after two zeros) left out.
class BitReader {
public:
    BitReader(DataReader& from, std::uint64_t length, bool unescaped = false)
        : from_(from), left_(length), unescaped_(unescaped) {}

    std::uint64_t bits(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ == 0 && !nextByte()) {
                ok = false;
                return 0;
            }
            --bit_;
            value = (value << 1) | ((byte_ >> bit_) & 1u);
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
    bool nextByte() {
        while (left_ > 0) {
            --left_;
            const auto byte = static_cast<unsigned>(from_.read(1));
            if (!from_.ok)
                return false;
            if (unescaped_ && zeros_ >= 2 && byte == 3) {
                zeros_ = 0;
                continue;
            }
            zeros_ = byte == 0 ? zeros_ + 1 : 0;
            byte_ = byte;
            bit_ = 8;
            return true;
        }
        return false;
    }

    DataReader& from_;
    std::uint64_t left_;
    bool unescaped_;
    int zeros_ = 0;
    unsigned byte_ = 0;
    int bit_ = 0;
};

// A coded picture as its decoder allocates it.
struct CodedPicture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool monochrome = false;
    int subsamplingX = 1;
    int subsamplingY = 1;
    int bitDepth = 8;
    // The pictures an HEVC decoder may hold for reference (sps_max_dec_pic_buffering).
    int buffered = 1;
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

std::int64_t declaredPixels(const HeifFile& file, const Item& item) {
    auto size = declaredSize(file, item);
    return size ? pixels(size->first, size->second) : 0;
}

// The picture of an HEVC sequence parameter set, read from its NAL unit's start (header included)
// without its emulation prevention bytes.
std::optional<CodedPicture> spsPicture(BitReader& bits) {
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
    bits.unsignedGolomb(); // log2_max_pic_order_cnt_lsb_minus4
    // The buffering of each sub-layer, or of the highest alone; the highest's is the largest.
    const int first = bits.flag() ? 0 : subLayers;
    std::uint64_t buffered = 0;
    for (int layer = first; layer <= subLayers && bits.ok; ++layer) {
        buffered = bits.unsignedGolomb() + 1;
        bits.unsignedGolomb(); // sps_max_num_reorder_pics
        bits.unsignedGolomb(); // sps_max_latency_increase_plus1
    }
    if (!bits.ok || chromaFormat > 3 || lumaDepth > 16 || chromaDepth > 16 || buffered > 16)
        return std::nullopt;
    picture.buffered = static_cast<int>(buffered);
    picture.monochrome = chromaFormat == 0;
    picture.subsamplingX = chromaFormat == 1 || chromaFormat == 2 ? 1 : 0;
    picture.subsamplingY = chromaFormat == 1 ? 1 : 0;
    picture.bitDepth = static_cast<int>(std::max(lumaDepth, chromaDepth));
    return picture;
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
std::optional<CodedPicture> sequenceHeaderPicture(BitReader& bits) {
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
std::optional<std::uint64_t> leb128(DataReader& reader) {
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

// What the coded units of an item or of its configuration say: the largest picture their
// parameter sets (or sequence headers) describe, and how many pictures (or frames) they code.
struct Units {
    std::optional<Cost> largest;
    int pictures = 0;
    // HEVC: the most pictures any parameter set lets the decoder hold for reference, and whether
    // a picture is not an IDR picture, the one kind that refers to none.
    int buffered = 1;
    bool referring = false;
};

void add(Units& into, const Units& more) {
    if (more.largest)
        keepLarger(into.largest, *more.largest);
    into.pictures += more.pictures;
    into.buffered = std::max(into.buffered, more.buffered);
    into.referring = into.referring || more.referring;
}

// The reader's next HEVC NAL unit, `length` bytes (header included, within what the reader has
// left), into the units: a sequence parameter set's picture, or the start of a coded picture (a
// slice segment that says it is its picture's first). Only the unit's first bytes are read, and
// a parameter set as far as its fields go; the reader is left after the unit. False when a
// parameter set cannot be read.
bool addHevcUnit(DataReader& reader, std::uint64_t length, Units& units) {
    const std::uint64_t start = reader.position();
    bool readable = true;
    const int type = length < 2 ? -1 : static_cast<int>(reader.read(1) >> 1) & 0x3F;
    if (type >= 0 && type < 32) {
        reader.skip(1);
        if (length > 2 && (reader.read(1) & 0x80) != 0)
            ++units.pictures;
        // IDR_W_RADL and IDR_N_LP
        units.referring = units.referring || (type != 19 && type != 20);
    } else if (type == 33) {
        reader.seek(start);
        BitReader bits(reader, length, true);
        auto picture = spsPicture(bits);
        readable = picture.has_value();
        if (picture) {
            keepLarger(units.largest, costOf(*picture));
            units.buffered = std::max(units.buffered, picture->buffered);
        }
    }
    reader.seek(start + length);
    return readable;
}

// A unit's length and the unit behind it, into the units; false when the length runs past the
// reader's end or the unit cannot be read (`reader.ok` says which).
bool addHevcUnitBehind(DataReader& reader, int lengthSize, Units& units) {
    const std::uint64_t length = reader.read(lengthSize);
    if (!reader.ok || length > reader.remaining()) {
        reader.ok = false;
        return false;
    }
    return addHevcUnit(reader, length, units);
}

// An HEVC configuration box: the length size of its item's units, and the units in its arrays.
std::optional<std::pair<int, Units>> hevcConfiguration(const Box& hvcC) {
    DataReader reader(hvcC.body);
    reader.skip(21);
    const int lengthSize = static_cast<int>(reader.read(1) & 3) + 1;
    const auto arrays = reader.read(1);
    Units units;
    for (std::uint64_t a = 0; reader.ok && a < arrays; ++a) {
        reader.read(1);
        const auto count = reader.read(2);
        for (std::uint64_t n = 0; reader.ok && n < count; ++n)
            if (!addHevcUnitBehind(reader, 2, units) && reader.ok)
                return std::nullopt;
    }
    if (!reader.ok)
        return std::nullopt;
    return std::pair{lengthSize, units};
}

// An item's HEVC NAL units, each behind its length.
std::optional<Units> hevcData(DataReader& reader, int lengthSize) {
    Units units;
    while (reader.ok && !reader.atEnd())
        if (!addHevcUnitBehind(reader, lengthSize, units) && reader.ok)
            return std::nullopt;
    if (!reader.ok)
        return std::nullopt;
    return units;
}

// AV1 OBUs: the largest frame their sequence headers describe, and their frames (a frame, or a
// frame header its tile groups follow). Only a sequence header's payload is read, as far as its
// fields go. None when the OBUs cannot be read.
std::optional<Units> av1Units(DataReader& reader) {
    Units units;
    while (!reader.atEnd()) {
        auto header = reader.read(1);
        if (header & 0x04)
            reader.read(1);
        if (!reader.ok)
            return std::nullopt;
        std::uint64_t length = reader.remaining();
        if (header & 0x02) {
            auto size = leb128(reader);
            if (!size || *size > reader.remaining())
                return std::nullopt;
            length = *size;
        }
        const std::uint64_t start = reader.position();
        const auto type = (header >> 3) & 15;
        if (type == 1) {
            BitReader bits(reader, length);
            auto picture = sequenceHeaderPicture(bits);
            if (!picture)
                return std::nullopt;
            keepLarger(units.largest, costOf(*picture));
        } else if (type == 3 || type == 6) {
            ++units.pictures;
        }
        reader.seek(start + length);
        if (!reader.ok)
            return std::nullopt;
    }
    return units;
}

// The canvas of a grid or an overlay from its item data.
std::optional<std::int64_t> canvasPixels(const HeifFile& file, const Item& item) {
    // Version, flags, a grid's rows and columns or an overlay's fill colour, width and height.
    auto data = dataOf(file, item, 20);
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

// The costs of a file's images, each told once: a configuration or an item's data shared by many
// items (the tiles of a grid of one repeated picture) is read once, an image reached on many
// paths is walked once, and the data read adds up to no more than the file, so telling the cost
// takes time in proportion to the file's size whatever its boxes say.
class Costs {
public:
    explicit Costs(const HeifFile& file) : file_(file) {}

    // What the image's own decoding allocates; none when that cannot be told. A coded image that
    // claims a larger size than it codes is counted at the larger, with its own format's bytes.
    std::optional<Cost> own(std::uint32_t id) {
        if (auto known = own_.find(id); known != own_.end())
            return known->second;
        auto item = file_.items.find(id);
        std::optional<Cost> cost;
        if (item != file_.items.end())
            cost = ownOnce(item->second);
        own_.emplace(id, cost);
        return cost;
    }

    // The coded pixels decoded for an image and what it is derived from (a tile referenced twice
    // is decoded twice); none for a loop, a missing or unknown image, or a size that cannot be
    // told.
    std::optional<std::int64_t> decoded(std::uint32_t id, int depth = 0) {
        if (auto known = decoded_.find(id); known != decoded_.end())
            return known->second;
        auto item = file_.items.find(id);
        if (depth > 16 || item == file_.items.end() || visiting_.contains(id))
            return std::nullopt;
        const std::uint32_t type = item->second.type;
        std::optional<std::int64_t> sum;
        if (isCoded(type)) {
            if (auto cost = own(id))
                sum = cost->pixels;
        } else if (isDerived(type)) {
            visiting_.insert(id);
            sum = 0;
            if (auto sources = file_.derivedFrom.find(id); sources != file_.derivedFrom.end()) {
                for (std::uint32_t source : sources->second) {
                    auto part = decoded(source, depth + 1);
                    if (!part) {
                        sum.reset();
                        break;
                    }
                    *sum = saturatingAdd(*sum, *part);
                }
            }
            visiting_.erase(id);
        }
        decoded_.emplace(id, sum);
        return sum;
    }

    // The images an image is made of, itself first: the largest picture among them and the
    // bytes of the largest coded one. None when one of them cannot be read.
    std::optional<Cost> needed(std::uint32_t id) {
        std::vector<std::uint32_t> needed{id};
        std::set<std::uint32_t> seen{id};
        Cost largest;
        for (std::size_t k = 0; k < needed.size(); ++k) {
            auto cost = own(needed[k]);
            if (!cost)
                return std::nullopt;
            largest.pixels = std::max(largest.pixels, cost->pixels);
            largest.bytes = std::max(largest.bytes, cost->bytes);
            if (auto sources = file_.derivedFrom.find(needed[k]);
                sources != file_.derivedFrom.end())
                for (std::uint32_t source : sources->second)
                    if (seen.insert(source).second)
                        needed.push_back(source);
        }
        return largest;
    }

private:
    std::optional<Cost> ownOnce(const Item& item) {
        const std::int64_t declared = declaredPixels(file_, item);
        std::optional<Cost> real;
        if (item.type == code("hvc1"))
            real = hevcCost(item);
        else if (item.type == code("av01"))
            real = av1Cost(item);
        else if (item.type == code("grid") || item.type == code("iovl"))
            if (auto canvas = canvasPixels(file_, item))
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

    // An image item is one coded picture. A decoder given more holds several (as many as the
    // stream says it may reorder) before it gives out the first, so such an item is not read.
    // One that is not an IDR picture may refer to pictures the item does not hold, which libde265
    // makes up, a whole picture each, as many as the parameter set lets it buffer: they are
    // counted with it.
    static std::optional<Cost> onePicture(const Units& units) {
        if (units.pictures > 1 || !units.largest)
            return std::nullopt;
        Cost cost = *units.largest;
        if (units.referring)
            cost.bytes = saturatingMultiply(cost.bytes, units.buffered + 1);
        return cost;
    }

    std::optional<Cost> hevcCost(const Item& item) {
        const Box* hvcC = propertyOf(file_, item, code("hvcC"));
        if (!hvcC)
            return std::nullopt;
        auto known = hevcConfigurations_.find(hvcC);
        if (known == hevcConfigurations_.end())
            known = hevcConfigurations_.emplace(hvcC, hevcConfiguration(*hvcC)).first;
        if (!known->second)
            return std::nullopt;
        const auto& [lengthSize, configured] = *known->second;
        auto data = dataUnits(item, lengthSize);
        if (!data)
            return std::nullopt;
        Units units = configured;
        add(units, *data);
        return onePicture(units);
    }

    std::optional<Cost> av1Cost(const Item& item) {
        Units units;
        if (const Box* av1C = propertyOf(file_, item, code("av1C"));
            av1C && av1C->body.size() > 4) {
            auto known = av1Configurations_.find(av1C);
            if (known == av1Configurations_.end()) {
                DataReader configuration(av1C->body.substr(4));
                known = av1Configurations_.emplace(av1C, av1Units(configuration)).first;
            }
            if (!known->second)
                return std::nullopt;
            units = *known->second;
        }
        auto data = dataUnits(item, 0);
        if (!data)
            return std::nullopt;
        add(units, *data);
        return onePicture(units);
    }

    // The units of a coded item's data: HEVC NAL units behind lengths of `lengthSize` bytes, or
    // AV1 OBUs for a size of 0. Data of the same extents is walked once; none once the data
    // walked adds up to more than the file.
    std::optional<Units> dataUnits(const Item& item, int lengthSize) {
        DataKey key{item.constructionMethod, item.baseOffset, item.extents, lengthSize};
        if (auto known = data_.find(key); known != data_.end())
            return known->second;
        std::optional<Units> units;
        auto data = readerOf(file_, item);
        if (data) {
            read_ += data->size();
            if (read_ <= file_.source.size())
                units = lengthSize == 0 ? av1Units(*data) : hevcData(*data, lengthSize);
        }
        data_.emplace(std::move(key), units);
        return units;
    }

    using DataKey = std::tuple<int, std::uint64_t, std::vector<Extent>, int>;

    const HeifFile& file_;
    std::map<std::uint32_t, std::optional<Cost>> own_;
    std::map<std::uint32_t, std::optional<std::int64_t>> decoded_;
    std::set<std::uint32_t> visiting_;
    std::map<const Box*, std::optional<std::pair<int, Units>>> hevcConfigurations_;
    std::map<const Box*, std::optional<Units>> av1Configurations_;
    std::map<DataKey, std::optional<Units>> data_;
    std::uint64_t read_ = 0;
};

} // namespace

std::optional<HeifDemand> of(std::string_view bytes) {
    auto file = readFile(bytes);
    if (!file)
        return std::nullopt;
    return of(*file);
}

std::optional<HeifDemand> of(const HeifFile& file) {
    Costs costs(file);
    HeifDemand demand;
    for (const auto& [id, item] : file.items) {
        if (!isCoded(item.type) && !isDerived(item.type))
            continue;
        // Images the primary does not need are never decoded, but one that claims a size beyond
        // the budget still counts.
        auto own = costs.own(id);
        const std::int64_t size = own ? own->pixels : declaredPixels(file, item);
        demand.largestImage = std::max(demand.largestImage, size);
    }
    auto primary = costs.decoded(*file.primary);
    auto colour = costs.needed(*file.primary);
    if (!primary || !colour)
        return std::nullopt;
    demand.largestImage = std::max(demand.largestImage, colour->pixels);
    demand.decodedPixels = *primary;
    demand.heldBytes = colour->bytes;
    // An alpha is decoded beside the colours: its largest picture is held with theirs.
    if (const std::optional<std::uint32_t> alpha = alphaOf(file)) {
        auto part = costs.decoded(*alpha);
        auto cost = costs.needed(*alpha);
        if (!part || !cost)
            return std::nullopt;
        demand.largestImage = std::max(demand.largestImage, cost->pixels);
        demand.decodedPixels = saturatingAdd(demand.decodedPixels, *part);
        demand.heldBytes = saturatingAdd(demand.heldBytes, cost->bytes);
    }
    return demand;
}

bool within(const HeifDemand& demand, const Budget& budget) {
    return demand.largestImage > 0 && demand.largestImage <= budget.pixels &&
           demand.decodedPixels <= budget.pixels && demand.heldBytes <= budget.bytes;
}

void ContextFree::operator()(heif_context* context) const {
    heif_context_free(context);
}

void HandleRelease::operator()(heif_image_handle* handle) const {
    heif_image_handle_release(handle);
}

HandlePtr primaryHandle(heif_context* context) {
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return nullptr;
    return HandlePtr(handle);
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
