// fork and exec without a shell: arguments are passed as they are, never reparsed.
#include "tests/core/export/real_readers.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumark::Fixtures {

namespace {

// A name with a slash is tested as the path it is, without PATH, as execvp does; any other name is
// looked for in one PATH folder after another until an executable turns up.
bool onPath(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string all(path);
    std::size_t start = 0;
    // "/usr/bin::/bin" is cut at start 0, 9 and 10 into "/usr/bin", "" and "/bin". The empty piece
    // is skipped, and the last one, with no colon after it, ends the loop.
    while (start <= all.size()) {
        auto colon = all.find(':', start);
        std::string folder =
            all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

} // namespace

std::optional<ReaderRun> runReader(const std::vector<std::string>& argv,
                                   const std::filesystem::path& workingDirectory) {
    if (argv.empty() || !onPath(argv[0]))
        return std::nullopt;
    int pipeFds[2];
    // Close-on-exec leaves the reader just the copies that dup2 puts at 1 and 2.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ReaderRun run;
    char buffer[4096];
    // Read to the end before waiting: a reader that fills the pipe would block, and waitpid would
    // then never return.
    for (;;) {
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A reader ended by a signal gives -1; 126 means the working directory could not be entered,
    // 127 that exec failed.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string missingReader(const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
        if (program == "openpyxl") {
            // openpyxl is a module, not a program on PATH, so importing it is the test.
            auto run = runReader({python(), "-c", "import openpyxl"});
            if (!run || run->status != 0)
                return "skipped: Python's openpyxl is not installed";
            continue;
        }
        // python3 stands for the interpreter that python() picks, so the one tested is the one the
        // checks run.
        if (!onPath(program == "python3" ? python() : program))
            return "skipped: " + program + " is not installed";
    }
    return {};
}

std::filesystem::path exportTestFolder() {
    // A shared compiler cache writes __FILE__ relative to the build folder, which the tests do not
    // run in; CTest names the source tree.
    if (const char* source = std::getenv("VELLUMARK_SOURCE_DIR"))
        return std::filesystem::path(source) / "tests/core/export";
    return std::filesystem::path(__FILE__).parent_path();
}

std::string python() {
    // The system's interpreter carries the distribution's openpyxl; a user-installed one on PATH
    // may not.
    if (::access("/usr/bin/python3", X_OK) == 0)
        return "/usr/bin/python3";
    return "python3";
}

} // namespace vellumark::Fixtures
