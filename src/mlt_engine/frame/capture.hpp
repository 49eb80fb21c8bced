#pragma once
// Capturing the render input of a sequence from the foreground window, and
// asking later whether a captured input is still current.
//
//   auto input = co_await capture_mlt_frame_input(app, sequence_id, true);
//   ... render from *input without any project lock ...
//   if (co_await input_is_current_for(app, *input, false) == true) show(frame);

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "mlt_engine/frame/frame_input.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::mlt_frame {

// The foreground window's application state (the main one when no window
// is in front); none when the window registry is not managed.
std::shared_ptr<state::app::AppState> foreground_state(const platform::AppHandle& app);

// A snapshot of the sequence from the foreground window's project. Nothing
// (and no error) when `non_blocking` is set and a session lock is busy.
runtime::Task<Result<std::optional<MltFrameInput>>> capture_mlt_frame_input_for(platform::AppHandle* app,
                                                                                utils::Uuid sequence_id,
                                                                                bool preview_effects_enabled,
                                                                                bool non_blocking);

// The waiting form: always an input or an error.
runtime::Task<Result<MltFrameInput>> capture_mlt_frame_input(platform::AppHandle* app, utils::Uuid sequence_id,
                                                             bool preview_effects_enabled);

// The same from a given window state (the capture's own step, and tests).
// `graph_generation` is the generation of the lane the input targets.
runtime::Task<Result<std::optional<MltFrameInput>>> capture_mlt_frame_input_from(
    std::shared_ptr<state::app::AppState> state, utils::Uuid sequence_id, bool preview_effects_enabled,
    bool non_blocking, std::uint64_t graph_generation);

// Whether a frame rendered from `input` may still be shown: the window's
// sequence version, frame cache epoch and proxy mode are those of the input
// and its cancel flag (if any) is clear. Nothing when `non_blocking` is set
// and the proxy-mode lock is busy.
runtime::Task<std::optional<bool>> input_is_current_for(platform::AppHandle* app, const MltFrameInput& input,
                                                        bool non_blocking);
runtime::Task<std::optional<bool>> input_is_current_in(std::shared_ptr<state::app::AppState> state,
                                                       const MltFrameInput& input, bool non_blocking);

// The media files of the input that qualify for durable warming. Durable
// warming is not built here, so none qualify.
std::optional<std::vector<std::filesystem::path>> eligible_resources(const MltFrameInput& input);

}  // namespace tavik::commands::mlt_frame
