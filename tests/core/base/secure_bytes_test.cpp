// The secret buffer: ownership moves, copies are explicit, wiping zeroes, nothing prints it.
#include <concepts>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/secure_bytes.h"

namespace vellumark {
namespace {

// Checks the secret buffer twice over: the assertions here settle at compile time which operations
// exist, and the tests then look at addresses, contents and the kernel's own account of the
// memory. contents() copies a buffer into a plain vector so that it can be compared.
// mappingFlags() and memoryCanBeLocked() let the core dump test ask the system instead of the
// class. SecureText, the typed form, is held to the same rules on moving and on dumps.
static_assert(!std::is_copy_constructible_v<SecureBytes>);
static_assert(!std::is_copy_assignable_v<SecureBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecureBytes>);
template <class T>
concept Printable = requires(std::ostream& out, const T& value) {
    out << value;
};
// Fails to build as soon as a stream operator accepts the buffer, directly or through an implicit
// conversion, so a secret cannot slip into a log that way.
static_assert(!Printable<SecureBytes>);

const std::vector<std::uint8_t> key = {0x00, 0x11, 0x22, 0x33, 0xAA, 0xFF};

std::vector<std::uint8_t> contents(const SecureBytes& bytes) {
    return {bytes.bytes().begin(), bytes.bytes().end()};
}

TEST(SecureBytes, MovingTransfersTheBytesAndEmptiesTheSource) {
    SecureBytes original(key);
    // Kept as an address only: after the move it tells a handed-over buffer from a copied one.
    const std::uint8_t* storage = original.data();

    SecureBytes moved(std::move(original));
    EXPECT_EQ(contents(moved), key);
    EXPECT_EQ(moved.data(), storage); // the bytes were not copied elsewhere
    EXPECT_TRUE(original.empty());
    EXPECT_EQ(original.data(), nullptr);

    // The target starts with other bytes, so move assignment has to replace contents and not just
    // fill an empty buffer.
    SecureBytes target = SecureBytes::fromText("old password");
    target = std::move(moved);
    EXPECT_EQ(contents(target), key);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.data(), nullptr);

    // The reference keeps compilers from warning about the self-move. An assignment that released
    // its own storage before taking over the source's would lose the key here.
    SecureBytes& self = target;
    target = std::move(self);
    EXPECT_EQ(contents(target), key);
}

TEST(SecureBytes, WipeZeroesAndClearReleases) {
    SecureBytes secret(key);
    secret.wipe();
    // Wiping changes the values but not the size, so six zeros are expected; only clear() brings
    // the size to 0 and the pointer to null.
    EXPECT_EQ(contents(secret), std::vector<std::uint8_t>(key.size(), 0));
    EXPECT_EQ(secret.size(), key.size());
    secret.clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), nullptr);
}

TEST(SecureBytes, TextIsItsUtf8AndASizedValueStartsAsZeros) {
    // U+00E4 takes two bytes in UTF-8, C3 A4, so four characters give five bytes.
    EXPECT_EQ(contents(SecureBytes::fromText("p\u00e4ss")),
              (std::vector<std::uint8_t>{'p', 0xC3, 0xA4, 's', 's'}));
    EXPECT_EQ(SecureBytes(std::size_t{3}).size(), 3u);
    EXPECT_EQ(contents(SecureBytes(std::size_t{3})), std::vector<std::uint8_t>(3, 0));
    EXPECT_TRUE(SecureBytes().empty());
}

// The kernel's flags ("rd wr ... dd lo") of the mapping that holds the address.
std::optional<std::string> mappingFlags(const void* address) {
    auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream header(line);
        // Picks out mapping headers such as "7f10-7f20 rw-p 00000000 00:00 0", where the first
        // colon comes after the first space. In attribute lines such as "Size: 4 kB" the colon
        // comes first.
        if (header >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' ')) {
            // The end address is exclusive: it already belongs to whatever is mapped next.
            inside = start <= where && where < end;
            continue;
        }
        // Cutting the eight characters of "VmFlags:" leaves the space before the first flag, and
        // the added space closes the last one, so a search for " dd " works at any position.
        if (inside && line.starts_with("VmFlags:"))
            return line.substr(8) + " ";
    }
    return std::nullopt;
}

