// A conversation built in code for the export tests: text, attachments of several kinds,
// reactions, edits, unsent messages, group events, calls, redactions of each kind and picks, with
// a stand-in for the PDF drawing that writes a small file and reports pages and Bates numbers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/export/export_driver.h"

namespace vellumark::Fixtures {

// A word that the fixture's redactions hide; it must appear in no output file.
inline constexpr std::string_view secretWord = "Zanzibar";
inline constexpr std::string_view secretName = "Quillfeather";

struct ExportFixture {
    Conversation conversation;
    MergedMessages merged;
    std::vector<Call> calls;
    std::vector<SourceInfo> sources;
    ExportRequest request;
    ExportEnvironment environment;
    std::filesystem::path attachmentFolder;

    // Attachments are written under `folder`/"source"; the export goes to `folder`/"out".
    static ExportFixture make(const std::filesystem::path& folder);
};

class StandInRenderer : public ExhibitRenderEngine {
public:
    enum class Behaviour { write, fail, skipFile, noSpace, cancel, failWith };
    Behaviour behaviour = Behaviour::write;
    // The error `failWith` returns.
    ExhibitRenderError failure;
    mutable std::vector<double> fractions;

    Expected<RenderResult, ExhibitRenderError>
    render(const ExhibitPDFRenderer& renderer, const ExportSelection& selection,
           const std::vector<SourceInfo>& sources, const ExhibitOptions& options,
           const std::vector<Redaction>& redactions, const RenderAttachments& attachments,
           const std::filesystem::path& pdf,
           const std::function<void(double)>& progress) const override;
};

} // namespace vellumark::Fixtures
