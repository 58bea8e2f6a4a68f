// Writes one export in the three shapes WhatsApp and its users produce.
#include "tests/support/whatsapp_export_fixture.h"

#include "tests/support/zip_builder.h"

namespace vellumark::Fixtures {
// Collects path and content pairs in order and writes that one list as a deflated archive, as a
// folder of its own or loosely into a given folder, with two helpers that make chat text to put in
// it. The write methods leave the list unchanged, so one fixture can be written in several shapes.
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
    writeBytes(target, builder.build());
    return target;
}

std::filesystem::path WhatsAppExportFixture::writeFolder(const std::filesystem::path& folder,
                                                         std::string_view folderName) const {
    const std::filesystem::path root = folder / folderName;
    // Made here so that the folder exists even when the fixture has no files.
    std::filesystem::create_directories(root);
    for (const auto& [path, bytes] : files)
        writeBytes(root / path, bytes);
    return root;
}

std::vector<std::filesystem::path>
WhatsAppExportFixture::writeLoose(const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> paths;
    for (const auto& [path, bytes] : files) {
        paths.push_back(folder / path);
        writeBytes(paths.back(), bytes);
    }
    return paths;
}

std::string twoPersonChat(const std::vector<std::string>& texts) {
    std::string chat;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Index 75 gives minute 15 and hour 11, so 11:15. The hour does not wrap at midnight, so
        // the times stay within the day for up to 840 texts.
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

} // namespace vellumark::Fixtures
