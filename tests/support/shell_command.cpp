// The command runs through popen with standard error joined to standard output.
#include "tests/support/shell_command.h"

#include <cstdio>

#include <sys/wait.h>

namespace vellumark::Fixtures {

std::pair<int, std::string> runShellCommand(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "could not start: " + command};
    std::string output;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, read);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace vellumark::Fixtures
