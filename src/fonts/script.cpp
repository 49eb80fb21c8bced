#include "fonts/script.hpp"

#include <cstdint>

namespace tavik::fonts {

bool is_cjk(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range kRanges[] = {
        {0x1100, 0x11FF}, {0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x3130, 0x318F},
        {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA960, 0xA97F},
        {0xAC00, 0xD7AF}, {0xD7B0, 0xD7FF}, {0xF900, 0xFAFF},
    };
    for (const Range& range : kRanges) {
        if (c < range.first) return false;  // ranges are ascending
        if (c <= range.last) return true;
    }
    return false;
}

bool contains_cjk(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    auto continuation = [&](std::size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        // Every CJK range lies in the three-byte forms (U+0800..U+FFFF); other
        // sequences are stepped over, and a byte that starts no well-formed
        // sequence is stepped over alone.
        if (lead >= 0xE0 && lead < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
            const char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) |
                               char32_t(p[i + 2] & 0x3F);
            if (is_cjk(c)) return true;
            i += 3;
        } else if (lead >= 0xC0 && lead < 0xE0 && continuation(i + 1)) {
            i += 2;
        } else if (lead >= 0xF0 && lead < 0xF8 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            i += 4;
        } else {
            i += 1;
        }
    }
    return false;
}

}  // namespace tavik::fonts
