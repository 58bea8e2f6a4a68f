// The exhibit's PDF file, written front to back: objects go into one buffer as they come and leave
// it for the sink a mebibyte at a time; the byte offset of every object is kept for the
// cross-reference table that closes the file.
#include "core/render/pdf_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include <zlib.h>

#include "core/base/utf8.h"

namespace vellumark::Pdf {
// Helpers of this file only, apart from those of other files built with it.
namespace FileWriting {
namespace {

// Turns pages, resources and outline entries into numbered PDF objects, where a number is reserved
// first and its object is written once, at any later time. A page's resources are written or
// numbered before its content stream and its page object, so references in the page always have a
// number to name. All bytes pass through out(), which keeps the byte count, the digest and the
// buffer in step; the recorded offsets are right only because of that. A sink that refuses bytes
// sets failed_, while wrong use of the numbers or the outline is kept in fault_, and either makes
// finish() give false. Pages, outline and document information must all be in before finish(),
// which closes the file once.
constexpr std::size_t pieceSize = std::size_t{1} << 20;
constexpr char hexDigits[] = "0123456789ABCDEF";

void appendInteger(std::string& out, std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendReference(std::string& out, int number) {
    appendInteger(out, number);
    out += " 0 R";
}

void appendHex(std::string& out, std::uint8_t byte) {
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 15];
}

void appendUtf16Unit(std::string& out, std::uint32_t unit) {
    // High byte first, to match the FEFF mark that textString() writes. Only 16 bits are kept, so
    // a scalar above U+FFFF must be split into surrogates before it comes here.
    appendHex(out, static_cast<std::uint8_t>(unit >> 8));
    appendHex(out, static_cast<std::uint8_t>(unit & 0xFF));
}

// A name dictionary of the page's own names for objects ("/F0 12 0 R /F1 7 0 R").
void appendResourceDictionary(std::string& out, std::string_view key, char prefix,
                              const std::vector<int>& numbers) {
    // With no objects the key is left out altogether, rather than written with an empty
    // dictionary.
    if (numbers.empty())
        return;
    out += ' ';
    out += key;
    out += " <<";
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        out += " /";
        out += prefix;
        // The name is the position in the list, so the caller must keep the order that the page's
        // content stream was drawn with: the third font is /F2 whatever its object number.
        appendInteger(out, static_cast<std::int64_t>(index));
        out += ' ';
        appendReference(out, numbers[index]);
    }
    out += " >>";
}

// What the JPEG's frame header says of its pixels.
struct JpegFrame {
    // The three numbers stay 0 when no frame header is found. PictureObject then takes the size
    // from the picture itself and the colour space falls to RGB.
    int width = 0;
    int height = 0;
    int components = 0;
    bool adobe = false; // an APP14 "Adobe" segment: its CMYK is stored inverted
};

// Walks the marker segments up to the first start-of-frame marker.
JpegFrame readJpegFrame(std::string_view jpeg) {
    JpegFrame frame;
    auto byte = [&](std::size_t at) {
        // A plain char may be signed, in which case 0xFF would compare as -1 and no marker would
        // ever match.
        return static_cast<std::uint8_t>(jpeg[at]);
    };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return frame;
    std::size_t at = 2;
    // Four bytes are needed at each step: the marker's two and the two of the length behind it.
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF) {
            ++at;
            continue;
        }
        std::uint8_t marker = byte(at + 1);
        if (marker == 0xFF) {
            // Only one byte is passed, because the second 0xFF may itself be the start of the
            // marker.
            ++at; // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2; // markers without a segment
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break; // end of image, or scan data before any frame header
        // The length is big-endian and counts its own two bytes but not the marker's. For FF E0 00
        // 10 it is 16: the payload is 14 bytes from at + 4, and the next marker is at at + 18.
        std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
        // A length below 2 would wrap around in the subtraction below, and one past the end would
        // read a cut-off segment. Both end the walk with what is known so far.
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        std::string_view segment = jpeg.substr(at + 4, length - 2);
        // C4, C8 and CC lie in the range of the frame markers but are not frame headers: C4 holds
        // Huffman tables, CC arithmetic coding settings, and C8 is reserved.
        bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The flag is set only by a segment that comes before the frame header, since the walk
        // stops there.
        if (marker == 0xEE && segment.starts_with("Adobe"))
            frame.adobe = true;
        if (startOfFrame) {
            // Byte 0 is the sample precision, then come height, width and the component count.
            // Height precedes width: 04 38 07 80 is 1080 high and 1920 wide.
            if (segment.size() >= 6) {
                auto u8 = [&](std::size_t i) {
                    return static_cast<std::uint8_t>(segment[i]);
                };
                frame.height = (u8(1) << 8) | u8(2);
                frame.width = (u8(3) << 8) | u8(4);
                frame.components = u8(5);
            }
            break;
        }
        at += 2 + length;
    }
    return frame;
}

std::string imageEntries(int width, int height, std::string_view colorSpace) {
    // The entries come without the enclosing brackets and without /Length, both of which
    // writeStream() adds, so callers can still append a filter, a /Decode array or a soft mask.
    std::string entries = "/Type /XObject /Subtype /Image /Width ";
    appendInteger(entries, width);
    entries += " /Height ";
    appendInteger(entries, height);
    entries += " /ColorSpace ";
    entries += colorSpace;
    entries += " /BitsPerComponent 8 /Interpolate true";
    return entries;
}

// D:YYYYMMDDHHmmSS+HH'mm' in local time.
std::string creationDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // The text is 16 characters long, which fits; strftime gives its length without the closing
    // null.
    std::size_t length = std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &local);
    std::string date(text, length);
    // tm_gmtoff is in seconds east of UTC. 19800 gives 330 minutes and so +05'30', and -12600
    // gives -210 and so -03'30'.
    long offset = local.tm_gmtoff / 60;
    date += offset < 0 ? '-' : '+';
    // The sign is already written, and the digits need a positive value: the remainder of a
    // negative one would give characters below '0'.
    offset = std::labs(offset);
    auto twoDigits = [&](long value) {
        date += static_cast<char>('0' + value / 10 % 10);
        date += static_cast<char>('0' + value % 10);
    };
    twoDigits(offset / 60);
    date += '\'';
    twoDigits(offset % 60);
    date += '\'';
    return date;
}

} // namespace
} // namespace FileWriting

