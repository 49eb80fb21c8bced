#pragma once
// One frame of the disk tier in one file: an 84-byte little-endian header
// (magic, shape, colour space, aspect, payload length and a CRC-32 of the
// pixels) followed by the BGRA pixel rows exactly as the frame holds them.
// The reader only reports; what happens to a bad file is the caller's call.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "mlt_engine/frame_cache/io_error.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::frame_cache::format {

inline constexpr std::uint64_t kHeaderBytes = 84;
inline constexpr std::uint32_t kMaxDimension = 16384;

using BgraFrame = tavik::mlt::timeline::BgraFrame;

struct Header {
    BgraFrame frame;  // every field but the pixels
    std::uint64_t payload_length = 0;
    std::array<std::uint8_t, 32> checksum_block{};  // CRC (4) + reserved (28)
};

// The CRC-32 of IEEE 802.3 (zlib's and PNG's).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The shape rules that reader and writer share; the first rule broken names
// the failure.
std::expected<void, FrameIoError> validate_shape(const BgraFrame& frame, std::uint64_t payload_length,
                                                 std::uint64_t file_length);

// The 84 header bytes of `frame` (whose pixels are already checked).
std::array<std::uint8_t, kHeaderBytes> encode_header(const BgraFrame& frame, std::uint32_t crc);

// Writes header and pixels to a new file opened for writing. Every write must
// complete.
std::expected<void, FrameIoError> write_frame(int fd, const BgraFrame& frame);

// Reads and checks the first 84 bytes of `fd` (positioned at its start).
std::expected<Header, FrameIoError> read_header(int fd, std::uint64_t file_length);
// The header, then the payload with its checksum.
std::expected<BgraFrame, FrameIoError> read_frame(int fd, std::uint64_t file_length);

}  // namespace tavik::mlt_engine::frame_cache::format
