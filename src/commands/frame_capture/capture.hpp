#pragma once
// Capturing the render input of a sequence from the foreground window.
//
//   auto input = co_await capture_mlt_frame_input(app, sequence_id, true);

#include <filesystem>
#include <optional>
#include <vector>

#include "commands/frame_capture/frame_input.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::frame_capture {

// The foreground window's application state (the main one when no window
// is in front); none when the window registry is not managed.
std::shared_ptr<state::app::AppState> foreground_state(const platform::AppHandle& app);

// A snapshot of the sequence from the foreground window's project, with its
// frame grid and the window's counters read before the project is read.
runtime::Task<Result<MltFrameInput>> capture_mlt_frame_input(platform::AppHandle* app, utils::Uuid sequence_id,
                                                             bool preview_effects);

// The same for a caller that treats a missing window as no input: none when
// no window is open, else the capture's input or error.
runtime::Task<Result<std::optional<MltFrameInput>>> capture_mlt_frame_input_for(platform::AppHandle* app,
                                                                                utils::Uuid sequence_id,
                                                                                bool preview_effects);

// The same from a given window state (the capture's own step, and tests).
runtime::Task<Result<MltFrameInput>> capture_mlt_frame_input_from(std::shared_ptr<state::app::AppState> state,
                                                                  utils::Uuid sequence_id, bool preview_effects);

// The media files of the input that qualify for durable warming. Durable
// warming is not built here, so none qualify.
std::optional<std::vector<std::filesystem::path>> eligible_resources(const MltFrameInput& input);

}  // namespace tavik::commands::frame_capture
