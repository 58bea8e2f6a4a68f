// SHA-256 against the published test vectors, one-shot and in pieces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/hex.h"
#include "core/base/sha256.h"

namespace vellumark {
namespace {

// Checks SHA-256 and the lower-case hex encoder against known digests. One table of inputs and
// digests feeds both the one-shot functions and a single incremental hasher that is used again and
// again. The "abc" entry must stay at index 1, since the tests of the moved hasher and of the hex
// pairs look it up there.
struct Vector {
    std::string input;
    std::string digest;
};

const std::vector<Vector> vectors = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    // The bytes as given: precomposed and decomposed é differ.
    {"\u00e9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
};

TEST(Sha256, KnownVectors) {
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.input);
        EXPECT_EQ(sha256Hex(v.input), v.digest);
        EXPECT_EQ(Hex::encode(sha256(v.input)), v.digest);
    }
    EXPECT_NE(sha256Hex("\u00e9"), sha256Hex("e\u0301"));
}

TEST(Sha256, IncrementalMatchesOneShotAndRestarts) {
    Sha256Hasher hasher;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.input);
        // Cuts fall at 0, 7, 14 and so on: the 56-byte input is split at nine places, "abc" only
        // at 0. Each finish() has to leave the hasher ready for the next message.
        for (std::size_t cut = 0; cut <= v.input.size(); cut += 7) {
            hasher.update(std::string_view(v.input).substr(0, cut));
            hasher.update(std::string_view(v.input).substr(cut));
            EXPECT_EQ(Hex::encode(hasher.finish()), v.digest);
        }
    }
    Sha256Hasher moved = std::move(hasher);
    moved.update("abc");
    EXPECT_EQ(Hex::encode(moved.finish()), vectors[1].digest);
}

TEST(Sha256, MillionAs) {
    Sha256Hasher hasher;
    // A thousand bytes are no multiple of the 64-byte block, so updates keep ending inside a
    // block.
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        hasher.update(chunk);
    EXPECT_EQ(Hex::encode(hasher.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, DigestHexPairs) {
    std::vector<std::string> pairs = digestHexPairs(sha256("abc"));
    ASSERT_EQ(pairs.size(), 32u);
    EXPECT_EQ(pairs.front(), "ba");
    EXPECT_EQ(pairs[1], "78");
    EXPECT_EQ(pairs.back(), "ad");
    std::string joined;
    for (const std::string& pair : pairs)
        joined += pair;
    EXPECT_EQ(joined, vectors[1].digest);
}

TEST(Hex, EncodesLowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(Hex::encode(std::string_view("")), "");
    // The length is given because the input starts with a zero byte, where a C string would end.
    EXPECT_EQ(Hex::encode(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

} // namespace
} // namespace vellumark
