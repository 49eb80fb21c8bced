#include "preview/program_color_grade.hpp"

#include "mlt-module/color_basic_transform.hpp"
#include "mlt_engine/compiler/basic_color.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kOwner = "live preview grade";

bool only_basic_sliders(const types::ColorOps& ops) {
    types::ColorOps rest = ops;
    rest.brightness.reset();
    rest.contrast.reset();
    rest.saturation.reset();
    rest.temperature.reset();
    rest.tint.reset();
    rest.exposure.reset();
    return rest == types::ColorOps{};
}

}  // namespace

// The blit's basic stage computes what the basic-colour filter computes, on
// the same display decode and with the filter's own factors, so those six
// sliders are drawn here. The blit's other stages are not matched with the
// render graph's filters yet: any other correction is refused, and whoever
// asks draws the graded picture through the graph instead of showing a
// different one.
std::expected<ProgramColorGrade, std::string> ProgramColorGrade::from_color_ops(
    const types::ColorOps& ops, std::optional<std::pair<std::uint32_t, std::uint32_t>> /*size*/) {
    if (ops == types::ColorOps{}) return ProgramColorGrade{};
    if (!only_basic_sliders(ops)) {
        return std::unexpected(std::string("the live preview cannot draw these colour operations"));
    }
    // The sliders in the filter's units, checked against its ranges.
    auto filter = mlt_engine::compiler::compile_basic_color_filter(ops, kOwner, {});
    if (!filter) return std::unexpected(filter.error().message());
    ProgramColorGrade grade;
    if (!*filter) return grade;
    const auto* basic = (*filter)->as<mlt::timeline::video_filter::BasicColor>();
    if (basic == nullptr || basic->brightness_automation || basic->contrast_automation ||
        basic->saturation_automation || basic->temperature_automation || basic->tint_automation ||
        basic->exposure_automation) {
        return std::unexpected(std::string("the live preview draws resolved colour operations only"));
    }
    const auto m = module::color_basic::make_transform(basic->brightness, basic->contrast, basic->saturation,
                                                       basic->temperature, basic->tint, basic->exposure);
    grade.basic = {m.exposure_gain, m.brightness, m.contrast, m.saturation};
    grade.rgb_gains = {m.gain_r, m.gain_g, m.gain_b};
    grade.basic_enabled = true;
    return grade;
}

}  // namespace tavik::preview
