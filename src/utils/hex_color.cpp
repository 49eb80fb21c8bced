#include "utils/hex_color.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

#include <array>

namespace tavik::utils::color {

namespace {

// The whole UTF-8 character that starts at `at`, so that an error never
// carries half of a multi-byte character.
std::string character_at(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::string(text.substr(at, length));
}

}  // namespace

std::expected<std::uint8_t, HexColorError> byte_pair(char high, char low) {
    int h = hex_digit_value(high);
    if (h < 0) return std::unexpected(HexColorError{HexColorErrorKind::bad_digit, {high}});
    int l = hex_digit_value(low);
    if (l < 0) return std::unexpected(HexColorError{HexColorErrorKind::bad_digit, {low}});
    return static_cast<std::uint8_t>(h * 16 + l);
}

std::expected<Rgba, HexColorError> parse_hex_rgba(std::string_view text) {
    std::string_view trimmed = trim_ascii_space(text);
    if (!trimmed.starts_with('#')) {
        return std::unexpected(
            HexColorError{HexColorErrorKind::missing_hash, std::string(trimmed)});
    }
    std::string_view digits = trimmed.substr(1);
    // Short forms stand for each digit doubled ("f" is "ff").
    bool short_form = digits.size() == 3 || digits.size() == 4;
    std::size_t channels = digits.size() == 4 || digits.size() == 8 ? 4 : 3;
    if (!short_form && digits.size() != 6 && digits.size() != 8) {
        return std::unexpected(HexColorError{HexColorErrorKind::bad_length, std::string(trimmed)});
    }
    std::array<std::uint8_t, 4> bytes{0, 0, 0, 255};
    for (std::size_t channel = 0; channel < channels; ++channel) {
        std::size_t high = short_form ? channel : 2 * channel;
        std::size_t low = short_form ? channel : 2 * channel + 1;
        auto byte = byte_pair(digits[high], digits[low]);
        if (!byte) {
            std::size_t bad = hex_digit_value(digits[high]) < 0 ? high : low;
            return std::unexpected(
                HexColorError{HexColorErrorKind::bad_digit, character_at(digits, bad)});
        }
        bytes[channel] = *byte;
    }
    auto unit = [](std::uint8_t b) { return static_cast<float>(b) / 255.0f; };
    return Rgba{unit(bytes[0]), unit(bytes[1]), unit(bytes[2]), unit(bytes[3])};
}

}  // namespace tavik::utils::color
