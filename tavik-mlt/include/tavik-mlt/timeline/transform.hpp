#pragma once
// Placement of a clip's picture by the owned compositor, its masks, and the
// pixel crop of the source.

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace tavik::mlt::timeline {

// The eleven placement values, in the order used by the motion channels,
// the keyframe points and validation. Identity: 0, 0, 1, 1, 0, 0.5, 0.5, 0,
// 0, 1, 1.
struct VideoTransformValues {
    double translate_x = 0.0;
    double translate_y = 0.0;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double rotation_degrees = 0.0;
    double anchor_x = 0.5;
    double anchor_y = 0.5;
    double crop_x = 0.0;
    double crop_y = 0.0;
    double crop_width = 1.0;
    double crop_height = 1.0;

    std::array<double, 11> as_array() const {
        return {translate_x, translate_y, scale_x,  scale_y, rotation_degrees, anchor_x,
                anchor_y,    crop_x,      crop_y,   crop_width, crop_height};
    }

    friend bool operator==(const VideoTransformValues&, const VideoTransformValues&) = default;
};

// One keyframe of all eleven values at a clip-local frame.
struct VideoTransformPoint : VideoTransformValues {
    std::uint32_t frame = 0;

    friend bool operator==(const VideoTransformPoint&, const VideoTransformPoint&) = default;
};

struct MaskEllipse {
    double center_x = 0.0;
    double center_y = 0.0;
    double radius_x = 0.0;
    double radius_y = 0.0;

    friend bool operator==(const MaskEllipse&, const MaskEllipse&) = default;
};

struct MaskRectangle {
    double x = 0.0;  // top-left corner
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const MaskRectangle&, const MaskRectangle&) = default;
};

struct MaskPoint {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const MaskPoint&, const MaskPoint&) = default;
};

struct MaskPolygon {
    std::vector<MaskPoint> points;

    friend bool operator==(const MaskPolygon&, const MaskPolygon&) = default;
};

// The variant index is the shape's tag in the compositor's mask text:
// 0 ellipse, 1 rectangle, 2 polygon. Coordinates are fractions of the
// picture's width and height.
using VideoMaskShape = std::variant<MaskEllipse, MaskRectangle, MaskPolygon>;

struct VideoMaskSpec {
    VideoMaskShape shape;
    double opacity = 1.0;
    double feather = 0.0;
    double expansion = 0.0;
    // 0 add, 1 subtract, 2 intersect, applied to the masks before it.
    std::uint32_t mode = 0;
    bool inverted = false;

    friend bool operator==(const VideoMaskSpec&, const VideoMaskSpec&) = default;
};

// The masks in force from one clip-local frame on.
struct VideoMaskFrameSpec {
    std::uint32_t frame = 0;
    std::vector<VideoMaskSpec> masks;

    friend bool operator==(const VideoMaskFrameSpec&, const VideoMaskFrameSpec&) = default;
};

struct VideoTransformSpec : VideoTransformValues {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    // Compositor blend mode, 0 (normal) to 22.
    std::uint32_t blend_mode = 0;
    std::vector<VideoMaskFrameSpec> mask_frames;
    // Empty for a static transform; otherwise the first point is frame 0 and
    // repeats the static values.
    std::vector<VideoTransformPoint> points;

    friend bool operator==(const VideoTransformSpec&, const VideoTransformSpec&) = default;
};

// Source crop in source pixels; MLT's crop filter takes the four edges.
struct CropSpec {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;

    friend bool operator==(const CropSpec&, const CropSpec&) = default;
};

}  // namespace tavik::mlt::timeline
