// The exhibit's PDF, written front to back in one pass. Pages come in order with their content
// already compressed by the thread that drew them; objects several pages share (fonts, pictures,
// opacity states) get their numbers when first asked for and are written whenever their bytes
// are ready; the page tree, outline, document information and cross-reference table close the
// file. Only the thread that owns the file writes; numbers may be taken on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::pdf {

// zlib's deflate of the bytes, as a /FlateDecode stream holds them.
std::string deflate(std::string_view bytes);

// A text string for the document information and the outline: UTF-8 as UTF-16BE with its byte
// order mark, written in hex (<FEFF...>). Broken UTF-8 is repaired first.
std::string textString(std::string_view utf8);

// A number as content streams and dictionaries write it: at most `decimals` places, no trailing
// zeros, no exponent, "-0" written as "0".
void appendNumber(std::string& out, double value, int decimals = 3);

// An object made ready off the writing thread, written by it as it stands: a stream when
// `isStream` (`entries` are its dictionary's entries other than /Length, with /Filter when
// `data` is encoded), else `data` is the object's whole value.
struct ReadyObject {
    int number = 0;
    bool isStream = false;
    std::string entries;
    std::string data;
};

// A picture for an image XObject: JPEG bytes kept as they are (/DCTDecode), or 8-bit RGB pixels
// row after row (compressed with /FlateDecode), with an 8-bit coverage plane as its soft mask
// when it is not opaque.
struct Picture {
    int width = 0;
    int height = 0;
    // Exactly one of these two is set.
    std::string jpeg;
    std::vector<std::uint8_t> rgb;
    // Empty when opaque; else width * height bytes.
    std::vector<std::uint8_t> alpha;
};

// The objects of a picture: the image as object `number`, and its soft mask under a number taken
// from `file` when it has one. Any thread: the pixels are compressed here.
class File;
std::vector<ReadyObject> pictureObjects(File& file, int number, const Picture& picture);

class File {
public:
    // Bytes go to `sink` in pieces of up to a mebibyte; false from it is a failed write, after
    // which nothing more is written and `failed()` holds.
    using Sink = std::function<bool(const unsigned char* data, std::size_t length)>;
    File(Sink sink, double pageWidth, double pageHeight);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // A new object number, for an object written later. Any thread.
    int reserve();

    // Object `number`'s value (a dictionary, array, ...), written now.
    void writeObject(int number, std::string_view value);
    // Stream object `number`: `entries` are its dictionary's entries other than /Length (with
    // /Filter when `data` is encoded).
    void writeStream(int number, std::string_view entries, std::string_view data);
    void write(const ReadyObject& object);

    // The number of the graphics state that sets both opacities to `alpha` (0..1, kept to three
    // places); the state is written when the file is finished. Any thread.
    int opacityState(double alpha);

    struct Page {
        // The page's content stream, deflated; it draws in PDF space (y up from the bottom).
        std::string content;
        // The objects the content names: fonts as /f<n>, pictures as /x<n>, graphics states as
        // /g<n>, where n is the object's number. Repeats are allowed and written once.
        std::vector<int> fonts;
        std::vector<int> pictures;
        std::vector<int> states;
        // Objects to write with the page (its pictures), before it.
        std::vector<ReadyObject> objects;
    };
    // Writes the next page; gives its number from 1.
    std::int64_t addPage(const Page& page);
    std::int64_t pageCount() const { return static_cast<std::int64_t>(pages_.size()); }

    // The document information dictionary (any field empty is left out).
    struct Info {
        std::string title;
        std::string author;
        std::string subject;
        std::string keywords;
        std::string creator;
    };
    void setInfo(Info info);

    // An outline entry under `parent` (0 for the top level) leading to the top of `page` (from
    // 1); gives its id, for entries under it. Entries keep the order they were added in.
    int addOutline(int parent, std::string_view title, std::int64_t page);

    // Writes the graphics states, page tree, outline, catalogue, information dictionary,
    // cross-reference table and trailer. False when any write failed, or when a reserved number
    // was never written (that is a fault of the caller's, told in `fault()`).
    bool finish();
    bool failed() const { return failed_; }
    const std::string& fault() const { return fault_; }

private:
    void out(std::string_view bytes);
    void flushBuffer();
    // Starts object `number`, or notes the fault and gives false when it was never reserved or
    // was written already.
    bool beginObject(int number);
    void noteFault(std::string sentence);

    Sink sink_;
    double pageWidth_;
    double pageHeight_;
    std::atomic<int> next_{1};
    std::vector<std::uint64_t> offsets_; // by object number; 0 while not written
    std::uint64_t written_ = 0;
    std::string buffer_;
    bool failed_ = false;
    std::string fault_;
    bool finished_ = false;
    int pagesNumber_ = 0;
    std::vector<int> pages_;
    std::mutex statesLock_;
    std::map<int, int> states_; // alpha in thousandths -> object number
    Info info_;
    struct Outline {
        int parent = 0;
        std::string title;
        std::int64_t page = 0;
    };
    std::vector<Outline> outlines_; // id = index + 1
};

} // namespace vellumark::pdf
