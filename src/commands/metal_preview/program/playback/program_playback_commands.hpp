#pragma once
// The page's program playback commands: prepare a start ahead of time,
// start, poll, stop, restart with new preview settings, report layout
// pressure, and two diagnostics (a solid test frame and dropping the
// preview decoders). Starts and stops are ordered by start tokens; stop and
// update take the mode epoch a start answered back and do nothing once it
// is no longer current.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "preview/playback_telemetry.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::program::playback {

struct ProgramPlaybackStatusReply {
    double time_secs = 0;
    bool native_active = false;
    std::uint64_t current_revision = 0;
    ::tavik::preview::ProgramPlaybackTelemetrySnapshot telemetry;
};

// 1 unless 0 < scale < 1; then 1/scale rounded half away from zero, 1..8.
std::uint8_t preview_divisor_for(std::optional<double> scale);

// How prepare and update read the compare split.
struct EffectsAndSplit {
    bool effects = false;
    std::optional<float> compare_split;
};
EffectsAndSplit effects_and_split(bool effects_enabled, std::optional<float> compare_split, bool suppress_split);

// "mlt" or "web_audio".
runtime::Task<Result<std::string>> prepare_program_playback(
    platform::AppHandle* app, std::shared_ptr<::tavik::preview::MetalPreviewState> preview, std::string sequence_id,
    double start_secs, double rate, bool preview_effects_enabled, std::optional<float> compare_split,
    std::optional<std::uint64_t> request_generation, std::optional<bool> pregrade,
    std::optional<double> preview_scale);

runtime::Task<Result<std::uint64_t>> start_program_playback(
    platform::AppHandle* app, std::shared_ptr<::tavik::preview::MetalPreviewState> preview, std::string sequence_id,
    double start_secs, double rate, bool preview_effects_enabled, std::optional<float> compare_split,
    std::optional<std::uint64_t> expected_mode_epoch, std::optional<std::uint64_t> request_generation,
    std::optional<bool> pregrade, std::optional<double> preview_scale);

runtime::Task<Result<ProgramPlaybackStatusReply>> get_program_playback_status(
    platform::AppHandle* app, std::shared_ptr<::tavik::preview::MetalPreviewState> preview);

runtime::Task<Result<std::optional<double>>> stop_program_playback(platform::AppHandle* app,
                                                                   std::shared_ptr<::tavik::preview::MetalPreviewState> preview,
                                                                   std::optional<std::uint64_t> expected_mode_epoch);

runtime::Task<Result<std::uint64_t>> update_program_playback_preview_settings(
    platform::AppHandle* app, std::shared_ptr<::tavik::preview::MetalPreviewState> preview, bool preview_effects_enabled,
    std::optional<float> compare_split, std::uint64_t expected_mode_epoch, std::optional<bool> pregrade,
    std::optional<double> preview_scale);

// Raises the layout-pressure deadline to now + `duration_ms` (it never
// moves back).
void raise_layout_pressure(::tavik::preview::MetalPreviewState& preview, std::uint64_t now_ms, std::uint64_t duration_ms);
runtime::Task<void> pulse_program_playback_layout_pressure(std::shared_ptr<::tavik::preview::MetalPreviewState> preview,
                                                           std::uint64_t duration_ms);

runtime::Task<std::expected<void, std::string>> render_test_frame(std::shared_ptr<::tavik::preview::MetalPreviewState> preview,
                                                                  double r, double g, double b);

runtime::Task<Result<void>> invalidate_preview_decoders(platform::AppHandle* app);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::program::playback
