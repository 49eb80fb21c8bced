#include "mlt_engine/compiler/video_transform.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "effects/animation_resolve.hpp"
#include "mlt_engine/compiler/blend_mode.hpp"
#include "mlt_engine/compiler/clip_masks.hpp"
#include "effect_filters/simplify.hpp"

namespace tavik::mlt_engine::compiler {

namespace tl = mlt::timeline;
using Channel = types::AnimatableValue<double>;

namespace {

constexpr std::size_t kChannelCount = 11;
// A crop may overshoot the source edge by this much before it is refused;
// fractions of pixel values do not add up exactly.
constexpr double kCropEdgeTolerance = 1.000000001;

enum ChannelIndex : std::size_t {
    kTranslateX, kTranslateY, kScaleX, kScaleY, kRotation, kAnchorX, kAnchorY,
    kCropX, kCropY, kCropWidth, kCropHeight,
};

// One editor field seen through one of its components: absent gives the
// channel's neutral value, every keyframe is converted on its own (its unit
// may differ from its neighbours') and keeps its time and easing.
template <class T, class Convert>
Channel to_channel(const std::optional<types::AnimatableValue<T>>& field, double absent, Convert&& convert) {
    if (!field) return types::Static<double>{absent};
    if (const auto* fixed = std::get_if<types::Static<T>>(&*field)) return types::Static<double>{convert(fixed->value)};
    const auto& keys = std::get<types::Animated<T>>(*field).keyframes;
    types::Animated<double> animated;
    animated.keyframes.reserve(keys.size());
    for (const types::Keyframe<T>& key : keys) animated.keyframes.push_back({key.time, convert(key.value), key.easing});
    return animated;
}

bool is_keyframed(const Channel& channel) { return std::holds_alternative<types::Animated<double>>(channel); }

std::uint32_t crop_divisor(std::uint32_t reference) { return reference < 2 ? 1 : reference; }

std::array<Channel, kChannelCount> channels_of(const types::SpatialOps& spatial, const TransformContext& ctx) {
    const std::uint32_t w = ctx.sequence_width;
    const std::uint32_t h = ctx.sequence_height;
    const std::uint32_t cw = crop_divisor(ctx.crop_reference_width);
    const std::uint32_t ch = crop_divisor(ctx.crop_reference_height);
    using effects::position_fraction;
    using effects::size_fraction;
    std::array<Channel, kChannelCount> c{
        to_channel(spatial.position, 0.0, [&](const types::Position& p) { return position_fraction(p.x, w); }),
        to_channel(spatial.position, 0.0, [&](const types::Position& p) { return position_fraction(p.y, h); }),
        to_channel(spatial.scale, 1.0, [&](const types::Scale& s) { return size_fraction(s.width, w); }),
        to_channel(spatial.scale, 1.0, [&](const types::Scale& s) { return size_fraction(s.height, h); }),
        spatial.rotation ? *spatial.rotation : Channel{types::Static<double>{0.0}},
        to_channel(spatial.anchor, 0.5, [&](const types::Position& p) { return size_fraction(p.x, w); }),
        to_channel(spatial.anchor, 0.5, [&](const types::Position& p) { return size_fraction(p.y, h); }),
        types::Static<double>{0.0},
        types::Static<double>{0.0},
        types::Static<double>{1.0},
        types::Static<double>{1.0},
    };
    // A fixed crop is the crop compiler's; only a moving one is composited.
    if (spatial.crop && std::holds_alternative<types::Animated<types::CropRect>>(*spatial.crop)) {
        c[kCropX] = to_channel(spatial.crop, 0.0, [&](const types::CropRect& r) { return size_fraction(r.x, cw); });
        c[kCropY] = to_channel(spatial.crop, 0.0, [&](const types::CropRect& r) { return size_fraction(r.y, ch); });
        c[kCropWidth] =
            to_channel(spatial.crop, 1.0, [&](const types::CropRect& r) { return size_fraction(r.width, cw); });
        c[kCropHeight] =
            to_channel(spatial.crop, 1.0, [&](const types::CropRect& r) { return size_fraction(r.height, ch); });
    }
    return c;
}

struct ChannelCheck {
    std::string_view name;
    ScalarRange bounds;
};

std::array<ChannelCheck, kChannelCount> channel_checks(const TransformContext& ctx) {
    constexpr double kLowest = std::numeric_limits<double>::lowest();
    constexpr double kHighest = std::numeric_limits<double>::max();
    constexpr double kSmallestScale = std::numeric_limits<double>::min();  // smallest positive normal
    const double min_crop_width = 8.0 / crop_divisor(ctx.source_width);
    const double min_crop_height = 8.0 / crop_divisor(ctx.source_height);
    return {{
        {"clip transform position", {kLowest, kHighest}},
        {"clip transform position", {kLowest, kHighest}},
        {"clip transform scale", {kSmallestScale, 20.0}},
        {"clip transform scale", {kSmallestScale, 20.0}},
        {"clip transform rotation", {-360000.0, 360000.0}},
        {"clip transform anchor", {kLowest, kHighest}},
        {"clip transform anchor", {kLowest, kHighest}},
        {"animated clip crop", {0.0, 1.0}},
        {"animated clip crop", {0.0, 1.0}},
        {"animated clip crop", {min_crop_width, 1.0}},
        {"animated clip crop", {min_crop_height, 1.0}},
    }};
}

tl::VideoTransformPoint make_point(const std::array<double, kChannelCount>& v, std::uint32_t frame) {
    tl::VideoTransformPoint p;
    p.translate_x = v[kTranslateX];
    p.translate_y = v[kTranslateY];
    p.scale_x = v[kScaleX];
    p.scale_y = v[kScaleY];
    p.rotation_degrees = v[kRotation];
    p.anchor_x = v[kAnchorX];
    p.anchor_y = v[kAnchorY];
    p.crop_x = v[kCropX];
    p.crop_y = v[kCropY];
    p.crop_width = v[kCropWidth];
    p.crop_height = v[kCropHeight];
    p.frame = frame;
    return p;
}

tl::VideoTransformPoint sample_at_zero(const std::array<Channel, kChannelCount>& channels) {
    std::array<double, kChannelCount> values{};
    for (std::size_t c = 0; c < kChannelCount; ++c) values[c] = effects::sample_animatable_f64(channels[c], 0.0);
    return make_point(values, 0);
}

// One point per clip frame, each channel read at the frame's clip time. The
// cursor form gives the same values as random access, in constant time per
// rising sample.
std::vector<tl::VideoTransformPoint> sample_every_frame(const std::array<Channel, kChannelCount>& channels,
                                                        const TransformContext& ctx) {
    std::array<double, kChannelCount> values{};
    std::array<std::size_t, kChannelCount> cursors{};
    std::array<const std::vector<types::Keyframe<double>>*, kChannelCount> keys{};
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        if (const auto* animated = std::get_if<types::Animated<double>>(&channels[c])) {
            keys[c] = &animated->keyframes;
        } else {
            values[c] = std::get<types::Static<double>>(channels[c]).value;
        }
    }
    std::vector<tl::VideoTransformPoint> points;
    points.reserve(ctx.duration_frames);
    for (std::uint32_t m = 0; m < ctx.duration_frames; ++m) {
        const double t = static_cast<double>(m) * ctx.fps_den / ctx.fps_num;
        for (std::size_t c = 0; c < kChannelCount; ++c) {
            if (keys[c] != nullptr) values[c] = effects::sample_keyframes_f64_with_cursor(*keys[c], cursors[c], t);
        }
        points.push_back(make_point(values, m));
    }
    return points;
}

bool crop_leaves_source(const tl::VideoTransformValues& p) {
    return p.crop_x + p.crop_width > kCropEdgeTolerance || p.crop_y + p.crop_height > kCropEdgeTolerance;
}

}  // namespace

