#include "preview/spatial_plates.hpp"

#include <algorithm>
#include <cstring>

#include "preview/gpu/blit_shader.hpp"
#include "preview/surface.hpp"

namespace tavik::preview {

namespace {

std::shared_ptr<gpu::Texture> plate_texture(const PlateImage& image) {
    auto t = gpu::Texture::make("spatial-plate", image.width, image.height);
    const std::size_t bytes = std::min(t->bgra.size(), image.bgra.size());
    std::memcpy(t->bgra.data(), image.bgra.data(), bytes);
    return t;
}

// Premultiplied source-over of `top` onto `bottom`, both of one size.
void blend_over(const gpu::Texture& top, gpu::Texture& bottom) {
    for (std::size_t i = 0; i + 3 < bottom.bgra.size() && i + 3 < top.bgra.size(); i += 4) {
        const unsigned alpha = top.bgra[i + 3];
        for (std::size_t c = 0; c < 4; ++c) {
            const unsigned under = bottom.bgra[i + c];
            bottom.bgra[i + c] = static_cast<std::uint8_t>(top.bgra[i + c] + (under * (255 - alpha) + 127) / 255);
        }
    }
}

// Draws `source` into the scratch target (transparent outside it) and
// blends the scratch over `target`.
void blit_over(const gpu::Texture& source, gpu::Size sequence, const gpu::SpatialTransform& transform,
               gpu::Texture& scratch, gpu::Texture& target) {
    gpu::BlitInputs in;
    in.source = {source.width, source.height};
    in.sequence = sequence;
    in.target = {target.width, target.height};
    in.transform = transform;
    in.source_outside_color = {0, 0, 0, 0};
    in.basis_outside_color = {0, 0, 0, 0};
    const gpu::PackedBlit packed = gpu::pack_blit(in);
    gpu::BlitBindings bindings;
    bindings.source = {source.bgra.data(), source.width, source.height};
    gpu::draw_blit(packed.uniforms, bindings, {scratch.bgra.data(), scratch.width, scratch.height});
    blend_over(scratch, target);
}

}  // namespace

SpatialPlates::SpatialPlates(const std::optional<PlateImage>& below, const std::optional<PlateImage>& above,
                             gpu::Size compose_size)
    : size_{std::max<std::uint32_t>(compose_size.width, 1), std::max<std::uint32_t>(compose_size.height, 1)} {
    target_ = gpu::Texture::make("spatial-plates-compose", size_.width, size_.height);
    scratch_ = gpu::Texture::make("spatial-plates-layer", size_.width, size_.height);
    if (below) below_ = plate_texture(*below);
    if (above) above_ = plate_texture(*above);
}

gpu::TextureView SpatialPlates::compose(const gpu::TextureView& layer, const PresentFrameArgs& layer_args) {
    gpu::Texture& target = *target_;
    if (below_) {
        gpu::SpatialTransform identity;
        std::fill(target.bgra.begin(), target.bgra.end(), 0);
        blit_over(*below_, size_, identity, *scratch_, target);
    } else {
        for (std::size_t i = 0; i + 3 < target.bgra.size(); i += 4) {
            target.bgra[i] = target.bgra[i + 1] = target.bgra[i + 2] = 0;
            target.bgra[i + 3] = 255;
        }
    }
    if (layer) {
        const gpu::Size sequence = layer_args.sequence_size.width && layer_args.sequence_size.height
                                       ? layer_args.sequence_size
                                       : gpu::Size{layer->width, layer->height};
        blit_over(*layer, sequence, layer_args.transform, *scratch_, target);
    }
    if (above_) blit_over(*above_, size_, gpu::SpatialTransform{}, *scratch_, target);
    // Drawn again by the next compose; presents sample it under the same lock.
    return target_;
}

}  // namespace tavik::preview
