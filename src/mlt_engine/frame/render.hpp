#pragma once
// Rendering one program frame for a command: capture, locate, render on the
// blocking pool, then check the input is still current, starting over from
// a fresh capture when the project changed meanwhile (three attempts).
//
//   auto frame = co_await render_mlt_frame(app, sequence_id, 2.5, true);
//   auto key = compile_scrub_graph(app, input, 2);   // the scrub's hot graph

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "mlt_engine/frame/frame_input.hpp"
#include "mlt_engine/frame/frame_run.hpp"
#include "base/error.hpp"
#include "effect_filters/compile_options.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::mlt_frame {

inline constexpr int kMaxCaptureAttempts = 3;

// The frame index of `time_secs`: floor(t × num ÷ den + 0.000001), saturated
// to u32 and at most frame_count − 1.
std::expected<std::uint32_t, mlt_engine::MltFrameLocationError> locate_frame_index(double time_secs,
                                                                                  std::uint32_t fps_num,
                                                                                  std::uint32_t fps_den,
                                                                                  std::uint32_t frame_count);

runtime::Task<Result<MltCachedFrame>> render_mlt_frame(platform::AppHandle* app, utils::Uuid sequence_id,
                                                       double time_secs, bool preview_effects_enabled);

// The same with the captured input passed through `prepare` before render
// (the pregrade scope strips grades this way).
runtime::Task<Result<MltCachedFrame>> render_mlt_frame_prepared(
    platform::AppHandle* app, utils::Uuid sequence_id, double time_secs, bool preview_effects_enabled,
    std::function<MltFrameInput(MltFrameInput)> prepare);

// The same with a `prepare` that may refuse the input; its refusal is
// answered before any render (the effect browser's preview applies an edit
// to its copy this way).
runtime::Task<Result<MltCachedFrame>> render_mlt_frame_checked(
    platform::AppHandle* app, utils::Uuid sequence_id, double time_secs, bool preview_effects_enabled,
    std::function<Result<MltFrameInput>(MltFrameInput)> prepare);

// Compiles the input's graph for scrubbing at `resolution_divisor` (0 counts
// as 1) and answers the key the lane holds it under; nothing when the input
// was superseded. Blocking.
Result<std::optional<std::pair<std::uint64_t, mlt_engine::compiler::MltCompileOptions>>> compile_scrub_graph(
    platform::AppHandle* app, const MltFrameInput& input, std::uint8_t resolution_divisor);

}  // namespace tavik::commands::mlt_frame
