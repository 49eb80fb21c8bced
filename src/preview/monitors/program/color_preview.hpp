#pragma once
// Live colour preview on the Program monitor while the user drags a colour
// control. Two paths:
// - quick: ten basic adjustments re-present the frame already on screen
//   (`preview_program_color_delta`); nothing renders.
// - full grade: `prepare_program_color_baseline` renders the frame with the
//   chosen clip's own grade taken out and keeps it on the GPU; then
//   `preview_program_color_grade` draws it through the clip's whole colour
//   operations as the page holds them, as often as asked.
// The baseline is made only when exactly one opaque, normally blended media
// clip without effects, masks or transitions is active; every other case
// is a refusal: a successful reply with `ready` false and a short reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/spatial/color_ops.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::types {
struct ProjectState;
struct Sequence;
}  // namespace tavik::types

namespace tavik::commands::metal_preview::program::color_preview {

// The quick path's ten adjustments, as the page sends them.
struct ProgramColorPreviewWire {
    float exposure = 0;
    float contrast = 0;
    float saturation_log2_ratio = 0;
    float temperature = 0;
    float tint = 0;
    float brightness = 0;
    float highlights = 0;
    float shadows = 0;
    float whites = 0;
    float blacks = 0;
    friend bool operator==(const ProgramColorPreviewWire&, const ProgramColorPreviewWire&) = default;
};

// Each value on its own: NaN and infinities become 0; exposure within
// ±16, the saturation ratio's log2 within ±8, the others within ±400.
ProgramColorPreviewWire clamp_delta(const ProgramColorPreviewWire& delta);

struct ProgramColorBaselineResult {
    bool ready = false;
    std::uint64_t baseline_id = 0;
    double clip_local_secs = 0;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
    double native_ms = 0;
    std::optional<std::string> reason;

    static ProgramColorBaselineResult not_ready(std::string reason, double native_ms);
};

struct ProgramColorPreviewResult {
    bool presented = false;
    double native_ms = 0;
    double input_to_present_ms = 0;
};

struct ProgramColorGradeResult {
    bool presented = false;
    double native_ms = 0;
    double input_to_present_ms = 0;
    std::optional<std::string> reason;
};

// From the page's input event (milliseconds since the Unix epoch) to now,
// never below 0; `native_ms` when no positive finite time was given.
double input_to_present_ms(std::optional<double> input_epoch_ms, double native_ms, double now_epoch_ms);

// Where the grade is sampled: NaN and negative times are 0; with both
// parts of a rate, snapped to the nearest frame start (halves away from 0).
double grade_sample_time(double clip_local_secs, std::optional<std::uint32_t> fps_num,
                         std::optional<std::uint32_t> fps_den);

// The clip the baseline is made of, once the checks passed.
struct BaselineClip {
    double clip_local_secs = 0;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
};

// The checks of the preparation that read the project, in their order;
// the refusal's text when one fails ("sequence not found", "2 active
// layers", "clip has video effects", …).
std::expected<BaselineClip, std::string> check_baseline_clip(const types::ProjectState& project,
                                                             const utils::Uuid& sequence_id, double time_secs,
                                                             const utils::Uuid& clip_id);

// The sequence as the baseline shows it: every media clip `clip_id` with
// neutral colour operations.
types::Sequence ungraded_sequence(types::Sequence sequence, const utils::Uuid& clip_id);

runtime::Task<std::expected<ProgramColorBaselineResult, std::string>> prepare_program_color_baseline(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<tavik::preview::MetalPreviewState> state, std::string sequence_id, double time_secs,
    std::string clip_id);

std::expected<ProgramColorPreviewResult, std::string> preview_program_color_delta(
    std::shared_ptr<tavik::preview::MetalPreviewState> state, ProgramColorPreviewWire delta,
    std::optional<double> input_epoch_ms);

std::expected<ProgramColorGradeResult, std::string> preview_program_color_grade(
    std::shared_ptr<tavik::preview::MetalPreviewState> state, std::uint64_t baseline_id, types::ColorOps color_ops,
    double clip_local_secs, std::optional<std::uint32_t> source_width, std::optional<std::uint32_t> source_height,
    std::optional<std::uint32_t> fps_num, std::optional<std::uint32_t> fps_den, std::optional<double> input_epoch_ms);

}  // namespace tavik::commands::metal_preview::program::color_preview

namespace tavik::json {

template <>
struct Codec<commands::metal_preview::program::color_preview::ProgramColorPreviewWire>
    : Record<commands::metal_preview::program::color_preview::ProgramColorPreviewWire, "ProgramColorPreviewWire"> {
    using W = commands::metal_preview::program::color_preview::ProgramColorPreviewWire;
    static constexpr auto fields = std::tuple{
        field<"exposure">(&W::exposure),       field<"contrast">(&W::contrast),
        field<"saturationLog2Ratio">(&W::saturation_log2_ratio),
        field<"temperature">(&W::temperature), field<"tint">(&W::tint),
        field<"brightness">(&W::brightness),   field<"highlights">(&W::highlights),
        field<"shadows">(&W::shadows),         field<"whites">(&W::whites),
        field<"blacks">(&W::blacks)};
};

template <>
struct Codec<commands::metal_preview::program::color_preview::ProgramColorBaselineResult>
    : Record<commands::metal_preview::program::color_preview::ProgramColorBaselineResult,
             "ProgramColorBaselineResult"> {
    using R = commands::metal_preview::program::color_preview::ProgramColorBaselineResult;
    static constexpr auto fields = std::tuple{
        field<"ready">(&R::ready),           field<"baselineId">(&R::baseline_id),
        field<"clipLocalSecs">(&R::clip_local_secs), field<"sourceWidth">(&R::source_width),
        field<"sourceHeight">(&R::source_height),    field<"fpsNum">(&R::fps_num),
        field<"fpsDen">(&R::fps_den),         field<"nativeMs">(&R::native_ms),
        field<"reason">(&R::reason)};
};

template <>
struct Codec<commands::metal_preview::program::color_preview::ProgramColorPreviewResult>
    : Record<commands::metal_preview::program::color_preview::ProgramColorPreviewResult,
             "ProgramColorPreviewResult"> {
    using R = commands::metal_preview::program::color_preview::ProgramColorPreviewResult;
    static constexpr auto fields = std::tuple{field<"presented">(&R::presented), field<"nativeMs">(&R::native_ms),
                                              field<"inputToPresentMs">(&R::input_to_present_ms)};
};

template <>
struct Codec<commands::metal_preview::program::color_preview::ProgramColorGradeResult>
    : Record<commands::metal_preview::program::color_preview::ProgramColorGradeResult, "ProgramColorGradeResult"> {
    using R = commands::metal_preview::program::color_preview::ProgramColorGradeResult;
    static constexpr auto fields =
        std::tuple{field<"presented">(&R::presented), field<"nativeMs">(&R::native_ms),
                   field<"inputToPresentMs">(&R::input_to_present_ms), field<"reason">(&R::reason)};
};

}  // namespace tavik::json

// Compiled once, in color_preview.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::program::color_preview::ProgramColorPreviewWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::program::color_preview::ProgramColorBaselineResult);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::program::color_preview::ProgramColorPreviewResult);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::program::color_preview::ProgramColorGradeResult);
