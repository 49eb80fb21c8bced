#pragma once
// UTF-16 code-unit offsets of a UTF-8 text, converted once. The caption
// model counts text in UTF-16 units while Pango counts bytes; every range
// that crosses between them goes through one of these tables.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavik::preview::text_raster {

class Utf16Index {
public:
    Utf16Index() = default;
    explicit Utf16Index(std::string_view utf8);

    // UTF-16 length of the whole text.
    std::uint32_t length() const { return std::uint32_t(byte_at_.size() - 1); }
    std::uint32_t byte_length() const { return byte_at_.back(); }

    // Byte offset of a UTF-16 offset, clamped to the text; an offset inside
    // a surrogate pair answers the start of its character.
    std::uint32_t byte_of(std::uint32_t utf16) const;
    // UTF-16 offset of a byte offset, clamped; a byte inside a character
    // answers the start of the character.
    std::uint32_t utf16_of(std::uint32_t byte) const;
    // Whether a UTF-16 offset lies on a character boundary.
    bool is_boundary(std::uint32_t utf16) const;

private:
    // byte_at_[u] = byte offset of UTF-16 unit u (a trailing surrogate
    // repeats its lead's byte); one more entry for the end.
    std::vector<std::uint32_t> byte_at_{0};
    std::vector<bool> trailing_;  // per unit: the low half of a pair
};

// UTF-16 units of UTF-8 text.
std::uint32_t utf16_units(std::string_view utf8);

}  // namespace tavik::preview::text_raster
