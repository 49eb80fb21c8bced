#include "preview/program_color_grade.hpp"

#include <cmath>
#include <numbers>

#include "effect_filters/color_filters/primaries.hpp"
#include "effect_filters/color_neutrality.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::preview {

namespace {

using Kind = UnsupportedGrade::Kind;

constexpr double kTolerance = 0.000001;

bool off_zero(double v) { return std::abs(v) > kTolerance; }

UnsupportedGrade refuse(Kind kind) { return UnsupportedGrade{kind, {}}; }

// The static value, or the first key of a keyframed one; absent, empty and
// non-finite values read as `fallback`.
double read(const std::optional<types::AnimatableValue<double>>& value, double fallback = 0) {
    if (!value) return fallback;
    double v = fallback;
    if (const auto* s = std::get_if<types::Static<double>>(&*value)) {
        v = s->value;
    } else if (const auto& keys = std::get<types::Animated<double>>(*value).keyframes; !keys.empty()) {
        v = keys.front().value;
    }
    return std::isfinite(v) ? v : fallback;
}

bool creative_is_neutral(const types::Creative& c) {
    return (!c.look || c.look->empty()) && !off_zero(read(c.faded_film)) && !off_zero(read(c.sharpen)) &&
           !off_zero(read(c.vibrance)) && !off_zero(read(c.saturation)) && !c.shadow_tint && !c.highlight_tint;
}

std::array<float, 3> wheel_offsets(const std::optional<types::ColorWheelValue>& wheel) {
    if (!wheel || !std::isfinite(wheel->hue) || !std::isfinite(wheel->saturation) ||
        !std::isfinite(wheel->brightness)) {
        return {0, 0, 0};
    }
    const double h = wheel->hue * std::numbers::pi / 180;
    const double s = wheel->saturation / 100;
    const double b = wheel->brightness / 100;
    const auto channel = [&](double phase) { return float(std::clamp(std::cos(h - phase) * s + b, -1.0, 1.0)); };
    return {channel(0), channel(2 * std::numbers::pi / 3), channel(4 * std::numbers::pi / 3)};
}

// Temperature and tint become channel gains that keep the luma of grey.
std::array<float, 3> white_balance_gains(double temperature, double tint) {
    const float t = float(std::clamp(temperature / 100, -1.0, 1.0));
    const float n = float(std::clamp(tint / 100, -1.0, 1.0));
    const float r = std::pow(2.3f, t) * std::pow(1.5f, n);
    const float g = std::pow(1.5f, -n);
    const float b = std::pow(2.3f, -t) * std::pow(1.5f, n);
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    return {r / luma, g / luma, b / luma};
}

}  // namespace

std::string UnsupportedGrade::to_string() const {
    switch (kind) {
        case Kind::InputLut: return "input LUT";
        case Kind::Creative: return "creative";
        case Kind::Vignette: return "vignette";
        case Kind::Primaries: return "primaries";
        case Kind::Masks: return "masks";
        case Kind::InvalidCurve: return "invalid curve: " + message;
    }
    return "unsupported grade";
}

std::array<float, ProgramColorGrade::kLutRows * ProgramColorGrade::kLutWidth>
ProgramColorGrade::initial_curve_table() {
    std::array<float, kLutRows * kLutWidth> table{};
    for (std::size_t row = 0; row < kLutRows; ++row) {
        const bool hue_sat = row >= 5 && row <= 9;
        for (std::size_t i = 0; i < kLutWidth; ++i) {
            table[row * kLutWidth + i] = hue_sat ? 0.5f : float(double(i) / 255.0);
        }
    }
    return table;
}

