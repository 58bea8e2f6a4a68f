// Field-by-field .zip writing for hostile cases, and the two outside writers run as programs.
#include "tests/support/zip_builder.h"

#include <fstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace vellumark::Fixtures {
namespace {

// Builds archives in memory from queued entries, and runs two outside programs that write archives
// on disk from name and content pairs. The builder's build method goes through the entries once in
// the order added: local headers and payloads go to the output, while directory records gather in
// a second string that is appended afterwards, followed by the end records. Values set in an entry
// or layout replace the computed ones unchecked, so headers can contradict the data. Numbers are
// written low byte first.
void put16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFFu);
    put32(out, value >> 32);
}
// In a 32-bit zip field 0xFFFFFFFF means that the real value is in a 64-bit field, so that value
// and larger ones become the marker; 0xFFFFFFFE is the largest written as it is.
std::uint64_t clamp32(std::uint64_t value) {
    return value > 0xFFFFFFFEu ? 0xFFFFFFFFu : value;
}

} // namespace

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    // The stream does not create folders, so a path such as a/b.txt needs its parent made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this check covers opening and
    // writing.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string deflateRaw(std::string_view data, int level) {
    z_stream stream{};
    // Negative window bits make zlib write bare deflate data, without its own header and checksum,
    // which is what a zip entry holds.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // With room for the worst case, one call with Z_FINISH can complete the stream; the unused end
    // is cut off afterwards.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Freed before the status is tested, so the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

std::uint32_t zipCrc32(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

ZipBuilder& ZipBuilder::add(ZipEntrySpec entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::stored(std::string name, std::string data) {
    return add({.name = std::move(name), .data = std::move(data)});
}

ZipBuilder& ZipBuilder::deflated(std::string name, std::string data) {
    return add({.name = std::move(name), .data = std::move(data), .method = 8});
}

std::string ZipBuilder::build(const ZipLayout& layout) const {
    std::string out;
    std::string directory;
    // Holds the true header positions of the latest build only, since the same builder can build
    // again.
    offsets_.clear();
    for (const ZipEntrySpec& entry : entries_) {
        // Ready-made bytes win over the method. Otherwise only method 8 compresses, and any other
        // number is written in the header over plain data.
        const std::string payload = entry.compressedData ? *entry.compressedData
                                    : entry.method == 8  ? deflateRaw(entry.data)
                                                         : entry.data;
        const std::uint32_t crc = entry.crc.value_or(zipCrc32(entry.data));
        const std::uint64_t size = entry.size.value_or(entry.data.size());
        const std::uint64_t compressedSize = entry.compressedSize.value_or(payload.size());
        const std::uint64_t offset = out.size();
        offsets_.push_back(offset);
        // Only the directory record uses this value; the header itself stays at the true offset.
        const std::uint64_t headerOffset = entry.headerOffset.value_or(offset);
        const std::string& localName = entry.localName ? *entry.localName : entry.name;

        out += "PK\x03\x04";
        // The version needed to extract, times ten: 4.5 for zip64, 2.0 otherwise.
        put16(out, entry.zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0); // time and date
        put32(out, crc);
        put32(out, entry.zip64 ? 0xFFFFFFFFu : clamp32(compressedSize));
        put32(out, entry.zip64 ? 0xFFFFFFFFu : clamp32(size));
        put16(out, localName.size());
        put16(out, entry.localExtra.size());
        out += localName;
        out += entry.localExtra;
        out += payload;

        std::string extra = entry.centralExtra;
        // This extra field has a fixed order: size, compressed size, header offset. Three values
        // of 8 bytes make the 24 declared, and the field follows any extra bytes the entry
        // brought.
        if (entry.zip64) {
            put16(extra, 0x0001);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, compressedSize);
            put64(extra, headerOffset);
        }
        directory += "PK\x01\x02";
        // The high byte is the host system, which tells readers how to take the external
        // attributes: host 3 gives 0x032D.
        put16(directory, (static_cast<std::uint64_t>(entry.hostSystem) << 8) | 45);
        put16(directory, entry.zip64 ? 45 : 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, entry.zip64 ? 0xFFFFFFFFu : clamp32(compressedSize));
        put32(directory, entry.zip64 ? 0xFFFFFFFFu : clamp32(size));
        put16(directory, entry.name.size());
        put16(directory, extra.size());
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, entry.externalAttributes);
        put32(directory, entry.zip64 ? 0xFFFFFFFFu : clamp32(headerOffset));
        directory += entry.name;
        directory += extra;
    }
    // Read before the directory is appended, while the output's size is still the place where the
    // directory will start.
    const std::uint64_t directoryOffset = layout.directoryOffset.value_or(out.size());
    const std::uint64_t directorySize = layout.directorySize.value_or(directory.size());
    const std::uint64_t count = layout.entryCount.value_or(entries_.size());
    out += directory;
    if (layout.zip64End) {
        const std::uint64_t recordOffset = out.size();
        out += layout.zip64Signature.value_or("PK\x06\x06");
        // The record's size leaves out its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directorySize);
        put64(out, directoryOffset);
        out += "PK\x06\x07";
        put32(out, 0);
        // The locator points back to the record, because readers start from the end of the file.
        put64(out, recordOffset);
        put32(out, 1);
    }
    out += "PK\x05\x06";
    put16(out, 0);
    put16(out, 0);
    // With a zip64 end the markers send the reader to that record. Without one, the count stops at
    // the field's limit, so 70000 entries are written as 65535.
    put16(out, layout.zip64End ? 0xFFFF : std::min<std::uint64_t>(count, 0xFFFF));
    put16(out, layout.zip64End ? 0xFFFF : std::min<std::uint64_t>(count, 0xFFFF));
    put32(out, layout.zip64End ? 0xFFFFFFFFu : clamp32(directorySize));
    put32(out, layout.zip64End ? 0xFFFFFFFFu : clamp32(directoryOffset));
    put16(out, layout.comment.size());
    out += layout.comment;
    // Not counted in the comment length, so these bytes lie beyond the archive's declared end.
    out += layout.trailing;
    return out;
}

