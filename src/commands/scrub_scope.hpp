#pragma once
// The page's video scopes: the picture the Program monitor shows at a time,
// as RGBA at a scope scale, and the pixels of a still image file. Every
// pixel reply is the binary frame record (scrub_pixels.hpp).
//
//   scrub_scope_av_frame   the presented program frame while it matches,
//                          else rendered as the monitor shows it (plain,
//                          pregrade, compare wipe) or black past the end
//   scrub_scope_frame      the program scrub frame at a scope scale
//   decode_scope_image_frame  an image of the open project, decoded
//   set_program_scope_capture_enabled  accepted, without effect
//
//   auto record = co_await scrub_scope_av_frame_bytes(app, 2.0, 0.25, false);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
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

namespace tavik::commands::scrub {

// The program scope frame's record.
runtime::Task<Result<std::vector<std::uint8_t>>> scrub_scope_av_frame_bytes(platform::AppHandle* app,
                                                                            double time_secs, double scale,
                                                                            bool pre_grade);

// The image's record (time 0), from a path confined to the foreground
// project's folder and its media items' files.
runtime::Task<Result<std::vector<std::uint8_t>>> decode_scope_image_frame_bytes(platform::AppHandle* app,
                                                                                std::string path,
                                                                                std::uint32_t max_width);

// Accepted for the page's sake and without effect: the scopes are fed the
// same way whatever the page asks, so nothing changes.
void set_program_scope_capture_enabled(const std::shared_ptr<::tavik::preview::MetalPreviewState>& state,
                                       bool enabled);

// Binds the four scope commands.
Result<void> register_scope_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::scrub
