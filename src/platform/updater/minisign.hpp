#pragma once
// Checking a package against a minisign signature with the updater's public
// key (Ed25519, libsodium). Both the plain and the prehashed (BLAKE2b-512)
// signature forms are accepted; the trusted comment is checked too, so it
// cannot be swapped.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavik::platform::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};

    // The key as the configuration gives it: the base64 line of a minisign
    // public key, a whole ".pub" file, or that file's text in base64.
    static std::expected<MinisignPublicKey, std::string> parse(std::string_view text);
};

// Whether `signature` (a ".minisig" file's text, or that text in base64)
// signs `data` with `key`; the reason otherwise.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                                 std::string_view data);

}  // namespace tavik::platform::updater
