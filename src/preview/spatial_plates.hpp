#pragma once
// The flat images of the layers under and over a dragged layer, and the
// composition of the moved layer between them for each pointer move.
//
//   auto view = plates.compose(layer_view, layer_args);   // below, moved layer, above

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/texture.hpp"

namespace tavik::preview {

struct PresentFrameArgs;

struct PlateImage {
    std::span<const std::uint8_t> bgra;  // rows of width × 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class SpatialPlates {
public:
    // Textures "spatial-plate" for the given plates and the "spatial-plates-compose" target.
    SpatialPlates(const std::optional<PlateImage>& below, const std::optional<PlateImage>& above,
                  gpu::Size compose_size);

    // Below plate (or opaque black), then the moved layer drawn with `layer`'s
    // placement blended over it, then the above plate over both.
    gpu::TextureView compose(const gpu::TextureView& layer, const PresentFrameArgs& layer_args);

    gpu::Size compose_size() const { return size_; }
    bool has_below() const { return below_ != nullptr; }
    bool has_above() const { return above_ != nullptr; }

private:
    std::shared_ptr<gpu::Texture> below_;
    std::shared_ptr<gpu::Texture> above_;
    std::shared_ptr<gpu::Texture> target_;
    std::shared_ptr<gpu::Texture> scratch_;  // one blended draw before it goes over the target
    gpu::Size size_;
};

}  // namespace tavik::preview
