#include "preview/gpu/blit_geometry.hpp"

#include <cmath>

#include "preview/descriptor/spatial_transform_wire.hpp"
#include "preview/program_color_grade.hpp"

namespace tavik::preview::gpu {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// Below this magnitude a slider difference is no change at all.
constexpr float kDeltaEpsilon = 1.1920929e-7f;

struct Rect {
    double x = 0, y = 0, sx = 1, sy = 1;
};

bool zero_side(Size s) { return s.width == 0 || s.height == 0; }
double aspect(Size s) { return static_cast<double>(s.width) / static_cast<double>(s.height); }

Vec4 as_vec4(const Rect& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.sx), static_cast<float>(r.sy)};
}

}  // namespace

SpatialTransform spatial_transform_from_wire(const descriptor::SpatialTransformWire& w) {
    return {
        static_cast<float>(w.rotation_mdeg) / 1000.0f,      static_cast<float>(w.scale_x_q) / 10000.0f,
        static_cast<float>(w.scale_y_q) / 10000.0f,         static_cast<float>(w.anchor_x_q) / 10000.0f,
        static_cast<float>(w.anchor_y_q) / 10000.0f,        static_cast<float>(w.translate_x_uv_q) / 1000000.0f,
        static_cast<float>(w.translate_y_uv_q) / 1000000.0f, static_cast<float>(w.crop_x_q) / 10000.0f,
        static_cast<float>(w.crop_y_q) / 10000.0f,          static_cast<float>(w.crop_width_q) / 10000.0f,
        static_cast<float>(w.crop_height_q) / 10000.0f,
    };
}

FitRect fit_inside(Size content, Size target) {
    FitRect r;
    if (content.width != 0 && content.height != 0 && target.width != 0 && target.height != 0) {
        const float s = static_cast<float>(content.width) / static_cast<float>(content.height);
        const float t = static_cast<float>(target.width) / static_cast<float>(target.height);
        if (s > t) {
            r.height = t / s;
            r.y = (1 - t / s) / 2;
        } else {
            r.width = s / t;
            r.x = (1 - s / t) / 2;
        }
    }
    return r;
}

std::pair<Vec4, Vec4> fit_and_basis(Size source, Size sequence, Size target) {
    Rect inner;  // the source inside the sequence
    if (!zero_side(sequence) && !zero_side(source)) {
        const double sa = aspect(source);
        const double qa = aspect(sequence);
        // Nearly equal aspects fill the frame rather than leave a hairline.
        if (std::abs(sa - qa) / qa >= 0.005) {
            if (sa > qa) {
                inner.sy = qa / sa;
                inner.y = (1 - inner.sy) / 2;
            } else {
                inner.sx = sa / qa;
                inner.x = (1 - inner.sx) / 2;
            }
        }
    }
    Rect outer;  // the sequence inside the target
    if (!zero_side(sequence) && !zero_side(target)) {
        const double qa = aspect(sequence);
        const double ta = aspect(target);
        const double r = ta / qa;
        if (qa <= ta) {
            outer.sx = 1 / r;
            outer.x = (1 - 1 / r) / 2;
        } else {
            outer.sy = r;
            outer.y = (1 - r) / 2;
        }
    }
    const Rect fit{outer.x + inner.x * outer.sx, outer.y + inner.y * outer.sy, inner.sx * outer.sx,
                   inner.sy * outer.sy};
    return {as_vec4(fit), as_vec4(outer)};
}

PackedBlit pack_blit(const BlitInputs& in) {
    PackedBlit out;
    BlitUniforms& u = out.uniforms;
    std::tie(u.fit, u.basis) = fit_and_basis(in.source, in.sequence, in.target);
    const SpatialTransform& t = in.transform;
    const float source_aspect =
        in.source.height == 0 ? 1.0f : static_cast<float>(in.source.width) / static_cast<float>(in.source.height);
    u.transform0 = {t.rotation_deg * kDegreesToRadians, t.scale_x, t.scale_y, t.anchor_x};
    u.transform1 = {t.anchor_y, t.translate_x, t.translate_y, t.crop_x};
    u.transform2 = {t.crop_y, t.crop_width, t.crop_height, source_aspect};
    u.source_outside_color = in.source_outside_color;
    u.basis_outside_color = in.basis_outside_color;
    u.viewer = {in.viewer.zoom, in.viewer.pan_x, in.viewer.pan_y, 0};

    if (const auto* d = std::get_if<DeltaGrade>(&in.lane)) {
        u.color0 = {d->exposure, d->contrast, d->saturation, 0};
        u.color1 = {d->temperature, d->tint, d->brightness, 0};
        u.color2 = {d->highlights, d->shadows, d->whites, d->blacks};
        const float values[] = {d->exposure,   d->contrast, d->saturation, d->temperature, d->tint,
                                d->brightness, d->highlights, d->shadows,  d->whites,      d->blacks};
        for (float v : values) {
            if (std::abs(v) >= kDeltaEpsilon) u.color0.w = 1;
        }
    } else if (const auto* g = std::get_if<std::shared_ptr<const ProgramColorGrade>>(&in.lane);
               g != nullptr && *g && (*g)->any_stage()) {
        const ProgramColorGrade& grade = **g;
        const auto on = [](bool b) { return b ? 1.0f : 0.0f; };
        u.color0.w = 2;
        u.grade0 = {on(grade.basic_enabled), on(grade.tone_enabled), on(grade.rgb_curves_enabled),
                    on(grade.hue_sat_curves_enabled)};
        u.grade1 = {grade.basic[0], grade.basic[1], grade.basic[2], grade.basic[3]};
        u.grade2 = {grade.white_balance[0], grade.white_balance[1], grade.white_balance[2], on(grade.wheels_enabled)};
        u.grade3 = {on(grade.hsl_enabled), 0, 0, 0};
        u.wheel_shadows = {grade.wheel_shadows[0], grade.wheel_shadows[1], grade.wheel_shadows[2], 0};
        u.wheel_midtones = {grade.wheel_midtones[0], grade.wheel_midtones[1], grade.wheel_midtones[2], 0};
        u.wheel_highlights = {grade.wheel_highlights[0], grade.wheel_highlights[1], grade.wheel_highlights[2], 0};
        const auto row = [](const std::array<float, 4>& v) { return Vec4{v[0], v[1], v[2], v[3]}; };
        u.hsl0 = row(grade.hsl[0]);
        u.hsl1 = row(grade.hsl[1]);
        u.hsl2 = row(grade.hsl[2]);
        out.uses_grade = true;
    }

    const float seq_w = static_cast<float>(std::max<std::uint32_t>(in.sequence.width, 1));
    const float seq_h = static_cast<float>(std::max<std::uint32_t>(in.sequence.height, 1));
    u.fx_header = {0, seq_w, seq_h, 0};
    if (in.effects != nullptr) {
        u.fx = *in.effects;
        u.fx_header.x = static_cast<float>(std::min<std::uint32_t>(in.effect_count, kMaxBlitEffects));
    }
    return out;
}

}  // namespace tavik::preview::gpu
