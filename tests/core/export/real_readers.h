// Runs the outside programs that check what the export writes (unzip, Python's zipfile and
// openpyxl, xmllint, sha256sum), so the outputs are judged by readers we did not write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumark::Fixtures {

struct ReaderRun {
    int status = -1;
    std::string output;
};

// The program's exit status and its standard output and error together; nullopt when the
// program is not installed.
std::optional<ReaderRun> runReader(const std::vector<std::string>& argv,
                                   const std::filesystem::path& workingDirectory = {});

// The reason to skip when one of the programs (or Python module) is missing, else empty.
std::string missingReader(const std::vector<std::string>& programs);

// The Python interpreter to run the checking scripts with.
std::string python();

// The folder of the export test sources, where the checking scripts lie.
std::filesystem::path exportTestFolder();

} // namespace vellumark::Fixtures

#define VELLUMARK_REQUIRE_READERS(...)                                                             \
    do {                                                                                           \
        std::string missing = ::vellumark::Fixtures::missingReader({__VA_ARGS__});                 \
        if (!missing.empty())                                                                      \
            GTEST_SKIP() << missing;                                                               \
    } while (0)
