#pragma once
// Live transform drags on the Program monitor. When a drag starts the
// dragged clip's source raster is rendered once (or taken from the cache)
// and stored on the GPU as a spatial baseline, but only for the simple case
// the GPU can move exactly: one opaque, normal, effect-free media layer with
// nothing under or over it. Each pointer move then redraws the baseline
// shifted by the drag, with no project access and no MLT work.
//
//   prepare_program_spatial_baseline → {ready, baselineId, …}
//   activate_program_spatial_baseline(baselineId) → true once on screen
//   preview_program_spatial_delta(baselineId, dx, dy, w, h) per move
//   release_program_spatial_baseline(baselineId) (program_live) at the end

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "preview/live_baselines.hpp"
#include "preview/native_view_specs.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::preview::descriptor {
struct FrameDescriptor;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::metal_preview::program::spatial_preview {

struct ProgramSpatialBaselineResult {
    bool ready = false;
    std::uint64_t baseline_id = 0;  // 0 unless ready
    double native_ms = 0;
    double render_ms = 0;
    double upload_ms = 0;
    std::optional<std::string> reason;  // the refusal; none when ready
};

struct ProgramSpatialPreviewResult {
    bool presented = false;
    double native_ms = 0;
    double input_to_present_ms = 0;
    double lock_wait_ms = 0;
    double render_ms = 0;
};

struct PrepareSpatialBaseline {
    std::string sequence_id;
    double time_secs = 0;
    std::string clip_id;
    std::optional<tavik::preview::DragChromeSpec> chrome;
    std::optional<std::array<double, 2>> chrome_extent;  // the whole frame in chrome units
    bool prewarm = false;
    bool plan = false;
    bool preview_effects_enabled = false;
};

// A refusal is a successful reply with `ready` false and the reason; the
// error string is kept for malformed ids, a worker that could not be joined
// ("spatial baseline worker: {}") and a failed store.
runtime::Task<std::expected<ProgramSpatialBaselineResult, std::string>> prepare_program_spatial_baseline(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<tavik::preview::MetalPreviewState> state, PrepareSpatialBaseline request);

// True once the baseline's first picture really reached the screen within
// 2 seconds and the monitor still shows it; otherwise the baseline is
// released and the answer is false. Fails when main-thread work cannot run.
runtime::Task<std::expected<bool, std::string>> activate_program_spatial_baseline(
    platform::AppHandle* app, std::shared_ptr<tavik::preview::MetalPreviewState> state, std::uint64_t baseline_id);

// Main thread.
std::expected<ProgramSpatialPreviewResult, std::string> preview_program_spatial_delta(
    std::shared_ptr<tavik::preview::MetalPreviewState> state, std::uint64_t baseline_id, float delta_x_px,
    float delta_y_px, std::uint32_t sequence_width, std::uint32_t sequence_height,
    std::optional<double> input_epoch_ms);

// The drag offset in sequence fractions, each within [-8, 8]; 0 on an axis
// whose size is 0 or whose delta is not finite.
tavik::preview::DragDelta normalised_delta(float delta_x_px, float delta_y_px, std::uint32_t sequence_width,
                                    std::uint32_t sequence_height);

// Milliseconds from the page's input event to now when `input_epoch_ms` is
// a finite time after the epoch (never below 0), else `native_ms`.
double input_to_present_ms(std::optional<double> input_epoch_ms, double native_ms);

// The descriptor's frame on its own grid: its ticks divided by the frame
// duration in ticks, or 0 when that duration is not a whole tick count of
// at least one.
std::uint32_t descriptor_frame_index(const tavik::preview::descriptor::FrameDescriptor& descriptor);

// Binds prepare_program_spatial_baseline, activate_program_spatial_baseline
// and preview_program_spatial_delta (the release is program_live's).
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::program::spatial_preview

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialBaselineResult>
    : tavik::json::Record<tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialBaselineResult,
                          "ProgramSpatialBaselineResult"> {
    using R = tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialBaselineResult;
    static constexpr auto fields = std::tuple{
        field<"ready">(&R::ready),          field<"baselineId">(&R::baseline_id),
        field<"nativeMs">(&R::native_ms),   field<"renderMs">(&R::render_ms),
        field<"uploadMs">(&R::upload_ms),   field<"reason">(&R::reason),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialPreviewResult>
    : tavik::json::Record<tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialPreviewResult,
                          "ProgramSpatialPreviewResult"> {
    using R = tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialPreviewResult;
    static constexpr auto fields = std::tuple{
        field<"presented">(&R::presented),
        field<"nativeMs">(&R::native_ms),
        field<"inputToPresentMs">(&R::input_to_present_ms),
        field<"lockWaitMs">(&R::lock_wait_ms),
        field<"renderMs">(&R::render_ms),
    };
};

// Compiled once, in spatial_preview.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialBaselineResult);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialPreviewResult);
