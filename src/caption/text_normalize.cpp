#include "caption/text_normalize.hpp"

#include <optional>

#include "utils/json/detail/utf8.hpp"

namespace tavik::caption {

namespace {

constexpr std::uint32_t kSBase = 0xAC00;
constexpr std::uint32_t kLBase = 0x1100;
constexpr std::uint32_t kVBase = 0x1161;
constexpr std::uint32_t kTBase = 0x11A7;
constexpr std::uint32_t kTCount = 28;
constexpr std::uint32_t kNCount = 21 * kTCount;

bool is_l(std::uint32_t c) { return c >= 0x1100 && c <= 0x1112; }
bool is_v(std::uint32_t c) { return c >= 0x1161 && c <= 0x1175; }
bool is_t(std::uint32_t c) { return c >= 0x11A8 && c <= 0x11C2; }
bool is_lv(std::uint32_t c) { return c >= 0xAC00 && c <= 0xD7A3 && (c - kSBase) % kTCount == 0; }

struct Scalar {
    std::uint32_t code;
    std::size_t size;
};

// The three-byte characters at `at` (all jamo and syllables are three
// bytes in UTF-8); none for anything else.
std::optional<Scalar> three_byte_at(std::string_view text, std::size_t at) {
    if (at + 3 > text.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[at]);
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
    return Scalar{((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu), 3};
}

}  // namespace

void push_scalar(std::string& out, std::uint32_t code, std::uint32_t fallback) {
    const bool scalar = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    json::detail::append_utf8(out, scalar ? code : fallback);
}

std::string compose_hangul_nfc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = three_byte_at(text, i);
        if (!c) {
            out.push_back(text[i++]);
            continue;
        }
        const auto next = three_byte_at(text, i + 3);
        if (is_l(c->code) && next && is_v(next->code)) {
            std::uint32_t syllable = kSBase + (c->code - kLBase) * kNCount + (next->code - kVBase) * kTCount;
            i += 6;
            if (const auto t = three_byte_at(text, i); t && is_t(t->code)) {
                syllable += t->code - kTBase;
                i += 3;
            }
            push_scalar(out, syllable, c->code);
            continue;
        }
        if (is_lv(c->code) && next && is_t(next->code)) {
            push_scalar(out, c->code + (next->code - kTBase), c->code);
            i += 6;
            continue;
        }
        out.append(text.substr(i, 3));
        i += 3;
    }
    return out;
}

}  // namespace tavik::caption
