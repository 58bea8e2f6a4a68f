// Tests of getting a message's text out of its attributed body: the checks a blob must pass,
// the quick scan, the archive path, and text recovered from a cut string.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/attributed_body_decoder.h"

#include "tests/support/typedstream_builder.h"

namespace vellumark {
namespace {

using Fixtures::Bytes;
using Fixtures::TypedStreamBuilder;
namespace ts = Fixtures::TypedStream;
namespace abd = AttributedBodyDecoder;

// Feeds hand-made and generated typedstream blobs to each stage of the decoder and compares the
// text that comes out. The header test and the class scan guard the strict archive path,
// decodeAttributedBody; messageText also gives what the quick scan finds when that path refuses,
// with attachment placeholders cleaned away. A body whose string was cut short gets nothing from
// messageText and goes through recoverCutString and recoveredMessageText instead. Most tests are
// tables of named cases in which nullopt means refused or not found, which differs from an empty
// text. Blobs are pieced together from plain bytes and from bytesOf, which adds no terminating
// zero.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Joins the parts in the order given, so a blob can be written as raw bytes and readable text in
// turn.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An attributed body of the text "Hello" byte for byte as the Messages database stores it: an
// attributed string with one run whose dictionary holds the message-part number 0.
const Bytes storedHello = concat({
    {0x04, 0x0B},
    bytesOf("streamtyped"),
    {0x81, 0xE8, 0x03, 0x84, 0x01, 0x40, 0x84, 0x84, 0x84, 0x12},
    bytesOf("NSAttributedString"),
    {0x00, 0x84, 0x84, 0x08},
    bytesOf("NSObject"),
    {0x00, 0x85, 0x92, 0x84, 0x84, 0x84, 0x08},
    bytesOf("NSString"),
    {0x01, 0x94, 0x84, 0x01, 0x2B, 0x05},
    bytesOf("Hello"),
    {0x86, 0x84, 0x02, 0x69, 0x49, 0x01, 0x05, 0x92, 0x84, 0x84, 0x84, 0x0C},
    bytesOf("NSDictionary"),
    {0x00, 0x94, 0x84, 0x01, 0x69, 0x01, 0x92, 0x84, 0x96, 0x96, 0x1D},
    bytesOf("__kIMMessagePartAttributeName"),
    {0x86, 0x92, 0x84, 0x84, 0x84, 0x08},
    bytesOf("NSNumber"),
    {0x00, 0x84, 0x84, 0x07},
    bytesOf("NSValue"),
    {0x00, 0x94, 0x84, 0x01, 0x2A, 0x84, 0x99, 0x99, 0x00, 0x86, 0x86, 0x86},
});

// "NSString", `gap` filler bytes, the pair 0x01 '+', then `lengthAndText`.
Bytes scanBlob(std::size_t gap, const Bytes& lengthAndText) {
    // The two leading letters make the scan search for the class name instead of finding it at the
    // start. The gap is counted from the end of the name to the pair, which lets a test set the
    // distance to the byte.
    return concat({bytesOf("xxNSString"), Bytes(gap, 0x00), {0x01, '+'}, lengthAndText});
}

TEST(AttributedBodyDecoder, TheBuilderWritesWhatTheDatabaseStores) {
    // The other tests lean on the builder, so it is first held to the stored bytes; if this fails,
    // their results say little about real bodies.
    EXPECT_EQ(ts::attributedString("Hello"), storedHello);
    EXPECT_EQ(abd::decodeAttributedBody(storedHello), "Hello");
    EXPECT_EQ(abd::messageText(storedHello), "Hello");
}

TEST(AttributedBodyDecoder, HeaderTest) {
    Bytes header(abd::typedStreamHeader.begin(), abd::typedStreamHeader.end());
    // Copied from the header plus one byte and then changed in the first byte only, so it has the
    // same length as the accepted case and is refused for its content.
    Bytes wrongVersion = concat({header, {0x86}});
    wrongVersion[0] = 0x03;
    struct Case {
        std::string name;
        Bytes blob;
        bool expected;
    };
    // The header alone is not enough: at least one byte has to follow it.
    std::vector<Case> cases = {
        {"empty", {}, false},
        {"exactly the header", header, false},
        {"header and one byte", concat({header, {0x86}}), true},
        {"other streamer version", wrongVersion, false},
        {"big-endian signature", concat({{0x04, 0x0B}, bytesOf("typedstream"), {0x86}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(abd::hasTypedStreamHeader(c.blob), c.expected);
    }
}

TEST(AttributedBodyDecoder, ScanFindsTheFirstStringsText) {
    struct Case {
        std::string name;
        Bytes blob;
        std::optional<std::string> expected;
    };
    // 131 is 0x83, the value right after the two length markers 0x81 and 0x82, so it checks that
    // the byte is taken as a length and not as a third marker.
    Bytes text131(131, 'z');
    // The pair may start at most 15 bytes after the class name; at 16 the scan gives up. After
    // 0x81 the length is two bytes, low byte first, so 05 00 is 5; after 0x82 it is four. Lengths
    // count bytes, not letters: "Grüße" is 7, because ü and ß take two each. C3 28 fails since C3
    // needs a continuation byte after it. A length of 0 is a find with empty text, and a first
    // string that can't be read ends the search even if a good one follows.
    std::vector<Case> cases = {
        {"one-byte length", scanBlob(0, concat({{0x05}, bytesOf("Hello"), {0x86}})), "Hello"},
        {"pair 15 bytes after the class name",
         scanBlob(15, concat({{0x05}, bytesOf("Hello"), {0x86}})), "Hello"},
        {"pair 16 bytes after the class name",
         scanBlob(16, concat({{0x05}, bytesOf("Hello"), {0x86}})), std::nullopt},
        {"0x81 length", scanBlob(0, concat({{0x81, 0x05, 0x00}, bytesOf("Hello")})), "Hello"},
        {"0x82 length", scanBlob(0, concat({{0x82, 0x05, 0x00, 0x00, 0x00}, bytesOf("Hello")})),
         "Hello"},
        {"0x83 is a length of 131", scanBlob(0, concat({{0x83}, text131})), std::string(131, 'z')},
        {"empty text", scanBlob(0, {0x00, 0x86}), ""},
        {"non-ascii", scanBlob(0, concat({{0x07}, bytesOf("Grüße")})), "Grüße"},
        {"invalid UTF-8", scanBlob(0, {0x02, 0xC3, 0x28}), std::nullopt},
        {"length past the end", scanBlob(0, concat({{0x09}, bytesOf("Hello")})), std::nullopt},
        {"0x82 length cut short", scanBlob(0, {0x82, 0x05, 0x00, 0x00}), std::nullopt},
        {"0x81 length cut short", scanBlob(0, {0x81, 0x05}), std::nullopt},
        {"pair at the very end", scanBlob(0, {}), std::nullopt},
        {"no string class", bytesOf("NSStrin\x01+\x05Hello"), std::nullopt},
        {"only the first string is tried",
         concat({bytesOf("NSString"), Bytes(20, 0x00), scanBlob(0, {0x02, 'o', 'k'})}),
         std::nullopt},
        {"huge 0x82 length", ts::hugeLength(0xFFFFFFFF), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(abd::scanTypedStreamString(c.blob), c.expected);
    }
}

// The size goes into a single byte, so this suits short names only: a size of 0x81 or 0x82 would
// be read as a length marker.
Bytes declaration(std::string_view name) {
    return concat({{0x84, 0x84, static_cast<std::uint8_t>(name.size())}, bytesOf(name)});
}

TEST(AttributedBodyDecoder, ClassScanCollectsNamesAndRefusesMalformedOnes) {
    using Names = std::set<std::string>;
    struct Case {
        std::string name;
        Bytes blob;
        // An empty set means that the blob declares no class, nullopt that one malformed name
        // spoiled the whole blob.
        std::optional<Names> expected;
    };
    // In the third-0x84 case the bytes are 84 84 84 06: read from the start, the third 84 would be
    // the length, so the scan moves on by one and finds length 6 before "NSData". Type letters are
    // told from class names by the first letter: "iI" is skipped, yet "CS" counts as a name
    // although both its letters are type letters. The 0x90 case supplies all 144 letters, so it is
    // refused for its marker and not for missing bytes.
    std::vector<Case> cases = {
        {"shorter than three bytes", {0x84, 0x84}, Names{}},
        {"stored body", storedHello,
         Names{"NSAttributedString", "NSObject", "NSString", "NSDictionary", "NSNumber",
               "NSValue"}},
        {"one-byte type encodings are skipped",
         concat({declaration("@"), declaration("i"), declaration("q"), declaration("*"),
                 declaration("NSString")}),
         Names{"NSString"}},
        {"lower-case multi-byte encoding is skipped", declaration("iI"), Names{}},
        {"upper-case type letters make a class name", declaration("CS"), Names{"CS"}},
        {"third 0x84 moves on by one", concat({{0x84}, declaration("NSData")}), Names{"NSData"}},
        {"0x81 length", concat({{0x84, 0x84, 0x81, 0x05, 0x00}, bytesOf("NSURL")}), Names{"NSURL"}},
        {"0x82 length", concat({{0x84, 0x84, 0x82, 0x06, 0x00, 0x00, 0x00}, bytesOf("NSDate")}),
         Names{"NSDate"}},
        {"name starting lower case", declaration("nsString"), std::nullopt},
        {"name with a dot", declaration("NS.String"), std::nullopt},
        {"zero length", {0x84, 0x84, 0x00, 0x41}, std::nullopt},
        {"other length marker", concat({{0x84, 0x84, 0x90}, Bytes(0x90, 'A')}), std::nullopt},
        {"name past the end", concat({{0x84, 0x84, 0x09}, bytesOf("NSData")}), std::nullopt},
        {"0x82 length cut short", {0x84, 0x84, 0x82, 0x01, 0x00, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(abd::classNames(c.blob), c.expected);
    }
}

TEST(AttributedBodyDecoder, ArchivePathRunsOnlyOnBlobsThatPassEveryCheck) {
    Bytes noEndMarker = storedHello;
    // Nothing but the final byte differs from the good body, so only the end marker check can
    // refuse it.
    noEndMarker.push_back(0x00);
    Bytes headerOnly(abd::typedStreamHeader.begin(), abd::typedStreamHeader.end());

    // The first expectation is for the strict archive path alone, the second for the text finally
    // shown after the scan has had its turn.
    struct Case {
        std::string name;
        Bytes blob;
        std::optional<std::string> decoded;
        std::optional<std::string> message;
    };
    // Where the strict path refuses, messageText still reads "Hello" as long as the characters are
    // whole. The CS case ends in 0x86 again, so the end marker check passes and the allow-list
    // must do the refusing. The truncated body loses its last byte but the one before it is also
    // 0x86, so there the refusal has to come from reading the archive. The huge length defeats
    // both paths, as it points far past the end. Placeholders remain in the decoded text and are
    // removed only from the message.
    std::vector<Case> cases = {
        {"attributed string", ts::attributedString("Hi 🙂"), "Hi 🙂", "Hi 🙂"},
        {"mutable attributed string", ts::attributedString("mutable", {}, true), "mutable",
         "mutable"},
        // No attributed-string class: the archive path refuses, the scan still reads it.
        {"plain string root", ts::plainString("plain"), std::nullopt, "plain"},
        {"last byte is not the end marker", noEndMarker, std::nullopt, "Hello"},
        {"exactly the header", headerOnly, std::nullopt, std::nullopt},
        {"unknown class", ts::unknownClass("NSEvilThing"), std::nullopt, "Hello"},
        {"class name that passes the scan but fails the allow-list",
         concat({ts::attributedString("Hello"), declaration("CS"), {0x86}}), std::nullopt, "Hello"},
        {"nesting past the reader's limit", ts::deepNesting(80), std::nullopt, "Hello"},
        {"bad object reference", ts::badObjectReference(40), std::nullopt, "Hello"},
        {"truncated", ts::truncated(storedHello, storedHello.size() - 1), std::nullopt, "Hello"},
        {"huge length", ts::hugeLength(0xFFFFFFFF), std::nullopt, std::nullopt},
        {"attachment placeholders are cleaned", ts::attributedString("\uFFFC see this \uFFFC"),
         "\uFFFC see this \uFFFC", "see this"},
        {"not an archive", bytesOf("just some bytes"), std::nullopt, std::nullopt},
        {"empty", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(abd::decodeAttributedBody(c.blob), c.decoded);
        EXPECT_EQ(abd::messageText(c.blob), c.message);
    }
}

TEST(AttributedBodyDecoder, TheCharactersOfACutStringAreRecoveredUpToTheirEnd) {
    // 157 bytes declared, 17 present, then the end marker: the shape of a real damaged body.
    const Bytes real = ts::cutCharacters(157, "Running late, see");
    // Each variant breaks one condition of the damaged body, its header or its end marker, while
    // the characters stay as they were.
    Bytes noHeader = real;
    noHeader[0] = 0x03;
    Bytes noEndMarker = real;
    noEndMarker.back() = '!';
    Bytes moreAfterIt = ts::cutCharacters(157, "Running late");
    // Inserted before the last byte, so the blob still ends in its end marker. The text must now
    // stop at the first of these bytes instead of running up to the end.
    moreAfterIt.insert(moreAfterIt.end() - 1, {0x86, 0x84, 0x02, 0x69, 0x49});

    struct Case {
        std::string name;
        Bytes blob;
        // The characters as found, before cleaning; the next field is what remains after it, or
        // nullopt when nothing does.
        std::optional<std::string> cut;
        std::optional<std::string> recovered;
    };
    std::vector<Case> cases = {
        {"real damaged body", real, "Running late, see", "Running late, see"},
        // As real databases hold it: the string ends, then the runs and their dictionary.
        {"attributes after the characters", ts::cutCharactersBeforeRuns(157, "This is parsing  "),
         "This is parsing  ", "This is parsing  "},
        {"archive structure after the characters", moreAfterIt, "Running late", "Running late"},
        {"placeholders are cleaned", ts::cutCharacters(300, "\uFFFC caption"), "\uFFFC caption",
         "caption"},
        {"only a placeholder is nothing to recover", ts::cutCharacters(300, "\uFFFC"), "\uFFFC",
         std::nullopt},
        // The string's end would complete the cut character (C3 86 is a letter): left out.
        {"cut inside a character", ts::cutCharacters(157, "caf\xC3"), "caf", "caf"},
        {"cut inside a character before the attributes",
         ts::cutCharactersBeforeRuns(157, "caf\xC3"), "caf", "caf"},
        {"cut inside a three-byte character before the attributes",
         ts::cutCharactersBeforeRuns(157, "tea\xE2\x80"), "tea", "tea"},
        {"a whole character ending in the end marker's byte",
         ts::cutCharactersBeforeRuns(157, "\u0106mil"), "\u0106mil", "\u0106mil"},
        {"a last character ending in the end marker's byte",
         ts::cutCharactersBeforeRuns(157, "mil\u0106"), "mil\u0106", "mil\u0106"},
        {"nothing present", ts::cutCharacters(157, ""), std::nullopt, std::nullopt},
        {"nothing present before the attributes", ts::cutCharactersBeforeRuns(157, ""),
         std::nullopt, std::nullopt},
        {"no typedstream header", noHeader, std::nullopt, std::nullopt},
        {"no end marker", noEndMarker, std::nullopt, std::nullopt},
        {"huge length with objects after the text", ts::hugeLength(0xFFFFFFFF), "Hello", "Hello"},
        // A whole body is no damaged one: its text comes from messageText.
        {"whole body", ts::attributedString("Hello"), std::nullopt, std::nullopt},
        {"declared length exactly present", ts::cutCharacters(5, "Hello"), std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(abd::recoverCutString(c.blob), c.cut);
        EXPECT_EQ(abd::recoveredMessageText(c.blob), c.recovered);
        // A body with recovered text must give none through messageText, so the two never compete.
        // The check is skipped for the other rows, since the whole body among them does have a
        // normal text.
        if (c.recovered) {
            EXPECT_EQ(abd::messageText(c.blob), std::nullopt);
        }
    }
}

TEST(AttributedBodyDecoder, UnarchiveTextAnswersOnlyForStringRoots) {
    // The dictionary holds strings, but the root itself is not one, so nothing may be picked out
    // of it.
    TypedStreamBuilder dictionaryRoot;
    dictionaryRoot.dictionaryObject({{"key", "value"}});
    EXPECT_EQ(abd::unarchiveText(dictionaryRoot.bytes()), std::nullopt);
    // A plain string is accepted here although decodeAttributedBody refuses the same blob: the
    // demand for an attributed-string class is not made at this level.
    EXPECT_EQ(abd::unarchiveText(ts::plainString("plain")), "plain");
    EXPECT_EQ(abd::unarchiveText(ts::attributedString("rich")), "rich");
    EXPECT_EQ(abd::unarchiveText({}), std::nullopt);
}

TEST(AttributedBodyDecoder, CleaningRemovesReplacementCharacters) {
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"placeholders and blanks around a word", "\uFFFC hello \uFFFC", "hello"},
        {"blanks without a placeholder stay", " hello ", " hello "},
        {"placeholder inside a word", "a\uFFFCb", "ab"},
        {"blanks before a placeholder go with it", "  \uFFFCx", "x"},
        {"line breaks count as blanks", "\uFFFC\n\u00A0text\n", "text\n"},
        {"trailing run without a placeholder stays", "\uFFFCtext  ", "text  "},
        {"only placeholders", "\uFFFC \uFFFC", ""},
        {"no placeholder, nothing changes", "\t plain \n", "\t plain \n"},
        {"invalid bytes are kept", "\xFF\uFFFC\xFE", "\xFF\xFE"},
        {"a blank run with a placeholder inside the text stays", "\uFFFC a \uFFFC\n b\n",
         "a \n b\n"},
        {"only the last blank run is the trailing one", "a \uFFFC b \uFFFC ", "a  b"},
        {"a placeholder alone", "\uFFFC", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(abd::cleanMessageText(c.text), c.expected);
    }
}

TEST(AttributedBodyDecoder, ConstantSets) {
    // The exact size is fixed, so a class added to the allow-list or taken off it has to be
    // matched here on purpose.
    EXPECT_EQ(abd::allowedClasses().size(), 16u);
    EXPECT_TRUE(abd::allowedClasses().contains("NSMutableAttributedString"));
    EXPECT_FALSE(abd::allowedClasses().contains("NSKeyedArchiver"));
    const auto& characters = abd::typeEncodingCharacters();
    // Each character is cast to unsigned char first, because a plain char may be signed and an
    // index must not be negative.
    for (char c : std::string_view("@#:*%+!^?cCsSiIlLqQfdvBb0123456789"))
        EXPECT_TRUE(characters.test(static_cast<unsigned char>(c))) << c;
    // Neither of these is a type letter, so a name containing one can't pass for a type encoding
    // such as "iI" and be skipped.
    EXPECT_FALSE(characters.test('N'));
    EXPECT_FALSE(characters.test('_'));
}

} // namespace
} // namespace vellumark
