// The exhibit's PDF, written front to back in one pass. Pages come in order with their content
// already compressed by the thread that drew them; the objects a page names (fonts, pictures,
// opacity states) get their numbers when the first page naming them is written, and are written
// then or when the file closes; the page tree, outline, document information and
// cross-reference table close the file. Only the thread that owns the file numbers and writes,
// so the same pages give the same file whatever thread drew them; its identifier (/ID) is a digest
// of its content, so only the creation date tells two writings of the same pages apart.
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

#include "core/base/sha256.h"

namespace vellumark::Pdf {

// zlib's deflate of the bytes, as a /FlateDecode stream holds them.
std::string deflate(std::string_view bytes);

// A text string for the document information and the outline: UTF-8 as UTF-16BE with its byte
// order mark, written in hex (<FEFF...>). Broken UTF-8 is repaired first; U+0000, at which
// readers end the string, is left out.
std::string textString(std::string_view utf8);

// A number as content streams and dictionaries write it: at most `decimals` places, no trailing
// zeros, no exponent, "-0" written as "0".
void appendNumber(std::string& out, double value, int decimals = 3);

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

class File;

// An object that pages name (a font, a picture, a glyph's outline). It gets its number when the
// first page that names it goes into the file, so numbers follow the pages' order, never the
// order in which threads asked for the objects.
class Resource {
public:
    virtual ~Resource() = default;
    // Its object number; 0 until a page that names it has been written.
    int number() const { return number_; }

protected:
    Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;
    // On the writing thread, once the object has its number and before the page that first
    // names it: an object whose bytes are ready writes itself here; the others are written by
    // their owner when the file closes.
    virtual void numbered(File&) {}

private:
    friend class File;
    int number_ = 0;
};

// A picture made ready on any thread (its pixels compressed), written as an image XObject with its
// soft mask when a page first names it.
class PictureObject final : public Resource {
public:
    explicit PictureObject(const Picture& picture);

private:
    void numbered(File& file) override;
    std::string entries_;
    std::string data_;
    std::string maskEntries_;
    std::string maskData_;
};

class File {
public:
    // Bytes go to `sink` in pieces of up to a mebibyte; false from it is a failed write, after
    // which nothing more is written and `failed()` holds.
    using Sink = std::function<bool(const unsigned char* data, std::size_t length)>;
    File(Sink sink, double pageWidth, double pageHeight);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // A new object number, for an object written later. On the writing thread, so that numbers
    // follow the order of what is written.
    int reserve();

    // Object `number`'s value (a dictionary, array, ...), written now.
    void writeObject(int number, std::string_view value);
    // Stream object `number`: `entries` are its dictionary's entries other than /Length (with
    // /Filter when `data` is encoded).
    void writeStream(int number, std::string_view entries, std::string_view data);

    struct Page {
        // The page's content stream, deflated; it draws in PDF space (y up from the bottom) and
        // names its fonts /F<i>, its XObjects /X<i> and its graphics states /G<i>, where i is the
        // index in the lists below.
        std::string content;
        std::vector<Resource*> fonts;
        std::vector<Resource*> xobjects;
        // Each graphics state sets both opacities, in thousandths.
        std::vector<int> opacities;
        // Objects only this page names (its pictures), kept until it is written; they are named
        // in `xobjects` too.
        std::vector<std::unique_ptr<Resource>> own;
    };
    // Writes the next page, numbering the objects it names first in the pages' order; gives its
    // number from 1.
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
    // cross-reference table and trailer; the trailer's /ID holds twice the first 16 bytes of the
    // SHA-256 of every byte before it but the creation date's. False when any write failed, or when
    // a reserved number was never written (that is a fault of the caller's, told in `fault()`).
    bool finish();
    bool failed() const { return failed_; }
    const std::string& fault() const { return fault_; }

private:
    void out(std::string_view bytes);
    void flushBuffer();
    // Starts object `number`, or notes the fault and gives false when it was never reserved or
    // was written already.
    bool beginObject(int number);
    // The object's number, given now when it has none; a new one is told its number.
    int numberOf(Resource& resource);
    void noteFault(std::string sentence);

    Sink sink_;
    double pageWidth_;
    double pageHeight_;
    std::atomic<int> next_{1};
    std::vector<std::uint64_t> offsets_; // by object number; 0 while not written
    std::uint64_t written_ = 0;
    // Of every byte written but the creation date, for the file identifier.
    Sha256Hasher digest_;
    bool digesting_ = true;
    std::string buffer_;
    bool failed_ = false;
    std::string fault_;
    bool finished_ = false;
    int pagesNumber_ = 0;
    std::vector<int> pages_;
    std::map<int, int> states_; // opacity in thousandths -> object number
    Info info_;
    struct Outline {
        int parent = 0;
        std::string title;
        std::int64_t page = 0;
    };
    std::vector<Outline> outlines_; // id = index + 1
};

} // namespace vellumark::Pdf
