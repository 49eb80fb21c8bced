#include "agent/tools/domain_ops/color.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "types/clip/media.hpp"
#include "types/clip/special.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::commands::agent_tools::domain_ops::color {

namespace {

TavikError grade_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string grade_number(double value) { return json::display_float(value); }

std::string white_balance_message(std::string_view key, double value) {
    return fmt::format(
        "{} is a relative white-balance offset from -100 to 100 (0 = neutral; positive = warmer/greener), not "
        "Kelvin \u2014 got {}. Small corrections are usually within \u00b130.",
        key, grade_number(value));
}

types::ColorWheelValue wheel_of(const WheelArg& wheel) { return {wheel.hue, wheel.saturation, wheel.brightness}; }

}  // namespace

Result<types::ColorOps> clip_color_ops(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            if (item.id() != clip_id) continue;
            if (const auto* media = item.get_if<types::clip::Clip>()) return media->color_ops;
            if (const auto* layer = item.get_if<types::clip::AdjustmentLayerClip>()) return layer->color_ops;
            return std::unexpected(grade_rejected("this clip type does not support color correction"));
        }
    }
    return std::unexpected(grade_rejected("clip " + clip_id.to_string() + " not found on the active sequence"));
}

Result<void> check_grade(const SetColorGradeArgs& a) {
    if (!a.exposure && !a.contrast && !a.saturation && !a.temperature && !a.tint && !a.lift && !a.gamma && !a.gain &&
        !a.offset) {
        return std::unexpected(grade_rejected("no color parameters given \u2014 provide at least one of exposure, "
                                              "contrast, saturation, temperature, tint, lift, gamma, gain, offset"));
    }
    // `!(x <= bound)` also refuses NaN, which the reader never gives but a
    // replayed record might.
    if (a.temperature && !(std::abs(*a.temperature) <= 100)) {
        return std::unexpected(grade_rejected(white_balance_message("temperature", *a.temperature)));
    }
    if (a.tint && !(std::abs(*a.tint) <= 100)) {
        return std::unexpected(grade_rejected(white_balance_message("tint", *a.tint)));
    }
    if (a.exposure && !(std::abs(*a.exposure) <= 4)) {
        return std::unexpected(grade_rejected(fmt::format(
            "exposure is in EV stops from -4 to 4 (0 = unchanged; +1 doubles brightness) \u2014 got {}. Typical "
            "corrections are within \u00b10.5.",
            grade_number(*a.exposure))));
    }
    if (a.contrast && !(std::abs(*a.contrast) <= 100)) {
        return std::unexpected(grade_rejected(
            fmt::format("contrast is a relative offset from -100 to 100 (0 = unchanged), not a multiplier \u2014 got "
                        "{}. For ~5% more contrast use 5.",
                        grade_number(*a.contrast))));
    }
    if (a.saturation) {
        const double s = *a.saturation;
        if (!(s >= 0 && s <= 200) || (s > 0 && s < 5)) {
            return std::unexpected(grade_rejected(fmt::format(
                "saturation is a 0..200 scale where 100 = unchanged (0 = grayscale, 200 = double) \u2014 got {}, "
                "which reads like a multiplier. For 20% more saturation use 120; for full grayscale use exactly 0.",
                grade_number(s))));
        }
    }
    return {};
}

types::ColorOps graded(types::ColorOps ops, const SetColorGradeArgs& args) {
    const auto scalar = [](std::optional<types::AnimatableValue<double>>& field, const std::optional<double>& given) {
        if (given) field = types::Static<double>{*given};
    };
    scalar(ops.exposure, args.exposure);
    scalar(ops.contrast, args.contrast);
    scalar(ops.saturation, args.saturation);
    scalar(ops.temperature, args.temperature);
    scalar(ops.tint, args.tint);
    const auto wheel = [](std::optional<types::ColorWheelValue>& field, const std::optional<WheelArg>& given) {
        if (given) field = wheel_of(*given);
    };
    wheel(ops.lift, args.lift);
    wheel(ops.gamma, args.gamma);
    wheel(ops.gain, args.gain);
    wheel(ops.offset, args.offset);
    return ops;
}

}  // namespace tavik::commands::agent_tools::domain_ops::color

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::color::WheelArg);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::color::SetColorGradeArgs);
