#pragma once
// Strict base64 (RFC 4648, standard alphabet, padded) for bytes the page
// sends. Only the one canonical text of some bytes is accepted: the length
// is a multiple of four, "=" appears only as the one or two final
// characters, and the bits that padding leaves over are zero.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::utils {

// The number of bytes the text decodes to, from its length and padding
// alone; nothing when the length is not a multiple of four.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// The bytes, or why the text is not base64 ("invalid symbol 0x2D at offset
// 3", "invalid length 5", "invalid padding", "invalid last symbol 0x42 at
// offset 2").
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

}  // namespace tavik::utils
