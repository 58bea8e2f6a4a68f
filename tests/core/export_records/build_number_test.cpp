// The version every output names: the build's own version and build number, and how the build
// number is counted from a checkout (and what a tree without its history gets).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/export_records/vellumark_version.h"

#include "tests/support/scratch_dir.h"
#include "tests/support/shell_command.h"

namespace vellumark {
namespace {
namespace BuildNumberTest {

using Fixtures::runShellCommand;
using Fixtures::ScratchDir;

// What the build would count for `folder`, by the same script the build uses.
std::string countedFor(const std::string& folder) {
    // Standard error is merged in because CMake's message() can print there in script mode. The
    // folder sits in single quotes, so spaces in it are fine but a single quote would break the
    // command.
    auto [status, output] = runShellCommand(
        "'" VELLUMARK_TEST_CMAKE "' -DVELLUMARK_SOURCE='" + folder +
        "' -P '" VELLUMARK_TEST_SOURCE_ROOT "/cmake/VellumarkBuildNumber.cmake' 2>&1");
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and the output still goes back to the caller.
    EXPECT_EQ(status, 0) << output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(BuildNumber, TheRunningVersionIsTheOneTheBuildWasConfiguredWith) {
    const VellumarkVersion current = VellumarkVersion::current();
    EXPECT_EQ(current.version, VELLUMARK_TEST_PROJECT_VERSION);
    EXPECT_NE(current.version, "development");
    EXPECT_EQ(current.build, countedFor(VELLUMARK_TEST_SOURCE_ROOT))
        << "the build number of the checkout this program was built from (after a commit, build "
           "again)";
    EXPECT_EQ(current.detailedDescription(), "Vellumark " VELLUMARK_TEST_PROJECT_VERSION
                                             " (build " +
                                                 current.build + "), VellumarkCore 1.1.2");
}

// A repository of `commits` commits at `folder`, with the author and dates fixed.
void makeRepository(const std::string& folder, int commits) {
    // The script is later wrapped in double quotes for bash -c, so it must contain no double quote
    // or dollar sign. With set -e the first failing command ends it and shows in the status.
    std::string script = "set -e; mkdir -p '" + folder + "'; cd '" + folder +
                         "'; git init -q -b main .; export GIT_AUTHOR_NAME=A "
                         "GIT_AUTHOR_EMAIL=a@example.org GIT_COMMITTER_NAME=A "
                         "GIT_COMMITTER_EMAIL=a@example.org "
                         "GIT_AUTHOR_DATE=2024-01-01T00:00:00Z "
                         "GIT_COMMITTER_DATE=2024-01-01T00:00:00Z;";
    // The file gets a new number for each commit, since git refuses to commit when nothing has
    // changed. With zero commits the loop adds nothing and the repository has no HEAD commit.
    for (int commit = 1; commit <= commits; ++commit)
        script += " mkdir -p sub; echo " + std::to_string(commit) +
                  " > sub/file; git add sub/file; git -c commit.gpgsign=false commit -q -m c" +
                  std::to_string(commit) + ";";
    // Leaving out the system configuration and pointing HOME at a folder that does not exist keeps
    // the machine's own git settings, such as hooks or templates, out of the result.
    auto [status, output] =
        runShellCommand("GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent bash -c \"" + script + "\" 2>&1");
    ASSERT_EQ(status, 0) << output;
}

TEST(BuildNumber, IsTheCommitCountOfAWholeCheckoutAndZeroForAnyOtherTree) {
    ScratchDir scratch;
    const std::string root = scratch.path().string();
    makeRepository(root + "/three", 3);
    makeRepository(root + "/empty", 0);
    auto [status, output] = runShellCommand("git clone -q --depth 1 'file://" + root + "/three' '" +
                                            root + "/shallow' 2>&1");
    ASSERT_EQ(status, 0) << output;
    scratch.write("plain/file", "no history here\n");

    struct Case {
        std::string folder;
        std::string number;
        const char* what;
    };
    // Two cases would give a plausible but wrong number if git were simply asked. From three/sub
    // it finds the enclosing repository and would count 3, and in the shallow clone it sees one
    // commit of three. Both must give 0, like the trees with no commits at all.
    for (const Case& c : {
             Case{root + "/three", "3", "a checkout counts its commits"},
             Case{root + "/three/sub", "0", "a folder inside another checkout has no history"},
             Case{root + "/shallow", "0", "a shallow clone does not have the whole history"},
             Case{root + "/empty", "0", "a repository without commits"},
             Case{root + "/plain", "0", "a tree without git"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(countedFor(c.folder), c.number);
    }
}

} // namespace BuildNumberTest
} // namespace
} // namespace vellumark