std::string deflate(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    // deflateBound gives the most the output can take, so a single call with Z_FINISH can do the
    // whole job without a loop.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    // The cast only satisfies zlib's older signature; the input is read, not changed.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The leading colons pick zlib's function; without them the name would mean this one.
    int status = ::deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // The state is released before the status is looked at, so the failing path does not leak it.
    // A failure gives an empty string, which no success does, as even empty input compresses to a
    // few bytes.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return {};
    return out;
}

std::string textString(std::string_view utf8) {
    using namespace FileWriting;
    std::string text = Utf8::repaired(utf8);
    std::string out = "<FEFF";
    // One byte of UTF-8 never gives more than one UTF-16 unit of four hex digits, so this is an
    // upper bound, with one more for the closing bracket.
    out.reserve(out.size() + text.size() * 4 + 1);
    Utf8::forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        if (scalar == 0)
            return; // readers end the string there
        if (scalar >= 0x10000) {
            // A surrogate pair carries the 20 bits left after the subtraction, ten in each half.
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower bits 0x200
            // give DE00.
            std::uint32_t value = static_cast<std::uint32_t>(scalar) - 0x10000;
            appendUtf16Unit(out, 0xD800 + (value >> 10));
            appendUtf16Unit(out, 0xDC00 + (value & 0x3FF));
        } else {
            appendUtf16Unit(out, static_cast<std::uint32_t>(scalar));
        }
    });
    out += '>';
    return out;
}

