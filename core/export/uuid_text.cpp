// Random bytes from OpenSSL; the names only need to be unique, not secret.
#include "core/export/detail/uuid_text.h"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <new>

namespace vellumark::export_detail {

std::string uuidText() {
    unsigned char bytes[16] = {};
    // OpenSSL's generator fails only when it cannot allocate, reported like any failed allocation.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::bad_alloc();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

} // namespace vellumark::export_detail
