#include "utils/debug_quote.hpp"

namespace tavik::utils {

std::string debug_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        // No control character: 0x110000 lies past every code point.
        std::uint32_t control = 0x110000;
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            // U+0080 to U+009F, the C1 controls, in UTF-8.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                control = next;
                ++i;
            }
        }
        if (control != 0x110000) {
            out += "\\u{";
            if (control >= 0x10) out.push_back(kHex[control >> 4]);
            out.push_back(kHex[control & 0xF]);
            out += "}";
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    out += '"';
    return out;
}

}  // namespace tavik::utils
