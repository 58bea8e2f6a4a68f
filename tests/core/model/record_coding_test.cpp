// The keyed JSON form of the records: full round trips, absent optionals left out, values read as
// they stand, and the first problem named with its path.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/record_coding.h"

namespace vellumark {
namespace {

using Json = nlohmann::json;

// Builds a message with all but three of its fields present, so a field lost in coding shows up in
// the round trip. The recovered text is present but empty, which has to stay different from
// absent, and the earlier versions come once with a date and once without. The tests below depend
// on these exact values, on the number of fields filled and on list positions such as
// attachments[0].
Message fullMessage() {
    Message message({.id = "p:12",
                     .guid = "GUID-1",
                     .date = Date(700000000.25),
                     .dateRead = Date(700000100.0),
                     .dateEdited = Date(700000050.0),
                     .sender = {"+15551234567", "Anna", false},
                     .service = Service::sms,
                     .text = "caf\u00E9 \U0001F600",
                     .attachments = {Attachment({.id = "a1",
                                                 .filename = "IMG_1.HEIC",
                                                 .mimeType = "image/heic",
                                                 .byteCount = 1234567,
                                                 .localURL = "/tmp/work/IMG_1.HEIC",
                                                 .storedPath = "~/Library/SMS/IMG_1.HEIC"})},
                     .isEdited = true,
                     .reactions = {"Loved by Me"},
                     .replyToGUID = "GUID-0",
                     .source = SourceKind::iPhoneBackup,
                     .previousVersions = {{Date(1.0), "old"}, {std::nullopt, "older"}},
                     .recoveredText = "",
                     .mergedIDs = std::vector<std::string>{"p:12", "m:9"}});
    // These two are set after construction and still have to appear among the encoded fields.
    message.writtenTime = "21:04";
    message.writtenZone = "Europe/Berlin";
    // The event uses a part other than 0 and an emoji outside the basic plane, so neither can come
    // back right by falling to a default or by losing half a surrogate pair.
    message.editRare().reactionEvents = {ReactionEvent({.date = Date(3.0),
                                                        .actorHandle = "x",
                                                        .isFromMe = true,
                                                        .kind = 2006,
                                                        .part = 2,
                                                        .emoji = "\U0001F44D"})};
    // Two entries are needed, because the error path test damages the second one and expects index
    // 1 in the path.
    message.editRare().recoveredTextSources = {SourceKind::macMessages, SourceKind::whatsAppBackup};
    return message;
}

// Encodes a value, writes it out as JSON text, parses that text and decodes it. Going through text
// means that number formatting and string escaping are tested too, not just the tree in memory.
template <class T> void expectRoundTrip(const T& value) {
    Json encoded = RecordCoding::encode(value);
    auto decoded = RecordCoding::decode<T>(Json::parse(encoded.dump()));
    // Stops this helper before the value is dereferenced, which would be undefined when decoding
    // failed. ASSERT macros return from the current function, so the helper has to return void,
    // and the calling test carries on with its next record.
    ASSERT_TRUE(decoded.has_value()) << description(decoded.error());
    EXPECT_EQ(*decoded, value);
}

// Takes each record type through the helper, once well filled and, for messages, also nearly
// empty, since absent optionals take a different way through encoding and decoding.
TEST(RecordCoding, RecordsRoundTrip) {
    expectRoundTrip(fullMessage());
    expectRoundTrip(Message({.id = "bare"}));
    // Evidence and merged ids given apart from their rules, and a default-made message without.
    expectRoundTrip(Message(
        {.id = "7", .guid = "G", .evidenceID = "id:7", .mergedIDs = std::vector<std::string>{}}));
    // Made without the initializer and given its id afterwards. The evidence id stays empty here,
    // so the encoder writes the stored value and doesn't work one out from the id.
    Message defaultMade;
    defaultMade.id = "d";
    expectRoundTrip(defaultMade);
    // A missing key would come back as null from this lookup and fail the comparison, so this also
    // proves that an empty evidence id is written out.
    EXPECT_EQ(RecordCoding::encode(defaultMade)["evidenceID"], "");

    // The negative first date checks that dates before the zero point survive.
    Conversation conversation{.id = "chat-1",
                              .title = "Trip",
                              .participants = {{"a@b.c", std::nullopt, false}},
                              .isGroup = true,
                              .messageCount = 42,
                              .firstDate = Date(-5.5),
                              .source = SourceKind::whatsAppExport,
                              .groupID = "g"};
    // This event carries a target and a source, while the earlier one below has little more than
    // an id and a text, so both shapes of the same record are covered.
    conversation.events = {ConversationEvent{.id = "e1",
                                             .date = Date(9.0),
                                             .kind = ConversationEvent::Kind::memberLeft,
                                             .target = Participant{"+1", std::nullopt, true},
                                             .source = SourceKind::macMessages}};
    conversation.earlierEvents = {ConversationEvent{.id = "e0", .systemText = "Hello"}};
    expectRoundTrip(conversation);

    // The duration has a fraction, which would be lost if it were written as a whole number.
    expectRoundTrip(Call{.id = "c1",
                         .date = Date(10.0),
                         .duration = 61.5,
                         .direction = CallDirection::missed,
                         .participant = {"+15550000000", "Bob", false},
                         .service = "FaceTime Audio"});
    expectRoundTrip(SourceInfo{.kind = SourceKind::whatsAppMac,
                               .label = "Mac",
                               .path = "/Users/x",
                               .capturedAt = Date(100.0),
                               .ownerHandle = "+4930123456"});
    expectRoundTrip(ExhibitOptions{.caseName = "Case 1",
                                   .batesPrefix = "ABC",
                                   .batesStart = 100,
                                   .includeCoverPage = true,
                                   .timeZone = "Europe/Berlin",
                                   .watermark = "DRAFT"});
}

// Fixes the written form itself. A round trip alone would still pass if a key were renamed in both
// the encoder and the decoder.
TEST(RecordCoding, KeysAreTheFieldNamesWithAbsentOptionalsLeftOut) {
    Json participant = RecordCoding::encode(Participant{"h", std::nullopt, false});
    // Compares whole objects, so a name written as null, or any extra key, would fail.
    EXPECT_EQ(participant, Json::parse(R"({"handle":"h","isMe":false})"));

    Json message = RecordCoding::encode(fullMessage());
    // 27 fields; dateDelivered, dateUnsent and readerNote are absent.
    EXPECT_EQ(message.size(), 24u);
    // Looks for the key and not its value, because a key holding null must fail here too.
    for (const char* key : {"dateDelivered", "dateUnsent", "readerNote"})
        EXPECT_FALSE(message.contains(key)) << key;
    // Empty and absent differ: an empty recovered text is written as an empty string.
    EXPECT_EQ(message["recoveredText"], "");
    // The written form is the raw value, not the enumerator's name. That is why "sms" counts as an
    // unknown service in the error cases below.
    EXPECT_EQ(message["service"], "SMS");
    EXPECT_EQ(message["source"], "iPhoneBackup");
    EXPECT_EQ(message["date"], 700000000.25);
    EXPECT_EQ(message["recoveredTextSources"], Json::parse(R"(["macMessages","whatsAppBackup"])"));
    EXPECT_EQ(message["attachments"][0]["localURL"], "/tmp/work/IMG_1.HEIC");
}

// Decoding neither limits nor works out values. A part of 20000 stays 20000, and an attachment
// stays marked available although it has no local URL. For an optional field, null reads the same
// as a missing key.
TEST(RecordCoding, ReadingTakesValuesAsTheyStand) {
    auto event = RecordCoding::decode<ReactionEvent>(Json::parse(
        R"({"actorHandle":"x","isFromMe":false,"kind":2000,"part":20000,"isRemoval":false})"));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->part, 20000);

