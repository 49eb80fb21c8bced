#include "graphic_document_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tavik::graphic_document::text {

namespace {

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the character starting at `i`; its length goes to `len`. Invalid
// bytes decode as themselves with length 1 and are never white space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (need == 0 || i + need > s.size()) {
        len = 1;
        return 0xFFFFFFFF;
    }
    std::uint32_t c = need == 1 ? b0 : need == 2 ? (b0 & 0x1F) : need == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFFFFFF;
        }
        c = (c << 6) | (b & 0x3F);
    }
    len = need;
    return c;
}

}  // namespace

std::size_t leading_unicode_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        if (!is_unicode_space(decode_at(s, i, len))) break;
        i += len;
    }
    return i;
}

std::size_t trailing_unicode_space(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        const std::uint32_t c = decode_at(s, start, len);
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.size() - end;
}

std::optional<double> parse_decimal(std::string_view s) {
    // from_chars takes no "+" and would take "inf" and "nan"; both forms of
    // the latter are refused by the finiteness test.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold reads as zero; too large is infinite and refused.
        const auto e = s.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') return 0.0;
        return std::nullopt;
    }
    if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string_view trim_unicode_space(std::string_view s) {
    s.remove_prefix(leading_unicode_space(s));
    s.remove_suffix(trailing_unicode_space(s));
    return s;
}

}  // namespace tavik::graphic_document::text
