#include "preview/text_raster/wrap.hpp"

#include <algorithm>
#include <cmath>

#include "preview/text_raster/typeset.hpp"

namespace tavik::preview::text_raster {

namespace {

// Decodes valid UTF-8 (layer text is valid by construction); a stray byte
// reads as itself.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (at + n > text.size()) n = 1;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += n;
    return c;
}

bool is_break_after(char32_t c) {
    if (is_white_space(c)) return true;
    switch (c) {
        case '!': case ')': case ',': case '-': case '.': case '/': case ':': case ';': case '?': case '\\':
            return true;
        default: break;
    }
    if (c >= 0x2010 && c <= 0x2014) return true;
    if (c == 0x2026) return true;
    if (c >= 0x2E80 && c <= 0x9FFF) return true;
    if (c >= 0xAC00 && c <= 0xD7AF) return true;
    if (c >= 0xF900 && c <= 0xFAFF) return true;
    return c >= 0x20000 && c <= 0x3FFFF;
}

// Code points of the paragraph with their UTF-16 offsets.
struct Decoded {
    std::vector<char32_t> chars;
    std::vector<std::uint32_t> unit;  // offset before each, then the end
};

Decoded decode(std::string_view text) {
    Decoded out;
    std::uint32_t u = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        out.chars.push_back(c);
        out.unit.push_back(u);
        u += c > 0xFFFF ? 2 : 1;
    }
    out.unit.push_back(u);
    return out;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::uint32_t> break_candidates(std::string_view paragraph) {
    const Decoded decoded = decode(paragraph);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < decoded.chars.size(); ++i) {
        if (is_break_after(decoded.chars[i])) out.push_back(decoded.unit[i + 1]);
    }
    return out;
}

std::vector<LineRange> line_ranges(const Typesetter& typesetter, std::string_view paragraph,
                                   std::uint32_t utf16_length, bool wrap, std::uint8_t wrap_style,
                                   double max_width) {
    const std::uint32_t n = utf16_length;
    if (!wrap || !(max_width > 0) || wrap_style == 2) return {{0, n}};

    std::vector<LineRange> ranges;
    for (std::uint32_t s = 0; s < n;) {
        const std::uint32_t count = std::clamp<std::uint32_t>(typesetter.suggest_line_break(s, max_width), 1, n - s);
        ranges.emplace_back(s, count);
        s += count;
    }
    if (wrap_style == 1) return ranges;

    const Decoded decoded = decode(paragraph);
    const std::vector<std::uint32_t> candidates = break_candidates(paragraph);
    // The end of [a, b) with trailing white space left out.
    const auto trimmed_end = [&](std::uint32_t a, std::uint32_t b) {
        auto i = std::size_t(std::lower_bound(decoded.unit.begin(), decoded.unit.end(), b) - decoded.unit.begin());
        while (i > 0 && decoded.unit[i - 1] >= a && is_white_space(decoded.chars[i - 1])) --i;
        return std::max(a, decoded.unit[std::min(i, decoded.unit.size() - 1)]);
    };
    const auto width = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t end = trimmed_end(a, b);
        if (end <= a) return 0.0;
        return typesetter.create_line(a, end - a).width;
    };
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
        const std::uint32_t s = ranges[k].first;
        std::uint32_t e = s + ranges[k].second;
        const std::uint32_t f = e + ranges[k + 1].second;
        while (true) {
            // The latest candidate inside line k, short of its trailing white space.
            auto it = std::lower_bound(candidates.begin(), candidates.end(), trimmed_end(s, e));
            if (it == candidates.begin()) break;
            const std::uint32_t c = *std::prev(it);
            if (c <= s) break;
            const double now = std::fabs(width(s, e) - width(e, f));
            const double moved = std::fabs(width(s, c) - width(c, f));
            if (!(moved < now)) break;
            e = c;
            ranges[k] = {s, e - s};
            ranges[k + 1] = {e, f - e};
        }
    }
    return ranges;
}

}  // namespace tavik::preview::text_raster
