// Reading and writing go through one description of the format, so a seed always reads back as
// the case it was written from.
#include "fuzz/export/export_case.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/base/sha256.h"

namespace vellumark::Fuzzing {
namespace {

// A position here is what a case stores, so reordering the list changes what existing seeds mean.
// Byte 2 gives "image/heic"; bytes from 6 up leave the attachment without a type.
constexpr std::array<std::string_view, 6> mimeTypes{
    "image/jpeg", "image/png", "image/heic", "video/quicktime", "application/pdf", "text/plain"};
// The length of this list is part of the seed format: the coder puts a zone text after the zone
// byte only when that byte is 5 or more. A sixth zone would make byte 5 stand alone, and seeds
// that use it would read differently from there on.
constexpr std::array<std::string_view, 5> zones{"UTC", "Europe/Berlin", "America/Los_Angeles",
                                                "Asia/Kolkata", "Australia/Lord_Howe"};
// 2024-03-03 12:00 UTC.
constexpr double startSeconds = 1709467200;
// The writer stores a list's length in one byte, so a maximum must stay within 255. The picks are
// one byte with a bit per message, so more than eight messages would leave the later ones
// impossible to pick.
constexpr std::size_t maximumPeople = 3;
constexpr std::size_t maximumMessages = 4;
constexpr std::size_t maximumAttachments = 2;
constexpr std::size_t maximumSmallList = 3;

// Fills a case from the bytes. It has the same method names and parameters as the writing coder,
// which is what lets one template serve both directions; a method added to one is needed in the
// other.
struct Reading {
    ByteReader& reader;

    void byte(std::uint8_t& value) { value = reader.byte(); }
    void i32(std::int32_t& value) { value = reader.i32(); }
    void i64(std::int64_t& value) { value = reader.i64(); }
    void real(double& value) { value = reader.real(); }
    void text(std::string& value) { value = reader.text(); }
    // The flag comes first and alone decides whether text follows, so an empty text and an absent
    // one stay distinct.
    void optionalText(std::optional<std::string>& value) {
        if (reader.flag())
            value = reader.text();
        else
            value.reset();
    }
    template <class T, class Each>
    void list(std::vector<T>& values, std::size_t maximum, Each each) {
        values.resize(reader.below(maximum + 1));
        for (T& value : values)
            each(value);
    }
};

// The parameters are mutable references only to match the reading coder; nothing here changes the
// values.
struct Writing {
    ByteWriter& writer;

