// Secrets are few and small (a password, a dozen class keys, one file key per extraction), so
// they share a few pages of their own: mapped apart from the heap, marked MADV_DONTDUMP so a
// crash dump never carries them, and mlocked where the limit allows so they are not swapped
// out. Wiping uses OPENSSL_cleanse, which the compiler may not drop as a dead store the way it
// may drop a plain memset before a free.
#include "core/base/secure_bytes.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VELLUMARK_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define VELLUMARK_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define VELLUMARK_POISON(address, size) ((void)(address), (void)(size))
#define VELLUMARK_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace vellumark {
namespace {

std::size_t pageSize() {
    static const std::size_t size = [] {
        long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
    }();
    return size;
}

std::size_t roundUpToPages(std::size_t size) {
    std::size_t page = pageSize();
    return (size + page - 1) / page * page;
}

// Pages for secrets. A system that refuses MADV_DONTDUMP (older than Linux 3.4) gets no secure
// memory at all rather than secrets that may end in a dump.
void* mapSecretPages(std::size_t size) {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    if (::madvise(pages, size, MADV_DONTDUMP) != 0) {
        ::munmap(pages, size);
        throw std::bad_alloc();
    }
    // Locking is a bonus: RLIMIT_MEMLOCK may be small for an unprivileged user. The system call
    // is made directly because the sanitizers' mlock does nothing and says it worked.
    (void)::syscall(SYS_mlock, pages, size);
    return pages;
}

void unmapSecretPages(void* pages, std::size_t size) {
    (void)::syscall(SYS_munlock, pages, size);
    ::munmap(pages, size);
}

// Slots of 16 to 2048 bytes carved from 64 KiB runs of secret pages; a freed slot goes on its
// class's free list (its first bytes hold the link, the rest stays wiped). Larger buffers get
// pages of their own, returned when freed. Runs are kept for the process's life: there are few.
class SecretArena {
public:
    static SecretArena& shared() {
        // Never destroyed, so buffers in static storage can still be freed at exit.
        static SecretArena* arena = new SecretArena();
        return *arena;
    }

    std::uint8_t* allocate(std::size_t size) {
        std::size_t index = classIndex(size);
        if (index == classCount)
            return static_cast<std::uint8_t*>(mapSecretPages(roundUpToPages(size)));
        std::size_t slot = slotSize(index);
        std::uint8_t* memory = nullptr;
        {
            std::lock_guard guard(lock_);
            if (FreeSlot* free = freeLists_[index]) {
                VELLUMARK_UNPOISON(free, sizeof(FreeSlot));
                freeLists_[index] = free->next;
                memory = reinterpret_cast<std::uint8_t*>(free);
            } else {
                if (runLeft_ < slot) {
                    run_ = static_cast<std::uint8_t*>(mapSecretPages(runSize));
                    runLeft_ = runSize;
                    VELLUMARK_POISON(run_, runSize);
                }
                memory = run_;
                run_ += slot;
                runLeft_ -= slot;
            }
        }
        VELLUMARK_UNPOISON(memory, size);
        std::memset(memory, 0, size);
        return memory;
    }

    // The caller has wiped the bytes.
    void release(std::uint8_t* memory, std::size_t size) {
        std::size_t index = classIndex(size);
        if (index == classCount)
            return unmapSecretPages(memory, roundUpToPages(size));
        std::size_t slot = slotSize(index);
        std::lock_guard guard(lock_);
        VELLUMARK_UNPOISON(memory, slot);
        auto* free = reinterpret_cast<FreeSlot*>(memory);
        free->next = freeLists_[index];
        freeLists_[index] = free;
        VELLUMARK_POISON(memory, slot);
    }

private:
    struct FreeSlot {
        FreeSlot* next;
    };
    static constexpr std::size_t classCount = 8; // 16, 32, ... 2048 bytes
    static constexpr std::size_t runSize = 64 * 1024;

    static std::size_t slotSize(std::size_t index) { return std::size_t{16} << index; }
    static std::size_t classIndex(std::size_t size) {
        for (std::size_t index = 0; index < classCount; ++index)
            if (size <= slotSize(index))
                return index;
        return classCount;
    }

    std::mutex lock_;
    std::array<FreeSlot*, classCount> freeLists_{};
    std::uint8_t* run_ = nullptr;
    std::size_t runLeft_ = 0;
};

// UTF-8 continuation bytes are 10xxxxxx; every other byte starts a character.
bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

SecureBytes::SecureBytes(std::size_t size)
    : data_(size ? SecretArena::shared().allocate(size) : nullptr), size_(size) {}

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes) : SecureBytes(bytes.size()) {
    if (!bytes.empty())
        std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes SecureBytes::fromText(std::string_view text) {
    return SecureBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecureBytes::~SecureBytes() {
    clear();
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this == &other)
        return *this;
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

void SecureBytes::wipe() {
    if (data_ != nullptr)
        OPENSSL_cleanse(data_, size_);
}

void SecureBytes::clear() {
    wipe();
    if (data_ != nullptr)
        SecretArena::shared().release(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

SecureText::SecureText(SecureText&& other) noexcept
    : storage_(std::move(other.storage_)), size_(std::exchange(other.size_, 0)) {}

SecureText& SecureText::operator=(SecureText&& other) noexcept {
    if (this == &other)
        return *this;
    storage_ = std::move(other.storage_);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

void SecureText::append(std::string_view utf8) {
    if (utf8.empty())
        return;
    std::size_t needed = size_ + utf8.size();
    if (needed > storage_.size()) {
        std::size_t capacity = storage_.size() < 32 ? 32 : storage_.size();
        while (capacity < needed)
            capacity *= 2;
        SecureBytes larger(capacity);
        if (size_ > 0)
            std::memcpy(larger.data(), storage_.data(), size_);
        storage_ = std::move(larger); // the old buffer is wiped as it goes
    }
    std::memcpy(storage_.data() + size_, utf8.data(), utf8.size());
    size_ = needed;
}

void SecureText::removeLastCharacter() {
    if (size_ == 0)
        return;
    const char* text = reinterpret_cast<const char*>(storage_.data());
    std::size_t end = size_;
    do
        --end;
    while (end > 0 && isContinuationByte(text[end]));
    OPENSSL_cleanse(storage_.data() + end, size_ - end);
    size_ = end;
}

void SecureText::clear() {
    storage_.clear();
    size_ = 0;
}

std::size_t SecureText::characterCount() const {
    std::size_t count = 0;
    for (char byte : view())
        if (!isContinuationByte(byte))
            ++count;
    return count;
}

std::string_view SecureText::view() const {
    if (size_ == 0)
        return {};
    return {reinterpret_cast<const char*>(storage_.data()), size_};
}

SecureBytes SecureText::bytes() const {
    return SecureBytes(storage_.bytes().first(size_));
}

} // namespace vellumark
