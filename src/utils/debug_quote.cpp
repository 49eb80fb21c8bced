#include "utils/debug_quote.hpp"

#include <cstddef>
#include <cstdint>

namespace tavik::utils {

namespace {

// The well-formed UTF-8 sequence at `i`: its code point and length, or a
// length of 0 when the bytes there do not form one.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

Decoded decode_at(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t lowest = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code_point = b0 & 0x1F, lowest = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code_point = b0 & 0x0F, lowest = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code_point = b0 & 0x07, lowest = 0x10000;
    } else {
        return {};
    }
    if (i + length > text.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        code_point = (code_point << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (code_point < lowest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
    return {code_point, length};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_escaped(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[8];
    std::size_t n = 0;
    do {
        digits[n++] = kHex[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out += "\\u{";
    while (n > 0) out.push_back(digits[--n]);
    out += '}';
}

}  // namespace

std::string debug_quoted(std::string_view text) { return debug_quoted_escaping(text, nullptr); }

std::string debug_quoted_escaping(std::string_view text, EscapeAlso also_escape) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        switch (text[i]) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        const Decoded decoded = decode_at(text, i);
        if (decoded.length == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        const char32_t c = decoded.code_point;
        if (is_control(c) || (also_escape != nullptr && also_escape(c))) {
            append_escaped(out, c);
        } else {
            out.append(text.substr(i, decoded.length));
        }
        i += decoded.length;
    }
    out += '"';
    return out;
}

}  // namespace tavik::utils