    void byte(std::uint8_t& value) { writer.byte(value); }
    void i32(std::int32_t& value) { writer.i32(value); }
    void i64(std::int64_t& value) { writer.i64(value); }
    void real(double& value) { writer.real(value); }
    void text(std::string& value) { writer.text(value); }
    void optionalText(std::optional<std::string>& value) {
        writer.flag(value.has_value());
        if (value)
            writer.text(*value);
    }
    template <class T, class Each>
    void list(std::vector<T>& values, std::size_t maximum, Each each) {
        // A longer list could not be read back in full, so it is refused instead of being cut. The
        // check also keeps the cast to one byte below from losing anything.
        if (values.size() > maximum)
            throw std::runtime_error("a seed holds more entries than the target reads");
        writer.byte(static_cast<std::uint8_t>(values.size()));
        for (T& value : values)
            each(value);
    }
};

// The order of these calls is the byte format, for reading and writing alike. Moving, adding or
// removing one changes what existing seeds mean. A field that decides whether another is present,
// such as the zone or a message's flags, has to come before it, because when reading it holds its
// value only once its own call has run.
template <class Coder> void code(Coder& c, ExportCase& e) {
    c.byte(e.flags);
    c.optionalText(e.caseName);
    c.optionalText(e.exhibitLabel);
    c.optionalText(e.preparedBy);
    c.optionalText(e.batesPrefix);
    c.optionalText(e.watermark);
    c.i64(e.batesStart);
    c.byte(e.zone);
    // A zone text set beside a known zone is not written, and reads back empty. Nothing is lost to
    // the export, which uses the text under this same condition.
    if (e.zone >= zones.size())
        c.text(e.zoneText);
    c.text(e.title);
    c.list(e.people, maximumPeople, [&](ExportCase::Person& p) {
        c.text(p.handle);
        c.optionalText(p.name);
    });
    c.list(e.messages, maximumMessages, [&](ExportCase::Line& m) {
        c.byte(m.sender);
        c.i32(m.secondsAfterStart);
        c.byte(m.service);
        c.byte(m.flags);
        c.text(m.text);
        c.list(m.reactions, maximumSmallList, [&](std::string& r) { c.text(r); });
        // The same two flags are the ones that make the export inputs use this text, so leaving it
        // out otherwise spares bytes without changing the result.
        if (m.flags & (ExportCase::Line::edited | ExportCase::Line::unsent))
            c.text(m.otherText);
        c.list(m.attachments, maximumAttachments, [&](ExportCase::File& f) {
            c.text(f.name);
            c.byte(f.mimeType);
            c.optionalText(f.contents);
        });
    });
    c.list(e.events, maximumSmallList, [&](ExportCase::Event& v) {
        c.byte(v.kind);
        c.i32(v.secondsAfterStart);
        c.byte(v.actor);
        c.optionalText(v.text);
    });
    c.list(e.calls, maximumSmallList, [&](ExportCase::PhoneCall& call) {
        c.i32(call.secondsAfterStart);
        c.real(call.duration);
        c.byte(call.direction);
        c.byte(call.person);
        c.text(call.service);
    });
    c.list(e.redactions, maximumSmallList, [&](ExportCase::Hidden& h) {
        c.byte(h.message);
        c.byte(h.flags);
        c.list(h.ranges, maximumSmallList, [&](std::pair<std::int32_t, std::int32_t>& range) {
            c.i32(range.first);
            c.i32(range.second);
        });
        c.list(h.terms, maximumSmallList, [&](std::string& t) { c.text(t); });
    });
    c.list(e.words, maximumSmallList, [&](std::string& w) { c.text(w); });
    c.byte(e.pickedMessages);
    c.byte(e.context);
    c.i32(e.rangeStart);
    c.i32(e.rangeEnd);
}

// The Bates start the export is asked for. Taken as it stands, half of all 64-bit numbers are
// below 0 and most others leave no room for the pages' numbers, and the export refuses both
// before anything is drawn (the render and export tests hold those refusals). So a number from 0
// up is taken modulo 10^9 (small starts stay as they are), and one below 0 gives a start at most
// 2^32 below the largest that leaves room for 2^20 pages, for labels of nineteen digits.
std::int64_t batesStartOf(std::int64_t bytes) {
    // The unsigned form keeps the bit pattern of a negative number, so taking its low 32 bits
    // below is well defined even for the smallest value, which could not be negated.
    const auto bits = static_cast<std::uint64_t>(bytes);
    if (bytes >= 0)
        return static_cast<std::int64_t>(bits % 1'000'000'000u);
    // This is 9223372036853727231, which is 2^63 - 1 less 2^20.
    constexpr std::int64_t highest =
        std::numeric_limits<std::int64_t>::max() - (std::int64_t{1} << 20);
    // For -1 the low 32 bits are all set, giving 9223372032558759936, the lowest start this branch
    // can return. For the smallest 64-bit number they are all 0, giving the highest.
    return highest - static_cast<std::int64_t>(bits & 0xFFFF'FFFFu);
}

// Offsets are doubles so that one worked out from a stored offset (an edit's earlier version, ten
// seconds before its message) cannot overflow, whatever the stored offset is.
Date at(double secondsAfterStart) {
    return Date::fromUnixSeconds(startSeconds + secondsAfterStart);
}

// The parent folders are made first because opening a stream does not create them. Truncating
// replaces a file left under the same name by an earlier input.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

// The fields the coder skips, a zone text or a message's other text, keep their empty defaults.
ExportCase readExportCase(ByteReader& reader) {
    ExportCase exportCase;
    Reading reading{reader};
    code(reading, exportCase);
    return exportCase;
}

// The coder takes its case by mutable reference, hence the copy. A list above its maximum makes
// this throw.
std::vector<std::uint8_t> writeExportCase(const ExportCase& exportCase) {
    ByteWriter writer;
    Writing writing{writer};
    ExportCase copy = exportCase;
    code(writing, copy);
    return writer.bytes();
}

// Messages are built in the order of the case, and redactions, picks and replies name them by that
// position. The ids "m0", "m1" and so on are fixed before the sort by date, so they still lead to
// the right message afterwards.
ExportInputs exportInputs(const ExportCase& given, const std::filesystem::path& folder) {
    // A conversation without messages is refused before anything is drawn: there is always one.
    ExportCase e = given;
    if (e.messages.empty())
        e.messages.push_back(ExportCase::Line{0, 0, 0, 0, "Hello", {}, {}, {}});
    ExportInputs inputs;
    const Participant owner{"me", std::nullopt, true};
    std::vector<Participant> people;
    for (const ExportCase::Person& p : e.people)
        people.push_back(Participant{p.handle, p.name, false});
    // With two people, 0 and 1 select them and 2 to 255 give the owner, so any byte is a valid
    // index. It returns a copy.
    auto person = [&](std::uint8_t index) {
        return index < people.size() ? people[index] : owner;
    };

    std::vector<Message> messages;
    for (std::size_t i = 0; i < e.messages.size(); ++i) {
        const ExportCase::Line& line = e.messages[i];
        using Flag = ExportCase::Line::Flag;
        Message::Init init;
        init.id = "m" + std::to_string(i);
        init.guid = "G-" + init.id;
        init.date = at(line.secondsAfterStart);
        init.sender = person(line.sender);
        // A message whose sender falls back to the owner counts as from the owner even without the
        // flag.
        init.isFromMe = (line.flags & Flag::fromMe) != 0 || init.sender.isMe;
        init.service = static_cast<Service>(line.service % 5);
        init.text = line.text;
        init.reactions = line.reactions;
        init.isEdited = (line.flags & Flag::edited) != 0;
        // A message both edited and unsent uses the same other text twice: as its earlier version
        // here and as its recovered text below.
        if (init.isEdited)
            init.previousVersions = {
                MessageVersion{at(line.secondsAfterStart - 10.0), line.otherText}};
        init.isUnsent = (line.flags & Flag::unsent) != 0;
        if (init.isUnsent && !line.otherText.empty())
            init.recoveredText = line.otherText;
        // The reply goes to the next message in the case, and the last wraps to the first: of
        // three, message 2 answers "G-m0". A lone message answers itself. As dates are free, the
        // one answered may be earlier or later.
        if (line.flags & Flag::reply)
            init.replyToGUID = "G-m" + std::to_string((i + 1) % e.messages.size());
        init.bodyUndecodable = (line.flags & Flag::undecodable) != 0;
        init.source = SourceKind::macMessages;
        for (std::size_t j = 0; j < line.attachments.size(); ++j) {
            const ExportCase::File& file = line.attachments[j];
            Attachment::Init attachment;
            attachment.id = "a" + std::to_string(i) + "-" + std::to_string(j);
            attachment.filename = file.name;
            if (file.mimeType < mimeTypes.size())
                attachment.mimeType = std::string(mimeTypes[file.mimeType]);
            // The path is built from the generated id, not from the file name, which is arbitrary
            // text and could hold separators. It is set even when there are no contents, which is
            // how an attachment with a missing file arises.
            attachment.localURL = folder / "source" / attachment.id;
            if (file.contents) {
                writeFile(*attachment.localURL, *file.contents);
                attachment.byteCount = static_cast<std::int64_t>(file.contents->size());
            }
            init.attachments.emplace_back(std::move(attachment));
        }
        messages.emplace_back(std::move(init));
    }

    Conversation& conversation = inputs.conversation;
    conversation.id = "c1";
    conversation.title = e.title;
    conversation.participants = people;
    conversation.participants.push_back(owner);
    conversation.isGroup = (e.flags & ExportCase::group) != 0;
    conversation.source = SourceKind::macMessages;
    for (std::size_t i = 0; i < e.events.size(); ++i) {
        const ExportCase::Event& v = e.events[i];
        ConversationEvent event;
        event.id = "e" + std::to_string(i);
        event.guid = "G-" + event.id;
        event.date = at(v.secondsAfterStart);
        event.kind = static_cast<ConversationEvent::Kind>(v.kind % 6);
        event.actor = person(v.actor);
        event.source = SourceKind::macMessages;
        // The text goes to renamed and system events only. The other kinds, except a changed
        // photo, get the person after the actor as target: with two people, actor 0 acts on person
        // 1 and actor 1 on the owner. Actor 255 wraps to index 0.
        if (event.kind == ConversationEvent::Kind::renamed)
            event.newTitle = v.text;
        else if (event.kind == ConversationEvent::Kind::system)
            event.systemText = v.text;
        else if (event.kind != ConversationEvent::Kind::photoChanged)
            event.target = person(static_cast<std::uint8_t>(v.actor + 1));
        conversation.events.push_back(std::move(event));
    }
    // Events on the same date keep the order of the case.
    std::stable_sort(conversation.events.begin(), conversation.events.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });

    for (std::size_t i = 0; i < e.calls.size(); ++i) {
        const ExportCase::PhoneCall& c = e.calls[i];
        inputs.calls.push_back(Call{"call" + std::to_string(i), at(c.secondsAfterStart), c.duration,
                                    static_cast<CallDirection>(c.direction % 3), person(c.person),
                                    c.service});
    }

    ExportRequest& request = inputs.request;
    for (const ExportCase::Hidden& h : e.redactions) {
        using Flag = ExportCase::Hidden::Flag;
        // This points into the message list, so the redactions have to be built before that list
        // is sorted and moved away below.
        const Message* message = h.message < messages.size() ? &messages[h.message] : nullptr;
        std::vector<Utf16Range> ranges;
        // The bounds are passed on as read, so they may be negative, reversed, overlapping or
        // beyond the text.
        for (const auto& [lower, upper] : h.ranges)
            ranges.push_back(Utf16Range{lower, upper});
        Redaction redaction(message ? message->id : std::string("nobody"), std::move(ranges),
                            (h.flags & Flag::text) != 0, (h.flags & Flag::attachments) != 0);
        redaction.terms = h.terms;
        redaction.wordsOnly = (h.flags & Flag::wordsOnly) != 0;
        // The digest is taken from the text the message shows, so it matches. Without the flag, or
        // without a message, the field keeps its default.
        if (message && (h.flags & Flag::rightDigest))
            redaction.textSHA256 = sha256Hex(message->shownText());
        request.redactions.push_back(std::move(redaction));
    }

    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    // Bits past the last message are ignored: 0b10101 with four messages picks "m0" and "m2". The
    // flag with no usable bit adds nothing, the same as no flag.
    if (e.flags & ExportCase::picks) {
        for (std::size_t i = 0; i < e.messages.size(); ++i)
            if (e.pickedMessages & (1u << i))
                request.pickedMessageIDs.insert("m" + std::to_string(i));
    }
    inputs.merged.messages = std::move(messages);
    // Facts are set by position in the merged list, so this follows the sort and the move.
    for (std::size_t i = 0; i < inputs.merged.messages.size(); ++i)
        inputs.merged.setFacts(i, MergeFacts(SourceKind::macMessages));

    SourceInfo source;
    source.kind = SourceKind::macMessages;
    source.label = "Messages on this Mac";
    source.path = "/home/user/Library/Messages/chat.db";
    source.ownerHandle = "+44 7700 900999";
    inputs.sources = {source};

    request.conversationID = conversation.id;
    // The two ends are read independently, so the start may lie after the end.
    if (e.flags & ExportCase::dateRange)
        request.dateRange = DateInterval{at(e.rangeStart), at(e.rangeEnd)};
    request.context = e.context % 4;
    request.includeCalls = (e.flags & ExportCase::withCalls) != 0;
    request.includeTextAppendix = (e.flags & ExportCase::textCopy) != 0;
    ExhibitOptions& options = request.options;
    options.caseName = e.caseName;
    options.exhibitLabel = e.exhibitLabel;
    options.preparedBy = e.preparedBy;
    options.batesPrefix = e.batesPrefix;
    options.watermark = e.watermark;
    options.batesStart = batesStartOf(e.batesStart);
    options.includeCoverPage = (e.flags & ExportCase::cover) != 0;
    options.includeVerificationPage = (e.flags & ExportCase::verification) != 0;
    // The text is passed on unchecked, so the export also meets names that are no time zone.
    options.timeZone = e.zone < zones.size() ? std::string(zones[e.zone]) : e.zoneText;
    request.paperSize =
        (e.flags & ExportCase::a4) ? ExhibitPageSize::a4 : ExhibitPageSize::usLetter;
    request.destinationFolder = folder / "out";
    std::filesystem::create_directories(request.destinationFolder);
    request.redactionTerms = e.words;

    ExportEnvironment& environment = inputs.environment;
    // The same words go into the request and the environment, so the two agree.
    environment.redactionTerms = e.words;
    environment.cancellation = std::make_shared<ExportCancellation>();
    environment.version = {"1.0", "1"};
    return inputs;
}

} // namespace vellumark::Fuzzing
