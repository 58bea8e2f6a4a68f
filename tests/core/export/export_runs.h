// Whole exports of the export fixture into its destination, as the staging and storage tests run
// them: with a hook at each progress step, or with one act done at a chosen step on the export's
// own thread, and looks at what the destination holds afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/export/export_driver.h"

#include "tests/core/export/export_fixture.h"

namespace vellumark::Fixtures::ExportRuns {

extern const Date exportDate;
// The name of the fixture's export folder.
extern const std::string finalName;

// The text copy has no progress step of its own: its step is told by the making of its file.
inline constexpr const char* textCopyStep = "Writing the text copy";
inline constexpr const char* steps[] = {"Copying attachments", "Creating the PDF",
                                        "Creating the Excel workbook", textCopyStep,
                                        "Computing checksums"};

// The export with the stand-in renderer, `hook` called with the text of each progress step.
Expected<ExportSummary, ExportFailure>
run(const ExportFixture& f, const std::function<void(const std::string&)>& hook = {});

// The export, with `act` done once, at `step`, on the export's own thread.
Expected<ExportSummary, ExportFailure> runActingAt(const ExportFixture& f, std::string_view step,
                                                   const std::function<void()>& act);

// "finished at <folder>", or the failure's sentence.
std::string failureText(const Expected<ExportSummary, ExportFailure>& result);

// The names in `folder`, sorted; without those that begin with a dot.
std::vector<std::string> entries(const std::filesystem::path& folder);
std::vector<std::string> visibleEntries(const std::filesystem::path& folder);

mode_t modeOf(const std::filesystem::path& path);
mode_t creationMask();

// The last component of the path of what is open as `fd`, as the kernel knows it now.
std::string nameOf(int fd);

} // namespace vellumark::Fixtures::ExportRuns
