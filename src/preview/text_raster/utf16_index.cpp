#include "preview/text_raster/utf16_index.hpp"

#include <algorithm>

namespace tavik::preview::text_raster {

namespace {

// Length of the UTF-8 sequence led by `lead`; stray continuation bytes and
// invalid leads count as one byte (Pango never sees them: layouts are made
// from valid text only).
std::uint32_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

Utf16Index::Utf16Index(std::string_view utf8) {
    byte_at_.clear();
    byte_at_.reserve(utf8.size() + 1);
    trailing_.reserve(utf8.size() + 1);
    std::uint32_t at = 0;
    const auto size = std::uint32_t(utf8.size());
    while (at < size) {
        const std::uint32_t n = std::min(sequence_length(static_cast<unsigned char>(utf8[at])), size - at);
        byte_at_.push_back(at);
        trailing_.push_back(false);
        if (n == 4) {
            byte_at_.push_back(at);
            trailing_.push_back(true);
        }
        at += n;
    }
    byte_at_.push_back(size);
    trailing_.push_back(false);
}

std::uint32_t Utf16Index::byte_of(std::uint32_t utf16) const {
    return byte_at_[std::min<std::size_t>(utf16, byte_at_.size() - 1)];
}

std::uint32_t Utf16Index::utf16_of(std::uint32_t byte) const {
    // The first unit whose byte offset is at or after `byte`; a byte inside
    // a character belongs to the character that starts before it.
    auto it = std::lower_bound(byte_at_.begin(), byte_at_.end(), byte);
    if (it == byte_at_.end()) return length();
    if (*it != byte && it != byte_at_.begin()) --it;
    auto unit = std::uint32_t(it - byte_at_.begin());
    while (unit > 0 && trailing_[unit]) --unit;
    return unit;
}

bool Utf16Index::is_boundary(std::uint32_t utf16) const {
    return utf16 <= length() && !trailing_[utf16];
}

std::uint32_t utf16_units(std::string_view utf8) { return Utf16Index(utf8).length(); }

}  // namespace tavik::preview::text_raster
