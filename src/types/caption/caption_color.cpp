#include "types/caption/caption_color.hpp"

#include <initializer_list>

#include "types/caption/inline/inline_color.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/hash.hpp"

namespace tavik::types::caption {

namespace {

bool all_hex_digits(std::string_view text) {
    for (char c : text) {
        if (utils::hex_digit_value(c) < 0) return false;
    }
    return true;
}

std::string hash_and_bytes(std::initializer_list<std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "#";
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The stored form begins with "#"; everything else is tried as an ASS code
// only, never as both.
std::optional<ColorComponents> any_components(std::string_view color) {
    const std::string_view trimmed = trim_unicode_space(color);
    if (!trimmed.empty() && trimmed.front() == '#') return internal_components(trimmed);
    return external_components(trimmed);
}

}  // namespace

std::optional<std::uint8_t> parse_byte(std::string_view text, std::size_t pos) {
    // Both bytes must be ASCII digits, so a position inside a multi-byte
    // character can never read.
    if (pos > text.size() || text.size() - pos < 2) return std::nullopt;
    const int high = utils::hex_digit_value(text[pos]);
    const int low = utils::hex_digit_value(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::optional<ColorComponents> external_components(std::string_view ass_code) {
    std::string_view text = trim_unicode_space(ass_code);
    if (text.size() < 2 || text[0] != '&' || (text[1] != 'H' && text[1] != 'h'))
        return std::nullopt;
    text.remove_prefix(2);
    while (!text.empty() && text.back() == '&') text.remove_suffix(1);
    if (text.empty() || text.size() > 8 || !all_hex_digits(text)) return std::nullopt;
    std::string digits(8 - text.size(), '0');
    digits.append(text);
    return ColorComponents{
        .opacity = static_cast<std::uint8_t>(255 - *parse_byte(digits, 0)),
        .blue = *parse_byte(digits, 2),
        .green = *parse_byte(digits, 4),
        .red = *parse_byte(digits, 6),
    };
}

std::optional<ColorComponents> internal_components(std::string_view stored) {
    std::string_view text = trim_unicode_space(stored);
    if (text.empty() || text.front() != '#') return std::nullopt;
    text.remove_prefix(1);
    if ((text.size() != 6 && text.size() != 8) || !all_hex_digits(text)) return std::nullopt;
    if (text.size() == 6) {
        return ColorComponents{255, *parse_byte(text, 0), *parse_byte(text, 2),
                               *parse_byte(text, 4)};
    }
    return ColorComponents{*parse_byte(text, 0), *parse_byte(text, 2), *parse_byte(text, 4),
                           *parse_byte(text, 6)};
}

std::string ass_hex_to_rgba(std::string_view color) {
    const auto c = any_components(color);
    if (!c) return "#FFFFFF";
    return inline_tags::css_color_text(c->red, c->green, c->blue, c->opacity);
}

std::string rgba_to_ass_hex(std::string_view css) {
    std::string_view text = trim_unicode_space(css);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if ((text.size() != 6 && text.size() != 8) || !all_hex_digits(text)) return "#FF000000";
    const std::uint8_t opacity = text.size() == 8 ? *parse_byte(text, 6) : 255;
    return hash_and_bytes(
        {opacity, *parse_byte(text, 4), *parse_byte(text, 2), *parse_byte(text, 0)});
}

std::string caption_color_to_ass(std::string_view color) {
    const auto c = any_components(color);
    if (!c) return std::string(trim_unicode_space(color));
    std::string out =
        hash_and_bytes({static_cast<std::uint8_t>(255 - c->opacity), c->blue, c->green, c->red});
    out.replace(0, 1, "&H");
    return out;
}

std::optional<std::string> normalize_imported_ass_color(std::string_view color) {
    const auto c = any_components(color);
    if (!c) return std::nullopt;
    return hash_and_bytes({c->opacity, c->blue, c->green, c->red});
}

}  // namespace tavik::types::caption
