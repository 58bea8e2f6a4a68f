// The content of the exhibit: cover, messages, calls and verification page as rows for the page
// stream, with every text laid out through the builder's tape and every redaction applied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/export_redaction.h"
#include "core/export_records/export_scope.h"
#include "core/export_records/render_texts.h"
#include "core/export_records/vellumark_version.h"
#include "core/model/export_selection.h"
#include "core/model/redaction.h"
#include "core/model/source_fingerprint.h"
#include "core/model/source_info.h"
#include "core/render/exhibit_renderer.h"
#include "core/render/layout_tape.h"

namespace vellumark {

// The local calendar day a time falls on in a zone, numbered so that two times share a number
// exactly when the zone's calendar puts them on the same day. `known` is false where that cannot
// be told (a time that is not finite or far out of range, a zone that fails to answer).
struct LocalDay {
    bool known = false;
    std::int64_t number = 0;
};
LocalDay localDay(const icu::TimeZone& zone, Date date);
// Whether two times are known to fall on the same day; false whenever either is unknown.
inline bool sameDay(const LocalDay& a, const LocalDay& b) {
    return a.known && b.known && a.number == b.number;
}

// The selection is the caller's and must outlive the builder: a conversation's records are the
// largest part of a rendering's memory, so they are never copied.
struct RenderInput {
    const ExportSelection& selection;
    std::vector<SourceInfo> sources;
    ExhibitOptions options;
    std::vector<Redaction> redactions;
    RenderAttachments attachments;
    // The export-wide settings: page size, dates, notes, scope, terms, version, fingerprints.
    ExhibitPDFRenderer settings;
};

class DocumentBuilder : public ExhibitContent {
public:
    struct Cell {
        AttributedText text;
        double x = 0;
        double width = 0;
        BreakMode mode = BreakMode::word;
    };

    DocumentBuilder(RenderInput input, PageGeometry geometry);

    ExportCancellationRef cancellation;

    // ExhibitContent.
    LayoutTape& tape() override { return tape_; }
    std::vector<Row> coverRows() override { return coverSection().rows; }
    bool messagesSection(const std::function<void(double)>& progress, const RowSink& sink) override;
    bool hasCalls() const override { return !input_.selection.calls.empty(); }
    std::vector<Row> callsRows() override { return callsSection().rows; }
    Section verificationSection(std::int64_t totalPages) override;
    std::map<std::int64_t, std::string> monthStarts() const override { return monthStarts_; }
    std::optional<std::string> anchorKey(std::int64_t anchor) const override;
    bool isExcerpt() const override { return input_.settings.scope.excerpt.has_value(); }
    std::string headerTitle() const override;
    DocumentInfo documentInfo() const override;
    std::set<std::string> missingAttachmentIDs() const override;
    Fonts fonts() const override { return fonts_; }
    void useWorkers(WorkerPool* workers) override { workers_ = workers; }

    const RenderInput& input() const { return input_; }

    // Sections.
    Section coverSection();
    Section callsSection();
    std::vector<Row> messageBlock(std::int64_t index, const Message& message);

    // Layout and row builders.
    std::vector<LaidLine> layoutText(const AttributedText& text, BreakMode mode, double width);
    std::vector<Row> paragraphRows(std::string_view text, const Font& font, const Color& color);
    std::vector<Row> headingRows(std::string_view text, const Font& font, double spaceBefore);
    std::vector<Row> boxedNote(std::string_view text);
    Row tableRow(const std::vector<Cell>& cells, std::optional<Color> fill, bool keepWithNext);
    std::vector<std::pair<double, double>> columns(const std::vector<double>& fractions) const;
    std::vector<Row> keyValueRows(const std::vector<std::pair<std::string, std::string>>& pairs,
                                  const std::set<std::string>& highlighted);
    std::vector<Cell> headerCells(const std::vector<std::string>& texts,
                                  const std::vector<std::pair<double, double>>& columns) const;
    std::vector<Cell> bodyCells(const std::vector<std::string>& texts,
                                const std::vector<std::pair<double, double>>& columns) const;

    // Texts.
    std::string documentTitle() const;
    std::string dateRangeText() const;
    std::string participantLabel(const Participant& participant, bool fromOwner) const;
    const std::vector<std::string>& participantLines();
    std::vector<std::string> sourceNoteLines() const;
    bool callHistoryUnreadable() const;
    std::string callCountText() const;
    std::string attachmentSummary() const;
    std::int64_t redactedMessageCount() const;
    std::optional<std::string> attachmentFile(const Attachment& attachment) const;
    bool hasAttachmentFile(const Attachment& attachment) const {
        return attachmentFile(attachment).has_value();
    }
    std::string attachmentName(const Attachment& attachment) const;
    std::string attachmentSizeText(const Attachment& attachment) const;
    std::string attachmentDigestText(const Attachment& attachment) const;
    std::string timestampText(std::optional<Date> date) const;
    std::string sourceDescription(const SourceInfo& source);
    const std::set<std::string>& encryptedPaths();
    const Redaction* redactionOf(const std::string& messageID) const;
    std::string scrub(std::string_view text) const;

    // The width of the text on one line in the font, remembered per builder: the same labels are
    // measured for every message of a sender in both passes.
    double oneLineWidth(const std::string& text, const Font& font) const;

    const PageGeometry& geometry() const { return g_; }
    double contentWidth() const { return g_.contentWidth(); }

