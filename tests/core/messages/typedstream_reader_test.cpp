// Tests of the typedstream reader: the strings it restores, the archives it refuses and why, and
// error details that never carry the archive's bytes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/attributed_body_decoder.h"
#include "core/messages/typedstream_reader.h"

#include "tests/support/typedstream_builder.h"

namespace vellumark {
namespace {

using Fixtures::Bytes;
using Fixtures::TypedStreamBuilder;
namespace ts = Fixtures::TypedStream;
using RootKind = TypedStreamRoot::Kind;
using ErrorKind = TypedStreamError::Kind;

Expected<TypedStreamRoot, TypedStreamError> read(const Bytes& archive,
                                                 const TypedStreamLimits& limits = {}) {
    return TypedStreamReader::readRoot(archive, AttributedBodyDecoder::allowedClasses(), limits);
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(TypedStreamReader, RestoresStringsAndAttributedStrings) {
    struct Case {
        std::string name;
        Bytes archive;
        RootKind kind;
        std::string className;
        std::string text;
    };
    // Lengths chosen around the one-byte, 0x81 (2-byte) and 0x82 (4-byte) length forms; 0x80 to
    // 0x91 are tags and must take the 2-byte form.
    std::vector<Case> cases = {
        {"empty string", ts::plainString(""), RootKind::string, "NSString", ""},
        {"ascii", ts::plainString("Hello"), RootKind::string, "NSString", "Hello"},
        {"127 bytes", ts::plainString(std::string(127, 'a')), RootKind::string, "NSString",
         std::string(127, 'a')},
        {"128 bytes (tag range)", ts::plainString(std::string(128, 'b')), RootKind::string,
         "NSString", std::string(128, 'b')},
        {"146 bytes (first one-byte length after the tags)", ts::plainString(std::string(146, 'c')),
         RootKind::string, "NSString", std::string(146, 'c')},
        {"300 bytes", ts::plainString(std::string(300, 'd')), RootKind::string, "NSString",
         std::string(300, 'd')},
        {"70000 bytes", ts::plainString(std::string(70000, 'e')), RootKind::string, "NSString",
         std::string(70000, 'e')},
        {"mutable string", ts::plainString("mutable", true), RootKind::string, "NSMutableString",
         "mutable"},
        {"non-ascii", ts::plainString("Grüße, 你好 🙂"), RootKind::string, "NSString",
         "Grüße, 你好 🙂"},
        {"attributed", ts::attributedString("Hello"), RootKind::attributedString,
         "NSAttributedString", "Hello"},
        {"mutable attributed", ts::attributedString("Hi there", {}, true),
         RootKind::attributedString, "NSMutableAttributedString", "Hi there"},
        {"attributed empty", ts::attributedString(""), RootKind::attributedString,
         "NSAttributedString", ""},
        // Runs count UTF-16 units: the emoji takes two.
        {"runs over an emoji with a repeated attribute set",
         ts::attributedString("a🙂b\uFFFCc",
                              {{1, {{"__kIMMessagePartAttributeName", "0"}}},
                               {2, {{"__kIMMessagePartAttributeName", "0"}, {"link", "x"}}},
                               {1, {{"__kIMMessagePartAttributeName", "0"}}},
                               {1, {{"__kIMFileTransferGUIDAttributeName", "at_0_ABC"}}},
                               {1, {{"__kIMMessagePartAttributeName", "1"}}}}),
         RootKind::attributedString, "NSAttributedString", "a🙂b\uFFFCc"},
        {"long attributed text", ts::attributedString(repeated("Straße ", 5000)),
         RootKind::attributedString, "NSAttributedString", repeated("Straße ", 5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = read(c.archive);
        ASSERT_TRUE(root.has_value()) << description(root.error());
        EXPECT_EQ(root->kind, c.kind);
        EXPECT_EQ(root->className, c.className);
        EXPECT_EQ(root->text, c.text);
    }
}

TEST(TypedStreamReader, ReportsRootsThatAreNotStrings) {
    TypedStreamBuilder nilRoot;
    nilRoot.group("@").nil();
    auto root = read(nilRoot.bytes());
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->kind, RootKind::nil);

    TypedStreamBuilder dictionaryRoot;
    dictionaryRoot.dictionaryObject({{"key", "value"}});
    root = read(dictionaryRoot.bytes());
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->kind, RootKind::otherObject);
    EXPECT_EQ(root->className, "NSDictionary");
    EXPECT_EQ(root->text, "");
}

Bytes withEncodingRepeated(std::string_view encoding, std::size_t times) {
    TypedStreamBuilder builder;
    builder.group("@");
    builder.beginObject({{"NSObject", 0}});
    for (std::size_t i = 0; i < times; ++i) {
        // Each group of this encoding is one empty array.
        builder.group(encoding);
    }
    builder.endOfObject();
    return builder.take();
}

// The same long C string checked again and again: each value is a new C string whose characters
// are a reference to the one shared string.
Bytes withCStringRepeated(std::string_view characters, std::size_t times) {
    TypedStreamBuilder builder;
    builder.group("@");
    builder.beginObject({{"NSObject", 0}});
    for (std::size_t i = 0; i < times; ++i)
        builder.group("*").raw({0x84}).sharedString(characters);
    builder.endOfObject();
    return builder.take();
}

TEST(TypedStreamReader, RefusesMalformedArchivesWithTheRightError) {
    struct Case {
        std::string name;
        Bytes archive;
        ErrorKind kind;
    };
    Bytes hello = ts::attributedString("Hello");

    Bytes bigEndian = hello;
    std::string_view bigEndianSignature = "typedstream";
    std::copy(bigEndianSignature.begin(), bigEndianSignature.end(), bigEndian.begin() + 2);
    Bytes oldVersion = hello;
    oldVersion[0] = 3;

    TypedStreamBuilder notAnObject;
    notAnObject.group("i").signedInteger(5);

    TypedStreamBuilder badUtf8;
    badUtf8.group("@").beginObject({{"NSString", 1}, {"NSObject", 0}});
    badUtf8.stringContents("\xC3\x28").endOfObject();

    TypedStreamBuilder shortRuns;
    shortRuns.group("@").beginObject({{"NSAttributedString", 0}, {"NSObject", 0}});
    shortRuns.stringObject("Hello");
    shortRuns.group("iI").signedInteger(1).unsignedInteger(2);
    shortRuns.dictionaryObject({});
    shortRuns.endOfObject();

    TypedStreamBuilder zeroAttributeNumber;
    zeroAttributeNumber.group("@").beginObject({{"NSAttributedString", 0}, {"NSObject", 0}});
    zeroAttributeNumber.stringObject("Hello");
    zeroAttributeNumber.group("iI").signedInteger(0).unsignedInteger(5);
    zeroAttributeNumber.endOfObject();

    TypedStreamBuilder stringIsNotAString;
    stringIsNotAString.group("@").beginObject({{"NSAttributedString", 0}, {"NSObject", 0}});
    stringIsNotAString.numberObject(7);
    stringIsNotAString.endOfObject();

    TypedStreamBuilder classWhereObjectBelongs;
    classWhereObjectBelongs.group("@").beginObject({{"NSAttributedString", 0}, {"NSObject", 0}});
    classWhereObjectBelongs.group("@").reference(1); // number 1 is the class NSAttributedString
    classWhereObjectBelongs.endOfObject();

    TypedStreamBuilder sharedStringOutOfRange;
    sharedStringOutOfRange.reference(40);

    TypedStreamBuilder endTagAsInteger;
    endTagAsInteger.group("i").raw({0x86});

    TypedStreamBuilder unsupportedType;
    unsupportedType.group("^i").raw({0x00});

    TypedStreamBuilder emptyStructure;
    emptyStructure.group("{empty=}");

    TypedStreamBuilder hugeEmptyArray;
    hugeEmptyArray.group("[4294967295[0i]]");

    // Twenty distinct type encodings ("i", "ii", ...), each with its zero values.
    TypedStreamBuilder tooManyStrings;
    tooManyStrings.group("@").beginObject({{"NSObject", 0}});
    for (std::size_t count = 1; count <= 20; ++count) {
        tooManyStrings.group(std::string(count, 'i'));
        for (std::size_t i = 0; i < count; ++i)
            tooManyStrings.raw({0x00});
    }
    tooManyStrings.endOfObject();

    std::vector<Case> cases = {
        {"big-endian signature", bigEndian, ErrorKind::badHeader},
        {"streamer version 3", oldVersion, ErrorKind::badHeader},
        {"header only", ts::truncated(hello, 16), ErrorKind::truncated},
        {"huge string length", ts::hugeLength(0xFFFFFFFF), ErrorKind::truncated},
        {"reference to an object never read", ts::badObjectReference(40), ErrorKind::badReference},
        {"reference to a class where an object belongs", classWhereObjectBelongs.take(),
         ErrorKind::badReference},
        {"reference to a shared string never read", sharedStringOutOfRange.take(),
         ErrorKind::badReference},
        {"deep nesting", ts::deepNesting(80), ErrorKind::limitExceeded},
        {"unknown class", ts::unknownClass("NSEvilThing"), ErrorKind::disallowedClass},
        {"root is not an object", notAnObject.take(), ErrorKind::unexpectedStructure},
        {"string that is not UTF-8", badUtf8.take(), ErrorKind::badString},
        {"runs shorter than the string", shortRuns.take(), ErrorKind::unexpectedStructure},
        {"attribute number 0", zeroAttributeNumber.take(), ErrorKind::unexpectedStructure},
        {"attributed string over a number", stringIsNotAString.take(),
         ErrorKind::unexpectedStructure},
        {"end-of-object tag as an integer", endTagAsInteger.take(), ErrorKind::badTag},
        {"pointer type", unsupportedType.take(), ErrorKind::badTypeEncoding},
        {"empty structure type", emptyStructure.take(), ErrorKind::badTypeEncoding},
        {"huge array of empty arrays", hugeEmptyArray.take(), ErrorKind::limitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = read(c.archive);
        ASSERT_FALSE(root.has_value()) << "text: " << root->text;
        EXPECT_EQ(root.error().kind, c.kind) << description(root.error());
        EXPECT_LE(root.error().offset, c.archive.size());
        EXPECT_FALSE(description(root.error()).empty());
    }

    // One long type encoding written once and referred to again and again: every reference
    // costs the reader the whole encoding, so the step limit has to stop it.
    TypedStreamLimits fewSteps;
    fewSteps.maxSteps = 100'000;
    Bytes amplified = withEncodingRepeated("{a=" + repeated("[0i]", 1000) + "}", 30);
    auto amplifiedRoot = read(amplified, fewSteps);
    ASSERT_FALSE(amplifiedRoot.has_value());
    EXPECT_EQ(amplifiedRoot.error().kind, ErrorKind::limitExceeded);
    EXPECT_TRUE(read(withEncodingRepeated("{a=" + repeated("[0i]", 1000) + "}", 3), fewSteps));
    // The same for one long C string referred to again and again.
    std::string longCString(10'000, 'x');
    auto amplifiedCString = read(withCStringRepeated(longCString, 30), fewSteps);
    ASSERT_FALSE(amplifiedCString.has_value());
    EXPECT_EQ(amplifiedCString.error().kind, ErrorKind::limitExceeded);
    EXPECT_TRUE(read(withCStringRepeated(longCString, 3), fewSteps));

    TypedStreamLimits fewStrings;
    fewStrings.maxSharedStrings = 10;
    auto root = read(tooManyStrings.bytes(), fewStrings);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().kind, ErrorKind::limitExceeded);
}

TEST(TypedStreamReader, NestingWithinTheLimitIsRead) {
    auto root = read(ts::deepNesting(10));
    ASSERT_TRUE(root.has_value()) << description(root.error());
    EXPECT_EQ(root->text, "Hello");

    TypedStreamLimits shallow;
    shallow.maxDepth = 5;
    root = read(ts::deepNesting(10), shallow);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().kind, ErrorKind::limitExceeded);
}

TEST(TypedStreamReader, EveryPrefixOfAValidArchiveFailsCleanly) {
    Bytes archive = ts::attributedString(
        "Hello 🙂", {{6, {{"__kIMMessagePartAttributeName", "0"}}}, {2, {{"link", "x"}}}});
    for (std::size_t keep = 0; keep < archive.size(); ++keep) {
        SCOPED_TRACE(keep);
        auto root = read(ts::truncated(archive, keep));
        ASSERT_FALSE(root.has_value());
        EXPECT_EQ(root.error().kind, ErrorKind::truncated);
    }
    EXPECT_TRUE(read(archive).has_value());
}

TEST(TypedStreamReader, ErrorDetailsNeverCarryArbitraryBytes) {
    auto root = read(ts::unknownClass("NSEvil"));
    ASSERT_FALSE(root.has_value());
    EXPECT_NE(description(root.error()).find("NSEvil"), std::string::npos);

    TypedStreamBuilder oddName;
    oddName.group("@").beginObject({{std::string("Bad\nName\x01"), 0}});
    root = read(oddName.bytes());
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().kind, ErrorKind::disallowedClass);
    EXPECT_EQ(description(root.error()).find('\n'), std::string::npos);
}

TEST(SafeUnarchiver, AnswersNothingForEmptyOrUnreadableData) {
    const auto& allowed = AttributedBodyDecoder::allowedClasses();
    EXPECT_FALSE(SafeUnarchiver::unarchiveObjectWithData({}, allowed).has_value());
    EXPECT_FALSE(
        SafeUnarchiver::unarchiveObjectWithData(ts::hugeLength(0x7FFFFFFF), allowed).has_value());
    auto root = SafeUnarchiver::unarchiveObjectWithData(ts::attributedString("ok"), allowed);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->text, "ok");
}

} // namespace
} // namespace vellumark
