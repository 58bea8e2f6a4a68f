// The steps of the parse pass that more than one file shares: the headers whose dates were read,
// the lines set aside, and reading the dates themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::WhatsAppDetail {

using WhatsApp::WhatsAppDateOrder;
using WhatsApp::WhatsAppImportError;
using WhatsApp::WhatsAppParseOptions;
using WhatsApp::WhatsAppRawChat;
using WhatsApp::WhatsAppExportParser::Candidate;
using WhatsApp::WhatsAppExportParser::HeaderClass;

// Both loops of the pass look for a stop before this many headers.
inline constexpr std::size_t parseCancelCheckInterval = 16'384;

// A note built from literal pieces and numbers, joined without separators.
inline std::string pieces(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts)
        out += part;
    return out;
}

// What the item pass needs of a header whose date was read, so that the header lists can be given
// back before the items are built.
// One per message of a long chat: a file of at most 300 MB keeps its offsets and line numbers in
// 32 bits.
struct ReadHeader {
    std::int32_t lineStart = 0;
    std::int32_t bodyStart = 0;
    std::int32_t prevLineEnd = 0;
    std::int32_t line = 0;
    Date date;
    HeaderClass cls = HeaderClass::dash;
    bool leadingMark = false;
    bool minuteOnly = false;
};
static_assert(sizeof(ReadHeader) <= 32);

// A line that looked like a header but is read as text.
struct UnreadHeader {
    std::int64_t lineStart = 0;
    std::int64_t line = 0;
};

// The read headers in blocks, so that each block goes back as soon as its items are built and a
// long chat's headers and items never both stand at full size. The blocks are mapped from the
// system directly: after a first long chat the allocator would serve them from its heap, where a
// freed block stays with the process instead of making room for the items.
class ReadHeaders {
public:
    static constexpr std::size_t blockSize = 32'768;

    void push(const ReadHeader& header) {
        if (size_ % blockSize == 0)
            blocks_.push_back(newBlock());
        new (blocks_.back().get() + size_ % blockSize) ReadHeader(header);
        ++size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ReadHeader& operator[](std::size_t k) const {
        return blocks_[k / blockSize][k % blockSize];
    }
    // Gives back the blocks that hold only headers before k.
    void releaseBefore(std::size_t k) {
        for (std::size_t block = k / blockSize; released_ < block; ++released_)
            blocks_[released_].reset();
    }

private:
    static constexpr std::size_t blockBytes = blockSize * sizeof(ReadHeader);
    struct Unmap {
        void operator()(ReadHeader* block) const noexcept { ::munmap(block, blockBytes); }
    };
    using Block = std::unique_ptr<ReadHeader[], Unmap>;
    static Block newBlock() {
        void* memory =
            ::mmap(nullptr, blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        return Block(static_cast<ReadHeader*>(memory));
    }

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};
static_assert(std::is_trivially_copyable_v<ReadHeader> &&
              std::is_trivially_destructible_v<ReadHeader>);

// The headers the pass reads as messages, in file order, and the lines it sets aside from the
// start: either a list of them, or (the usual case, with no list to build) the candidates of the
// dominant format read where they lie.
struct WorkingHeaders {
    std::vector<const Candidate*> headers;
    std::span<const Candidate> dominant;
    std::optional<WhatsApp::WhatsAppExportParser::FormatKey> dominantKey;
    std::vector<UnreadHeader> setAside;
};

// What reading the dates of the working headers gave.
struct DateReading {
    ReadHeaders resolved;
    std::vector<UnreadHeader> setAside;
    std::int64_t invalid = 0;   // headers whose date could not be read
    std::int64_t reordered = 0; // times moved to the later of a repeated hour
    std::optional<std::int64_t> firstImplausibleYear;
    std::set<std::string> calendarNotes;
    std::int64_t gaps = 0;
    std::int64_t repeatedHourTimes = 0;
};

// Reads each working header's instant under `order`, in the options' calendar and zone; a header
// that cannot be read joins the lines set aside.
Expected<DateReading, WhatsAppImportError>
readDates(WorkingHeaders working, const WhatsAppRawChat& raw, const WhatsAppParseOptions& options,
          WhatsAppDateOrder order, const std::stop_token& stop);

// Classifies a message body as the public classifyBody does; with bodyOutlivesItem the item's
// texts read in place from `body` wherever the classification left them as written.
WhatsApp::WhatsAppParsedItem classifyBody(std::string_view body, bool leadingMark, bool bracket,
                                          const WhatsApp::NameSet& attachmentNames,
                                          const WhatsApp::NameSet& colonNames,
                                          bool bodyOutlivesItem);

// The written time of a header as it stands in `bytes` when no mark or damaged byte needs
// dropping; nothing otherwise.
std::optional<std::string_view> writtenTimeInPlace(std::string_view bytes, std::int64_t lineStart,
                                                   std::int64_t bodyStart);

// The notes on what reading the dates changed, in the order the chat lists them.
std::vector<std::string> dateNotes(const DateReading& reading, WhatsAppDateOrder order,
                                   std::string_view zoneIdentifier);

} // namespace vellumark::WhatsAppDetail