void appendNumber(std::string& out, double value, int decimals) {
    // PDF has no notation for infinity or NaN, and the text to_chars gives for them would break
    // the syntax around it.
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    decimals = std::clamp(decimals, 0, 10);
    // The largest double has 309 digits before the point; with a sign, the point and ten decimals
    // it still fits.
    char digits[400];
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    if (error != std::errc{}) {
        out += '0';
        return;
    }
    char* last = end;
    // Zeros are cut only behind a decimal point, or 100 written with no decimals would become 1.
    // With three decimals 12.500 becomes 12.5, and 3.000 loses its zeros and then the point. The
    // point also stops the loop.
    if (decimals > 0) {
        while (last[-1] == '0')
            --last;
        if (last[-1] == '.')
            --last;
    }
    std::string_view number(digits, static_cast<std::size_t>(last - digits));
    // A small negative value such as -0.0001 rounds to -0.000 at three decimals and is cut to -0.
    if (number == "-0")
        number = "0";
    out += number;
}

PictureObject::PictureObject(const Picture& picture) {
    using namespace FileWriting;
    if (!picture.jpeg.empty()) {
        JpegFrame frame = readJpegFrame(picture.jpeg);
        // The size in the JPEG's own header wins over the one the picture claims, as the decoder
        // will produce that many pixels. The claimed size is used only where the header gave 0.
        int width = frame.width > 0 ? frame.width : picture.width;
        int height = frame.height > 0 ? frame.height : picture.height;
        std::string_view colorSpace = "/DeviceRGB";
        if (frame.components == 1)
            colorSpace = "/DeviceGray";
        else if (frame.components == 4)
            colorSpace = "/DeviceCMYK";
        entries_ = imageEntries(width, height, colorSpace);
        // The array turns each of the four channels round, so that a stored 0 is read as full ink
        // and 255 as none.
        if (frame.components == 4 && frame.adobe)
            entries_ += " /Decode [1 0 1 0 1 0 1 0]";
        entries_ += " /Filter /DCTDecode";
        data_ = picture.jpeg;
    } else {
        entries_ = imageEntries(picture.width, picture.height, "/DeviceRGB");
        entries_ += " /Filter /FlateDecode";
        data_ = deflate(std::string_view(reinterpret_cast<const char*>(picture.rgb.data()),
                                         picture.rgb.size()));
    }
    // An opaque picture leaves maskEntries_ empty, and numbered() takes that as the sign that
    // there is no mask to write.
    if (picture.alpha.empty())
        return;
    // The mask always has the picture's stated size, even where a JPEG's header gave another for
    // the colours.
    maskEntries_ =
        imageEntries(picture.width, picture.height, "/DeviceGray") + " /Filter /FlateDecode";
    maskData_ = deflate(std::string_view(reinterpret_cast<const char*>(picture.alpha.data()),
                                         picture.alpha.size()));
}

void PictureObject::numbered(File& file) {
    using namespace FileWriting;
    std::string entries = entries_;
    if (!maskEntries_.empty()) {
        // The mask goes out first, since the picture's dictionary has to name it. Its number is
        // still the higher one, as the picture already has its own: picture 7 gets mask 8.
        const int mask = file.reserve();
        file.writeStream(mask, maskEntries_, maskData_);
        entries += " /SMask ";
        appendReference(entries, mask);
    }
    file.writeStream(number(), entries, data_);
    // Written once: the bytes are not needed any more.
    std::string().swap(data_);
    std::string().swap(maskData_);
}

File::File(Sink sink, double pageWidth, double pageHeight)
    : sink_(std::move(sink)), pageWidth_(pageWidth), pageHeight_(pageHeight) {
    using namespace FileWriting;
    buffer_.reserve(pieceSize);
    // The header goes through out() like everything else, so offsets count it. Its second line is
    // a comment of four bytes above 127, which tells transfer programs that the file is binary.
    out("%PDF-1.7\n%\xB5\xED\xAE\xFB\n");
    // The page tree is the first number taken, so it is object 1. It is written last of all the
    // page objects, but each page names it as /Parent and needs the number early.
    pagesNumber_ = reserve();
}

