#include "effect_filters/color_filters/primaries.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "effect_filters/color_filters/four_decimals.hpp"
#include "mlt_engine/flat_compiler/compiler_convert_ops.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

namespace {

namespace vf = mlt::timeline::video_filter;
namespace convert = state::compiler_convert_ops;
using Wheel = taviklang::ast::LGGWheel;

constexpr double kEpsilon = 0x1p-52;

bool finite(const types::ColorWheelValue& w) {
    return std::isfinite(w.hue) && std::isfinite(w.saturation) && std::isfinite(w.brightness);
}

CompileResult<std::optional<Wheel>> wheel_terms(const std::optional<types::ColorWheelValue>& wheel,
                                                std::string_view name, convert::LggWheelKind kind,
                                                std::string_view owner) {
    if (!wheel) return std::nullopt;
    if (!finite(*wheel)) {
        return std::unexpected(MltCompileError(compile_error_kind::InvalidColorParameters{
            std::string(owner), "Primaries " + std::string(name) + " wheel is not finite"}));
    }
    return convert::convert_lgg_wheel(*wheel, kind);
}

double channel(const std::optional<Wheel>& wheel, std::size_t c, double missing) {
    if (!wheel) return missing;
    const std::optional<double>& value = c == 0 ? wheel->r : c == 1 ? wheel->g : wheel->b;
    return value.value_or(missing);
}

mlt::timeline::PrimariesGamma gamma_of(const std::optional<Wheel>& gamma) {
    if (!gamma) return mlt::timeline::primaries_gamma::Neutral{};
    const double master = gamma->master.value_or(1);
    std::array<double, 3> g{};
    for (std::size_t c = 0; c < 3; ++c) g[c] = channel(gamma, c, 1) * master;
    if (std::abs(g[0] - g[1]) < kEpsilon && std::abs(g[1] - g[2]) < kEpsilon) {
        const double uniform = four_decimals(g[0]);
        if (uniform == 1) return mlt::timeline::primaries_gamma::Neutral{};
        return mlt::timeline::primaries_gamma::Uniform{uniform};
    }
    return mlt::timeline::primaries_gamma::PerChannel{g[0], g[1], g[2]};
}

}  // namespace

mlt::timeline::PrimariesLevels primaries_levels(double lift, double gain) {
    return {four_decimals(lift < 0 ? -lift : 0), four_decimals(gain >= 1 ? 1 / gain : 1),
            four_decimals(lift >= 0 ? lift : 0), four_decimals(gain >= 1 ? 1 : gain)};
}

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_primaries_filter(
    const types::ColorOps& color_ops, std::string_view owner) {
    auto lift = wheel_terms(color_ops.lift, "lift", convert::LggWheelKind::Lift, owner);
    if (!lift) return std::unexpected(std::move(lift.error()));
    auto gamma = wheel_terms(color_ops.gamma, "gamma", convert::LggWheelKind::Gamma, owner);
    if (!gamma) return std::unexpected(std::move(gamma.error()));
    auto gain = wheel_terms(color_ops.gain, "gain", convert::LggWheelKind::Gain, owner);
    if (!gain) return std::unexpected(std::move(gain.error()));
    auto offset = wheel_terms(color_ops.offset, "offset", convert::LggWheelKind::Offset, owner);
    if (!offset) return std::unexpected(std::move(offset.error()));

    const double lift_master = *lift ? (*lift)->master.value_or(0) : 0;
    const double gain_master = *gain ? (*gain)->master.value_or(1) : 1;

    vf::Primaries out;
    for (std::size_t c = 0; c < 3; ++c) {
        const double l = std::clamp(lift_master + channel(*lift, c, 0), -1.0, 1.0);
        const double g = std::max(gain_master * channel(*gain, c, 1), 0.0);
        out.levels[c] = primaries_levels(l, g);
        out.offsets[c] = *offset ? four_decimals(channel(*offset, c, 0) + (*offset)->master.value_or(0)) : 0;
    }
    out.gamma = gamma_of(*gamma);

    const bool levels_neutral = std::ranges::all_of(
        out.levels, [](const mlt::timeline::PrimariesLevels& l) { return l == mlt::timeline::PrimariesLevels{}; });
    const bool offsets_neutral = std::ranges::all_of(out.offsets, [](double o) { return o == 0; });
    if (levels_neutral && offsets_neutral && out.gamma.index() == 0) return std::nullopt;
    return out;
}

}  // namespace tavik::mlt_engine::compiler::color_filters
