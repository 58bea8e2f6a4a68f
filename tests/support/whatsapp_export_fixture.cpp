// Writes one export in the three shapes WhatsApp and its users produce.
#include "tests/support/whatsapp_export_fixture.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/zip_builder.h"

namespace vellumark::testing {
namespace {

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

WhatsAppExportFixture& WhatsAppExportFixture::add(std::string path, std::string bytes) {
    files.emplace_back(std::move(path), std::move(bytes));
    return *this;
}

std::filesystem::path WhatsAppExportFixture::writeZip(const std::filesystem::path& folder,
                                                      std::string_view zipName) const {
    ZipBuilder builder;
    for (const auto& [path, bytes] : files)
        builder.deflated(path, bytes);
    const std::filesystem::path target = folder / zipName;
    writeFile(target, builder.build());
    return target;
}

std::filesystem::path WhatsAppExportFixture::writeFolder(const std::filesystem::path& folder,
                                                         std::string_view folderName) const {
    const std::filesystem::path root = folder / folderName;
    std::filesystem::create_directories(root);
    for (const auto& [path, bytes] : files)
        writeFile(root / path, bytes);
    return root;
}

std::vector<std::filesystem::path>
WhatsAppExportFixture::writeLoose(const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> paths;
    for (const auto& [path, bytes] : files) {
        paths.push_back(folder / path);
        writeFile(paths.back(), bytes);
    }
    return paths;
}

std::string twoPersonChat(const std::vector<std::string>& texts) {
    std::string chat;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::size_t minute = i % 60;
        std::size_t hour = 10 + i / 60;
        chat += "31/01/2024, " + std::to_string(hour) + ":" + (minute < 10 ? "0" : "") +
                std::to_string(minute) + " - " + (i % 2 == 0 ? "Ann" : "Bo") + ": " + texts[i] +
                "\n";
    }
    return chat;
}

std::string attachedLine(std::string_view fileName) {
    return std::string(fileName) + " (file attached)";
}

} // namespace vellumark::testing
