// Runs a shell command for tests that check an output with outside tools (sha256sum, pdftotext).
#pragma once

#include <string>
#include <utility>

namespace vellumark::Fixtures {

// The command's exit status (-1 when it could not start or did not exit) and what it printed on
// standard output and standard error.
std::pair<int, std::string> runShellCommand(const std::string& command);

} // namespace vellumark::Fixtures