    // The time line of the message at `index` ("Mon 3 Jun 2024, 14:05:09 GMT+1"), formatted once
    // per rendering: the measuring pass's workers format it and the drawing pass reuses it.
    std::string messageTime(std::int64_t index, const Message& message);

private:
    // Per message, the local day (for the day headings; found while the builder is made) and the
    // time line, which the measuring pass's workers format ahead of placing.
    struct MessageTexts {
        LocalDay day;
        std::string time;
        // Whether `time` is formatted.
        bool ready = false;
    };
    // The day heading last shown, and the day it stands for.
    struct ShownDay {
        LocalDay day;
        std::optional<std::string> text;
    };

    // The least leading a line is given, in points.
    static constexpr double minimumLeading = 2.0;

    std::vector<Row> lineRows(const std::vector<LaidLine>& lines, const TextRef& text, bool centred,
                              bool keepWithNext);
    // One laid line as a row of its own, its text starting at `x`, with at least
    // `minimumLeading` shared above and below.
    static Row lineRow(const LaidLine& line, double x, bool keepWithNext);
    // The verification page's parts, in the order it shows them (see verificationSection).
    void addVerificationIntro(std::vector<Row>& rows);
    void addSoftwareRows(std::vector<Row>& rows);
    void addSourceRows(std::vector<Row>& rows);
    void addFingerprintRows(std::vector<Row>& rows);
    void addSelectionRows(std::vector<Row>& rows);
    void addSettingsRows(std::vector<Row>& rows, std::int64_t totalPages);
    void addTotalsRows(std::vector<Row>& rows);
    void addAttachmentHashRows(std::vector<Row>& rows);
    void addSubheading(std::vector<Row>& rows, std::string_view text);
    void addGreyText(std::vector<Row>& rows, std::string_view text);
    Cell verificationCell(std::string_view text, double x, double width, bool mono,
                          BreakMode mode) const;
    // One message's block, built in steps (see messageBlock).
    struct MessageBlock;
    void addMetaLine(MessageBlock& block);
    void addReplyQuote(MessageBlock& block);
    void addMessageText(MessageBlock& block);
    void addAttachments(MessageBlock& block);
    void placeBubble(MessageBlock& block);
    void addBubbleRows(MessageBlock& block);
    void addNotesUnderBubble(MessageBlock& block);
    std::vector<Row> alignedRows(const MessageBlock& block, const std::vector<LaidLine>& lines,
                                 bool keep) const;
    void addNote(MessageBlock& block, std::string_view text, bool lead);
    void addBody(MessageBlock& block, std::string_view text);
    std::vector<std::pair<std::string, std::string>>
    earlierVersions(const MessageBlock& block) const;
    Row placeholderRow(const MessageBlock& block, std::string_view text, const Color& fill,
                       const Color& textColor, Rect rect, bool outline);
    std::vector<Row> messagesIntro();
    std::vector<Row> dayHeadingIfNew(Date date, const LocalDay& day, ShownDay& shown);
    std::vector<Row> dayHeading(const std::string& text);
    std::vector<Row> groupHistoryHeading();
    std::vector<Row> eventRows(const ConversationEvent& event, std::int64_t anchor);
    std::vector<Row> omittedRows(std::int64_t count);
    std::pair<std::vector<Row>, LayoutTape> blockWithOwnTape(std::int64_t index);
    void noteMissing(const std::string& attachmentID);
    // The texts of the message at `index`, its time line formatted with `timestamp` the first time
    // they are asked for. One thread at a time per index: each block is built by one thread.
    const MessageTexts& messageTexts(std::int64_t index, const WholeSecondDateFormatter& timestamp);
    // A timestamp formatter of this thread's own while it builds a block, so threads do not queue
    // on the shared one.
    std::unique_ptr<WholeSecondDateFormatter> borrowTimestamp();
    void returnTimestamp(std::unique_ptr<WholeSecondDateFormatter> formatter);

    Fonts fonts_;
    RenderInput input_;
    RedactionDictionary redactions_;
    PageGeometry g_;
    RenderFormatters fmt_;
    std::unordered_map<std::string, std::int64_t> guidIndex_;
    std::unordered_map<std::string, std::string> displayNames_;
    std::optional<std::string> ownHandle_;
    std::vector<std::string> ownHandles_;
    std::string zoneText_;
    std::map<std::int64_t, std::string> monthStarts_;
    mutable std::mutex missingLock_;
    std::set<std::string> missingAttachmentIDs_;
    LayoutTape tape_;
    WorkerPool* workers_ = nullptr;
    std::optional<std::set<std::string>> encryptedPaths_;
    std::optional<std::vector<std::string>> participantLines_;
    std::optional<std::vector<std::string>> searchFindings_;
    std::vector<MessageTexts> messageTexts_;
    std::mutex spareLock_;
    std::vector<std::unique_ptr<WholeSecondDateFormatter>> spareTimestamps_;
    mutable std::mutex widthLock_;
    mutable std::unordered_map<std::string, double> widths_;
};

// "4:05", "1:02:03", or "unknown".
std::string durationText(double seconds);
// "999 bytes", "1.0 KB", "1.5 MB", "2.5 GB"; "size unknown" when absent.
std::string byteCountText(std::optional<std::int64_t> bytes);
std::string imageCountSuffix(std::int64_t count);
std::string serviceName(Service service);
bool containsComplexScript(std::string_view text);
bool containsCombinedEmoji(std::string_view text);

// The PDF step's engine: builds the document and renders it.
class ExhibitPdfEngine : public ExhibitRenderEngine {
public:
    Expected<RenderResult, ExhibitRenderError>
    render(const ExhibitPDFRenderer& renderer, const ExportSelection& selection,
           const std::vector<SourceInfo>& sources, const ExhibitOptions& options,
           const std::vector<Redaction>& redactions, const RenderAttachments& attachments,
           const std::filesystem::path& pdf,
           const std::function<void(double)>& progress) const override;
};

} // namespace vellumark
