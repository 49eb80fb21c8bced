#include "taviklang/parser/letter.hpp"

#include <unicode/uchar.h>

namespace taviklang::parser {

bool is_letter(char32_t code_point) {
    if (code_point < 0x80) {
        return (code_point >= U'a' && code_point <= U'z') || (code_point >= U'A' && code_point <= U'Z');
    }
    if (code_point > 0x10FFFF) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(code_point)) & U_GC_L_MASK) != 0;
}

bool is_white_space(char32_t code_point) {
    if (code_point < 0x80) {
        return code_point == U' ' || (code_point >= U'\t' && code_point <= U'\r');
    }
    if (code_point > 0x10FFFF) return false;
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE) != 0;
}

std::pair<char32_t, std::size_t> decode_utf8(const char* at, const char* end) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (left == 0) return {0, 0};
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (left < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

std::string_view trim_white_space(std::string_view text) {
    const char* const end = text.data() + text.size();
    std::size_t first = text.size();  // of the first kept character
    std::size_t last = 0;             // just past the last kept character
    for (std::size_t i = 0; i < text.size();) {
        auto [code_point, length] = decode_utf8(text.data() + i, end);
        const bool kept = length == 0 || !is_white_space(code_point);
        if (length == 0) length = 1;
        if (kept) {
            if (first == text.size()) first = i;
            last = i + length;
        }
        i += length;
    }
    return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

}  // namespace taviklang::parser