File::~File() = default;

int File::reserve() {
    // Gives the value before the addition, so numbers start at 1 and 0 stays free to mean none.
    // Relaxed order is enough because only the counter itself has to be consistent.
    return next_.fetch_add(1, std::memory_order_relaxed);
}

void File::out(std::string_view bytes) {
    using namespace FileWriting;
    // written_ is the offset of the next byte, so it must grow here for every byte, before any
    // early return.
    written_ += bytes.size();
    if (failed_)
        return;
    if (digesting_)
        digest_.update(bytes);
    // The buffer stays strictly below a full piece between calls, so there is always room for at
    // least one byte more in the fill below.
    if (buffer_.size() + bytes.size() < pieceSize) {
        buffer_.append(bytes);
        return;
    }
    // With 1,000,000 bytes waiting and 1,200,000 arriving, 48,576 complete the first piece, one
    // whole piece goes straight from the caller's memory, and 102,848 stay in the buffer.
    std::size_t fill = pieceSize - buffer_.size();
    buffer_.append(bytes.substr(0, fill));
    bytes.remove_prefix(fill);
    flushBuffer();
    // Whole pieces of a big stream go to the sink from where they lie.
    while (!failed_ && bytes.size() >= pieceSize) {
        if (!sink_(reinterpret_cast<const unsigned char*>(bytes.data()), pieceSize))
            failed_ = true;
        bytes.remove_prefix(pieceSize);
    }
    if (!failed_)
        buffer_.append(bytes);
}

void File::flushBuffer() {
    if (failed_ || buffer_.empty())
        return;
    if (!sink_(reinterpret_cast<const unsigned char*>(buffer_.data()), buffer_.size()))
        failed_ = true;
    buffer_.clear();
}

bool File::beginObject(int number) {
    using namespace FileWriting;
    // Valid numbers run from 1 to one below the next to be handed out. On a false return nothing
    // has been written, so the caller must write no body either.
    if (number < 1 || number >= next_.load(std::memory_order_relaxed)) {
        noteFault("Object " + std::to_string(number) + " was written without being reserved.");
        return false;
    }
    if (offsets_.size() <= static_cast<std::size_t>(number))
        offsets_.resize(static_cast<std::size_t>(number) + 1, 0);
    // An offset of 0 can stand for "not written" because the file header comes first, so no object
    // starts there.
    if (offsets_[static_cast<std::size_t>(number)] != 0) {
        noteFault("Object " + std::to_string(number) + " was written twice.");
        return false;
    }
    // Taken before the object's head goes out, since the cross-reference table must point at the
    // number that opens "12 0 obj".
    offsets_[static_cast<std::size_t>(number)] = written_;
    std::string head;
    appendInteger(head, number);
    head += " 0 obj\n";
    out(head);
    return true;
}

void File::noteFault(std::string sentence) {
    // Only the first fault is kept, as later ones often follow from it. Writing goes on meanwhile,
    // and finish() reports it.
    if (fault_.empty())
        fault_ = std::move(sentence);
}

void File::writeObject(int number, std::string_view value) {
    if (!beginObject(number))
        return;
    out(value);
    out("\nendobj\n");
}

void File::writeStream(int number, std::string_view entries, std::string_view data) {
    using namespace FileWriting;
    if (!beginObject(number))
        return;
    std::string head = "<< ";
    if (!entries.empty()) {
        head += entries;
        head += ' ';
    }
    head += "/Length ";
    // The length is that of the data as stored, after compression. The line break before endstream
    // is not part of it.
    appendInteger(head, static_cast<std::int64_t>(data.size()));
    head += " >>\nstream\n";
    out(head);
    out(data);
    out("\nendstream\nendobj\n");
}

