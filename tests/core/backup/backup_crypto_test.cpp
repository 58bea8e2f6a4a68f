// The key chain's primitives against published test vectors and OpenSSL's own key wrap, and the
// streaming file decryption's length rules.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/backup/backup_crypto.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

using Fixtures::fromHex;
namespace crypto = BackupCrypto;

// One published wrap case, with every field except name as hex text that fromHex turns into bytes.
// The wrapped form is 8 bytes longer than the key data: in 4.1, 16 bytes of key data become 24.
struct WrapVector {
    const char* name;
    const char* kek;
    const char* keyData;
    const char* wrapped;
};

// RFC 3394, section 4.
const std::vector<WrapVector> rfc3394Vectors{
    {"4.1", "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    {"4.2", "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
    {"4.3", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
    {"4.4", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
    {"4.5", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
    {"4.6", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
};

// Unwraps each vector once as published, then once per wrapped byte with that byte's lowest bit
// flipped. For 4.1 that makes 24 further calls, each of which must fail.
TEST(BackupCrypto, UnwrapsThePublishedVectorsAndRejectsEveryChangedByte) {
    for (const auto& vector : rfc3394Vectors) {
        SCOPED_TRACE(vector.name);
        const auto kek = fromHex(vector.kek);
        const auto wrapped = fromHex(vector.wrapped);
        auto unwrapped = crypto::aesKeyUnwrap(wrapped, kek);
        ASSERT_TRUE(unwrapped.has_value());
        EXPECT_EQ(Fixtures::copyOf(*unwrapped), fromHex(vector.keyData));
        for (std::size_t i = 0; i < wrapped.size(); ++i) {
            // A fresh copy for each position keeps the damage to one bit. Reusing the same copy
            // would pile up changes, and a byte whose change goes unnoticed would be hidden by the
            // earlier ones.
            auto changed = wrapped;
            changed[i] ^= 0x01;
            auto result = crypto::aesKeyUnwrap(changed, kek);
            ASSERT_FALSE(result.has_value()) << "byte " << i;
            // The length is unchanged, so the length checks pass and the failure has to come from
            // the integrity check itself.
            EXPECT_EQ(result.error(), BackupCryptoError::integrityCheckFailed());
        }
    }
}

// Crosses three KEK lengths with four key lengths, twelve pairs in all. The 40-byte key goes
// beyond the published vectors, which stop at 32 bytes. The bytes are random on each run, so the
// trace names only the two lengths.
TEST(BackupCrypto, UnwrapsWhatOpenSSLWrapped) {
    for (std::size_t kekLength : {16u, 24u, 32u}) {
        for (std::size_t keyLength : {16u, 24u, 32u, 40u}) {
            SCOPED_TRACE(::testing::Message() << kekLength << "/" << keyLength);
            const auto kek = Fixtures::randomBytes(kekLength);
            const auto key = Fixtures::randomBytes(keyLength);
            auto unwrapped = crypto::aesKeyUnwrap(Fixtures::wrapKey(kek, key), kek);
            ASSERT_TRUE(unwrapped.has_value());
            EXPECT_EQ(Fixtures::copyOf(*unwrapped), key);
        }
    }
}

// Pins the order of the checks through the first row, where both arguments are wrong: a 20-byte
// KEK and a 7-byte input must report the KEK. Callers that branch on the error depend on this
// order.
TEST(BackupCrypto, UnwrapChecksTheKeyBeforeTheInput) {
    struct Case {
        std::size_t kekLength;
        std::size_t inputLength;
        // Empty marks the row that has to succeed.
        std::optional<BackupCryptoError> error;
    };
    // The row with a KEK of 0 has an acceptable input length of 24, so only the key is at fault.
    // Of the inputs refused under a good KEK, 16 is a multiple of 8 but too short, 30 is not a
    // multiple of 8, and 0 is empty.
    const std::vector<Case> cases{
        {20, 7, BackupCryptoError::invalidKeyLength(20)},
        {0, 24, BackupCryptoError::invalidKeyLength(0)},
        {32, 16, BackupCryptoError::invalidInputLength(16)},
        {32, 30, BackupCryptoError::invalidInputLength(30)},
        {32, 0, BackupCryptoError::invalidInputLength(0)},
        {16, 40, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kekLength << "/" << c.inputLength);
        const auto kek = Fixtures::randomBytes(c.kekLength);
        // Filler is enough for the failing rows, because they are refused for a length before the
        // content matters.
        std::vector<std::uint8_t> input(c.inputLength, 0x5A);
        if (!c.error) {
            // The filler would fail the integrity check, so the succeeding row needs a real
            // wrapped key. Wrapping 32 bytes gives 40, and the assertion ties that to the row's
            // inputLength.
            input = Fixtures::wrapKey(kek, Fixtures::randomBytes(32));
            ASSERT_EQ(input.size(), 40u);
        }
        auto result = crypto::aesKeyUnwrap(input, kek);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->size(), 32u);
        }
    }
}

// One function covers both directions: the third argument selects encryption, and leaving it out
// decrypts. The encrypted block is first compared with the published ciphertext and then fed back,
// so two mistakes that cancel each other out cannot pass.
TEST(BackupCrypto, BlockOperationRoundTrips) {
    const auto key = fromHex("000102030405060708090A0B0C0D0E0F");
    const auto plain = fromHex("00112233445566778899AABBCCDDEEFF");
    // FIPS 197, appendix C.1.
    auto encrypted = crypto::aesDecryptBlock(plain, key, AESOperation::encrypt);
    ASSERT_TRUE(encrypted.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(encrypted->begin(), encrypted->end()),
              fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    auto decrypted = crypto::aesDecryptBlock(*encrypted, key);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(decrypted->begin(), decrypted->end()), plain);
}

// The last byte n is the padding length only if n is from 1 to 16 and the last n bytes all equal
// n. Anything else, including a block that is not 16 bytes long, gives no value.
TEST(BackupCrypto, PaddingLength) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        std::optional<std::size_t> expected;
    };
    // The 0x41 filler cannot be mistaken for padding, so the result depends only on the bytes set
    // afterwards.
    std::vector<std::uint8_t> ending1(16, 0x41);
    ending1[15] = 1;
    std::vector<std::uint8_t> ending0(16, 0x41);
    ending0[15] = 0;
    // All sixteen bytes agree with each other, so only the upper limit of 16 can reject this
    // block.
    std::vector<std::uint8_t> ending17(16, 17);
    // The last byte claims three bytes of padding, but the one before it is 2. Checking the last
    // byte alone would wrongly answer 3.
    std::vector<std::uint8_t> ending32(16, 0x41);
    ending32[14] = 2;
    ending32[15] = 3;
    std::vector<std::uint8_t> ending33(16, 0x41);
    ending33[13] = 3;
    ending33[14] = 3;
    ending33[15] = 3;
    // In the short block the final 1 would be valid padding in a full block, so it is refused for
    // its 15 bytes alone.
    const std::vector<Case> cases{
        {"sixteen 16s", std::vector<std::uint8_t>(16, 16), 16},
        {"ends in 1", ending1, 1},
        {"ends in 0", ending0, std::nullopt},
        {"ends in 17", ending17, std::nullopt},
        {"ends in 2, 3", ending32, std::nullopt},
        {"three 3s", ending33, 3},
        {"short block", std::vector<std::uint8_t>(15, 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto::pkcs7PaddingLength(c.block), c.expected);
    }
}

TEST(BackupCrypto, PBKDF2MatchesThePublishedVectors) {
    struct Case {
        // A std::string and not a C string, because the last row has zero bytes inside its
        // password and salt. Its explicit lengths of 9 and 5 keep the text after the zero, where a
        // C string would stop at "pass" and "sa".
        std::string password;
        std::string salt;
        std::uint32_t rounds;
        // SHA-1 yields 20 bytes per block, so the row asking for 25 needs a second block cut to 5
        // bytes, and the row asking for 16 cuts the first.
        std::size_t length;
        const char* expected;
    };
    // RFC 6070 (HMAC-SHA1).
    const std::vector<Case> cases{
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        // The expected hex labels the case because password and salt repeat across rows.
        SCOPED_TRACE(c.expected);
        auto derived = crypto::pbkdf2(Fixtures::bytesOf(c.password), Fixtures::bytesOf(c.salt),
                                      c.rounds, PseudoRandomFunction::hmacSHA1, c.length);
        ASSERT_TRUE(derived.has_value());
        EXPECT_EQ(Fixtures::copyOf(*derived), fromHex(c.expected));
    }
}

TEST(BackupCrypto, PBKDF2Boundaries) {
    auto zero = crypto::pbkdf2(Fixtures::bytesOf("pw"), Fixtures::bytesOf("salt"), 0,
                               PseudoRandomFunction::hmacSHA256, 32);
    ASSERT_FALSE(zero.has_value());
    // Zero rounds is reported as an input length error carrying the round count.
    EXPECT_EQ(zero.error(), BackupCryptoError::invalidInputLength(0));

    // An empty password and an empty salt are legal input. The result is compared with the
    // helper's SHA-256 derivation, selected by its last argument.
    auto empty = crypto::pbkdf2({}, {}, 1, PseudoRandomFunction::hmacSHA256, 32);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(Fixtures::copyOf(*empty), Fixtures::pbkdf2("", {}, 1, true));
}

// GoogleTest builds a new fixture object for each test, so no test sees another's directory or
// key.
class FileDecryption : public ::testing::Test {
protected:
    Fixtures::ScratchDir scratch;
    std::vector<std::uint8_t> key = Fixtures::randomBytes(32);

    // Each call writes to the same path, so a path returned earlier and one returned later name
    // the same file.
    std::filesystem::path source(const std::vector<std::uint8_t>& bytes) {
        const auto path = scratch / "source.bin";
        Fixtures::writeBytes(path, bytes);
        return path;
    }
};

// Valid padding decides the length whatever size is expected. Without it the output is cut to the
// expected size, but never extended: 112 decrypted bytes give 100 for an expected 100, and stay
// 112 for an expected 200 or for no size.
TEST_F(FileDecryption, CutsTheOutputByPaddingOrExpectedSize) {
    // 111 bytes leave room for exactly one padding byte in seven blocks of 16. The encrypted file
    // therefore holds 112 bytes, and valid padding brings the output back to 111.
    std::string plain111(111, 'x');
    // 112 bytes whose last block ends in 0: not valid padding.
    std::vector<std::uint8_t> unpadded(112, 'y');
    unpadded.back() = 0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> encrypted;
        std::optional<std::int64_t> expectedSize;
        std::size_t length;
    };
    // Passing false to encryptCBC leaves out the padding, which works because 112 is already a
    // multiple of 16. With padding added, the final block would be valid and the expected size
    // would have no effect.
    const std::vector<Case> cases{
        {"valid padding wins over a larger expected size",
         Fixtures::encryptCBC(key, Fixtures::bytesOf(plain111)), 500, 111},
        {"valid padding wins over a smaller expected size",
         Fixtures::encryptCBC(key, Fixtures::bytesOf(plain111)), 100, 111},
        {"invalid padding, expected 100", Fixtures::encryptCBC(key, unpadded, false), 100, 100},
        {"invalid padding, expected 200", Fixtures::encryptCBC(key, unpadded, false), 200, 112},
        {"invalid padding, no size", Fixtures::encryptCBC(key, unpadded, false), std::nullopt, 112},
        {"empty file", {}, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destination = scratch / "out.bin";
        // The decryption refuses a destination that already exists, so the output of the previous
        // case has to go first. Removing a file that is not there is no error.
        std::filesystem::remove(destination);
        auto result =
            crypto::decryptFileAESCBC(source(c.encrypted), destination, key, c.expectedSize, 4096);
        ASSERT_TRUE(result.has_value()) << description(result.error());
        EXPECT_EQ(std::filesystem::file_size(destination), c.length);
        // Decrypted content must be readable and writable by its owner only.
        EXPECT_EQ(Fixtures::permissionsOf(destination), 0600u);
    }
}

// The chunk size of 4103 is 256 blocks and 7 bytes, so chunk ends do not line up with cipher
// blocks. The 20000 bytes fill 1250 blocks exactly, which adds a whole block of padding and makes
// 20016 encrypted bytes, several chunks' worth.
TEST_F(FileDecryption, StreamsAcrossChunksAndKeepsTheContent) {
    std::string plain;
    for (int i = 0; i < 20000; ++i) {
        // The repeating alphabet makes a lost, repeated or shifted block show up as a difference
        // in the text.
        plain += static_cast<char>('a' + i % 26);
    }
    const auto destination = scratch / "out.bin";
    auto result =
        crypto::decryptFileAESCBC(source(Fixtures::encryptCBC(key, Fixtures::bytesOf(plain))),
                                  destination, key, std::nullopt, 4096 + 7);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(Fixtures::readText(destination), plain);
}

TEST_F(FileDecryption, RefusesBadInputsWithoutTouchingTheDestination) {
    const auto destination = scratch / "out.bin";
    // 100 bytes are six blocks and 4 bytes over, which CBC cannot decrypt.
    auto oddSize = crypto::decryptFileAESCBC(source(std::vector<std::uint8_t>(100, 1)), destination,
                                             key, std::nullopt, 4096);
    ASSERT_FALSE(oddSize.has_value());
    // The error is a variant, and std::get throws if it holds another alternative than a crypto
    // error.
    EXPECT_EQ(std::get<BackupCryptoError>(oddSize.error()),
              BackupCryptoError::invalidInputLength(100));
    EXPECT_FALSE(std::filesystem::exists(destination));

    // An empty source is acceptable in itself, so the 12-byte key is the only reason left to fail.
    auto badKey = crypto::decryptFileAESCBC(source({}), destination, Fixtures::randomBytes(12),
                                            std::nullopt, 4096);
    ASSERT_FALSE(badKey.has_value());
    EXPECT_EQ(description(badKey.error()), "invalidKeyLength(12)");

    // A link in place of the source is not followed.
    const auto link = scratch / "link.bin";
    // The link points to one full block and the key is good, so the refusal can only be about the
    // link.
    std::filesystem::create_symlink(source(std::vector<std::uint8_t>(16, 0)), link);
    auto linked = crypto::decryptFileAESCBC(link, destination, key, std::nullopt, 4096);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(description(linked.error()), "link.bin is not a regular file");
    EXPECT_FALSE(std::filesystem::exists(destination));
}

// Creating the output has to be exclusive: an existing file keeps its content, and a link at the
// destination is refused as well.
TEST_F(FileDecryption, NeverReplacesAnExistingFileOrFollowsALink) {
    const auto encrypted = source(Fixtures::encryptCBC(key, Fixtures::bytesOf("secret")));
    const auto existing = scratch / "existing.txt";
    Fixtures::writeBytes(existing, Fixtures::bytesOf("keep me"));
    auto onFile = crypto::decryptFileAESCBC(encrypted, existing, key, std::nullopt, 4096);
    ASSERT_FALSE(onFile.has_value());
    EXPECT_EQ(description(onFile.error()), "io(\"cannot create existing.txt\")");
    EXPECT_EQ(Fixtures::readText(existing), "keep me");

    const auto target = scratch / "target.txt";
    const auto link = scratch / "out-link";
    // The link dangles, since target.txt was not created. Opening it for writing in the ordinary
    // way would create the target, so the target's absence afterwards shows that the link was not
    // followed.
    std::filesystem::create_symlink(target, link);
    auto onLink = crypto::decryptFileAESCBC(encrypted, link, key, std::nullopt, 4096);
    ASSERT_FALSE(onLink.has_value());
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Numbers appear in parentheses with their sign, the io text also in quotes, and an error without
// a value is just its name.
TEST(BackupCrypto, ErrorTexts) {
    const std::vector<std::pair<BackupCryptoError, std::string>> cases{
        {BackupCryptoError::integrityCheckFailed(), "integrityCheckFailed"},
        {BackupCryptoError::invalidKeyLength(12), "invalidKeyLength(12)"},
        {BackupCryptoError::invalidInputLength(0), "invalidInputLength(0)"},
        {BackupCryptoError::commonCrypto(-4301), "commonCrypto(-4301)"},
        {BackupCryptoError::io("cannot create x"), "io(\"cannot create x\")"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(description(error), text);
    }
}

} // namespace
} // namespace vellumark
