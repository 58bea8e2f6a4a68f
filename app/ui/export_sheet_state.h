// The export sheet's state and rules without widgets: the form's defaults and counts, the
// request built from it, the run with its progress throttle and the three outcomes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "app/model/library_providing.h"

namespace vellumark {

class AppModel;

// Lets a progress report through when it reaches the end, moved by at least 0.005, or 0.1 s
// went by since the last report let through. Called from any thread.
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); });
    bool shouldReport(double value);

private:
    std::mutex mutex_;
    Clock clock_;
    double lastValue_ = -1.0;
    std::optional<std::chrono::steady_clock::time_point> lastTime_;
};

class ExportSheetState {
public:
    enum class Phase { form, running, done, failed };

    ExportSheetState(AppModel& model, std::filesystem::path home);
    ~ExportSheetState();

    // ---- stored settings (written at each change)
    std::string preparedBy() const;
    void setPreparedBy(const std::string& value);
    std::string batesPrefix() const;
    void setBatesPrefix(const std::string& value);
    bool includeCover() const;
    void setIncludeCover(bool value);
    bool includeCalls() const;
    void setIncludeCalls(bool value);
    bool includeTextAppendix() const;
    void setIncludeTextAppendix(bool value);
    std::string paperSize() const;
    void setPaperSize(const std::string& value);
    std::string destinationPath() const;
    void setDestinationPath(const std::string& value);
    std::filesystem::path defaultFolder() const { return home_ / "Vellumark Exports"; }

    // ---- view state
    std::string exhibitLabel;
    std::string caseName;
    std::int64_t batesStart = 1;
    void setExhibitLabel(std::string value);
    void setCaseName(std::string value);
    bool wholeConversation() const { return wholeConversation_; }
    void setWholeConversation(bool value);
    // How many messages the export would hold; tests check the count through it.
    std::int64_t exportedCount() const { return exportedCount_; }
    // How many of the messages to export carry a redaction; tests check the count through it.
    std::int64_t redactedCount() const { return redactedCount_; }
    Phase phase() const { return phase_; }
    void setPhase(Phase phase);
    double progress() const { return progress_; }
    const std::string& step() const { return step_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<ExportSummary>& summary() const { return summary_; }
    const std::string& failure() const { return failure_; }
    bool isRunning() const { return running_; }
    bool cancelRequested() const { return cancelRequested_; }

    // ---- texts of the form
    std::string title() const;
    std::string scopeHeadline() const;
    std::optional<std::string> scopeDetail() const;
    std::optional<std::string> scopeSwitch() const;
    std::string redactionSummary() const;
    bool showsRedactionsRow() const;
    // The warning that the redactions on screen are not the saved ones: some could not be saved,
    // or the saved ones could not be read.
    std::optional<std::string> redactionProblemNote() const;
    std::optional<std::string> batesStartText() const;
    // The warning (true) or the note (false) under the Bates start.
    std::optional<std::pair<std::string, bool>> batesNote() const;
    // The warning beside the Bates prefix when the page footer will shorten it on this paper.
    std::optional<std::string> batesPrefixCutNote() const;
    std::optional<std::string> lastLabelNote() const;
    std::optional<std::string> lastCaseNameButton() const;
    bool canExport() const;
    std::string missingAttachmentsText() const;
    // The "Save in" row's text: the folder's last component ("/" for the root), in the order it
    // is written (fileNameInWrittenOrder).
    static std::string folderName(const std::string& path);
    // Why attachments can be missing, by the kinds of the sources read; empty for none.
    std::string missingAttachmentsExplanation() const;

    // ---- operations
    void prepareForm();
    void updateCounts();
    void useLastCaseName();
    void reviewRedactions();
    std::optional<ExportRequest> makeRequest() const;
    void startExport();
    void cancelExport();
    void finishExport(const ExportSummary& summary);
    void finishExportWithError(const LibraryError& error);

    std::function<void()> onChange;

private:
    void changed();
    void rememberDraft();
    std::string trimmedPrefix() const;

    AppModel& model_;
    std::filesystem::path home_;
    bool wholeConversation_ = false;
    std::int64_t exportedCount_ = 0;
    std::int64_t redactedCount_ = 0;
    std::string suggestedLabel_;
    std::string suggestedCaseName_;
    Phase phase_ = Phase::form;
    double progress_ = 0;
    std::string step_;
    std::optional<std::string> notice_;
    std::optional<ExportSummary> summary_;
    std::string failure_;
    bool running_ = false;
    bool cancelRequested_ = false;
    std::stop_source stop_;
    std::string runPrefix_;
    // The conversation the running export writes: what it finishes is remembered for it.
    std::string runConversation_;
    std::int64_t runStart_ = 1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vellumark