std::expected<ProgramColorGrade, UnsupportedGrade> ProgramColorGrade::from_color_ops(
    const types::ColorOps& ops, std::optional<std::pair<std::uint32_t, std::uint32_t>> mask_canvas) {
    if (ops.input_lut && !ops.input_lut->empty()) return std::unexpected(refuse(Kind::InputLut));
    if (ops.creative && !creative_is_neutral(*ops.creative)) return std::unexpected(refuse(Kind::Creative));
    if (ops.vignette && off_zero(read(ops.vignette->amount))) return std::unexpected(refuse(Kind::Vignette));
    {
        auto primaries = mlt_engine::compiler::color_filters::compile_primaries_filter(ops, "neutrality probe");
        if (!primaries || primaries->has_value()) return std::unexpected(refuse(Kind::Primaries));
    }

    std::optional<GradeMaskPlane> coverage;
    if (!ops.masks.empty()) {
        // A canvas of no area has no pixel to confine the grade to: drawing
        // it unmasked would grade the whole picture.
        if (!mask_canvas || mask_canvas->first == 0 || mask_canvas->second == 0) {
            return std::unexpected(refuse(Kind::Masks));
        }
        std::vector<MaskCoverageSpec> specs;
        specs.reserve(ops.masks.size());
        for (const auto& mask : ops.masks) {
            auto spec = mask_to_coverage_spec(mask);
            if (!spec) break;
            specs.push_back(std::move(*spec));
        }
        if (specs.size() == ops.masks.size()) {
            coverage = mask_coverage_plane(specs, mask_canvas->first, mask_canvas->second);
        }
    }

    ProgramColorGrade grade;
    grade.mask_coverage = std::move(coverage);

    const double brightness = read(ops.brightness);
    const double contrast = read(ops.contrast);
    const double saturation = read(ops.saturation, 100);
    const double temperature = read(ops.temperature);
    const double tint = read(ops.tint);
    const double exposure = read(ops.exposure);
    grade.basic_enabled = off_zero(brightness / 100) || off_zero(contrast / 100) ||
                          off_zero(saturation / 100 - 1) || off_zero(temperature / 100) || off_zero(tint / 100) ||
                          off_zero(exposure);

    const double highlights = read(ops.highlights);
    const double shadows = read(ops.shadows);
    const double whites = read(ops.whites);
    const double blacks = read(ops.blacks);
    if (off_zero(highlights) || off_zero(shadows) || off_zero(whites) || off_zero(blacks)) {
        write_tone_curve_row(grade.curve_table, highlights, shadows, whites, blacks);
        grade.tone_enabled = true;
    }

    if (!mlt_engine::compiler::rgb_curves_are_semantically_neutral(ops.rgb_curves)) {
        const auto& c = *ops.rgb_curves;
        for (const auto& [row, curve, name] : {std::tuple{1, &c.master, "master"}, std::tuple{2, &c.red, "red"},
                                               std::tuple{3, &c.green, "green"}, std::tuple{4, &c.blue, "blue"}}) {
            if (auto ok = write_curve_row(grade.curve_table, row, *curve, name); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
        }
        grade.rgb_curves_enabled = true;
    }
    if (!mlt_engine::compiler::hue_sat_curves_are_semantically_neutral(ops.hue_sat_curves)) {
        const auto& c = *ops.hue_sat_curves;
        for (const auto& [row, curve, name] :
             {std::tuple{5, &c.hue_vs_hue, "hue_vs_hue"}, std::tuple{6, &c.hue_vs_sat, "hue_vs_sat"},
              std::tuple{7, &c.luma_vs_sat, "luma_vs_sat"}, std::tuple{8, &c.sat_vs_sat, "sat_vs_sat"},
              std::tuple{9, &c.hue_vs_luma, "hue_vs_luma"}}) {
            if (auto ok = write_curve_row(grade.curve_table, row, *curve, name); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
        }
        grade.hue_sat_curves_enabled = true;
    }

    grade.wheel_shadows = wheel_offsets(ops.shadow_color);
    grade.wheel_midtones = wheel_offsets(ops.midtone_color);
    grade.wheel_highlights = wheel_offsets(ops.highlight_color);
    for (const auto* wheel : {&grade.wheel_shadows, &grade.wheel_midtones, &grade.wheel_highlights}) {
        for (float v : *wheel) grade.wheels_enabled = grade.wheels_enabled || off_zero(v);
    }

    if (!mlt_engine::compiler::hsl_secondary_is_semantically_neutral(ops.hsl_secondary)) {
        const auto& s = *ops.hsl_secondary;
        const auto f = [](double v) { return float(v); };
        grade.hsl = {{{f(s.hue.center), f(s.hue.range), f(s.hue.feather), f(s.saturation_range.center)},
                      {f(s.saturation_range.range), f(s.saturation_range.feather), f(s.luminance.center),
                       f(s.luminance.range)},
                      {f(s.luminance.feather), f(s.hue_shift), f(s.saturation), f(s.lightness)}}};
        grade.hsl_enabled = true;
    }

    grade.white_balance = white_balance_gains(temperature, tint);
    grade.basic = {std::exp2(float(exposure)), float(brightness / 100), float(contrast / 100 + 1),
                   float(saturation / 100)};
    return grade;
}

}  // namespace tavik::preview
