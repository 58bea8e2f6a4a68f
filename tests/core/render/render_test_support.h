// Shared pieces of the render tests: pinned fonts, a small content source, command helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include "core/render/exhibit_renderer.h"
#include "core/render/layout_tape.h"

namespace vellumark::render_test {

// Output of a shell command (stdout), and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run(const std::string& command);

// Message texts in every script the fonts cover, a long one that wraps, emoji sequences and a
// bidirectional override.
std::vector<std::string> sampleMessages();

// A fresh private folder for one test.
std::string scratchFolder();

// Process-wide settings a test changes for a while and puts back when the guard goes, even when
// an assertion ends the test early: the tests of one shard share a process.
class IgnoredSignal {
public:
    explicit IgnoredSignal(int signal);
    ~IgnoredSignal();
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

// The size a file of this process may grow to (RLIMIT_FSIZE); writes past it fail with EFBIG
// while SIGXFSZ is ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_ {};
};

// Line rows of a paragraph laid out through a tape, each line one row.
std::vector<Row> paragraphRows(LayoutTape& tape, const TextRef& text, double x, double width,
                               BreakMode mode = BreakMode::word);

// Content of paragraphs, one "message" each, with optional calls and a verification section whose
// rows can depend on the total.
class TestContent : public ExhibitContent {
public:
    PageGeometry geometry = exhibitGeometry(ExhibitPageSize::usLetter);
    Fonts fontSet = Fonts::make();
    std::vector<TextRef> messages;
    std::vector<Row> extraMessageRows;
    bool calls = false;
    bool excerpt = false;
    std::function<Section(std::int64_t)> verification;
    std::map<std::int64_t, std::string> months;
    std::set<std::string> missing;

    LayoutTape& tape() override { return tape_; }
    std::vector<Row> coverRows() override;
    bool messagesSection(const std::function<void(double)>& progress, const RowSink& sink) override;
    bool hasCalls() const override { return calls; }
    std::vector<Row> callsRows() override;
    Section verificationSection(std::int64_t totalPages) override;
    std::map<std::int64_t, std::string> monthStarts() const override { return months; }
    std::optional<std::string> anchorKey(std::int64_t anchor) const override;
    bool isExcerpt() const override { return excerpt; }
    std::string title = "Test conversation";
    std::string headerTitle() const override { return title; }
    DocumentInfo documentInfo() const override;
    std::set<std::string> missingAttachmentIDs() const override { return missing; }
    Fonts fonts() const override { return fontSet; }

private:
    LayoutTape tape_;
};

} // namespace vellumark::render_test
