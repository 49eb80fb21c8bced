#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace tavik::platform::updater {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    text = trim(text);
    // An empty text (no key configured) decodes to nothing; libsodium must
    // not be handed the null buffer of an empty vector.
    if (text.empty()) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!trim(line).empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// A base64 text that decodes to a minisign file is unwrapped once.
std::string unwrap(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    if (auto decoded = base64_decode(text)) {
        std::string inner(decoded->begin(), decoded->end());
        if (std::string_view(inner).starts_with(kUntrusted)) return inner;
    }
    return std::string(text);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::parse(std::string_view text) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    const std::string unwrapped = unwrap(text);
    std::string_view line = unwrapped;
    if (line.starts_with(kUntrusted)) {
        const auto lines = lines_of(line);
        if (lines.size() < 2) return std::unexpected(std::string("the update public key has no key line"));
        line = lines[1];
    }
    const auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(std::string("the update public key is not a minisign Ed25519 key"));
    }
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                                 std::string_view data) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    const std::string text = unwrap(signature);
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected(std::string("the update signature is malformed"));
    }
    const auto sig = base64_decode(lines[1]);
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
        return std::unexpected(std::string("the update signature is malformed"));
    }
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
        return std::unexpected(std::string("the update is signed with another key"));
    }
    const std::uint8_t* ed_signature = sig->data() + 10;
    int checked = -1;
    if ((*sig)[1] == 'D') {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(ed_signature, digest.data(), digest.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(ed_signature, reinterpret_cast<const unsigned char*>(data.data()),
                                              data.size(), key.key.data());
    }
    if (checked != 0) return std::unexpected(std::string("the update signature does not match the package"));

    // The trusted comment is signed together with the signature.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) {
        return std::unexpected(std::string("the update signature is malformed"));
    }
    std::vector<std::uint8_t> signed_comment(ed_signature, ed_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) !=
        0) {
        return std::unexpected(std::string("the update signature's trusted comment does not match"));
    }
    return {};
}

}  // namespace tavik::platform::updater
