// The secret buffer: ownership moves, copies are explicit, wiping zeroes, nothing prints it.
#include <concepts>
#include <cstdint>
#include <ostream>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/secure_bytes.h"

namespace vellumark {
namespace {

static_assert(!std::is_copy_constructible_v<SecureBytes>);
static_assert(!std::is_copy_assignable_v<SecureBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecureBytes>);
template <class T>
concept Printable = requires(std::ostream& out, const T& value) {
    out << value;
};
static_assert(!Printable<SecureBytes>);

const std::vector<std::uint8_t> key = {0x00, 0x11, 0x22, 0x33, 0xAA, 0xFF};

std::vector<std::uint8_t> contents(const SecureBytes& bytes) {
    return {bytes.bytes().begin(), bytes.bytes().end()};
}

TEST(SecureBytes, MovingTransfersTheBytesAndEmptiesTheSource) {
    SecureBytes original(key);
    const std::uint8_t* storage = original.data();

    SecureBytes moved(std::move(original));
    EXPECT_EQ(contents(moved), key);
    EXPECT_EQ(moved.data(), storage); // the bytes were not copied elsewhere
    EXPECT_TRUE(original.empty());
    EXPECT_EQ(original.data(), nullptr);

    SecureBytes target = SecureBytes::fromText("old password");
    target = std::move(moved);
    EXPECT_EQ(contents(target), key);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.data(), nullptr);

    SecureBytes& self = target;
    target = std::move(self);
    EXPECT_EQ(contents(target), key);
}

TEST(SecureBytes, WipeZeroesAndClearReleases) {
    SecureBytes secret(key);
    secret.wipe();
    EXPECT_EQ(contents(secret), std::vector<std::uint8_t>(key.size(), 0));
    EXPECT_EQ(secret.size(), key.size());
    secret.clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), nullptr);
}

TEST(SecureBytes, CloneIsIndependent) {
    SecureBytes secret = SecureBytes::fromText("p\u00e4ss");
    SecureBytes copy = secret.clone();
    EXPECT_EQ(contents(copy), contents(secret));
    EXPECT_NE(copy.data(), secret.data());
    secret.wipe();
    EXPECT_EQ(contents(copy), (std::vector<std::uint8_t>{'p', 0xC3, 0xA4, 's', 's'}));

    EXPECT_EQ(SecureBytes(std::size_t{3}).size(), 3u);
    EXPECT_EQ(contents(SecureBytes(std::size_t{3})), std::vector<std::uint8_t>(3, 0));
    EXPECT_TRUE(SecureBytes().clone().empty());
}

} // namespace
} // namespace vellumark