// Asked of the system itself: the sanitizers' mlock does nothing and says it worked.
bool memoryCanBeLocked() {
    void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool locked = probe != MAP_FAILED && ::syscall(SYS_mlock, probe, 4096) == 0;
    // Unmapping drops the lock too, so the probe uses up nothing of the limit on locked memory.
    if (probe != MAP_FAILED)
        ::munmap(probe, 4096);
    return locked;
}

TEST(SecureBytes, SecretsLiveInMemoryLeftOutOfCoreDumps) {
    // Small buffers share pages, large ones get their own; both must be left out of a dump
    // ("dd") and, where the system allows, locked against swapping ("lo").
    const bool lockable = memoryCanBeLocked();
    for (std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{2048}, std::size_t{2049},
                             std::size_t{300000}}) {
        SecureBytes secret(size);
        // Both ends are looked up because a buffer of 300000 bytes spans many pages, and its end
        // could lie in another mapping than its start.
        for (const std::uint8_t* byte : {secret.data(), secret.data() + size - 1}) {
            auto flags = mappingFlags(byte);
            ASSERT_TRUE(flags) << size;
            EXPECT_NE(flags->find(" dd "), std::string::npos) << size << ":" << *flags;
            if (lockable) {
                EXPECT_NE(flags->find(" lo "), std::string::npos) << size << ":" << *flags;
            }
        }
    }
    // The address is taken only after 200 appends, so it is that of the storage the text ended up
    // in.
    SecureText typed;
    for (int i = 0; i < 200; ++i)
        typed.append("x");
    auto flags = mappingFlags(typed.view().data());
    ASSERT_TRUE(flags);
    EXPECT_NE(flags->find(" dd "), std::string::npos) << *flags;
}

TEST(SecureBytes, FreedSlotsAreReusedZeroed) {
    const std::uint8_t* first = nullptr;
    {
        SecureBytes secret(key);
        first = secret.data();
    }
    // The same size class hands the slot out again, with none of the old bytes.
    std::vector<SecureBytes> more;
    bool reused = false;
    // The vector keeps every buffer alive, so each round has to get a different slot; 64 rounds
    // leave room for other free slots to be handed out first.
    for (int i = 0; i < 64 && !reused; ++i) {
        more.emplace_back(key.size());
        reused = more.back().data() == first;
        EXPECT_EQ(contents(more.back()), std::vector<std::uint8_t>(key.size(), 0));
    }
    EXPECT_TRUE(reused);
}

TEST(SecureText, TypingAndDeletingWholeCharacters) {
    struct Case {
        std::vector<std::string> typed;
        int deletions;
        std::string left;
        std::size_t characters;
    } cases[] = {
        {{"h", "u", "n", "t", "e", "r", "2"}, 1, "hunter", 6},
        {{"p", "\u00e4", "s", "s"}, 3, "p", 1},
        {{"\u00e4", "\U0001F511"}, 1, "\u00e4", 1}, // a four-byte character goes at once
        {{"ab"}, 5, "", 0},                         // more deletions than characters
        {{}, 1, "", 0},
    };
    for (const auto& c : cases) {
        SecureText text;
        for (const auto& piece : c.typed)
            text.append(piece);
        for (int i = 0; i < c.deletions; ++i)
            text.removeLastCharacter();
        EXPECT_EQ(text.view(), c.left) << c.left;
        EXPECT_EQ(text.characterCount(), c.characters) << c.left;
        EXPECT_EQ(text.empty(), c.left.empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.bytes().data()), text.size()),
                  c.left);
    }
}

TEST(SecureText, GrowingKeepsTheTextAndMovingEmptiesTheSource) {
    SecureText text;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        // The letters cycle from a to z, so a piece lost or misplaced while growing changes the
        // result.
        std::string piece(1, static_cast<char>('a' + i % 26));
        text.append(piece);
        expected += piece;
    }
    EXPECT_EQ(text.view(), expected);
    SecureText moved(std::move(text));
    EXPECT_EQ(moved.view(), expected);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.view(), "");
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.characterCount(), 0u);
}

} // namespace
} // namespace vellumark
