#include "preview/mip_downsample.hpp"

#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/blit_shader.hpp"

namespace tavik::preview {

namespace {

std::uint32_t half_up(std::uint32_t v) { return std::max<std::uint32_t>((v + 1) / 2, 1); }

// The identity placement: the whole source onto the whole target.
void draw_level(const gpu::Texture& from, gpu::Texture& to) {
    gpu::BlitInputs in;
    in.source = {from.width, from.height};
    in.sequence = in.source;
    in.target = in.source;
    gpu::BlitUniforms u = gpu::pack_blit(in).uniforms;
    gpu::draw_blit(u, {{from.bgra.data(), from.width, from.height}, {}, {}, 1, 1},
                   {to.bgra.data(), to.width, to.height});
}

}  // namespace

std::size_t MipDownsampler::levels_for(float s) {
    if (std::isnan(s) || s >= 0.25f) return 1;
    if (s >= 0.125f) return 2;
    if (s >= 0.0625f) return 3;
    return 4;
}

DownsampledView MipDownsampler::downsample(const gpu::Texture& source, float scale) {
    const std::size_t n = levels_for(scale);
    if (source.width != source_width_ || source.height != source_height_) {
        levels_.clear();
        source_width_ = source.width;
        source_height_ = source.height;
    }
    while (levels_.size() < n) {
        const std::uint32_t w = levels_.empty() ? source.width : levels_.back()->width;
        const std::uint32_t h = levels_.empty() ? source.height : levels_.back()->height;
        levels_.push_back(gpu::Texture::make("present-downsample-level", half_up(w), half_up(h)));
    }
    for (std::size_t i = 0; i < n; ++i) draw_level(i == 0 ? source : *levels_[i - 1], *levels_[i]);
    const auto& chosen = levels_[n - 1];
    return {chosen, chosen->width, chosen->height};
}

}  // namespace tavik::preview