    auto attachment = RecordCoding::decode<Attachment>(
        Json::parse(R"({"id":"a","filename":"f","isAvailable":true,"mimeType":null})"));
    ASSERT_TRUE(attachment.has_value());
    EXPECT_TRUE(attachment->isAvailable);
    EXPECT_FALSE(attachment->localURL.has_value());
    EXPECT_FALSE(attachment->mimeType.has_value());
}

// Damages one place at a time in a valid message and expects the kind of problem together with the
// path to it.
TEST(RecordCoding, FirstProblemIsNamedWithItsPath) {
    using Kind = RecordDecodingError::Kind;
    Json message = RecordCoding::encode(fullMessage());
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        Kind kind;
        std::string path;
    };
    // Paths join nested fields with dots and give list positions from zero in brackets, as in
    // "attachments[0].byteCount". Null in a required field is a wrong type, not a missing key, and
    // 1.5 is a wrong type where a whole number is needed. A problem with the outermost value has
    // an empty path.
    std::vector<Case> cases{
        {"required key missing", [](Json& j) { j.erase("mergedIDs"); }, Kind::missingKey,
         "mergedIDs"},
        {"null for a required key", [](Json& j) { j["text"] = nullptr; }, Kind::wrongType, "text"},
        {"unknown service", [](Json& j) { j["service"] = "sms"; }, Kind::unknownRawValue,
         "service"},
        {"nested record field", [](Json& j) { j["sender"].erase("isMe"); }, Kind::missingKey,
         "sender.isMe"},
        {"list element", [](Json& j) { j["attachments"][0]["byteCount"] = 1.5; }, Kind::wrongType,
         "attachments[0].byteCount"},
        {"enum list element", [](Json& j) { j["recoveredTextSources"][1] = "phone"; },
         Kind::unknownRawValue, "recoveredTextSources[1]"},
        {"date as text", [](Json& j) { j["date"] = "2024-01-01"; }, Kind::wrongType, "date"},
        {"not an object", [](Json& j) { j = Json::array(); }, Kind::wrongType, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy. Otherwise damage from an earlier case would remain and
        // be reported first.
        Json changed = message;
        c.change(changed);
        auto decoded = RecordCoding::decode<Message>(changed);
        ASSERT_FALSE(decoded.has_value());
        // The extra parentheses keep the preprocessor from splitting the braced value at its
        // comma.
        EXPECT_EQ(decoded.error(), (RecordDecodingError{c.kind, c.path}));
        EXPECT_FALSE(description(decoded.error()).empty());
    }
}

} // namespace
} // namespace vellumark
