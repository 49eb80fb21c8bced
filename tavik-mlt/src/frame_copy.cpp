#include "tavik-mlt/src/frame_copy.hpp"

namespace tavik::mlt::frame_copy {

void copy_rgba_as_bgra(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& destination) {
    const std::size_t pixels = source.size() / 4;
    const std::size_t base = destination.size();
    destination.resize(base + pixels * 4);
    const std::uint8_t* in = source.data();
    std::uint8_t* out = destination.data() + base;
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
    }
}

namespace {

inline std::uint8_t narrow16(const std::uint8_t* channel) {
    const unsigned v = static_cast<unsigned>(channel[0]) | (static_cast<unsigned>(channel[1]) << 8);
    return static_cast<std::uint8_t>((v + 128) / 257);
}

}  // namespace

void copy_rgba64_as_bgra(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& destination) {
    destination.resize(source.size() / 2);
    const std::size_t pixels = source.size() / 8;
    const std::uint8_t* in = source.data();
    std::uint8_t* out = destination.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 8, out += 4) {
        out[0] = narrow16(in + 4);
        out[1] = narrow16(in + 2);
        out[2] = narrow16(in);
        out[3] = narrow16(in + 6);
    }
}

}  // namespace tavik::mlt::frame_copy
