// Running raw 16-bit RGBA and packed 4:2:2 pictures through an ffmpeg filter
// chain, for kernels that are checked against ffmpeg on the same frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::module::test {

// `pixels` is width x height rgba64le; returns the chain's rgba64le output,
// empty when ffmpeg fails.
std::vector<uint16_t> ffmpeg_rgba64(const std::vector<uint16_t>& pixels, int width, int height,
                                    const std::string& filter_chain);

// `pixels` is width x height packed yuyv422; returns the chain's yuyv422
// output, empty when ffmpeg fails.
std::vector<uint8_t> ffmpeg_yuyv422(const std::vector<uint8_t>& pixels, int width, int height,
                                    const std::string& filter_chain);

// PSNR over R, G and B of two 16-bit pictures (inf when equal).
double psnr_rgb64(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);

// A picture whose channels sweep [low, high] at different rates, so every
// channel meets many codes and many combinations; alpha is opaque.
std::vector<uint16_t> sweep_rgba64(int width, int height, uint16_t low, uint16_t high);

} // namespace tavik::module::test
