#include "utils/base64.hpp"

#include <fmt/format.h>

namespace tavik::utils {

namespace {

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::size_t padding_of(std::string_view text) {
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    return pad;
}

std::string symbol_text(char c, std::size_t offset) {
    return fmt::format("0x{:02X} at offset {}", static_cast<unsigned char>(c), offset);
}

}  // namespace

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    return text.size() / 4 * 3 - padding_of(text);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
    const std::size_t pad = padding_of(text);
    const std::size_t data = text.size() - pad;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < data; ++i) {
        const int v = symbol_value(text[i]);
        if (v < 0) {
            if (text[i] == '=') return std::unexpected(std::string("invalid padding"));
            return std::unexpected("invalid symbol " + symbol_text(text[i], i));
        }
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            bits &= (1U << held) - 1U;
        }
    }
    // One or two padding characters leave two or four bits over; other
    // bytes would encode to another text, so they must be zero.
    if (held > 0 && bits != 0) {
        return std::unexpected("invalid last symbol " + symbol_text(text[data - 1], data - 1));
    }
    return out;
}

}  // namespace tavik::utils
