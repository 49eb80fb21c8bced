#pragma once
// Single full-size frames of bin media as ordinary PNG files for the AI
// studio: `.tavik/cache/ai-studio-frames` of the window's project folder,
// or `ai-studio-frames` in the application's data folder when the window
// watches no project folder.

#include <filesystem>
#include <memory>
#include <string>

#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// The folder the window's frames go to; Internal "cannot resolve app data
// dir: {}" when it has no project folder and no data folder can be had.
runtime::Task<Result<std::filesystem::path>> frames_folder(state::app::AppState& state);

// EditRejected "invalid media_id: {}" for text that is no UUID; then
// extract_frame_into into frames_folder, answering the written file's path
// as text (bytes that are not UTF-8 replaced).
runtime::Task<Result<std::string>> extract_frame_to_temp(std::shared_ptr<state::app::AppState> state,
                                                         thumbnail::SharedThumbnailSessions sessions,
                                                         std::string media_id, double time_secs);

// Binds extract_frame_to_temp.
Result<void> register_frame_extract_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import