int File::numberOf(Resource& resource) {
    if (resource.number_ == 0) {
        // The number must be set before numbered() is called, because a resource that writes
        // itself there asks for its own number. Later pages find it set and only refer to it.
        resource.number_ = reserve();
        resource.numbered(*this);
    }
    return resource.number_;
}

std::int64_t File::addPage(const Page& page) {
    using namespace FileWriting;
    // The resources come before the page's own objects: naming one may write whole streams, which
    // must not fall inside another object.
    std::vector<int> fonts, xobjects, states;
    fonts.reserve(page.fonts.size());
    for (Resource* font : page.fonts)
        fonts.push_back(numberOf(*font));
    xobjects.reserve(page.xobjects.size());
    for (Resource* xobject : page.xobjects)
        xobjects.push_back(numberOf(*xobject));
    states.reserve(page.opacities.size());
    for (int thousandths : page.opacities) {
        thousandths = std::clamp(thousandths, 0, 1000);
        // Pages with the same opacity share one state. A number is reserved only for a new one,
        // since finish() writes one object for each entry of the map; 1200 is clamped and shares
        // the entry of 1000.
        auto [state, added] = states_.try_emplace(thousandths, 0);
        if (added)
            state->second = reserve();
        states.push_back(state->second);
    }
    int contents = reserve();
    writeStream(contents, "/Filter /FlateDecode", page.content);
    int number = reserve();
    std::string value = "<< /Type /Page /Parent ";
    appendReference(value, pagesNumber_);
    value += " /MediaBox [0 0 ";
    appendNumber(value, pageWidth_);
    value += ' ';
    appendNumber(value, pageHeight_);
    value += "] /Contents ";
    appendReference(value, contents);
    value += " /Resources <<";
    appendResourceDictionary(value, "/Font", 'F', fonts);
    appendResourceDictionary(value, "/XObject", 'X', xobjects);
    appendResourceDictionary(value, "/ExtGState", 'G', states);
    value += " >> >>";
    writeObject(number, value);
    // The place in this list is the page number less one. The page tree and the outline's
    // destinations both go by it.
    pages_.push_back(number);
    return pageCount();
}

void File::setInfo(Info info) {
    info_ = std::move(info);
}

int File::addOutline(int parent, std::string_view title, std::int64_t page) {
    // Nothing is checked yet: the page may still be unwritten, so finish() checks parent and page
    // once all are known. The id is the size after adding, which leaves 0 for the top level.
    outlines_.push_back(Outline{parent, std::string(title), page});
    return static_cast<int>(outlines_.size());
}

