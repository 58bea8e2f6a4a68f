// WhatsApp exports on disk for the tests: the same chat text and attachment files written as a
// .zip (deflated, by our own ZIP builder), as an unpacked folder, or as a bare .txt with its files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumark::Fixtures {

struct WhatsAppExportFixture {
    // Every file of the export, the chat text among them, by its path inside the export.
    std::vector<std::pair<std::string, std::string>> files;

    WhatsAppExportFixture& add(std::string path, std::string bytes);

    std::filesystem::path writeZip(const std::filesystem::path& folder,
                                   std::string_view zipName) const;
    std::filesystem::path writeFolder(const std::filesystem::path& folder,
                                      std::string_view folderName) const;
    // Each file written loosely into `folder`; returns their paths in order.
    std::vector<std::filesystem::path> writeLoose(const std::filesystem::path& folder) const;
};

// A chat of two people, Ann and Bo, one line per text (alternating senders, a minute apart, from
// 31/01/2024 10:00), in the day/month/year dash form.
std::string twoPersonChat(const std::vector<std::string>& texts);

// The line by which the chat names an attached file.
std::string attachedLine(std::string_view fileName);

} // namespace vellumark::Fixtures