bool runProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child leaves through _exit, so it neither runs the test program's exit handlers nor
        // flushes its copied output buffers.
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp finds the end of the arguments by this null. The first argument must be the
        // program's name.
        argv.push_back(nullptr);
        // Quiet: the tests only look at the archive.
        freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated.
    while (waitpid(child, &status, 0) < 0) {
    }
    // A child killed by a signal counts as failed, as does the 127 from a failed chdir or exec.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path zipWithTool(const std::filesystem::path& folder, std::string_view zipName,
                                  const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::vector<std::string>& options) {
    const std::filesystem::path source = folder / (std::string(zipName) + ".files");
    std::vector<std::string> arguments{"zip", "-q", "-X"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The program runs inside the source folder, so a relative path would be resolved from there;
    // `folder` should be absolute.
    const std::filesystem::path archive = folder / zipName;
    arguments.push_back(archive.string());
    for (const auto& [name, data] : files) {
        // Files lie under their entry names, and the same relative names are passed to zip, so the
        // archive stores them without the outer folders.
        writeBytes(source / name, data);
        arguments.push_back(name);
    }
    if (!runProgram(source, arguments))
        throw std::runtime_error("zip failed for " + archive.string());
    return archive;
}

std::filesystem::path zipWithPython(const std::filesystem::path& folder, std::string_view zipName,
                                    const std::vector<std::pair<std::string, std::string>>& files,
                                    bool deflate, bool forceZip64) {
    static constexpr const char* script = R"(
import sys, zipfile
target, method, force = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
compression = zipfile.ZIP_DEFLATED if method == "deflate" else zipfile.ZIP_STORED
with zipfile.ZipFile(target, "w", compression) as archive:
    pairs = sys.argv[4:]
    for name, path in zip(pairs[0::2], pairs[1::2]):
        info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
        info.compress_type = compression
        with open(path, "rb") as source, archive.open(info, "w", force_zip64=force) as out:
            out.write(source.read())
)";
    const std::filesystem::path source = folder / (std::string(zipName) + ".files");
    const std::filesystem::path archive = folder / zipName;
    std::vector<std::string> arguments{"python3",
                                       "-c",
                                       script,
                                       archive.string(),
                                       deflate ? "deflate" : "store",
                                       forceZip64 ? "1" : "0"};
    int index = 0;
    for (const auto& [name, data] : files) {
        // Contents go to numbered files and the entry name travels only as an argument, so
        // repeated names, or names that could not be files here, still reach the archive.
        const std::filesystem::path file = source / std::to_string(index++);
        writeBytes(file, data);
        arguments.push_back(name);
        arguments.push_back(file.string());
    }
    // Without files nothing has created this folder yet, and the child could not change into it.
    std::filesystem::create_directories(source);
    if (!runProgram(source, arguments))
        throw std::runtime_error("python zipfile failed for " + archive.string());
    return archive;
}

} // namespace vellumark::Fixtures
