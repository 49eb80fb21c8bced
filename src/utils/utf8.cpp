#include "utils/utf8.hpp"

namespace tavik::utils {

std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length and the allowed range of the first continuation byte, which
        // rules out overlong forms, surrogates and values above U+10FFFF.
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // An invalid sequence is replaced as a whole up to its first bad byte.
        size_t end = i + 1;
        int seen = 0;
        while (seen < continuation && end < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            if (next < low || next > high) break;
            low = 0x80;
            high = 0xBF;
            ++end;
            ++seen;
        }
        if (seen == continuation) {
            out.append(bytes.substr(i, end - i));
        } else {
            out += kReplacement;
        }
        i = end;
    }
    return out;
}

}  // namespace tavik::utils
