#include "mlt_engine/compiler/clip_masks.hpp"
#include "types/mask_blend_code.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

namespace tavik::mlt_engine::compiler {

namespace tl = mlt::timeline;

namespace {

constexpr std::string_view kGeometry = "video clip mask geometry";
constexpr std::string_view kParameters = "video clip mask parameters";
constexpr std::string_view kTiming = "video clip mask timing";
constexpr double kTicksPerSecond = 300300.0;

bool all_finite(std::initializer_list<double> values) {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// The clip-relative time of frame i, truncated to whole 1/300300 s ticks so
// that a path track is sampled at the same exact times whatever the rate's
// rounding. None when the rate makes the tick count unrepresentable.
std::optional<types::Time> sample_time(std::uint32_t frame, ScalarTiming timing) {
    const double seconds =
        static_cast<double>(timing.frame_rate_den) * static_cast<double>(frame) / timing.frame_rate_num;
    const double ticks = std::trunc(seconds * kTicksPerSecond);
    // 2^63 is exact in double; anything at or past it does not fit.
    if (!std::isfinite(ticks) || ticks < 0.0 || ticks >= 9223372036854775808.0) return std::nullopt;
    return types::Time::from_rational(static_cast<std::int64_t>(ticks), 300300);
}

// The closed outline flattened: kMaskSamplesPerSegment points of each cubic
// from a vertex to the next (the last joins the first), the curve's own end
// being the next segment's start.
CompileResult<tl::MaskPolygon> flatten_closed_path(const types::BezierPath& path, std::string_view context) {
    tl::MaskPolygon polygon;
    polygon.points.reserve(path.size() * kMaskSamplesPerSegment);
    for (std::size_t i = 0; i < path.size(); ++i) {
        const types::BezierPoint& a = path[i];
        const types::BezierPoint& b = path[(i + 1) % path.size()];
        const double x0 = a.x, y0 = a.y;
        const double x1 = a.x + a.out_x, y1 = a.y + a.out_y;
        const double x2 = b.x + b.in_x, y2 = b.y + b.in_y;
        const double x3 = b.x, y3 = b.y;
        for (int k = 0; k < kMaskSamplesPerSegment; ++k) {
            const double u = static_cast<double>(k) / kMaskSamplesPerSegment;
            const double v = 1.0 - u;
            const double w0 = v * v * v;
            const double w1 = 3.0 * v * v * u;
            const double w2 = 3.0 * v * u * u;
            const double w3 = u * u * u;
            const double x = w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3;
            const double y = w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3;
            // Finite handles far apart can still overflow; the compositor
            // refuses such a polygon, so say which clip holds it.
            if (!std::isfinite(x) || !std::isfinite(y)) return unsupported<tl::MaskPolygon>(kGeometry, context);
            polygon.points.push_back({x, y});
        }
    }
    return polygon;
}

// The shape of one mask at time t, none when it draws nothing there.
CompileResult<std::optional<tl::VideoMaskShape>> mask_shape_at(const types::Mask& mask, const types::Time& t,
                                                               std::string_view context) {
    using Shape = std::optional<tl::VideoMaskShape>;
    if (const auto* rect = std::get_if<types::mask_shape::Rect>(&mask.shape)) {
        if (!all_finite({rect->x, rect->y, rect->width, rect->height})) return unsupported<Shape>(kGeometry, context);
        return Shape{tl::MaskRectangle{rect->x, rect->y, rect->width, rect->height}};
    }
    if (const auto* ellipse = std::get_if<types::mask_shape::Ellipse>(&mask.shape)) {
        if (!all_finite({ellipse->center_x, ellipse->center_y, ellipse->radius_x, ellipse->radius_y})) {
            return unsupported<Shape>(kGeometry, context);
        }
        return Shape{tl::MaskEllipse{ellipse->center_x, ellipse->center_y, ellipse->radius_x, ellipse->radius_y}};
    }
    const auto& free_form = std::get<types::mask_shape::FreeForm>(mask.shape);
    if (!free_form.closed) return Shape{};
    // Without a path track this is the stored outline.
    const types::BezierPath path = mask.sample_path_at(t).value_or(free_form.points);
    for (const types::BezierPoint& p : path) {
        if (!all_finite({p.x, p.y, p.in_x, p.in_y, p.out_x, p.out_y})) return unsupported<Shape>(kGeometry, context);
    }
    if (path.size() < 2) return Shape{};
    auto polygon = flatten_closed_path(path, context);
    if (!polygon) return std::unexpected(std::move(polygon.error()));
    if (polygon->points.size() <= 2) return Shape{};
    return Shape{std::move(*polygon)};
}

}  // namespace

CompileResult<std::vector<tl::VideoMaskFrameSpec>> compile_masks(std::span<const types::Mask> masks,
                                                                  ScalarTiming timing, std::string_view context) {
    std::vector<tl::VideoMaskFrameSpec> frames;
    if (masks.empty()) return frames;
    const bool animated = std::ranges::any_of(masks, [](const types::Mask& m) { return m.path_keyframes.has_value(); });
    const std::uint32_t sample_count = animated ? timing.length_frames : 1;
    for (std::uint32_t i = 0; i < sample_count; ++i) {
        const std::optional<types::Time> t = sample_time(i, timing);
        if (!t) return unsupported<std::vector<tl::VideoMaskFrameSpec>>(kTiming, context);
        tl::VideoMaskFrameSpec frame{.frame = i, .masks = {}};
        for (const types::Mask& mask : masks) {
            auto shape = mask_shape_at(mask, *t, context);
            if (!shape) return std::unexpected(std::move(shape.error()));
            if (!*shape) continue;
            const types::MaskParams& params = mask.params;
            if (!all_finite({params.feather, params.expansion, params.opacity})) {
                return unsupported<std::vector<tl::VideoMaskFrameSpec>>(kParameters, context);
            }
            frame.masks.push_back(tl::VideoMaskSpec{
                .shape = std::move(**shape),
                .opacity = std::clamp(params.opacity, 0.0, 1.0),
                .feather = std::max(params.feather, 0.0),
                .expansion = params.expansion,
                .mode = types::mask_blend_code(params.blend_mode),
                .inverted = params.inverted,
            });
        }
        if (!frame.masks.empty()) frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace tavik::mlt_engine::compiler
