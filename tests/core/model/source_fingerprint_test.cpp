// Source fingerprints: hashing a file list, removing repeats, the verification rows and the
// keyed form.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/sha256.h"
#include "core/model/source_fingerprint.h"

#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

// Builds the fingerprint of a file that is no decrypted copy, with neither stored digest nor
// stored path. The braces fill the members by position, so their order must follow the
// declaration.
SourceFingerprint plain(std::string name, std::string digest) {
    return {"/src", std::move(name), std::move(digest), false, std::nullopt, std::nullopt};
}

TEST(SourceFingerprint, ForFilesHashesInOrderAndStopsAtTheFirstFailure) {
    Fixtures::ScratchDir dir;
    auto a = dir.write("a.db", "one");
    // An empty file is a valid source: it gets the digest of zero bytes and is not taken for a
    // failure.
    auto b = dir.write("b.db", "");
    auto list = SourceFingerprint::forFiles("/src", {a, b});
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector{plain("a.db", sha256Hex("one")), plain("b.db", sha256Hex(""))}));

    auto empty = SourceFingerprint::forFiles("/src", {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The missing file stands between two readable ones, so a list that quietly skipped it would
    // fail here. The error has to name the file that could not be read.
    auto failed = SourceFingerprint::forFiles("/src", {a, dir / "gone.db", b});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().fileName, "gone.db");
}

TEST(SourceFingerprint, UniquedKeepsFingerprintsThatDifferInAnyField) {
    SourceFingerprint base = plain("sms.db", "aa");
    SourceFingerprint decrypted = base;
    decrypted.isDecryptedCopy = true;
    SourceFingerprint stored = decrypted;
    stored.storedSHA256 = "bb";
    // Each variant adds one difference to the one before it, so comparing too few fields would
    // drop one of them. The first occurrence keeps its place: five entries become three, in the
    // order base, decrypted, stored.
    auto result = SourceFingerprint::uniqued({base, decrypted, base, stored, decrypted});
    EXPECT_EQ(result, (std::vector{base, decrypted, stored}));
    EXPECT_EQ(SourceFingerprint::decryptedSourcePaths(result), std::set<std::string>{"/src"});
}

TEST(SourceFingerprint, VerificationRows) {
    struct Case {
        const char* name;
        SourceFingerprint fingerprint;
        std::vector<VerificationRow> rows;
    };
    // A decrypted copy yields two rows, the stored file first and the decrypted one after it. The
    // stored path is shown only when it is neither empty nor the same as the file name, and a
    // digest that is absent reads "Not recorded".
    const Case cases[] = {
        {"plain", plain("chat.db", "aa"), {{"chat.db", "aa", "/src"}}},
        {"stored path equal to the name",
         {"/b", "Manifest.db", "cc", true, "dd", "Manifest.db"},
         {{"Manifest.db (as stored, encrypted)", "dd", "/b"},
          {"Manifest.db (decrypted by Vellumark)", "cc", "/b"}}},
        {"stored path and no stored digest",
         {"/b", "sms.db", "cc", true, std::nullopt, "3d/3d0d7e"},
         {{"sms.db (as stored, encrypted; file 3d/3d0d7e)", "Not recorded", "/b"},
          {"sms.db (decrypted by Vellumark)", "cc", "/b"}}},
        {"empty stored path",
         {"/b", "sms.db", "cc", true, "dd", ""},
         {{"sms.db (as stored, encrypted)", "dd", "/b"},
          {"sms.db (decrypted by Vellumark)", "cc", "/b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fingerprint is passed twice but its rows are expected once, so repeats must be
        // removed before the rows are made.
        EXPECT_EQ(SourceFingerprint::verificationRows({c.fingerprint, c.fingerprint}), c.rows);
    }
}

TEST(SourceFingerprint, KeyedForm) {
    SourceFingerprint full{"/b", "sms.db", "cc", true, "dd", "3d/3d0d"};
    auto json = RecordCoding::encode(full);
    EXPECT_EQ(RecordCoding::decode<SourceFingerprint>(json), full);

    // The two optional members leave their keys out when they hold nothing, while the flag is
    // written even when false.
    auto plainJson = RecordCoding::encode(plain("a", "b"));
    EXPECT_FALSE(plainJson.contains("storedSHA256"));
    EXPECT_FALSE(plainJson.contains("storedPath"));
    EXPECT_TRUE(plainJson.contains("isDecryptedCopy"));

    // A record with only the three required keys still decodes, and its other members equal those
    // of a fingerprint built from three values.
    auto old = nlohmann::json::parse(R"({"sourcePath":"/s","fileName":"f","sha256":"x"})");
    EXPECT_EQ(RecordCoding::decode<SourceFingerprint>(old), (SourceFingerprint{"/s", "f", "x"}));
    // The digest has no default, so its absence fails the decode, and the error's path names the
    // key.
    auto noDigest = nlohmann::json::parse(R"({"sourcePath":"/s","fileName":"f"})");
    auto failed = RecordCoding::decode<SourceFingerprint>(noDigest);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RecordDecodingError::Kind::missingKey);
    EXPECT_EQ(failed.error().path, "sha256");
}

} // namespace
} // namespace vellumark