CompileResult<void> validate_transform_channel(const Channel& channel, std::string_view name,
                                               std::string_view clip_id, ScalarRange bounds, ScalarTiming timing) {
    auto compiled = compile_scalar_control(channel, name, clip_id, bounds, timing);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return {};
}

bool transform_point_is_identity(const tl::VideoTransformValues& p) {
    return near_equal(p.translate_x, 0.0) && near_equal(p.translate_y, 0.0) && near_equal(p.scale_x, 1.0) &&
           near_equal(p.scale_y, 1.0) && near_equal(p.rotation_degrees, 0.0) && near_equal(p.crop_x, 0.0) &&
           near_equal(p.crop_y, 0.0) && near_equal(p.crop_width, 1.0) && near_equal(p.crop_height, 1.0);
}

CompileResult<std::optional<tl::VideoTransformSpec>> compile_video_transform(const types::SpatialOps& spatial,
                                                                             types::clip::BlendMode blend_mode,
                                                                             std::span<const types::Mask> masks,
                                                                             std::string_view clip_id,
                                                                             const TransformContext& ctx) {
    using Result = std::optional<tl::VideoTransformSpec>;
    if (ctx.sequence_width == 0 || ctx.sequence_height == 0) {
        return unsupported<Result>("clip transform without sequence dimensions", clip_id);
    }
    const std::array<Channel, kChannelCount> channels = channels_of(spatial, ctx);
    const ScalarTiming timing{ctx.fps_num, ctx.fps_den, ctx.duration_frames};

    auto mask_frames = compile_masks(masks, timing, clip_id);
    if (!mask_frames) return std::unexpected(std::move(mask_frames.error()));

    // The crop channels of a fixed crop hold the neutral window and are not
    // checked: their bounds depend on the source size, which may be unknown
    // (or tiny) for a clip that composites nothing.
    const bool crop_animated = is_keyframed(channels[kCropX]);
    const auto checks = channel_checks(ctx);
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        if (c >= kCropX && !crop_animated) break;
        if (auto checked = validate_transform_channel(channels[c], checks[c].name, clip_id, checks[c].bounds, timing);
            !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }

    const bool animated = std::ranges::any_of(channels, is_keyframed);
    std::vector<tl::VideoTransformPoint> points;
    if (animated && ctx.duration_frames > 0) {
        points = sample_every_frame(channels, ctx);
        // Where a pixel lands depends on scale times anchor: straight lines in
        // each channel between kept points still bend the path, so thinning
        // would move the picture. Keep every frame.
        const bool scale_about_moving_anchor =
            (is_keyframed(channels[kScaleX]) || is_keyframed(channels[kScaleY])) &&
            (is_keyframed(channels[kAnchorX]) || is_keyframed(channels[kAnchorY]));
        if (!scale_about_moving_anchor) points = simplify_transform_points(std::move(points));
    }
    const tl::VideoTransformPoint first = points.empty() ? sample_at_zero(channels) : points.front();

    if (crop_leaves_source(first) || std::ranges::any_of(points, crop_leaves_source)) {
        return unsupported<Result>("animated clip crop", clip_id);
    }

    const std::uint8_t kernel = compile_blend_mode(blend_mode);
    const bool identity = transform_point_is_identity(first) &&
                          std::ranges::all_of(points, [](const tl::VideoTransformPoint& p) {
                              return transform_point_is_identity(p);
                          });
    if (identity && kernel == 0 && mask_frames->empty() && !ctx.force) return Result{};
    if (ctx.source_width == 0 || ctx.source_height == 0) {
        return unsupported<Result>("clip transform without source dimensions", clip_id);
    }

    tl::VideoTransformSpec spec;
    static_cast<tl::VideoTransformValues&>(spec) = first;
    spec.source_width = ctx.source_width;
    spec.source_height = ctx.source_height;
    spec.blend_mode = kernel;
    spec.mask_frames = std::move(*mask_frames);
    spec.points = std::move(points);
    return Result{std::move(spec)};
}

}  // namespace tavik::mlt_engine::compiler