bool File::finish() {
    using namespace FileWriting;
    if (finished_) {
        noteFault("The file was already finished.");
        return false;
    }
    // Set before the checks, so an attempt that fails on them cannot be repeated either.
    finished_ = true;
    const std::map<int, int>& states = states_;
    // Every number handed out must have its object by now, apart from those written here.
    int reserved = next_.load(std::memory_order_relaxed);
    // The list has grown only as far as the highest number written, so it is widened before the
    // loop below indexes it by every reserved number.
    offsets_.resize(std::max(offsets_.size(), static_cast<std::size_t>(reserved)), 0);
    std::vector<bool> closing(static_cast<std::size_t>(reserved), false);
    // The page tree and the opacity states are reserved but written further down, so they are
    // exempt from the check.
    closing[static_cast<std::size_t>(pagesNumber_)] = true;
    for (const auto& [thousandths, number] : states)
        closing[static_cast<std::size_t>(number)] = true;
    for (int number = 1; number < reserved && fault_.empty(); ++number)
        if (!closing[static_cast<std::size_t>(number)] &&
            offsets_[static_cast<std::size_t>(number)] == 0)
            noteFault("Object " + std::to_string(number) + " was reserved but never written.");
    for (std::size_t index = 0; index < outlines_.size() && fault_.empty(); ++index) {
        const Outline& entry = outlines_[index];
        // An entry's id is its index plus one, so a parent up to the index is an earlier entry or
        // the top level. This rules out cycles and keeps every index into children valid.
        if (entry.parent < 0 || static_cast<std::size_t>(entry.parent) > index)
            noteFault("Outline entry " + std::to_string(index + 1) +
                      " names an entry before it as parent.");
        else if (entry.page < 1 || entry.page > pageCount())
            noteFault("Outline entry " + std::to_string(index + 1) + " leads to page " +
                      std::to_string(entry.page) + " of a file of " + std::to_string(pageCount()) +
                      " pages.");
    }
    // The checks come before the first closing object, so a file with a fault gets no page tree or
    // table.
    if (!fault_.empty() || failed_)
        return false;

    std::string value;
    for (const auto& [thousandths, number] : states) {
        value = "<< /Type /ExtGState /CA ";
        // /CA is for strokes and /ca for fills. Both get the same value: 250 thousandths are
        // written as 0.25.
        appendNumber(value, thousandths / 1000.0);
        value += " /ca ";
        appendNumber(value, thousandths / 1000.0);
        value += " >>";
        writeObject(number, value);
    }

    value = "<< /Type /Pages /Kids [";
    value.reserve(pages_.size() * 12 + 64);
    for (std::size_t index = 0; index < pages_.size(); ++index) {
        if (index > 0)
            value += ' ';
        appendReference(value, pages_[index]);
    }
    value += "] /Count ";
    appendInteger(value, pageCount());
    value += " >>";
    writeObject(pagesNumber_, value);

    // The outline: every entry with entries under it starts closed.
    int outlineRoot = 0;
    if (!outlines_.empty()) {
        outlineRoot = reserve();
        std::size_t count = outlines_.size();
        std::vector<int> numbers(count + 1, 0);
        numbers[0] = outlineRoot;
        // All numbers are reserved before any entry is written, because entries point forward to
        // their next sibling and first child as well as back.
        for (std::size_t id = 1; id <= count; ++id)
            numbers[id] = reserve();
        std::vector<std::vector<int>> children(count + 1);
        // Ids are taken in rising order, so each list keeps the order in which its entries were
        // added, and the first, last, previous and next links follow from it.
        for (std::size_t id = 1; id <= count; ++id)
            children[static_cast<std::size_t>(outlines_[id - 1].parent)].push_back(
                static_cast<int>(id));
        auto appendChildren = [&](std::string& into, std::size_t id) {
            const std::vector<int>& under = children[id];
            if (under.empty())
                return;
            into += " /First ";
            appendReference(into, numbers[static_cast<std::size_t>(under.front())]);
            into += " /Last ";
            appendReference(into, numbers[static_cast<std::size_t>(under.back())]);
            into += " /Count ";
            // The top level counts the entries shown; a closed entry counts those it would show,
            // negated.
            auto shown = static_cast<std::int64_t>(under.size());
            // With every entry closed, only direct children count. Three chapters, the first with
            // two sections, give 3 at the root and -2 at that chapter.
            appendInteger(into, id == 0 ? shown : -shown);
        };
        value = "<< /Type /Outlines";
        appendChildren(value, 0);
        value += " >>";
        writeObject(outlineRoot, value);
        for (std::size_t parent = 0; parent <= count; ++parent) {
            const std::vector<int>& under = children[parent];
            for (std::size_t index = 0; index < under.size(); ++index) {
                auto id = static_cast<std::size_t>(under[index]);
                const Outline& entry = outlines_[id - 1];
                value = "<< /Title ";
                value += textString(entry.title);
                value += " /Parent ";
                appendReference(value, numbers[parent]);
                if (index > 0) {
                    value += " /Prev ";
                    appendReference(value, numbers[static_cast<std::size_t>(under[index - 1])]);
                }
                if (index + 1 < under.size()) {
                    value += " /Next ";
                    appendReference(value, numbers[static_cast<std::size_t>(under[index + 1])]);
                }
                appendChildren(value, id);
                value += " /Dest [";
                appendReference(value, pages_[static_cast<std::size_t>(entry.page - 1)]);
                value += " /XYZ 0 ";
                // PDF measures upwards from the bottom, so the page height is its top edge. The
                // last 0 keeps the reader's current zoom.
                appendNumber(value, pageHeight_);
                value += " 0] >>";
                writeObject(numbers[id], value);
            }
        }
    }

    int catalog = reserve();
    value = "<< /Type /Catalog /Pages ";
    appendReference(value, pagesNumber_);
    if (outlineRoot != 0) {
        value += " /Outlines ";
        appendReference(value, outlineRoot);
        // Asks the reader to open with the outline shown, so it is set only when there is one.
        value += " /PageMode /UseOutlines";
    }
    value += " >>";
    writeObject(catalog, value);

    int information = reserve();
    value = "<<";
    auto field = [&](std::string_view key, const std::string& text) {
        if (text.empty())
            return;
        value += ' ';
        value += key;
        value += ' ';
        value += textString(text);
    };
    field("/Title", info_.title);
    field("/Author", info_.author);
    field("/Subject", info_.subject);
    field("/Keywords", info_.keywords);
    field("/Creator", info_.creator);
    value += " /Producer (Vellumark) /CreationDate (";
    // Written in parts rather than with writeObject(), so that the date can pass through out() on
    // its own.
    if (beginObject(information)) {
        out(value);
        // The date is the one part of the file that is not its content: the identifier leaves it
        // out, so the same pages give the same identifier whenever they are written.
        digesting_ = false;
        out(creationDate());
        digesting_ = true;
        out(") >>\nendobj\n");
    }

    if (!fault_.empty())
        return false;
    // Taken before the table goes out, since startxref must give the place of the word xref
    // itself.
    std::uint64_t xrefOffset = written_;
    // No number is reserved after this point, so the next free one is the highest in use plus one,
    // which is what both the table and /Size need.
    int size = next_.load(std::memory_order_relaxed);
    offsets_.resize(std::max(offsets_.size(), static_cast<std::size_t>(size)), 0);
    std::string table = "xref\n0 ";
    appendInteger(table, size);
    // Object 0 is never a real object; the format wants it as the head of the free list, with
    // generation 65535.
    table += "\n0000000000 65535 f \n";
    table.reserve(table.size() + static_cast<std::size_t>(size) * 20 + 256);
    for (int number = 1; number < size; ++number) {
        // Each entry is exactly 20 bytes, with the space before the line break, because readers
        // find an entry by multiplying its number. The array's last byte is the null, which is not
        // copied.
        char line[21] = "0000000000 00000 n \n";
        std::uint64_t offset = offsets_[static_cast<std::size_t>(number)];
        // The digits are filled from the right, and once the offset is used up the rest become
        // zeros: 1234 gives 0000001234.
        for (int digit = 9; digit >= 0; --digit, offset /= 10)
            line[digit] = static_cast<char>('0' + offset % 10);
        table.append(line, 20);
    }
    table += "trailer\n<< /Size ";
    appendInteger(table, size);
    table += " /Root ";
    appendReference(table, catalog);
    table += " /Info ";
    appendReference(table, information);
    out(table);
    // The identifier: the first 16 bytes of the SHA-256 of everything before it but the date.
    const Sha256Digest digest = digest_.finish();
    std::string id;
    for (std::size_t index = 0; index < 16; ++index)
        appendHex(id, digest[index]);
    // The two halves are the identifier at creation and at the last change, which are the same in
    // a file just written.
    std::string end = " /ID [<" + id + "><" + id + ">] >>\nstartxref\n";
    appendInteger(end, static_cast<std::int64_t>(xrefOffset));
    end += "\n%%EOF\n";
    out(end);
    // The last piece is mostly shorter than a full one and would stay in the buffer. The result is
    // read only after this, so a sink that refuses it still counts as a failure.
    flushBuffer();
    return !failed_;
}

} // namespace vellumark::Pdf
