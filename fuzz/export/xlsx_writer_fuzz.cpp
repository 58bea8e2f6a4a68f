// Writes a workbook whose title, sheet names and cells come from the input and reads it back with
// our own ZIP reader: any text must give a whole archive with every part in place. Built with
// clang, this is also the program that shows that code compiled by clang reaches the workbook.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date.h"
#include "core/export/xlsx_writer.h"
#include "core/whatsapp/whatsapp_zip_archive.h"

using namespace vellumark;

namespace {

constexpr std::uint64_t byteLimit = 64u << 20;

// A folder of its own for each input, gone when the input is done.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vellumark-xlsx-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<std::string_view> fields(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                          : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fields(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<XLSXSheet::Row> rows;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        double number = static_cast<double>(parts[i].size()) * 1234.5;
        rows.push_back({XLSXCell::makeText(std::string(parts[i])), XLSXCell::makeNumber(number),
                        XLSXCell::makeDateTime(Date(number * 1e6))});
    }
    std::vector<XLSXColumn> columns{{"Text", 40, true}, {"Number", 10, false}, {"When", 20, false}};
    std::vector<XLSXSheet> sheets;
    sheets.push_back(
        XLSXSheet::withRows(std::string(parts.size() > 1 ? parts[1] : "Messages"), columns, rows));
    sheets.push_back(
        XLSXSheet::withRows(std::string(parts.size() > 1 ? parts[1] : "Summary"), columns, {}));

    XLSXWriter writer;
    writer.title = std::string(parts[0]);
    writer.creator = "Vellumark fuzz";
    writer.modified = Date(size * 1000.0);
    ScratchFolder folder;
    const auto target = folder.path() / "fuzz.xlsx";
    if (!writer.write(sheets, target))
        __builtin_trap();

    auto archive = WhatsApp::WhatsAppZipArchive::open(target);
    if (!archive || (*archive)->entries().size() != 6 + sheets.size() ||
        !(*archive)->skipped().empty())
        __builtin_trap();
    for (const auto& entry : (*archive)->entries()) {
        if (!(*archive)->entryData(entry, byteLimit, {}))
            __builtin_trap();
    }
    return 0;
}
