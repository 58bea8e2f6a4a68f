// What an export is asked to contain, the merged messages it is made from, and what it produced.
// The library builds the first two and shows the last; they live here, below the export, so that
// the export can take and give them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/export_records/export_scope.h"
#include "core/model/exhibit_options.h"
#include "core/model/message.h"
#include "core/model/redaction.h"
#include "core/model/source_kind.h"

namespace vellumark {

struct ExportRequest {
    std::string conversationID;
    std::optional<DateInterval> dateRange;
    // Keys of picked messages: an evidence id, an id or a merged id.
    std::set<std::string> pickedMessageIDs;
    std::int64_t context = 0;
    bool includeCalls = false;
    std::vector<Redaction> redactions;
    ExhibitOptions options;
    ExhibitPageSize paperSize = ExhibitPageSize::usLetter;
    std::filesystem::path destinationFolder;
    std::optional<std::vector<std::string>> sourceIDs;
    std::vector<std::string> redactionTerms;
    bool includeTextAppendix = false;
};

// How a merged message was found: how many copies were folded into it and the kinds of the
// sources they came from, each once, in the order met. Eight bytes: three bits a kind. An empty
// one records nothing.
class MergeFacts {
public:
    MergeFacts() = default;
    // One copy, from a source of this kind.
    explicit MergeFacts(SourceKind kind) { addCopy(kind); }

    void addCopy(SourceKind kind) {
        ++copies_;
        const auto value = static_cast<std::uint16_t>(kind);
        for (std::uint8_t k = 0; k < kindCount_; ++k) {
            if ((kinds_ >> (3 * k) & 7u) == value)
                return;
        }
        kinds_ = static_cast<std::uint16_t>(kinds_ | value << (3 * kindCount_));
        ++kindCount_;
    }

    bool isEmpty() const { return copies_ == 0; }
    std::int64_t copyCount() const { return copies_; }
    std::size_t kindCount() const { return kindCount_; }
    std::vector<SourceKind> kinds() const {
        std::vector<SourceKind> list;
        list.reserve(kindCount_);
        for (std::uint8_t k = 0; k < kindCount_; ++k)
            list.push_back(static_cast<SourceKind>(kinds_ >> (3 * k) & 7u));
        return list;
    }

    friend bool operator==(const MergeFacts&, const MergeFacts&) = default;

private:
    static_assert(allSourceKinds.size() < 8);
    // Five kinds of three bits fill fifteen of the sixteen.
    static_assert(allSourceKinds.size() * 3 <= 16);

    std::uint32_t copies_ = 0;
    std::uint16_t kinds_ = 0;
    std::uint8_t kindCount_ = 0;
};

// The ids of copies folded into a merged message whose own id differs from theirs, each once,
// each naming that message by its place in the merged list. The ids are kept end to end in one
// buffer.
class MergeAliases {
public:
    struct Entry {
        std::string_view id;
        std::size_t message = 0;
    };

    void add(std::string_view id, std::size_t message) {
        stored_.push_back(Stored{text_.size(), id.size(), message});
        text_.append(id);
    }

    bool empty() const { return stored_.empty(); }
    std::size_t size() const { return stored_.size(); }
    Entry operator[](std::size_t k) const {
        const Stored& s = stored_[k];
        return Entry{std::string_view(text_).substr(s.offset, s.length), s.message};
    }

private:
    struct Stored {
        std::size_t offset;
        std::size_t length;
        std::size_t message;
    };
    std::string text_;
    std::vector<Stored> stored_;
};

// The merged messages of one conversation in ascending date order, with what the merge found
// about them, kept by place rather than by id: whoever reorders `messages` keeps `facts` and the
// aliases' places in step (no caller does).
struct MergedMessages {
    std::vector<Message> messages;
    // How each message was found, by its place in `messages`. A place past the end, or with an
    // empty entry, holds a message found once, in its own source; an empty list says that of
    // every message. Messages that share an id share the facts of the last group the merge made
    // with it, as anyone who looks them up by id would find.
    std::vector<MergeFacts> facts;
    MergeAliases aliases;
    // Copies folded away: over all messages, copies less one.
    std::int64_t duplicatesRemoved = 0;

    MergeFacts factsOf(std::size_t index) const {
        if (index < facts.size() && !facts[index].isEmpty())
            return facts[index];
        return MergeFacts(messages[index].source);
    }
    // Records how messages[index] was found. The merge fills `facts` itself; tests and the fuzz
    // targets build merged lists by hand through this.
    void setFacts(std::size_t index, MergeFacts found) {
        if (facts.size() < messages.size())
            facts.resize(messages.size());
        facts[index] = found;
    }
};

struct ExportSummary {
    std::filesystem::path folderURL;
    std::filesystem::path pdfURL;
    std::filesystem::path workbookURL;
    std::int64_t pageCount = 0;
    std::int64_t messageCount = 0;
    std::int64_t attachmentCount = 0;
    std::int64_t missingAttachmentCount = 0;
    // The first and the last Bates number joined by " to "; absent without Bates numbers.
    std::optional<std::string> batesRange;
};

} // namespace vellumark
