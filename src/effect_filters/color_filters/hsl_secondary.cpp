#include "effect_filters/color_filters/hsl_secondary.hpp"

#include <cmath>
#include <string>

#include "effect_filters/color_neutrality.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

namespace {

bool within(double v, double lo, double hi) { return std::isfinite(v) && lo <= v && v <= hi; }

bool range_within(const types::HslRange& r, double hi) {
    return within(r.center, 0, hi) && within(r.range, 0, hi) && within(r.feather, 0, hi);
}

bool in_editor_domain(const types::HslSecondary& h) {
    return range_within(h.hue, 360) && range_within(h.saturation_range, 100) && range_within(h.luminance, 100) &&
           within(h.denoise, 0, 100) && within(h.blur, 0, 100) && within(h.hue_shift, -180, 180) &&
           within(h.saturation, -100, 100) && within(h.lightness, -100, 100);
}

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_hsl_secondary_filter(
    const types::ColorOps& color_ops, std::string_view owner) {
    if (!color_ops.hsl_secondary) return std::nullopt;
    const types::HslSecondary& h = *color_ops.hsl_secondary;
    if (!in_editor_domain(h)) {
        return std::unexpected(MltCompileError(compile_error_kind::InvalidColorParameters{
            std::string(owner), "HSL Secondary ranges or corrections are outside the editor domain"}));
    }
    if (hsl_secondary_is_semantically_neutral(color_ops.hsl_secondary)) return std::nullopt;
    return mlt::timeline::video_filter::HslSecondary{
        h.hue.center,       h.hue.range,   h.hue.feather, h.saturation_range.center, h.saturation_range.range,
        h.saturation_range.feather, h.luminance.center, h.luminance.range, h.luminance.feather, h.denoise,
        h.blur,             h.hue_shift,   h.saturation,  h.lightness};
}

}  // namespace tavik::mlt_engine::compiler::color_filters
