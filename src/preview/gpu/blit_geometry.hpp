#pragma once
// The blit's geometry: where the source sits in the sequence frame and the
// sequence in the target (letterbox or pillarbox), the clip's spatial
// transform, and the colour lane and effect slots of the uniform block.

#include <array>
#include <cstdint>
#include <memory>
#include <variant>

#include "preview/gpu/blit_uniforms.hpp"

namespace tavik::preview::descriptor {
struct SpatialTransformWire;
}

namespace tavik::preview {
struct ProgramColorGrade;
}

namespace tavik::preview::gpu {

// The renderer's transform: degrees, factors, source UV, sequence UV.
struct SpatialTransform {
    float rotation_deg = 0;
    float scale_x = 1;
    float scale_y = 1;
    float anchor_x = 0.5f;
    float anchor_y = 0.5f;
    float translate_x = 0;
    float translate_y = 0;
    float crop_x = 0;
    float crop_y = 0;
    float crop_width = 1;
    float crop_height = 1;
    friend bool operator==(const SpatialTransform&, const SpatialTransform&) = default;
};

SpatialTransform spatial_transform_from_wire(const descriptor::SpatialTransformWire& wire);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Viewer {
    float zoom = 1;
    float pan_x = 0;
    float pan_y = 0;
};

// The ten slider differences of a colour gesture.
struct DeltaGrade {
    float exposure = 0, contrast = 0, saturation = 0;
    float temperature = 0, tint = 0, brightness = 0;
    float highlights = 0, shadows = 0, whites = 0, blacks = 0;
};

using ColorLane = std::variant<std::monostate, DeltaGrade, std::shared_ptr<const ProgramColorGrade>>;

// Where a picture of `content`'s aspect sits when fitted whole into
// `target`, as fractions of the target: letterboxed or pillarboxed, the whole
// target when either size is empty. Single precision, as the overlay and
// chrome passes draw.
struct FitRect {
    float x = 0, y = 0, width = 1, height = 1;
};
FitRect fit_inside(Size content, Size target);

// The source's rectangle inside the sequence frame and the sequence's inside
// the target, composed: {fit, basis}.
std::pair<Vec4, Vec4> fit_and_basis(Size source, Size sequence, Size target);

struct BlitInputs {
    Size source;
    Size sequence;
    Size target;
    SpatialTransform transform;
    Viewer viewer;
    ColorLane lane;
    // Two packed rows per effect, at most six effects; none: no effects.
    const std::array<Vec4, 2 * kMaxBlitEffects>* effects = nullptr;
    std::uint32_t effect_count = 0;
    Vec4 source_outside_color;
    Vec4 basis_outside_color;
};

// The uniform block of one blit. `uses_grade` tells the caller to upload
// the grade's LUT (and its mask) before drawing; otherwise the mask is the
// neutral plane.
struct PackedBlit {
    BlitUniforms uniforms;
    bool uses_grade = false;
};

PackedBlit pack_blit(const BlitInputs& inputs);

}  // namespace tavik::preview::gpu
