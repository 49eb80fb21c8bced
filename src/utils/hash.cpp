#include "utils/hash.hpp"

#include <stdexcept>

#include <openssl/evp.h>

#include "blake3.h"

namespace tavik::utils {

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // Only allocation failure can make these fail; there is no way to go on.
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}
void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}
Digest32 Sha256::finish() {
    Digest32 out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
    return out;
}

struct Blake3::Impl {
    blake3_hasher hasher;
};

Blake3::Blake3() : impl_(std::make_unique<Impl>()) { blake3_hasher_init(&impl_->hasher); }

Blake3 Blake3::clone() const {
    Blake3 copy;
    copy.impl_->hasher = impl_->hasher;  // the hasher is plain data
    return copy;
}
Blake3::~Blake3() = default;
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;

void Blake3::update(std::span<const std::uint8_t> bytes) {
    blake3_hasher_update(&impl_->hasher, bytes.data(), bytes.size());
}
void Blake3::update(std::string_view bytes) {
    blake3_hasher_update(&impl_->hasher, bytes.data(), bytes.size());
}
Digest32 Blake3::finish() const {
    Digest32 out{};
    blake3_hasher_finalize(&impl_->hasher, out.data(), out.size());
    return out;
}

Digest32 sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}
std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

Digest32 blake3(std::string_view bytes) {
    Blake3 h;
    h.update(bytes);
    return h.finish();
}
std::string blake3_hex(std::string_view bytes) { return hex(blake3(bytes)); }

}  // namespace tavik::utils
