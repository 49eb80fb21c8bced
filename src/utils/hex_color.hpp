#pragma once
// Hex colour text ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa"): its form, and
// its four channels in 0..1. The form check is header-only so that the
// graphic document library, which sits below the application, shares it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavik::utils::color {

struct Rgba {
    float red;
    float green;
    float blue;
    float alpha;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class HexColorErrorKind {
    missing_hash,  // the text does not begin with "#"
    bad_length,    // not 3, 4, 6 or 8 digits after the "#"
    bad_digit,     // a character that is no hexadecimal digit
};

// The failure kinds carry no message of their own; `text` is the trimmed
// input for the first two kinds and the offending character for bad_digit.
struct HexColorError {
    HexColorErrorKind kind;
    std::string text;

    friend bool operator==(const HexColorError&, const HexColorError&) = default;
};

// Whether `text` is exactly "#" and 3, 4, 6 or 8 ASCII hexadecimal digits
// (either case), with nothing around it.
constexpr bool is_hex_color(std::string_view text) {
    if (text.size() != 4 && text.size() != 5 && text.size() != 7 && text.size() != 9) return false;
    if (text.front() != '#') return false;
    for (const char c : text.substr(1)) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

// Leading and trailing white space is ignored; a missing alpha is opaque.
std::expected<Rgba, HexColorError> parse_hex_rgba(std::string_view text);

// The byte written by two hexadecimal digits (either case), high digit first.
std::expected<std::uint8_t, HexColorError> byte_pair(char high, char low);

}  // namespace tavik::utils::color
