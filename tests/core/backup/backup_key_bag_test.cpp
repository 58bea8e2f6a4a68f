// Parsing the keybag's tagged records, its limits, and turning a password into class keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/backup/backup_key_bag.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"

namespace vellumark {
namespace {

using Fixtures::bigEndian32;
using Fixtures::Bytes;
using Fixtures::bytesOf;
using Fixtures::KeyBagRecord;

// The records in front of the first class block. The UUID here is needed: without it the first
// block's UUID would be taken as the keybag's own.
std::vector<KeyBagRecord> header(std::uint32_t iterations = 10) {
    return {{"VERS", bigEndian32(3)}, {"TYPE", bigEndian32(1)},  {"UUID", Bytes(16, 0xAA)},
            {"WRAP", bigEndian32(0)}, {"SALT", Bytes(20, 0x01)}, {"ITER", bigEndian32(iterations)}};
}

// UUID has to come first, because it opens the block that the following records belong to. Its
// bytes repeat the class number, so a test can tell which block a parsed key came from. Wrap flags
// of 2 mark a key that the password alone unwraps.
std::vector<KeyBagRecord> classBlock(std::uint32_t protectionClass, Bytes wrapped,
                                     std::uint32_t wrapFlags = 2) {
    return {{"UUID", Bytes(16, static_cast<std::uint8_t>(protectionClass))},
            {"CLAS", bigEndian32(protectionClass)},
            {"WRAP", bigEndian32(wrapFlags)},
            {"KTYP", bigEndian32(0)},
            {"WPKY", std::move(wrapped)}};
}

// Takes the left side by value, so chained additions build a new list and leave a shared one such
// as valid unchanged.
std::vector<KeyBagRecord> operator+(std::vector<KeyBagRecord> a,
                                    const std::vector<KeyBagRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes withTrailing(Bytes bytes, std::size_t count) {
    bytes.insert(bytes.end(), count, 0x41);
    return bytes;
}

// Nearly all rows start from a keybag that would parse and spoil one thing, so the reason reported
// belongs to that change.
TEST(BackupKeyBag, ParsingFailuresNameTheProblem) {
    const auto valid = header() + classBlock(3, Bytes(40, 7));
    Bytes overrun = Fixtures::keyBagBytes(header());
    const Bytes overrunRecord = Fixtures::keyBagBytes({{"WPKY", Bytes(8, 1)}});
    // Drops the last two bytes, so the record announces 8 bytes of value but only 6 follow.
    overrun.insert(overrun.end(), overrunRecord.begin(), overrunRecord.end() - 2);
    // Changes all records with the tag. The tags used below occur once in valid; UUID or WRAP
    // would hit the header and the class block alike.
    auto replace = [](std::vector<KeyBagRecord> records, const std::string& tag, Bytes value) {
        for (auto& record : records) {
            if (record.tag == tag) {
                record.value = value;
            }
        }
        return records;
    };
    auto without = [](std::vector<KeyBagRecord> records, const std::string& tag) {
        std::erase_if(records, [&](const KeyBagRecord& r) { return r.tag == tag; });
        return records;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    };
    // An ITER that is zero or not 4 bytes long counts as missing. A class block without WPKY or
    // with a 2-byte CLAS is dropped without an error of its own, so the failure appears only
    // because no other block is left. Empty input has no broken record, so it gets as far as the
    // check for SALT.
    const std::vector<Case> cases{
        {"empty", {}, "missing SALT"},
        {"five trailing bytes", withTrailing(Fixtures::keyBagBytes(valid), 5),
         "truncated record header"},
        {"overrunning record", overrun, "record WPKY overruns the keybag"},
        {"non-ASCII tag", Fixtures::keyBagBytes({{"SAL\xC3", Bytes(1, 1)}}), "non-ASCII tag"},
        {"empty salt", Fixtures::keyBagBytes(replace(valid, "SALT", {})), "missing SALT"},
        {"no ITER", Fixtures::keyBagBytes(without(valid, "ITER")), "missing ITER"},
        {"ITER of 0", Fixtures::keyBagBytes(replace(valid, "ITER", bigEndian32(0))),
         "missing ITER"},
        {"ITER of 3 bytes", Fixtures::keyBagBytes(replace(valid, "ITER", Bytes{0, 0, 1})),
         "missing ITER"},
        {"ITER above the limit",
         Fixtures::keyBagBytes(replace(valid, "ITER", bigEndian32(1'000'001))),
         "ITER 1000001 exceeds the supported limit"},
        {"DPIC above the limit",
         Fixtures::keyBagBytes(header() +
                               std::vector<KeyBagRecord>{{"DPIC", bigEndian32(20'000'001)}} +
                               classBlock(3, Bytes(40, 7))),
         "DPIC 20000001 exceeds the supported limit"},
        {"block without WPKY", Fixtures::keyBagBytes(without(valid, "WPKY")), "no class keys"},
        {"block with a short CLAS", Fixtures::keyBagBytes(replace(valid, "CLAS", Bytes{0, 3})),
         "no class keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = BackupKeyBag::parse(c.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), IPhoneBackupError::invalidKeyBag(c.reason));
        EXPECT_EQ(description(parsed.error()),
                  "The backup encryption data is not valid: " + c.reason);
    }
}

TEST(BackupKeyBag, ReadsHeaderAndClassBlocks) {
    // The first UUID is the keybag's own; a WRAP before the second belongs to the header; a
    // repeated class keeps the later block; a 2-byte DPIC is ignored.
    const auto records =
        std::vector<KeyBagRecord>{{"VERS", bigEndian32(3)},         {"UUID", Bytes(16, 0xAA)},
                                  {"WRAP", bigEndian32(1)},         {"SALT", Bytes(20, 0x01)},
                                  {"ITER", bigEndian32(1'000'000)}, {"DPIC", Bytes{0, 9}},
                                  {"DPSL", Bytes(20, 0x02)}} +
        classBlock(3, Bytes(40, 7)) + classBlock(3, Bytes(40, 8), 3) + classBlock(1, Bytes(40, 9));
    auto parsed = BackupKeyBag::parse(Fixtures::keyBagBytes(records));
    ASSERT_TRUE(parsed.has_value()) << description(parsed.error());
    EXPECT_EQ(parsed->version, 3u);
    // The records hold no TYPE, and its absence is not an error.
    EXPECT_EQ(parsed->type, std::nullopt);
    EXPECT_EQ(parsed->uuid, Bytes(16, 0xAA));
    // The blocks carry WRAP values of 2 and 3, which must not overwrite the header's 1.
    EXPECT_EQ(parsed->wrapFlags, 1u);
    // Exactly at the limit and accepted; the failure cases above use one more.
    EXPECT_EQ(parsed->iterations, 1'000'000u);
    EXPECT_EQ(parsed->dpIterations, std::nullopt);
    EXPECT_EQ(parsed->dpSalt, Bytes(20, 0x02));
    // Three blocks but two classes, as class 3 appears twice. The later block replaces both the
    // key and the flags.
    ASSERT_EQ(parsed->classKeys.size(), 2u);
    EXPECT_EQ(parsed->classKeys.at(3).wrappedKey, Bytes(40, 8));
    EXPECT_EQ(parsed->classKeys.at(3).wrapFlags, 3u);
    EXPECT_EQ(parsed->classKeys.at(1).uuid, Bytes(16, 1));

    // The limit for DPIC is inclusive too: 20000000 passes and 20000001 is refused.
    auto atLimit = BackupKeyBag::parse(Fixtures::keyBagBytes(
        header() + std::vector<KeyBagRecord>{{"DPIC", bigEndian32(20'000'000)}} +
        classBlock(3, Bytes(40, 7))));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->dpIterations, 20'000'000u);
}

// Builds keybags around known class keys, wrapped under a passcode key that the helpers derive on
// their own. Unlocking succeeds only if BackupKeyBag arrives at the same key.
class KeyBagUnlocking : public ::testing::Test {
protected:
    Bytes salt = Fixtures::randomBytes(20);
    Bytes dpSalt = Fixtures::randomBytes(20);
    Bytes classKey1 = Fixtures::randomBytes(32);
    Bytes classKey3 = Fixtures::randomBytes(32);

    // With the DP records there are two stages: the password goes through 5 rounds of SHA-256 with
    // dpSalt, and the result serves as the password for 7 rounds of SHA-1 with salt. Without them
    // only the second stage runs.
    Bytes passcodeKey(const std::string& password, bool withDP) {
        if (!withDP) {
            return Fixtures::pbkdf2(password, salt, 7, false);
        }
        const Bytes first = Fixtures::pbkdf2(password, dpSalt, 5, true);
        // The range constructor keeps zero bytes, which the raw first-stage key may contain.
        return Fixtures::pbkdf2(std::string(first.begin(), first.end()), salt, 7, false);
    }

    // The salts and round counts written here must match those in passcodeKey, or the right
    // password would no longer unlock the keybag. trimWrapped cuts bytes off the end of the
    // wrapped key of class 3 only.
    BackupKeyBag keyBag(const std::string& password, bool withDP, std::uint32_t wrapFlags = 2,
                        std::size_t trimWrapped = 0) {
        const Bytes key = passcodeKey(password, withDP);
        std::vector<KeyBagRecord> records{
            {"UUID", Bytes(16, 0)}, {"SALT", salt}, {"ITER", bigEndian32(7)}};
        if (withDP) {
            records.push_back({"DPSL", dpSalt});
            records.push_back({"DPIC", bigEndian32(5)});
        }
        Bytes wrapped3 = Fixtures::wrapKey(key, classKey3);
        wrapped3.resize(wrapped3.size() - trimWrapped);
        // Class 4 holds filler that no key unwraps, under flags of 3. Unlocking must skip it, as
        // trying it would fail the integrity check even with the right password.
        records = records + classBlock(1, Fixtures::wrapKey(key, classKey1), wrapFlags) +
                  classBlock(3, wrapped3, wrapFlags) + classBlock(4, Bytes(40, 1), 3);
        auto parsed = BackupKeyBag::parse(Fixtures::keyBagBytes(records));
        EXPECT_TRUE(parsed.has_value());
        return *parsed;
    }
};

// The password contains a character outside ASCII, so the bytes have to reach the derivation
// unchanged in both forms.
TEST_F(KeyBagUnlocking, DerivesThePasscodeKeyInBothForms) {
    for (bool withDP : {false, true}) {
        SCOPED_TRACE(withDP ? "SHA-256 then SHA-1" : "SHA-1 only");
        auto key = keyBag("pässword", withDP).passcodeKey(bytesOf("pässword"));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(Fixtures::copyOf(*key), passcodeKey("pässword", withDP));
    }
}

TEST_F(KeyBagUnlocking, UnwrapsOnlyPasscodeWrappedClassKeys) {
    auto keys = keyBag("right", true).unlock(bytesOf("right"));
    ASSERT_TRUE(keys.has_value()) << description(keys.error());
    // Class 4 is left out. Its flags of 3 include the bit of value 2, so testing for that bit
    // alone would let it in.
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ(Fixtures::copyOf(keys->at(1)), classKey1);
    EXPECT_EQ(Fixtures::copyOf(keys->at(3)), classKey3);
}

// A key that fails to unwrap for its content means a wrong password, while a wrong length means
// damage and names the class. Cutting 4 of 40 bytes leaves 36, not a multiple of 8. With flags of
// 3 on all blocks there is nothing to try, so even the right password reports an invalid keybag.
TEST_F(KeyBagUnlocking, TellsAWrongPasswordFromDamagedData) {
    struct Case {
        const char* name;
        BackupKeyBag keyBag;
        std::string password;
        IPhoneBackupError error;
    };
    const std::vector<Case> cases{
        {"wrong password", keyBag("right", true), "wrong", IPhoneBackupError::wrongPassword()},
        {"empty password", keyBag("right", false), "", IPhoneBackupError::wrongPassword()},
        {"changed wrapped key length", keyBag("right", false, 2, 4), "right",
         IPhoneBackupError::invalidKeyBag("class 3 key: invalidInputLength(36)")},
        {"no passcode-wrapped keys", keyBag("right", false, 3), "right",
         IPhoneBackupError::invalidKeyBag("no password-protected class keys")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = c.keyBag.unlock(bytesOf(c.password));
        ASSERT_FALSE(keys.has_value());
        // The failure can hold other error types, and std::get throws if this is not the backup
        // error.
        EXPECT_EQ(std::get<IPhoneBackupError>(keys.error()), c.error);
    }
}

} // namespace
} // namespace vellumark
