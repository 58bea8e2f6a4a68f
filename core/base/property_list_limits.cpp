// Measuring a property list before it is parsed: the shape of a binary list's object table and
// the element nesting of an XML list, read without building anything.
#include "core/base/property_list_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vellumark {

namespace {

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The object table of a binary list as the parser will walk it, read without building anything.
class BinaryListShape {
public:
    static constexpr std::size_t trailerSize = 32;

    BinaryListShape(std::span<const std::uint8_t> bytes, std::size_t maximumDepth)
        : bytes_(bytes), maximumDepth_(maximumDepth) {}

    // True when every reference stays inside the table, no container holds itself, no key is one
    // the parser would abort on, and the tree the parser builds stays within the depth and node
    // limits.
    bool isBounded(std::uint64_t nodeLimit) {
        if (!readTrailer() || objectCount_ > nodeLimit) {
            return false;
        }
        state_.assign(objectCount_, State::unvisited);
        usableKey_.assign(objectCount_, false);
        nodes_.assign(objectCount_, 0);
        depths_.assign(objectCount_, 0);
        if (!enter(topObject_)) {
            return false;
        }
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.count) {
                const Frame done = frame;
                stack_.pop_back();
                state_[done.object] = State::measured;
                nodes_[done.object] = done.nodes;
                depths_[done.object] = done.depth;
                if (!stack_.empty() && !addChild(stack_.back(), done.object, nodeLimit)) {
                    return false;
                }
                continue;
            }
            const std::uint64_t child = readBigEndian(frame.refs + frame.next * refSize_, refSize_);
            const bool isKey = frame.isDictionary && frame.next < frame.count / 2;
            ++frame.next;
            if (child >= objectCount_ || state_[child] == State::open) {
                return false;
            }
            if (isKey && !isUsableKey(child)) {
                return false;
            }
            if (state_[child] == State::unvisited && !enter(child)) {
                return false;
            }
            if (state_[child] == State::measured && !addChild(stack_.back(), child, nodeLimit)) {
                return false;
            }
        }
        return nodes_[topObject_] <= nodeLimit;
    }

private:
    enum class State : std::uint8_t { unvisited, open, measured };
    struct Frame {
        std::uint64_t object = 0;
        const std::uint8_t* refs = nullptr;
        std::uint64_t count = 0;
        std::uint64_t next = 0;
        std::uint64_t nodes = 1;
        std::uint64_t depth = 1;
        bool isDictionary = false;
    };

    bool readTrailer() {
        if (bytes_.size() < 8 + trailerSize) {
            return false;
        }
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        topObject_ = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        end_ = bytes_.size() - trailerSize;
        return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 &&
               objectCount_ > 0 && topObject_ < objectCount_ && tableOffset_ <= end_ &&
               objectCount_ <= (end_ - tableOffset_) / offsetSize_;
    }

    // Opens a container on the stack, or measures a leaf at once; false for an object that
    // cannot be read or a container one level too deep.
    bool enter(std::uint64_t object) {
        const std::uint64_t offset =
            readBigEndian(bytes_.data() + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset >= end_) {
            return false;
        }
        const std::uint8_t marker = bytes_[offset];
        const unsigned type = marker >> 4;
        // Arrays, sets and dictionaries hold references; everything else is one value.
        if (type != 0xA && type != 0xC && type != 0xD) {
            state_[object] = State::measured;
            nodes_[object] = 1;
            depths_[object] = 1;
            return true;
        }
        std::uint64_t position = offset + 1;
        std::uint64_t count = 0;
        if (!readCount(marker, position, count)) {
            return false;
        }
        if (type == 0xD) {
            // Keys and values.
            if (count > UINT64_MAX / 2) {
                return false;
            }
            count *= 2;
        }
        if (count > (end_ - position) / refSize_ || stack_.size() >= maximumDepth_) {
            return false;
        }
        state_[object] = State::open;
        stack_.push_back({object, bytes_.data() + position, count, 0, 1, 1, type == 0xD});
        return true;
    }

    // The element count of an object whose marker was read at `position` - 1: the marker's low
    // four bits, or an integer after it when they are all set. Moves `position` past the count.
    bool readCount(std::uint8_t marker, std::uint64_t& position, std::uint64_t& count) const {
        count = marker & 0xF;
        if (count != 0xF) {
            return true;
        }
        if (position >= end_) {
            return false;
        }
        const std::uint8_t countMarker = bytes_[position++];
        if ((countMarker >> 4) != 0x1 || (countMarker & 0xF) > 3) {
            return false;
        }
        const std::size_t width = std::size_t{1} << (countMarker & 0xF);
        if (width > end_ - position) {
            return false;
        }
        count = readBigEndian(bytes_.data() + position, width);
        position += width;
        return true;
    }

    // libplist 2.2 aborts the process when asked for the text of a key whose UTF-16 form holds
    // U+0000 (its converted length no longer matches strlen), so such a key refuses the list.
    // Keys of other types are the parser's own business: it refuses them or reads them safely.
    bool isUsableKey(std::uint64_t object) {
        if (usableKey_[object]) {
            return true;
        }
        const std::uint64_t offset =
            readBigEndian(bytes_.data() + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset >= end_) {
            return false;
        }
        const std::uint8_t marker = bytes_[offset];
        if ((marker >> 4) == 0x6) {
            std::uint64_t position = offset + 1;
            std::uint64_t units = 0;
            if (!readCount(marker, position, units) || units > (end_ - position) / 2) {
                return false;
            }
            for (std::uint64_t i = 0; i < units; ++i) {
                if (bytes_[position + 2 * i] == 0 && bytes_[position + 2 * i + 1] == 0) {
                    return false;
                }
            }
        }
        usableKey_[object] = true;
        return true;
    }

    bool addChild(Frame& parent, std::uint64_t child, std::uint64_t nodeLimit) {
        parent.nodes += nodes_[child];
        parent.depth = std::max<std::uint64_t>(parent.depth, depths_[child] + 1);
        return parent.nodes <= nodeLimit;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t maximumDepth_ = 0;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t end_ = 0;
    std::vector<State> state_;
    std::vector<bool> usableKey_;
    std::vector<std::uint64_t> nodes_;
    std::vector<std::uint64_t> depths_;
    std::vector<Frame> stack_;
};

