#pragma once
// Small frames and keys for the frame cache tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "mlt_engine/frame_cache/format.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"

namespace tavik::mlt_engine::frame_cache::testing {

using BgraFrame = format::BgraFrame;

// width × height pixels, rows `stride` bytes apart, bytes seeded by `seed`.
inline BgraFrame make_frame(std::uint32_t width, std::uint32_t height, std::uint64_t stride = 0,
                            std::uint8_t seed = 1) {
    BgraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = stride == 0 ? std::uint64_t{width} * 4 : stride;
    frame.frame = 0xA1B2C3D4u;
    frame.sample_aspect = 1.0;
    auto& bytes = frame.bytes.buffer();
    bytes.resize(frame.stride * height);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return frame;
}

inline MltFrameCacheKey key_of(std::uint8_t n) {
    utils::Digest32 digest{};
    digest.fill(n);
    digest[31] = static_cast<std::uint8_t>(n ^ 0x5A);
    return MltFrameCacheKey(digest);
}

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavik::mlt_engine::frame_cache::testing
