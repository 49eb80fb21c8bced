#include "utils/utf8.hpp"

namespace tavik::utils {

namespace {

// The sequence that begins at `at`. A well-formed one is taken whole; an
// ill-formed one up to its first bad byte (at least its lead byte), and
// `cut` says it went wrong only because the bytes ended.
struct Sequence {
    std::size_t length = 1;
    bool valid = true;
    bool cut = false;
};

Sequence sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {};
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
        return {1, false, false};
    }
    std::size_t end = at + 1;
    int seen = 0;
    while (seen < continuation && end < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[end]);
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++end;
        ++seen;
    }
    if (seen == continuation) return {end - at, true, false};
    return {end - at, false, end == bytes.size()};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        // An invalid sequence is replaced as a whole up to its first bad byte.
        const Sequence s = sequence_at(bytes, i);
        if (s.valid) {
            out.append(bytes.substr(i, s.length));
        } else {
            out += kReplacement;
        }
        i += s.length;
    }
    return out;
}

Utf8Prefix utf8_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Sequence s = sequence_at(bytes, i);
        if (!s.valid) return {i, !s.cut};
        i += s.length;
    }
    return {i, false};
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::size_t utf8_offset(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < characters; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace tavik::utils
