#pragma once
// SHA-256 (OpenSSL) and BLAKE3 (reference C implementation), incremental and
// one-shot, plus the lower-case hexadecimal text every digest is shown as.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavik::utils {

using Digest32 = std::array<std::uint8_t, 32>;

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every byte as two lower-case hexadecimal digits, in order.
std::string hex(std::span<const std::uint8_t> bytes);
inline std::string hex(const Digest32& d) { return hex(std::span<const std::uint8_t>(d)); }

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Finishes the digest; the hasher must not be updated afterwards.
    Digest32 finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Blake3 {
public:
    Blake3();
    ~Blake3();
    Blake3(Blake3&&) noexcept;
    Blake3& operator=(Blake3&&) noexcept;
    // An independent hasher in the same state: a prefix absorbed once can
    // be continued many ways.
    Blake3 clone() const;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed so far; the hasher may go on afterwards.
    Digest32 finish() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Digest32 sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
Digest32 blake3(std::string_view bytes);
std::string blake3_hex(std::string_view bytes);

}  // namespace tavik::utils
