#include "preview/monitors/program/color_preview.hpp"
#include "utils/json/value.hpp"

#include <chrono>
#include <cmath>

#include "preview/monitors/program/color_preview_support.hpp"
#include "effects/resolve_at.hpp"
#include "ipc/bind.hpp"
#include "preview/gpu/blit_geometry.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/program_color_grade.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::color_preview {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::color_preview";
using Clock = std::chrono::steady_clock;

// Before the epoch the wall clock counts as 0.
double now_epoch_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(since).count();
    return ms > 0 ? ms : 0;
}

float clamped(float value, float limit) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -limit, limit);
}

}  // namespace

ProgramColorPreviewWire clamp_delta(const ProgramColorPreviewWire& d) {
    return {clamped(d.exposure, 16),   clamped(d.contrast, 400), clamped(d.saturation_log2_ratio, 8),
            clamped(d.temperature, 400), clamped(d.tint, 400),   clamped(d.brightness, 400),
            clamped(d.highlights, 400), clamped(d.shadows, 400), clamped(d.whites, 400),
            clamped(d.blacks, 400)};
}

ProgramColorBaselineResult ProgramColorBaselineResult::not_ready(std::string reason, double native_ms) {
    ProgramColorBaselineResult result;
    result.native_ms = native_ms;
    result.reason = std::move(reason);
    return result;
}

double input_to_present_ms(std::optional<double> input_epoch_ms, double native_ms, double now_ms) {
    if (!input_epoch_ms || !std::isfinite(*input_epoch_ms) || *input_epoch_ms <= 0) return native_ms;
    return std::max(0.0, now_ms - *input_epoch_ms);
}

double grade_sample_time(double clip_local_secs, std::optional<std::uint32_t> fps_num,
                         std::optional<std::uint32_t> fps_den) {
    double t = std::isnan(clip_local_secs) || clip_local_secs < 0 ? 0.0 : clip_local_secs;
    if (fps_num && fps_den && *fps_num != 0 && *fps_den != 0) {
        const double frame = static_cast<double>(*fps_den) / static_cast<double>(*fps_num);
        // std::round rounds halves away from zero.
        t = frame * std::round(t / frame);
    }
    return t;
}

std::expected<ProgramColorPreviewResult, std::string> preview_program_color_delta(
    std::shared_ptr<preview::MetalPreviewState> state, ProgramColorPreviewWire delta,
    std::optional<double> input_epoch_ms) {
    const Clock::time_point start = Clock::now();
    const ProgramColorPreviewWire d = clamp_delta(delta);
    const preview::gpu::DeltaGrade grade{d.exposure,   d.contrast,   d.saturation_log2_ratio, d.temperature,
                                         d.tint,       d.brightness, d.highlights,            d.shadows,
                                         d.whites,     d.blacks};
    auto presented = state->render_program_color_preview(grade);
    if (!presented) return std::unexpected(presented.error().to_string());
    ProgramColorPreviewResult result;
    result.presented = *presented;
    result.native_ms = ms_since(start);
    result.input_to_present_ms = input_to_present_ms(input_epoch_ms, result.native_ms, now_epoch_ms());
    log::trace(kLogTarget, "interactive color preview present",
               {{"native_ms", std::to_string(result.native_ms)}, {"presented", result.presented ? "true" : "false"}});
    return result;
}

std::expected<ProgramColorGradeResult, std::string> preview_program_color_grade(
    std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id, types::ColorOps color_ops,
    double clip_local_secs, std::optional<std::uint32_t> source_width, std::optional<std::uint32_t> source_height,
    std::optional<std::uint32_t> fps_num, std::optional<std::uint32_t> fps_den, std::optional<double> input_epoch_ms) {
    const Clock::time_point start = Clock::now();
    const double at = grade_sample_time(clip_local_secs, fps_num, fps_den);
    const types::ColorOps sampled = effects::resolve_color_ops_at(color_ops, at);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> source;
    if (source_width && source_height && *source_width != 0 && *source_height != 0) {
        source = std::pair{*source_width, *source_height};
    }
    auto grade = preview::ProgramColorGrade::from_color_ops(sampled, source);
    ProgramColorGradeResult result;
    if (!grade) {
        // What the GPU pass cannot draw is a refusal, not a failure.
        result.native_ms = ms_since(start);
        result.reason = grade.error().to_string();
        return result;
    }
    auto presented =
        state->render_program_color_grade(baseline_id, std::make_shared<const preview::ProgramColorGrade>(std::move(*grade)));
    if (!presented) return std::unexpected(presented.error().to_string());
    result.presented = *presented;
    result.native_ms = ms_since(start);
    result.input_to_present_ms = input_to_present_ms(input_epoch_ms, result.native_ms, now_epoch_ms());
    if (!result.presented) result.reason = "baseline unavailable";
    return result;
}

}  // namespace tavik::commands::metal_preview::program::color_preview

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::program::color_preview::ProgramColorPreviewWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::program::color_preview::ProgramColorBaselineResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::program::color_preview::ProgramColorPreviewResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::program::color_preview::ProgramColorGradeResult);