bool startsWithName(std::string_view text, std::size_t position, std::string_view name) {
    if (text.substr(position, name.size()) != name) {
        return false;
    }
    const std::size_t after = position + name.size();
    if (after >= text.size()) {
        return true;
    }
    const char next = text[after];
    return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '-' ||
             next == '.' || next == ':');
}

bool isXMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The nesting of an XML list, read from its tags. Comments, processing instructions and
// character data are skipped as the parser skips them; whatever could be read either way counts
// as the deeper reading, so the estimate never falls below the parser's own depth.
bool xmlListIsBounded(std::string_view text, std::size_t maximumDepth, std::uint64_t nodeLimit) {
    std::size_t depth = 0;
    std::uint64_t elements = 0;
    std::size_t position = 0;
    auto skipPast = [&](std::string_view terminator, std::size_t from) {
        const std::size_t found = text.find(terminator, from);
        position =
            found == std::string_view::npos ? std::string_view::npos : found + terminator.size();
        return position != std::string_view::npos;
    };
    while ((position = text.find('<', position)) != std::string_view::npos) {
        const std::string_view rest = text.substr(position);
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->", position + 4)) {
                return false;
            }
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>", position + 9)) {
                return false;
            }
            continue;
        }
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            if (!skipPast(">", position + 2)) {
                return false;
            }
            continue;
        }
        std::size_t name = position + 1;
        const bool closing = name < text.size() && text[name] == '/';
        if (closing) {
            ++name;
        }
        while (name < text.size() && isXMLSpace(text[name])) {
            ++name;
        }
        const bool container =
            startsWithName(text, name, "array") || startsWithName(text, name, "dict");
        const std::size_t tagEnd = text.find('>', name);
        if (tagEnd == std::string_view::npos) {
            return false;
        }
        position = tagEnd + 1;
        if (closing) {
            if (container && depth > 0) {
                --depth;
            }
            continue;
        }
        if (++elements > nodeLimit) {
            return false;
        }
        if (!container) {
            continue;
        }
        // Only a tag that plainly ends in "/>" right after its name is taken as empty.
        std::size_t afterName = name + (text[name] == 'a' ? 5 : 4);
        while (afterName < tagEnd && isXMLSpace(text[afterName])) {
            ++afterName;
        }
        const bool empty = afterName + 1 == tagEnd && text[afterName] == '/';
        if (!empty && ++depth > maximumDepth) {
            return false;
        }
    }
    return true;
}

bool isBinaryList(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
}

} // namespace

bool isWithinLimits(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits) {
    if (isBinaryList(bytes))
        return BinaryListShape(bytes, limits.maximumDepth).isBounded(limits.maximumNodes);
    return xmlListIsBounded({reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                            limits.maximumDepth, limits.maximumNodes);
}

} // namespace vellumark
