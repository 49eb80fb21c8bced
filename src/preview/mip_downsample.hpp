#pragma once
// Half-size copies of a frame, so a frame shown much smaller than its pixel
// size is sampled from a level near the display size instead of aliasing.
// Levels live on while the source size stays; they are redrawn every call.
// Used under its surface's lock.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "preview/gpu/texture.hpp"

namespace tavik::preview {

struct DownsampledView {
    gpu::TextureView view;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class MipDownsampler {
public:
    // scale = display size ÷ source size.
    DownsampledView downsample(const gpu::Texture& source, float scale);

    // How many half-size levels a scale needs (1 to 4).
    static std::size_t levels_for(float scale);

private:
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
    std::vector<std::shared_ptr<gpu::Texture>> levels_;
};

}  // namespace tavik::preview
