// Cross-reference repair on the finished file.
#include "core/render/pdf_xref.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark::PdfXref {

namespace {
// The finished file opened for reading and writing, with its size; closed when released.
struct OpenFile {
    int fd = -1;
    off_t size = 0;
    OpenFile() = default;
    OpenFile(int descriptor, off_t bytes) : fd(descriptor), size(bytes) {}
    // The source is left with -1, so its destructor closes nothing and the descriptor keeps one
    // owner.
    OpenFile(OpenFile&& other) noexcept : fd(std::exchange(other.fd, -1)), size(other.size) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads errno as it stands, so call it straight after the failing call, before another call can
// change it.
RenderError failed(const std::string& path) {
    return RenderError{RenderError::Kind::fileFailed, path, errno};
}

Expected<OpenFile, RenderError> openForRepair(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Unexpected(failed(path));
    // Owned before the seek, so the error return below closes the descriptor too.
    OpenFile file(fd, 0);
    file.size = ::lseek(fd, 0, SEEK_END);
    if (file.size < 0)
        return Unexpected(failed(path));
    return file;
}

// Fills `out` with exactly `size` bytes or fails. pread may give fewer than asked, so the loop
// goes on from where the last read ended; meeting the file's end early is a failure.
bool readAt(int fd, std::string& out, off_t offset, std::size_t size) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The same loop for writing; a failure partway leaves the bytes already written in the file.
bool writeAt(int fd, const std::string& data, off_t offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Rewrites the entries in `data` (the bytes from the xref offset on); -1 when the structure is
// not the expected one.
std::int64_t repair(std::string& data) {
    if (data.rfind("xref", 0) != 0)
        return -1;
    std::size_t at = 4;
    std::int64_t repaired = 0;
    auto skip = [&](std::string_view set) {
        while (at < data.size() && set.find(data[at]) != std::string_view::npos)
            ++at;
    };
    auto number = [&]() -> std::int64_t {
        std::size_t begin = at;
        std::int64_t value = 0;
        // At most 18 digits are taken, which keeps the value below 10^18 and so within 64 bits.
        while (at < data.size() && isDigit(data[at]) && at - begin < 18)
            value = value * 10 + (data[at++] - '0');
        return at == begin ? -1 : value;
    };
    while (true) {
        skip("\r \n");
        // Each subsection starts with a digit, so the word "trailer" or the end of the data ends
        // the table.
        if (at >= data.size() || !isDigit(data[at]))
            return repaired;
        std::int64_t first = number();
        skip(" ");
        std::int64_t count = number();
        if (first < 0 || count < 0)
            return -1;
        skip("\r\n ");
        for (std::int64_t k = 0; k < count; ++k) {
            // An entry is 20 bytes. The -1 for a table cut short also drops repairs already made
            // in `data`, as the caller writes only on a positive count.
            if (at + 20 > data.size())
                return -1;
            char* entry = data.data() + at;
            // Ten digits, a space, five digits and a space put the type letter at byte 17. In a
            // subsection "5 3", k = 2 is object 7; object 0 is passed over because it heads the
            // free list.
            if (std::string_view(entry, 11) == "0000000000 " && entry[17] == 'n' &&
                first + k != 0) {
                // Exactly 18 bytes are replaced; the two line-end bytes stay, so no later offset
                // moves.
                std::memcpy(entry, "0000000000 00001 f", 18);
                ++repaired;
            }
            at += 20;
        }
    }
}
} // namespace

Expected<std::int64_t, RenderError> fix(const std::string& path) {
    VELLUMARK_TRY_ASSIGN(OpenFile file, openForRepair(path));
    const int fd = file.fd;
    const off_t size = file.size;
    std::string tail;
    std::size_t tailSize = static_cast<std::size_t>(std::min<off_t>(size, 1024));
    if (!readAt(fd, tail, size - static_cast<off_t>(tailSize), tailSize))
        return Unexpected(failed(path));
    // The last keyword counts, since a file updated by appending holds an earlier one for each
    // older table.
    std::size_t keyword = tail.rfind("startxref");
    if (keyword == std::string::npos)
        return 0;
    std::size_t at = keyword + 9;
    while (at < tail.size() &&
           (tail[at] == ' ' || tail[at] == '\r' || tail[at] == '\n' || tail[at] == '\t'))
        ++at;
    std::int64_t offset = 0;
    std::size_t digits = 0;
    while (at < tail.size() && isDigit(tail[at]) && digits < 18) {
        offset = offset * 10 + (tail[at++] - '0');
        ++digits;
    }
    // The offset must lie inside the file, or there would be no table to read from it.
    if (digits == 0 || offset >= size)
        return 0;
    std::string data;
    if (!readAt(fd, data, static_cast<off_t>(offset), static_cast<std::size_t>(size - offset)))
        return Unexpected(failed(path));
    std::int64_t repaired = repair(data);
    // Both -1 (not a plain table, such as a cross-reference stream) and 0 (nothing to mend) leave
    // the file unwritten.
    if (repaired <= 0)
        return 0;
    if (!writeAt(fd, data, static_cast<off_t>(offset)))
        return Unexpected(failed(path));
    return repaired;
}

} // namespace vellumark::PdfXref
