// One export as the whole-export target reads it from the fuzzer's bytes: a small conversation
// (participants, messages with attachments, group events, calls) and the request (labels, Bates
// numbering, time zone, picks, date range, redactions and redaction words). Counts are kept small
// so that each input renders in a moment, and the case is shaped so that most inputs give an
// exhibit (see exportInputs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/export/export_driver.h"

#include "fuzz/support/fuzz_bytes.h"

namespace vellumark::Fuzzing {

struct ExportCase {
    struct Person {
        std::string handle;
        std::optional<std::string> name;
    };
    struct File {
        std::string name;
        // An index into the MIME types the case knows; past them, none.
        std::uint8_t mimeType = 0;
        // The file's bytes; none for an attachment whose file is missing.
        std::optional<std::string> contents;
    };
    struct Line {
        enum Flag : std::uint8_t {
            fromMe = 1,
            edited = 2,
            unsent = 4,
            reply = 8,
            undecodable = 16
        };
        // An index into the people; past them, the owner.
        std::uint8_t sender = 0;
        std::int32_t secondsAfterStart = 0;
        std::uint8_t service = 0;
        std::uint8_t flags = 0;
        std::string text;
        std::vector<std::string> reactions;
        // The earlier version of an edited message, or the text kept of an unsent one.
        std::string otherText;
        std::vector<File> attachments;
    };
    struct Event {
        std::uint8_t kind = 0;
        std::int32_t secondsAfterStart = 0;
        std::uint8_t actor = 0;
        std::optional<std::string> text;
    };
    struct PhoneCall {
        std::int32_t secondsAfterStart = 0;
        double duration = 0;
        std::uint8_t direction = 0;
        std::uint8_t person = 0;
        std::string service;
    };
    struct Hidden {
        enum Flag : std::uint8_t { text = 1, attachments = 2, rightDigest = 4, wordsOnly = 8 };
        // An index into the messages; past them, a key that names no message.
        std::uint8_t message = 0;
        std::uint8_t flags = 0;
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        std::vector<std::string> terms;
    };

    enum Flag : std::uint8_t {
        group = 1,
        withCalls = 2,
        textCopy = 4,
        cover = 8,
        verification = 16,
        a4 = 32,
        dateRange = 64,
        picks = 128,
    };
    std::uint8_t flags = 0;
    std::optional<std::string> caseName;
    std::optional<std::string> exhibitLabel;
    std::optional<std::string> preparedBy;
    std::optional<std::string> batesPrefix;
    std::optional<std::string> watermark;
    std::int64_t batesStart = 1;
    // An index into the zones the case knows; past them, `zoneText`.
    std::uint8_t zone = 0;
    std::string zoneText;
    std::string title;
    std::vector<Person> people;
    std::vector<Line> messages;
    std::vector<Event> events;
    std::vector<PhoneCall> calls;
    std::vector<Hidden> redactions;
    std::vector<std::string> words;
    // Bit i picks message i.
    std::uint8_t pickedMessages = 0;
    std::uint8_t context = 0;
    std::int32_t rangeStart = 0;
    std::int32_t rangeEnd = 0;
};

ExportCase readExportCase(ByteReader& reader);
std::vector<std::uint8_t> writeExportCase(const ExportCase& exportCase);

// What the export driver is called with.
struct ExportInputs {
    Conversation conversation;
    MergedMessages merged;
    std::vector<Call> calls;
    std::vector<SourceInfo> sources;
    ExportRequest request;
    ExportEnvironment environment;
};

// Attachment files are written under `folder`/"source"; the export goes to `folder`/"out". Shaped
// so that most cases reach the PDF: a case without messages gets one ("Hello", from the first
// person, at the start), and the Bates start always leaves room for the pages' numbers: one from
// 0 up is taken modulo 10^9, one below 0 gives a start of nineteen digits near the largest.
ExportInputs exportInputs(const ExportCase& exportCase, const std::filesystem::path& folder);

} // namespace vellumark::Fuzzing
