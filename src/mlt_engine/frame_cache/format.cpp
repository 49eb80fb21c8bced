#include "mlt_engine/frame_cache/format.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "preview/scrub_diag.hpp"

namespace tavik::mlt_engine::frame_cache::format {

namespace {

constexpr char kMagic[8] = {'T', 'A', 'V', 'K', 'B', 'G', '0', '4'};
constexpr std::uint32_t kFormatWord = 4;
constexpr std::uint32_t kColorSpaces = 6;

template <typename T>
void put(std::uint8_t* at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename T>
T get(const std::uint8_t* at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(at[i]) << (8 * i);
    return value;
}

std::expected<void, FrameIoError> write_all(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FrameIoError::from_errno());
        }
        if (wrote == 0) return std::unexpected(FrameIoError::from_code(std::make_error_code(std::errc::io_error)));
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return {};
}

// Reads until `length` bytes or the end of the file; answers how many came.
std::expected<std::size_t, FrameIoError> read_up_to(int fd, std::uint8_t* data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, data + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FrameIoError::from_errno());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

double ms_since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    // zlib takes lengths as uInt: feed very large buffers in chunks.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

std::expected<void, FrameIoError> validate_shape(const BgraFrame& frame, std::uint64_t payload_length,
                                                 std::uint64_t file_length) {
    if (frame.width < 1 || frame.width > kMaxDimension || frame.height < 1 || frame.height > kMaxDimension) {
        return std::unexpected(FrameIoError::invalid_data("MLT frame dimensions are outside the cache format limits"));
    }
    if (!std::isfinite(frame.sample_aspect) || !(frame.sample_aspect > 0.0)) {
        return std::unexpected(FrameIoError::invalid_data("MLT frame pixel aspect ratio must be finite and positive"));
    }
    std::uint64_t frame_length = 0;
    if (__builtin_mul_overflow(frame.stride, static_cast<std::uint64_t>(frame.height), &frame_length)) {
        return std::unexpected(FrameIoError::invalid_data("frame length overflow"));
    }
    if (frame.stride < static_cast<std::uint64_t>(frame.width) * 4 || payload_length != frame_length) {
        return std::unexpected(FrameIoError::invalid_data("MLT frame stride and payload length disagree"));
    }
    std::uint64_t expected_file = 0;
    if (__builtin_add_overflow(payload_length, kHeaderBytes, &expected_file)) {
        expected_file = std::numeric_limits<std::uint64_t>::max();
    }
    if (file_length != expected_file) {
        return std::unexpected(FrameIoError::invalid_data("MLT frame cache file length disagrees with its header"));
    }
    return {};
}

std::array<std::uint8_t, kHeaderBytes> encode_header(const BgraFrame& frame, std::uint32_t crc) {
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    put<std::uint32_t>(header.data() + 8, kFormatWord);
    put<std::uint32_t>(header.data() + 12, frame.frame);
    put<std::uint32_t>(header.data() + 16, frame.width);
    put<std::uint32_t>(header.data() + 20, frame.height);
    put<std::uint64_t>(header.data() + 24, frame.stride);
    put<std::uint32_t>(header.data() + 32, static_cast<std::uint32_t>(frame.display_color_space));
    std::uint64_t aspect_bits = 0;
    std::memcpy(&aspect_bits, &frame.sample_aspect, sizeof aspect_bits);
    put<std::uint64_t>(header.data() + 36, aspect_bits);
    put<std::uint64_t>(header.data() + 44, frame.bytes.size());
    put<std::uint32_t>(header.data() + 52, crc);
    return header;  // bytes 56..83 stay zero
}

std::expected<void, FrameIoError> write_frame(int fd, const BgraFrame& frame) {
    const auto pixels = frame.bytes.bytes();
    if (auto shape = validate_shape(frame, pixels.size(), pixels.size() + kHeaderBytes); !shape) return shape;
    const auto header = encode_header(frame, crc32(pixels));
    if (auto wrote = write_all(fd, header.data(), header.size()); !wrote) return wrote;
    return write_all(fd, pixels.data(), pixels.size());
}

std::expected<Header, FrameIoError> read_header(int fd, std::uint64_t file_length) {
    std::array<std::uint8_t, kHeaderBytes> raw{};
    const auto got = read_up_to(fd, raw.data(), raw.size());
    if (!got) return std::unexpected(got.error());
    if (*got < raw.size()) {
        return std::unexpected(FrameIoError{std::make_error_code(std::errc::io_error), "failed to fill whole buffer"});
    }
    if (std::memcmp(raw.data(), kMagic, sizeof kMagic) != 0 || get<std::uint32_t>(raw.data() + 8) != kFormatWord) {
        return std::unexpected(FrameIoError::invalid_data("unrecognized MLT frame cache header"));
    }
    const auto color_space = get<std::uint32_t>(raw.data() + 32);
    if (color_space >= kColorSpaces) {
        return std::unexpected(FrameIoError::invalid_data("unknown MLT frame cache color space"));
    }
    Header header;
    header.frame.frame = get<std::uint32_t>(raw.data() + 12);
    header.frame.width = get<std::uint32_t>(raw.data() + 16);
    header.frame.height = get<std::uint32_t>(raw.data() + 20);
    header.frame.stride = get<std::uint64_t>(raw.data() + 24);
    header.frame.display_color_space = static_cast<tavik::mlt::timeline::DisplayColorSpace>(color_space);
    const auto aspect_bits = get<std::uint64_t>(raw.data() + 36);
    std::memcpy(&header.frame.sample_aspect, &aspect_bits, sizeof aspect_bits);
    header.payload_length = get<std::uint64_t>(raw.data() + 44);
    if (auto shape = validate_shape(header.frame, header.payload_length, file_length); !shape) {
        return std::unexpected(shape.error());
    }
    std::memcpy(header.checksum_block.data(), raw.data() + 52, header.checksum_block.size());
    return header;
}

std::expected<BgraFrame, FrameIoError> read_frame(int fd, std::uint64_t file_length) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto header = read_header(fd, file_length);
    if (!header) return std::unexpected(header.error());
    BgraFrame frame = std::move(header->frame);
    auto& buffer = frame.bytes.buffer();
    // Resizing zero-fills; the read overwrites it. One allocation at the
    // final size, never a pooled buffer.
    buffer.resize(header->payload_length);
    const auto allocated = Clock::now();
    const auto got = read_up_to(fd, buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error());
    const auto read_done = Clock::now();
    if (*got < buffer.size()) return std::unexpected(FrameIoError::invalid_data("MLT frame cache payload is truncated"));
    const auto crc = crc32(buffer);
    const auto hashed = Clock::now();
    if (preview::scrub_diag_enabled()) {
        preview::scrub_diag_line(fmt::format("frame_read alloc_ms={:.1f} read_ms={:.1f} hash_ms={:.1f}",
                                             ms_since(start, allocated), ms_since(allocated, read_done),
                                             ms_since(read_done, hashed)));
    }
    const bool reserved_zero = std::all_of(header->checksum_block.begin() + 4, header->checksum_block.end(),
                                           [](std::uint8_t b) { return b == 0; });
    if (crc != get<std::uint32_t>(header->checksum_block.data()) || !reserved_zero) {
        return std::unexpected(FrameIoError::invalid_data("MLT frame cache payload checksum mismatch"));
    }
    return frame;
}

}  // namespace tavik::mlt_engine::frame_cache::format
