// Writes the seeds of the targets whose inputs are made rather than found: typedstream archives
// for the attributed body, database rows and exports in the structured targets' byte format, and
// attachment images. Run it with the fuzz folder of the source tree:
//   build/fuzz/fuzz/write_fuzz_seeds fuzz
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/export/export_case.h"
#include "fuzz/support/database_rows.h"
#include "fuzz/support/database_schemas.h"
#include "tests/core/render/hevc_clip.h"
#include "tests/core/render/image_fixtures.h"
#include "tests/support/typedstream_builder.h"

namespace {

using namespace vellumark;
using Fixtures::SQLiteCell;
namespace fs = std::filesystem;
using Row = std::map<std::string, SQLiteCell>;

// Set once by main before the seed functions run. write puts it in front of the paths it is given,
// while readFile does not, so a caller that reads from the source tree joins root itself and one
// that reads a scratch file passes the full path.
fs::path root;

// The path must be relative, as joining an absolute one would drop root. Missing folders are made
// on the way, and truncation lets a second run replace a seed of the same name instead of leaving
// old bytes behind its end.
void write(const fs::path& relative, const std::vector<std::uint8_t>& bytes) {
    fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterators copy raw bytes, without the white space skipping of formatted reads.
// A file that cannot be opened gives an empty vector and no error.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The four short makers n, r, t and b keep the row tables below readable and fix the type of each
// cell. n(45) hands over a 64-bit integer although the literal is an int, and r(t0) a double even
// when its value is whole, so the call shows which kind of cell a row gets.
SQLiteCell n(std::int64_t value) {
    return SQLiteCell::of(value);
}
SQLiteCell r(double value) {
    return SQLiteCell::of(value);
}
SQLiteCell t(std::string_view value) {
    return SQLiteCell::of(value);
}
// The string is built from a pair of iterators, so zero bytes inside a blob are kept; building it
// from a plain char pointer would stop at the first one.
SQLiteCell b(const std::vector<std::uint8_t>& bytes) {
    return SQLiteCell::blob(std::string(bytes.begin(), bytes.end()));
}

void attributedBodySeeds() {
    using namespace Fixtures::TypedStream;
    const fs::path folder = "messages/seeds/attributed_body";
    write(folder / "plain_string", plainString("Hello there"));
    write(folder / "mutable_string", plainString("Changed my mind", true));
    write(folder / "one_run", attributedString("See you at 6"));
    // A thumbs-up with a skin tone (two code points, four UTF-16 units), an accented letter and
    // two Chinese characters. Byte, code point and UTF-16 counts all differ here, which plain
    // ASCII text would not show.
    write(folder / "emoji_and_accents",
          attributedString(
              "Nice \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87"));
    // Each run begins with its length, and the lengths add up to the text: 1 for the object
    // replacement character and 13 for the space and "Look at this". The replacement character
    // counts as one although it takes three bytes in UTF-8, so the lengths must not be taken from
    // the byte string.
    write(folder / "photo_placeholder",
          attributedString("\xEF\xBF\xBC Look at this",
                           {{1,
                             {{"__kIMMessagePartAttributeName", "0"},
                              {"__kIMFileTransferGUIDAttributeName", "at_0_F1"}}},
                            {13, {{"__kIMMessagePartAttributeName", "1"}}}}));
    // The runs cover the text without a gap: "Ask " is 4, "@Ben" is 4, " about " is 7 and
    // "example.com" is 11, 26 in all. When the text is changed these lengths have to change with
    // it, or the mention and the link land on other words.
    write(folder / "link_and_mention",
          attributedString("Ask @Ben about example.com",
                           {{4, {{"__kIMMessagePartAttributeName", "0"}}},
                            {4,
                             {{"__kIMMessagePartAttributeName", "0"},
                              {"__kIMMentionConfirmedMention", "ben@example.com"}}},
                            {7, {{"__kIMMessagePartAttributeName", "0"}}},
                            {11,
                             {{"__kIMMessagePartAttributeName", "0"},
                              {"__kIMLinkAttributeName", "https://example.com"}}}},
                           true));
    write(folder / "truncated", truncated(attributedString("Cut short in the middle"), 40));
    // 0x7FFFFFF0 is 16 below 2^31, so it is still positive as a signed 32-bit number: a test for a
    // negative length does not stop it, only a comparison with the bytes that are left.
    write(folder / "huge_length", hugeLength(0x7FFFFFF0));
    write(folder / "bad_object_reference", badObjectReference(9));
    write(folder / "deep_nesting", deepNesting(40));
    write(folder / "unknown_class", unknownClass("NSImage"));
}

// Nanoseconds since 2001 as newer databases store them.
constexpr std::int64_t nanoseconds(double seconds) {
    // The product is exact for the whole seconds used here. 731000000 s becomes 731 * 10^15, which
    // is past 2^53 but has enough factors of two for a double to hold it, and it lies well inside
    // the 64-bit range.
    return static_cast<std::int64_t>(seconds * 1e9);
}

void chatDBSeeds() {
    const fs::path folder = "messages/seeds/chat_db";
    // Seconds, not nanoseconds. Rows pass it through nanoseconds() for the newer form of date or
    // store it directly as a real.
    const double t0 = 731000000;
    // The rows refer to each other by number and guid, so these must be changed together. The four
    // messages reach chat 1 through chat_message_join. M2 has no text column, only an attributed
    // body whose first run names the guid A1, the same attachment that message_attachment_join
    // gives it. M3 is a reaction pointing at M1 as "p:0/M1", and M4 answers M1 by its bare guid.
    // M4's date is a real in plain seconds while the others are integers in nanoseconds, so one
    // input holds both forms.
    Fuzzing::NamedRows direct{
        {"handle", {Row{{"ROWID", n(1)}, {"id", t("+447700900123")}, {"service", t("iMessage")}}}},
        {"chat",
         {Row{{"ROWID", n(1)},
              {"guid", t("iMessage;-;+447700900123")},
              {"chat_identifier", t("+447700900123")},
              {"service_name", t("iMessage")},
              {"style", n(45)},
              {"last_addressed_handle", t("+447700900999")}}}},
        {"chat_handle_join", {Row{{"chat_id", n(1)}, {"handle_id", n(1)}}}},
        {"message",
         {Row{{"ROWID", n(1)},
              {"guid", t("M1")},
              {"text", t("Hello there")},
              {"date", n(nanoseconds(t0))},
              {"date_read", n(nanoseconds(t0 + 30))},
              {"is_from_me", n(0)},
              {"handle_id", n(1)},
              {"service", t("iMessage")}},
          Row{{"ROWID", n(2)},
              {"guid", t("M2")},
              {"attributedBody",
               b(Fixtures::TypedStream::attributedString(
                   "\xEF\xBF\xBC Look at this", {{1,
                                                  {{"__kIMMessagePartAttributeName", "0"},
                                                   {"__kIMFileTransferGUIDAttributeName", "A1"}}},
                                                 {13, {{"__kIMMessagePartAttributeName", "1"}}}}))},
              {"date", n(nanoseconds(t0 + 60))},
              {"is_from_me", n(1)},
              {"handle_id", n(1)},
              {"service", t("iMessage")},
              {"account", t("e:owner@example.com")}},
          Row{{"ROWID", n(3)},
              {"guid", t("M3")},
              {"text", t("Loved \xE2\x80\x9CHello there\xE2\x80\x9D")},
              {"date", n(nanoseconds(t0 + 120))},
              {"handle_id", n(1)},
              {"associated_message_guid", t("p:0/M1")},
              {"associated_message_type", n(2000)}},
          Row{{"ROWID", n(4)},
              {"guid", t("M4")},
              {"text", t("Reply in a thread")},
              {"date", r(t0 + 180)},
              {"handle_id", n(1)},
              {"thread_originator_guid", t("M1")}}}},
        {"chat_message_join",
         {Row{{"chat_id", n(1)}, {"message_id", n(1)}},
          Row{{"chat_id", n(1)}, {"message_id", n(2)}},
          Row{{"chat_id", n(1)}, {"message_id", n(3)}},
          Row{{"chat_id", n(1)}, {"message_id", n(4)}}}},
        {"attachment",
         {Row{{"ROWID", n(1)},
              {"guid", t("A1")},
              {"filename", t("~/Library/Messages/Attachments/ab/01/A1/photo.jpg")},
              {"mime_type", t("image/jpeg")},
              {"total_bytes", n(48213)},
              {"transfer_name", t("photo.jpg")}}}},
        {"message_attachment_join", {Row{{"message_id", n(2)}, {"attachment_id", n(1)}}}},
    };
    write(folder / "direct_chat", Fuzzing::writeRows(Fuzzing::chatDBTables(), direct));

    // This seed is read from the tree, not made here, so it has to be in place under root before
    // the run. Without it the edited message G3 gets an empty blob as its summary.
    std::vector<std::uint8_t> editHistory =
        readFile(root / "messages/seeds/edit_history/summary.bplist");
    // What the direct chat lacks: two handles on different services, rows with an item_type in
    // place of text, an edit and a retraction. G1 names handle 1 as its own and handle 2 as the
    // other one. G3 is edited five seconds after its date and carries the edit history, and G4 is
    // retracted ten seconds after its date and has no text. G6 refers to G3 with the prefix "bp:",
    // where the direct chat uses "p:0/", and brings an emoji column.
    Fuzzing::NamedRows group{
        {"handle",
         {Row{{"ROWID", n(1)}, {"id", t("anna@example.com")}, {"service", t("iMessage")}},
          Row{{"ROWID", n(2)}, {"id", t("+15555550100")}, {"service", t("SMS")}}}},
        {"chat",
         {Row{{"ROWID", n(1)},
              {"guid", t("iMessage;+;chat123456")},
              {"chat_identifier", t("chat123456")},
              {"display_name", t("Trip \xF0\x9F\x8C\x8D")},
              {"service_name", t("iMessage")},
              {"style", n(43)},
              {"group_id", t("G-0001")},
              {"account_login", t("E:owner@example.com")}}}},
        {"chat_handle_join",
         {Row{{"chat_id", n(1)}, {"handle_id", n(1)}},
          Row{{"chat_id", n(1)}, {"handle_id", n(2)}}}},
        {"message",
         {Row{{"ROWID", n(1)},
              {"guid", t("G1")},
              {"date", n(nanoseconds(t0))},
              {"handle_id", n(1)},
              {"item_type", n(1)},
              {"group_action_type", n(0)},
              {"other_handle", n(2)}},
          Row{{"ROWID", n(2)},
              {"guid", t("G2")},
              {"date", n(nanoseconds(t0 + 10))},
              {"is_from_me", n(1)},
              {"item_type", n(2)},
              {"group_title", t("Trip to the coast")}},
          Row{{"ROWID", n(3)},
              {"guid", t("G3")},
              {"text", t("Edited text now")},
              {"date", n(nanoseconds(t0 + 20))},
              {"date_edited", n(nanoseconds(t0 + 25))},
              {"handle_id", n(1)},
              {"message_summary_info", b(editHistory)}},
          Row{{"ROWID", n(4)},
              {"guid", t("G4")},
              {"date", n(nanoseconds(t0 + 30))},
              {"is_from_me", n(1)},
              {"date_retracted", n(nanoseconds(t0 + 40))},
              {"destination_caller_id", t("owner@example.com")}},
          Row{{"ROWID", n(5)},
              {"guid", t("G5")},
              {"date", n(nanoseconds(t0 + 50))},
              {"handle_id", n(2)},
              {"item_type", n(3)},
              {"group_action_type", n(0)}},
          Row{{"ROWID", n(6)},
              {"guid", t("G6")},
              {"text", t("\xF0\x9F\x91\x8D")},
              {"date", n(nanoseconds(t0 + 60))},
              {"handle_id", n(2)},
              {"associated_message_guid", t("bp:G3")},
              {"associated_message_type", n(2001)},
              {"associated_message_emoji", t("\xF0\x9F\x91\x8D")}}}},
        {"chat_message_join",
         {Row{{"chat_id", n(1)}, {"message_id", n(1)}},
          Row{{"chat_id", n(1)}, {"message_id", n(2)}},
          Row{{"chat_id", n(1)}, {"message_id", n(3)}},
          Row{{"chat_id", n(1)}, {"message_id", n(4)}},
          Row{{"chat_id", n(1)}, {"message_id", n(5)}},
          Row{{"chat_id", n(1)}, {"message_id", n(6)}}}},
    };
    write(folder / "group_chat", Fuzzing::writeRows(Fuzzing::chatDBTables(), group));
}

void chatStorageSeeds() {
    const fs::path folder = "whatsapp/seeds/chat_storage";
    // Dates in these tables are written as reals in seconds, so there is no call to nanoseconds()
    // in this function.
    const double t0 = 730000000;
    // The same identifier ties the session, the push name, the media path and the messages
    // together; one constant keeps them equal.
    const std::string anna = "447700900123@s.whatsapp.net";
    // Media are linked from both sides, and the two numbers must agree: item 1 belongs to message
    // 3, item 2 to message 4 and item 3 to message 5, and each of these messages names its item in
    // ZMEDIAITEM. Message 2 answers message 1 through ZPARENTMESSAGE and was sent one second
    // before its message date. Message 6 has a type but neither text nor media. The session's last
    // date is that of message 6, t0 + 300.
    Fuzzing::NamedRows direct{
        {"ZWACHATSESSION",
         {Row{{"Z_PK", n(1)},
              {"ZCONTACTJID", t(anna)},
              {"ZPARTNERNAME", t("Anna")},
              {"ZSESSIONTYPE", n(0)},
              {"ZLASTMESSAGEDATE", r(t0 + 300)}}}},
        {"ZWAPROFILEPUSHNAME",
         {Row{{"Z_PK", n(1)}, {"ZJID", t(anna)}, {"ZPUSHNAME", t("Anna B")}}}},
        {"ZWAMEDIAITEM",
         {Row{{"Z_PK", n(1)},
              {"ZMESSAGE", n(3)},
              {"ZMEDIALOCALPATH", t("Media/" + anna + "/a/b/photo.jpg")},
              {"ZTITLE", t("At the harbour")},
              {"ZFILESIZE", n(20480)}},
          Row{{"Z_PK", n(2)}, {"ZMESSAGE", n(4)}, {"ZLATITUDE", r(51.5)}, {"ZLONGITUDE", r(-0.12)}},
          Row{{"Z_PK", n(3)},
              {"ZMESSAGE", n(5)},
              {"ZVCARDNAME", t("Ben")},
              {"ZVCARDSTRING", t("BEGIN:VCARD\nFN:Ben\nTEL:+15555550100\nEND:VCARD")}}}},
        {"ZWAMESSAGE",
         {Row{{"Z_PK", n(1)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(0)},
              {"ZMESSAGEDATE", r(t0)},
              {"ZTEXT", t("Hi, are you there?")},
              {"ZMESSAGETYPE", n(0)},
              {"ZSTANZAID", t("S1")},
              {"ZFROMJID", t(anna)}},
          Row{{"Z_PK", n(2)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(1)},
              {"ZMESSAGEDATE", r(t0 + 60)},
              {"ZSENTDATE", r(t0 + 59)},
              {"ZTEXT", t("Yes \xF0\x9F\x98\x80")},
              {"ZSTANZAID", t("S2")},
              {"ZTOJID", t(anna)},
              {"ZPARENTMESSAGE", n(1)}},
          Row{{"Z_PK", n(3)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(0)},
              {"ZMESSAGEDATE", r(t0 + 120)},
              {"ZMESSAGETYPE", n(1)},
              {"ZMEDIAITEM", n(1)},
              {"ZFROMJID", t(anna)}},
          Row{{"Z_PK", n(4)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(0)},
              {"ZMESSAGEDATE", r(t0 + 180)},
              {"ZMESSAGETYPE", n(5)},
              {"ZMEDIAITEM", n(2)},
              {"ZFROMJID", t(anna)}},
          Row{{"Z_PK", n(5)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(1)},
              {"ZMESSAGEDATE", r(t0 + 240)},
              {"ZMESSAGETYPE", n(4)},
              {"ZMEDIAITEM", n(3)}},
          Row{{"Z_PK", n(6)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(0)},
              {"ZMESSAGEDATE", r(t0 + 300)},
              {"ZMESSAGETYPE", n(14)},
              {"ZFROMJID", t(anna)}}}},
    };
    write(folder / "direct_chat", Fuzzing::writeRows(Fuzzing::chatStorageTables(), direct));

    const std::string family = "120363020000000000@g.us";
    // In message 2 ZFROMJID holds the group, so the person has to be found through ZGROUPMEMBER 2,
    // whose identifier ends in "@lid" and leads to the push name "Benny", while the member row
    // says "Ben". Message 5 has an explicit null as its message date and only a sent date. The
    // second session is marked removed and has no messages.
    Fuzzing::NamedRows group{
        {"ZWACHATSESSION",
         {Row{{"Z_PK", n(1)},
              {"ZCONTACTJID", t(family)},
              {"ZPARTNERNAME", t("Family")},
              {"ZSESSIONTYPE", n(1)},
              {"ZGROUPINFO", n(1)}},
          Row{{"Z_PK", n(2)},
              {"ZCONTACTJID", t("status@broadcast")},
              {"ZSESSIONTYPE", n(3)},
              {"ZREMOVED", n(1)}}}},
        {"ZWAGROUPMEMBER",
         {Row{{"Z_PK", n(1)},
              {"ZCHATSESSION", n(1)},
              {"ZMEMBERJID", t(anna)},
              {"ZCONTACTNAME", t("Anna")}},
          Row{{"Z_PK", n(2)},
              {"ZCHATSESSION", n(1)},
              {"ZMEMBERJID", t("1234567890@lid")},
              {"ZFIRSTNAME", t("Ben")}}}},
        {"ZWAPROFILEPUSHNAME",
         {Row{{"Z_PK", n(1)}, {"ZJID", t("1234567890@lid")}, {"ZPUSHNAME", t("Benny")}}}},
        {"ZWAMESSAGE",
         {Row{{"Z_PK", n(1)},
              {"ZCHATSESSION", n(1)},
              {"ZMESSAGEDATE", r(t0)},
              {"ZMESSAGETYPE", n(6)},
              {"ZGROUPEVENTTYPE", n(1)},
              {"ZGROUPMEMBER", n(1)},
              {"ZTEXT", t("Family")}},
          Row{{"Z_PK", n(2)},
              {"ZCHATSESSION", n(1)},
              {"ZMESSAGEDATE", r(t0 + 60)},
              {"ZTEXT", t("Dinner at 8")},
              {"ZGROUPMEMBER", n(2)},
              {"ZFROMJID", t(family)},
              {"ZPUSHNAME", t("Benny")}},
          Row{{"Z_PK", n(3)},
              {"ZCHATSESSION", n(1)},
              {"ZISFROMME", n(1)},
              {"ZMESSAGEDATE", r(t0 + 120)},
              {"ZTEXT", t("On my way")},
              {"ZTOJID", t(family)}},
          Row{{"Z_PK", n(4)},
              {"ZCHATSESSION", n(1)},
              {"ZMESSAGEDATE", r(t0 + 180)},
              {"ZMESSAGETYPE", n(10)},
              {"ZTEXT", t("Messages are end-to-end encrypted")}},
          Row{{"Z_PK", n(5)},
              {"ZCHATSESSION", n(1)},
              {"ZMESSAGEDATE", SQLiteCell::null()},
              {"ZSENTDATE", r(t0 + 240)},
              {"ZTEXT", t("Only the sent date")},
              {"ZGROUPMEMBER", n(1)}}}},
    };
    write(folder / "group_chat", Fuzzing::writeRows(Fuzzing::chatStorageTables(), group));
}

// Four cases of growing strain: a small one with redactions, one with nearly every part filled in,
// one with odd labels and ranges, and one at the edge of the time field. Each is filled as a
// struct and turned into bytes by writeExportCase, so a field left alone keeps its default.
void wholeExportSeeds() {
    using Case = Fuzzing::ExportCase;
    const fs::path folder = "export/seeds/whole_export";
    // The fixture can only write to a path, so the picture takes a detour through a temporary
    // file, which is removed as soon as its bytes are in memory. The block keeps the path out of
    // the rest of the function.
    std::vector<std::uint8_t> jpeg;
    {
        fs::path scratch = fs::temp_directory_path() / "vellumark-seed-photo.jpg";
        RenderTest::writeJpeg(scratch.string(), 64, 48, 6);
        jpeg = readFile(scratch);
        fs::remove(scratch);
    }

    Case plain;
    plain.flags = Case::verification;
    plain.title = "Anna";
    plain.people = {{"+44 7700 900123", "Anna Smith"}};
    plain.messages = {
        {0, 0, 0, 0, "Hello from the harbour", {}, {}, {}},
        {1, 60, 0, Case::Line::fromMe, "We fly to Zanzibar on Friday", {"Loved by Anna"}, {}, {}},
        {0, 120, 1, 0, "The code is 4711, keep it", {}, {}, {}},
    };
    // The first number is the message, counted from zero. In "The code is 4711, keep it" the
    // digits stand at 12 to 15, so the range 12 to 16 leaves its end out and covers just "4711",
    // the same text that is also given as a word. Changing the sentence means counting again.
    plain.redactions = {{2, Case::Hidden::text | Case::Hidden::rightDigest, {{12, 16}}, {"4711"}}};
    // This word stands in message 1, which has no entry in the redactions above, so it is reached
    // only through the list for the whole case.
    plain.words = {"Zanzibar"};
    write(folder / "plain_redacted", Fuzzing::writeExportCase(plain));

    Case full;
    // Some flags go with fields set further down: withCalls with calls, and picks with
    // pickedMessages and context. Clearing a flag while leaving its field set makes a different
    // seed, not just a smaller one.
    full.flags = Case::group | Case::withCalls | Case::textCopy | Case::cover | Case::verification |
                 Case::a4 | Case::picks;
    full.caseName = "Case 12 \xE2\x80\x94 Smith v. Jones";
    full.exhibitLabel = "Exhibit B-7";
    full.preparedBy = "Counsel \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    full.batesPrefix = "VM";
    full.watermark = "CONFIDENTIAL";
    full.batesStart = 1000;
    full.zone = 1;
    full.title = "Trip \xF0\x9F\x8C\x8D with Quillfeather";
    // The second person has no name at all, which is not the same as an empty one; the hostile
    // case below has an empty address instead.
    full.people = {{"+44 7700 900123", "Quillfeather"}, {"ben@example.com", std::nullopt}};
    std::string photo(jpeg.begin(), jpeg.end());
    // The texts mix what is hard to lay out: Arabic, a right-to-left override with its closing
    // mark, Chinese, a CRLF, a tab, a control character and a family emoji joined from three. The
    // times run to 86400 and 172800, one and two days after the first message, so the case spans
    // several days. The attachment "gone.heic" has no bytes, while the others carry some, even if
    // only the photo is a real file.
    full.messages = {
        {0,
         0,
         0,
         Case::Line::edited,
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xE2\x80\xAE evil \xE2\x80\xAC and "
         "\xE4\xB8\xAD\xE6\x96\x87",
         {},
         "first draft",
         {{"photo.jpg", 0, photo}, {"Zanzibar plan.pdf", 4, "%PDF-1.4 tiny"}}},
        {1,
         90,
         2,
         Case::Line::reply,
         "Bring the plan\r\nand\tthe map\x01 "
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
         {"Liked by Ben", "Laughed at by Quillfeather"},
         {},
         {{"gone.heic", 2, std::nullopt}}},
        {3, 86400, 0, Case::Line::unsent, "", {}, "taken back", {}},
        {0, 172800, 4, Case::Line::undecodable, "", {}, {}, {{"trip.mov", 3, "movie bytes"}}},
    };
    full.events = {
        {0, 30, 1, "Trip"}, {1, 45, 1, std::nullopt}, {5, 200, 0, "Messages are encrypted"}};
    full.calls = {{20, 95, 1, 1, "FaceTime Audio"}, {40, 0, 2, 0, "Phone"}};
    // Message 0 hides the word "evil", which stands between the two direction marks. The last
    // entry names message 9 although there are only four, so it has nothing to apply to.
    full.redactions = {{0, Case::Hidden::text | Case::Hidden::wordsOnly, {}, {"evil"}},
                       {1, Case::Hidden::attachments, {}, {}},
                       {9, Case::Hidden::text, {{0, 4}}, {}}};
    // The second word is in small letters while the attachment is called "Zanzibar plan.pdf", so a
    // match there depends on ignoring case. The first occurs in the title, in a person's name and
    // in a reaction, outside the message texts.
    full.words = {"Quillfeather", "zanzibar"};
    // Written in binary so that the digits line up with the four messages, lowest bit first: bits
    // 0 and 2 are set, bits 1 and 3 are not.
    full.pickedMessages = 0b0101;
    full.context = 1;
    write(folder / "group_everything", Fuzzing::writeExportCase(full));

    Case hostile;
    hostile.flags = Case::cover | Case::verification | Case::dateRange;
    hostile.exhibitLabel = std::string("\n\t ") + std::string(300, 'W');
    // Two spaces, a right-to-left mark and a combining accent with no letter before it: the string
    // is not empty, yet holds no ordinary character.
    hostile.batesPrefix = "  \xE2\x80\x8F\xCC\x81";
    // Read as a start of nineteen digits near the largest number.
    hostile.batesStart = -2;
    hostile.zone = 200;
    hostile.zoneText = "Mars/Olympus";
    hostile.title = std::string(600, 'x');
    // The length 3 is needed because the name begins with a zero byte; without it the string would
    // be empty. The other two bytes, 0xFF and 0xFE, never occur in valid UTF-8.
    hostile.people = {{"", std::string("\0\xFF\xFE", 3)}};
    // The second text holds a surrogate coded as three bytes and a lead byte 0xC3 followed by "("
    // instead of a continuation byte; both are invalid UTF-8. The first is long enough to need
    // wrapping without a single space in its 2000 letters.
    hostile.messages = {
        {0, -1000, 0, 0, std::string(2000, 'A') + " \xE0\xB8\x81\xE0\xB8\xB3", {}, {}, {}},
        {7, 5, 0, 0, "\xED\xA0\x80 lone surrogate \xC3(", {}, {}, {}}};
    // The ranges start before the text, run far past its end (it has 2003 characters) and cover
    // nothing, in that order. Of the words, one is empty, so a search for it makes no progress by
    // itself, and the other matches two thousand times in a row.
    hostile.redactions = {{0, Case::Hidden::text, {{-5, 3}, {1990, 99999}, {7, 7}}, {"", "A"}}};
    hostile.words = {"", "\xC3"};
    // From -2000 to 10 the range takes in both message times, -1000 and 5, so the odd texts above
    // are not filtered out by date.
    hostile.rangeStart = -2000;
    hostile.rangeEnd = 10;
    write(folder / "hostile_labels", Fuzzing::writeExportCase(hostile));

    // An edited message's earlier version is dated ten seconds before it, and the earliest time
    // the format holds must give that date too.
    Case earliest;
    earliest.title = "t";
    // Ten seconds before -2147483648 is -2147483658, which no 32-bit integer holds, so the
    // subtraction has to be done in a wider type.
    earliest.messages = {
        {0, std::numeric_limits<std::int32_t>::min(), 0, Case::Line::edited, "a", {}, {}, {}}};
    write(folder / "edited_at_earliest_time", Fuzzing::writeExportCase(earliest));
}

// HEIF files that reach each structure the cost reader and the decoder read: one coded picture
// of each coding, grids (with alpha, turned, cropped), an overlay, a derived identity, chains of
// derived images, item data in pieces under every size of location field, clips of several HEVC
// pictures, AV1, and files laid out as the reader of a file by its ranges meets them. Empty where
// this libheif or x265 cannot code them.
std::vector<std::pair<std::string, std::string>> heifSeeds() {
    using namespace RenderTest;
    // The variable takes the name of the function, and already does so within its own initializer,
    // so the calls to the function have to be qualified. clear is the same size with alpha.
    const Picture photo = RenderTest::photo(96, 64);
    const Picture clear = RenderTest::photo(96, 64, true);
    const HeicCoding av1{8, "420", -1, true, true};
    // The first of each pair becomes the file name in both seed folders, so it must be unique. The
    // plain grid adds up, two by two tiles of 64 x 48 making 128 x 96, while the one after it
    // claims a canvas of 32767 x 32767 over a single tile of 64 x 64.
    std::vector<std::pair<std::string, std::string>> seeds = {
        {"single_image.heic", heicOf(solid(64, 48, {30, 200, 40}))},
        {"single_444_10bit_bt709_limited.heic", heicOf(photo, HeicCoding{10, "444", 1, false})},
        {"single_with_alpha.heic", heicOf(clear)},
        {"grid_2x2.heic", gridHeic({64, 48, 2, 2, 128, 96, 128, 96})},
        {"small_handle_large_canvas.heic", gridHeic({64, 64, 1, 1, 32767, 32767, 16, 16})},
        {"grid_alpha_turned_cropped.heic",
         gridHeicOf(clear, 32, 32, {}, {rotation(1), mirror(0), cleanAperture(80, 50, -3, 2)})},
        {"identity_turned.heic", identityHeicOf(photo, {rotation(3), mirror(1)})},
        {"overlay.heic", overlayHeicOf(photo, 3)},
        {"grids_of_grids.heic", derivedChain(5, 2)},
        {"clip_of_one_picture.heic", multiFrameHeic(64, 64, 1)},
        {"clip_of_three_pictures.heic", multiFrameHeic(64, 64, 3, 2)},
        {"av1_single.avif", heicOf(photo, av1)},
        {"av1_grid_444_alpha.avif",
         gridHeicOf(clear, 32, 32, HeicCoding{8, "444", -1, true, true})},
    };
    // The item's data in pieces, under each size of location field.
    const std::string single = heicOf(photo);
    // Three sizes for each of three fields give 27 combinations. The three with neither an offset
    // nor a base offset are skipped, which leaves 24 files, all cut from the same coded picture.
    for (int offsetSize : {0, 4, 8})
        for (int lengthSize : {0, 4, 8})
            for (int baseOffsetSize : {0, 4, 8}) {
                if (offsetSize == 0 && baseOffsetSize == 0)
                    continue; // nothing could say where the data is
                // The index size follows from the offset size instead of having a loop of its own:
                // 8 gives 8, 4 gives 0 and 0 gives 4. All three index sizes occur that way without
                // tripling the number of files.
                const int indexSize = offsetSize == 8 ? 8 : offsetSize == 4 ? 0 : 4;
                // All four sizes go into the name, for example
                // "pieces_offset4_length0_base8_index0.heic", so no two files collide and a
                // failing input tells its layout.
                seeds.emplace_back(
                    "pieces_offset" + std::to_string(offsetSize) + "_length" +
                        std::to_string(lengthSize) + "_base" + std::to_string(baseOffsetSize) +
                        "_index" + std::to_string(indexSize) + ".heic",
                    withExtents(single, {offsetSize, lengthSize, baseOffsetSize, indexSize, 3}));
            }
    // As a file read a page at a time for its size finds them: the meta box after the media data,
    // an item data box with more than the items' data, coded data of noise in pieces and a clip of
    // pictures, each running across pages.
    seeds.emplace_back("meta_after_media.heic",
                       relaid(gridHeicOf(photo, 32, 32, {}, {rotation(1)}), {3000, 0, true}));
    seeds.emplace_back("item_data_box_padded.heic",
                       relaid(gridHeic({64, 48, 2, 2, 128, 96, 128, 96}), {0, 5000}));
    // Noise hardly compresses, so the coded data stays large for so small a picture and the pieces
    // are long.
    seeds.emplace_back("noise_in_pieces.heic",
                       withExtents(heicOf(noise(128, 128)), {4, 4, 0, 0, 3}));
    seeds.emplace_back("clip_of_three_pictures_256.heic", multiFrameHeic(256, 256, 3, 2));
    // An empty string is how a fixture says that it could not code the picture. Such a seed is
    // named on stderr and dropped before either folder is written, so no empty file is left there.
    // The predicate runs once for each element, so each name is printed once.
    std::erase_if(seeds, [](const auto& seed) {
        if (seed.second.empty())
            std::fprintf(stderr, "no encoder for the seed %s: not written\n", seed.first.c_str());
        return seed.second.empty();
    });
    return seeds;
}

// The file is the whole input here, with no byte in front of it, unlike the page image seeds made
// from the same list.
void heifDemandSeeds(const std::vector<std::pair<std::string, std::string>>& heif) {
    for (const auto& [name, bytes] : heif)
        write(fs::path("render/seeds/heif_demand") / name,
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// An input here is one byte that chooses the size, followed by the image file. withSize takes the
// image from the scratch file and header takes it from memory; both put the same byte in front.
void pageImageSeeds(const std::vector<std::pair<std::string, std::string>>& heif) {
    const fs::path folder = root / "render/seeds/page_image";
    fs::create_directories(folder);
    fs::path scratch = fs::temp_directory_path() / "vellumark-seed-image";
    // Each call uses up the scratch file: it reads what the fixture has just written and removes
    // it. A fixture call therefore has to come right before each withSize, or the seed would hold
    // the size byte alone.
    auto withSize = [&](std::string_view name, std::uint8_t sizeChoice) {
        std::vector<std::uint8_t> bytes{sizeChoice};
        std::vector<std::uint8_t> image = readFile(scratch);
        bytes.insert(bytes.end(), image.begin(), image.end());
        write(fs::path("render/seeds/page_image") / name, bytes);
        fs::remove(scratch);
    };
    RenderTest::writeJpeg(scratch.string(), 40, 30);
    withSize("jpeg_upright", 2);
    RenderTest::writeJpeg(scratch.string(), 64, 24, 6);
    withSize("jpeg_rotated", 1);
    RenderTest::writeTransparentPng(scratch.string(), 20, 12);
    withSize("png_transparent", 3);
    // 20000 x 20000 is 400 million pixels, or 1.6 GB at four bytes a pixel.
    RenderTest::writeBombPng(scratch.string(), 20000, 20000);
    withSize("png_over_budget", 4);
    std::vector<std::uint8_t> heic;
    if (RenderTest::writeHeic(scratch.string(), 32, 32)) {
        // Read before withSize, which removes the file. The copy is kept for the walk over the
        // boxes below; when the picture cannot be coded it stays empty and that walk ends at once.
        heic = readFile(scratch);
        withSize("heic", 2);
    } else {
        std::fprintf(stderr, "this libheif cannot encode HEVC: no HEIC seed written\n");
    }

    // Headers alone, one a format, so that mutations start at the sizes and fields a header
    // holds: PNG's signature and IHDR (one of them with both sides at 0xFFFFFFFF), a JPEG's start
    // and frame header, a HEIF file's boxes before its coded data.
    auto header = [&](std::string_view name, std::uint8_t sizeChoice,
                      const std::vector<std::uint8_t>& image) {
        std::vector<std::uint8_t> bytes{sizeChoice};
        bytes.insert(bytes.end(), image.begin(), image.end());
        write(fs::path("render/seeds/page_image") / name, bytes);
    };
    RenderTest::writeBombPng(scratch.string(), 20, 12);
    header("png_header", 2, readFile(scratch));
    // PNG allows sides up to 2^31 - 1, so these are out of range. Their product, 2^64 - 2^33 + 1,
    // just fits an unsigned 64-bit number, but no longer does once multiplied by two or more bytes
    // a pixel.
    RenderTest::writeBombPng(scratch.string(), 0xFFFFFFFF, 0xFFFFFFFF);
    header("png_header_largest_sides", 2, readFile(scratch));
    // header leaves the scratch file alone, so the second PNG simply replaced the first and one
    // removal is enough for both.
    fs::remove(scratch);
    // SOI, a baseline frame of 40 x 30 with three components, EOI.
    header("jpeg_header", 3,
           {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x1E, 0x00, 0x28, 0x03,
            0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9});
    // The top-level boxes before "mdat" (ftyp and meta, with the item sizes); a bare ftyp box when
    // no HEIC could be made.
    std::vector<std::uint8_t> boxes;
    // Each box begins with its length in four bytes, highest first, and its type in four more; the
    // length counts these eight. The condition makes sure that both can be read. A first box with
    // the bytes 00 00 00 18 is 24 long, so the next one is looked for at 24.
    for (std::size_t at = 0; at + 8 <= heic.size();) {
        // The bytes are widened before the shift, since a byte of 128 or more moved up by 24 would
        // not fit the int it is otherwise promoted to.
        const std::size_t length = (std::size_t{heic[at]} << 24) |
                                   (std::size_t{heic[at + 1]} << 16) |
                                   (std::size_t{heic[at + 2]} << 8) | std::size_t{heic[at + 3]};
        // A length below 8 cannot cover the box's own header, and zero would keep the loop in
        // place for good. The format gives 0 and 1 special meanings, which this walk does not
        // follow but takes as the end. A box that runs past the file ends it too.
        if (length < 8 || at + length > heic.size() ||
            std::string_view(reinterpret_cast<const char*>(&heic[at + 4]), 4) == "mdat")
            break;
        boxes.insert(boxes.end(), heic.begin() + static_cast<std::ptrdiff_t>(at),
                     heic.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // The bare box is consistent in itself: its length 0x18 is 24, the number of bytes listed. It
    // holds the brand "heic", a version of zero and the compatible brands "mif1" and "heic".
    if (boxes.empty())
        boxes = {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                 0x00, 0x00, 0x00, 0x00, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    header("heic_header", 4, boxes);

    // Every HEIF seed, at each size in turn; and the forms of JPEG and PNG that take a way of
    // their own: CMYK stored inverted, YCCK, progressive, a 16-bit PNG without a gamma, an
    // interlaced one with alpha.
    std::uint8_t choice = 0;
    // The byte counts up with the place in the list, so adding a seed in the middle, or losing
    // some for want of an encoder, changes the size byte of those after it.
    for (const auto& [name, bytes] : heif)
        header(name, choice++, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Both CMYK files use the same two colours and the same size, so they differ only in the flags
    // of the last argument.
    const std::vector<std::array<std::uint8_t, 4>> inks = {{0, 255, 255, 0}, {0, 0, 0, 128}};
    RenderTest::writeCmykJpeg(scratch.string(), 24, 16, inks, {true, false});
    withSize("jpeg_cmyk_adobe", 2);
    RenderTest::writeCmykJpeg(scratch.string(), 24, 16, inks, {true, true});
    withSize("jpeg_ycck", 3);
    RenderTest::writeJpeg(scratch.string(), 48, 32, 3, true);
    withSize("jpeg_progressive_turned", 1);
    // The grey levels are 0, 10, 25, 50, 75, 90 and 100 percent of 65535, rounded; 6554, for
    // example, is a tenth. Most of them have no exact 8-bit equal, so the reduction to 8 bits has
    // something to round.
    RenderTest::writeGreyPng16(scratch.string(), {0, 6554, 16384, 32768, 49151, 58982, 65535}, 3);
    withSize("png_16bit_grey", 2);
    RenderTest::writePng(scratch.string(), RenderTest::photo(24, 16, true),
                         {6 /* PNG_COLOR_TYPE_RGB_ALPHA */, 16, true, 0});
    withSize("png_16bit_interlaced_alpha", 1);
}

} // namespace

// The HEVC encoder behind the HEIC seed keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker looks this function up by its C name, so it has to stay outside the unnamed
    // namespace above. The line suppresses leaks whose stack has a matching function, file or
    // module name.
    return "leak:libx265\n";
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <the source tree's fuzz folder>\n", argv[0]);
        return 2;
    }
    // This must come before the calls below: they write under root, and chatDBSeeds also reads the
    // edit history from there.
    root = argv[1];
    attributedBodySeeds();
    chatDBSeeds();
    chatStorageSeeds();
    wholeExportSeeds();
    // Coding the pictures is the slow part, so it is done once and both folders are filled from
    // the same list, under the same names.
    const auto heif = heifSeeds();
    heifDemandSeeds(heif);
    pageImageSeeds(heif);
    // Also the result when seeds were left out for want of an encoder; only stderr tells of those.
    return 0;
}
