#include "types/caption/inline/inline_color.hpp"

#include <cmath>

#include "types/caption/text_scan.hpp"
#include "utils/hash.hpp"
#include "utils/saturating_cast.hpp"
#include "utils/text.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

std::string_view without_hash(std::string_view color) {
    if (!color.empty() && color.front() == '#') color.remove_prefix(1);
    return color;
}

std::uint8_t byte_at(std::string_view hex, std::size_t at) {
    return static_cast<std::uint8_t>(utils::hex_digit_value(hex[at]) * 16 + utils::hex_digit_value(hex[at + 1]));
}

bool all_hex(std::string_view text) {
    for (char c : text) {
        if (utils::hex_digit_value(c) < 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> parse_ass_hex(std::string_view value, std::size_t max_digits) {
    std::string_view digits = utils::trim_ascii_space(value);
    if (!digits.empty() && digits.back() == '&') digits.remove_suffix(1);
    if (digits.size() >= 2 && digits[0] == '&' && (digits[1] == 'H' || digits[1] == 'h')) {
        digits.remove_prefix(2);
    }
    digits = without_hash(digits);
    if (digits.empty() || digits.size() > max_digits || !all_hex(digits)) return std::nullopt;
    std::string out(max_digits - digits.size(), '0');
    for (char c : digits) out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

std::array<std::uint8_t, 3> css_rgb(std::string_view color) {
    const std::string_view hex = without_hash(color);
    if (hex.size() < 6 || !all_hex(hex.substr(0, 6))) return {255, 255, 255};
    return {byte_at(hex, 0), byte_at(hex, 2), byte_at(hex, 4)};
}

std::uint8_t css_alpha(std::string_view color) {
    const std::string_view hex = without_hash(color);
    if (hex.size() != 8 || !all_hex(hex.substr(6, 2))) return 255;
    return byte_at(hex, 6);
}

std::string css_color_text(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "#";
    const auto put = [&](std::uint8_t v) {
        out += digits[v >> 4];
        out += digits[v & 15];
    };
    put(r);
    put(g);
    put(b);
    if (a != 255) put(a);
    return out;
}

bool apply_color_to(std::string_view value, std::string& color, std::string_view fallback) {
    if (utils::trim_ascii_space(value).empty()) {
        color = std::string(fallback);
        return true;
    }
    const auto hex = parse_ass_hex(value, 6);
    if (!hex) return false;
    color = css_color_text(byte_at(*hex, 4), byte_at(*hex, 2), byte_at(*hex, 0), css_alpha(color));
    return true;
}

bool apply_alpha_to_color(std::string_view value, std::string& color, std::string_view fallback) {
    std::uint8_t alpha = 0;
    if (utils::trim_ascii_space(value).empty()) {
        alpha = css_alpha(fallback);
    } else {
        const auto hex = parse_ass_hex(value, 2);
        if (!hex) return false;
        alpha = static_cast<std::uint8_t>(255 - byte_at(*hex, 0));
    }
    const auto [r, g, b] = css_rgb(color);
    color = css_color_text(r, g, b, alpha);
    return true;
}

std::string interpolate_css_color(std::string_view from, std::string_view to, float progress) {
    const auto a = css_rgb(from);
    const auto b = css_rgb(to);
    const auto blend = [progress](std::uint8_t x, std::uint8_t y) -> std::uint8_t {
        const float v = static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * progress;
        return utils::truncate_saturating<std::uint8_t>(v);
    };
    return css_color_text(blend(a[0], b[0]), blend(a[1], b[1]), blend(a[2], b[2]),
                          blend(css_alpha(from), css_alpha(to)));
}

}  // namespace tavik::types::caption::inline_tags
