#include "utils/font_util.hpp"

#include <algorithm>

namespace tavik::fonts {

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    });
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = p[i];
        const std::size_t len = c < 0x80                ? 1
                                : (c >= 0xC2 && c < 0xE0) ? 2
                                : (c >= 0xE0 && c < 0xF0) ? 3
                                : (c >= 0xF0 && c < 0xF5) ? 4
                                                          : 0;
        if (len == 0 || i + len > bytes.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
        if (len == 3 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0))) return false;
        if (len == 4 && ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90))) return false;
        i += len;
    }
    return true;
}

TavikError io_error(const std::error_code& ec, const std::string& what) {
    return TavikError::from_io(ec, what + ": " + os_error_text(ec.value()));
}

}  // namespace tavik::fonts
