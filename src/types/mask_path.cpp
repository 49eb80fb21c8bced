// A mask at one moment: the free-form outline sampled from its path track,
// and the mask frozen with that outline and no animation. Runs for every
// mask of every described or rendered frame, so each call scans the
// keyframes once from the start, with nothing sorted, bisected or cached.

#include "effects/animation_resolve.hpp"
#include "types/mask.hpp"

namespace tavik::types {

namespace {

// Point j of the result is a + (b - a) * e, field by field.
BezierPath interpolate(const BezierPath& a, const BezierPath& b, double e) {
    BezierPath out;
    out.reserve(a.size());
    for (std::size_t j = 0; j < a.size(); ++j) {
        const BezierPoint& p = a[j];
        const BezierPoint& q = b[j];
        out.push_back({p.x + (q.x - p.x) * e, p.y + (q.y - p.y) * e, p.in_x + (q.in_x - p.in_x) * e,
                       p.in_y + (q.in_y - p.in_y) * e, p.out_x + (q.out_x - p.out_x) * e,
                       p.out_y + (q.out_y - p.out_y) * e});
    }
    return out;
}

BezierPath sample_track(const std::vector<Keyframe<BezierPath>>& keys, const Time& time) {
    if (keys.empty()) return {};
    // Times compare as float seconds, not as exact fractions.
    const double t = time.to_seconds();
    if (t <= keys.front().time.to_seconds()) return keys.front().value;
    if (t >= keys.back().time.to_seconds()) return keys.back().value;
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
        const double start = keys[k].time.to_seconds();
        const double end = keys[k + 1].time.to_seconds();
        if (!(start <= t && t <= end)) continue;
        const BezierPath& a = keys[k].value;
        const BezierPath& b = keys[k + 1].value;
        // The earlier outline holds until the pair is left.
        if (a.size() != b.size()) return a;
        const double span = end - start;
        // A zero span, or one that is not a number, starts the pair at 0.
        double fraction = span > 0 ? (t - start) / span : 0.0;
        if (fraction < 0) fraction = 0;
        if (fraction > 1) fraction = 1;
        return interpolate(a, b, effects::apply_easing(keys[k].easing, fraction));
    }
    // Only keys out of order (or times that are not numbers) get here.
    return keys.front().value;
}

}  // namespace

std::optional<BezierPath> Mask::sample_path_at(const Time& time) const {
    if (path_keyframes) return sample_track(path_keyframes->keyframes, time);
    if (const auto* free_form = std::get_if<mask_shape::FreeForm>(&shape)) return free_form->points;
    return std::nullopt;
}

Mask Mask::materialize_at(const Time& time) const {
    Mask out{id, {}, params, std::nullopt};
    if (const auto* free_form = std::get_if<mask_shape::FreeForm>(&shape)) {
        // Built in place: a conditional over the static points would be a
        // const value and copy the sampled list once more.
        auto& frozen = out.shape.emplace<mask_shape::FreeForm>();
        frozen.closed = free_form->closed;
        if (path_keyframes) {
            frozen.points = sample_track(path_keyframes->keyframes, time);
        } else {
            frozen.points = free_form->points;
        }
    } else {
        out.shape = shape;
    }
    return out;
}

}  // namespace tavik::types
