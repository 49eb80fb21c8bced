#pragma once
// The start sequence: turns one start request into running native program
// playback. It validates, makes sure the playback thread exists, adopts a
// preparation still rendering the same start, draws a start token, waits for
// the start lock, prepares the frame cache and (at rate 1 with audible
// audio) the program audio from MLT, commits the anchor and answers the new
// playback epoch. A newer request overtaking it at any step makes it give
// up with "program playback start was superseded by a newer request",
// leaving the playback that ran before it untouched.
//
//   auto epoch = co_await start::run(app, preview, request);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "preview/monitors/program/playback/mlt_start/program_audio.hpp"
#include "preview/monitors/program/playback/mlt_start/workers.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::commands::metal_preview::program::playback::cache {
class PlaybackFrameCache;
class PlaybackFrameCacheSlot;
}  // namespace tavik::commands::metal_preview::program::playback::cache

namespace tavik::commands::metal_preview::program::playback::start {

struct StartRequest {
    std::string sequence_id;
    double start_position = 0;
    double rate = 1;
    bool effects = false;
    // Only strictly between 0 and 1.
    std::optional<float> compare_split;
    std::optional<std::uint64_t> expected_mode_epoch;
    std::optional<std::uint64_t> request_generation;
    bool pregrade = false;
    std::uint8_t preview_divisor = 1;
};

// The steps a start runs against the application; tests replace them.
// Everything but `ensure_playback_thread` runs on the blocking pool.
struct StartSteps {
    std::function<Result<void>()> ensure_playback_thread;
    std::function<Result<std::uint64_t>(const std::string& sequence_id, bool effects)> program_graph;
    // The frame-cache worker: null when startup warming refused.
    std::function<Result<std::unique_ptr<cache::PlaybackFrameCache>>(const mlt_start::FrameCacheJob&)> frame_cache;
    std::function<bool(const std::string& sequence_id)> has_audible_audio;
    std::shared_ptr<mlt_start::ProgramAudioService> audio;
    // How long a start waits for a matching preparation still rendering.
    std::chrono::milliseconds preroll_wait{3500};
};

StartSteps app_start_steps(platform::AppHandle& app, const std::shared_ptr<preview::MetalPreviewState>& preview);

// "program timeline playback rate must be finite, non-zero, and at most 8x,
// got …" when the rate is not one a playback can run at.
Result<void> check_playback_rate(double rate);

runtime::Task<Result<std::uint64_t>> run_with(std::shared_ptr<cache::PlaybackFrameCacheSlot> slot,
                                              std::shared_ptr<preview::MetalPreviewState> preview,
                                              StartRequest request, StartSteps steps);

runtime::Task<Result<std::uint64_t>> run(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> preview,
                                         StartRequest request);

}  // namespace tavik::commands::metal_preview::program::playback::start
