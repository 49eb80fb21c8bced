#pragma once
// The upper halves of the single-byte encodings of the WHATWG Encoding
// Standard; bytes 00-7F are ASCII in all of them.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavik::caption::detail {

// 0xFFFF marks a byte the encoding leaves unmapped (a decoding error).
inline constexpr std::uint16_t kUnmappedByte = 0xFFFF;

struct SingleByteTable {
    std::string_view name;  // the standard's name, e.g. "windows-1252"
    std::array<std::uint16_t, 128> upper;  // bytes 80-FF
};

extern const std::array<SingleByteTable, 28> kSingleByteTables;

}  // namespace tavik::caption::detail
