#pragma once
// The page's side of the Program monitor's life: creating the native
// monitors in an editor window, and keeping the monitor's view over the
// place the page's layout reserves for it. Every view change is a job on
// the main thread; the commands only check, number and post.
//
//   update_preview_bounds(app, state, bounds)   // posts seq 8, waits up to 500 ms for ack 8
//   update_preview_frame(app, state, bounds)    // posts and answers at once; latest frame wins

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "preview/state_types.hpp"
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

namespace tavik::commands::metal_preview::lifecycle {

using Outcome = std::expected<void, std::string>;

// How long update_preview_bounds waits for the core to apply its record.
inline constexpr std::chrono::milliseconds kBoundsAckLimit{500};

// The monitors render at full, half, quarter or eighth resolution: a scale
// within the double epsilon of one of them is answered as exactly that one;
// any other fails with "invalid preview resolution scale {}; expected Full,
// 1/2, 1/4, or 1/8".
std::expected<double, std::string> checked_resolution_scale(double scale);

// The window the monitors are created in: the caller when it is an editor
// window ("main" or "editor-…"), else "main"; "main window not found" when
// that is needed and missing.
std::expected<std::string, std::string> host_window_for(platform::AppHandle& app, std::string_view caller);

// Posts the creation of the monitors in the host window and answers without
// waiting for it; a failure there is only logged.
Outcome init_metal_preview(platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state,
                           std::string_view caller);

// Numbers the record, posts it and waits up to kBoundsAckLimit until the
// core acknowledged that number (applied, dropped as stale or skipped). A
// time-out is logged, not failed: the core may still apply the record later.
runtime::Task<Outcome> update_preview_bounds(platform::AppHandle& app,
                                             std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                             tavik::preview::PreviewBounds bounds);

// Posts an unnumbered move/resize (a drag, an animated layout) and answers.
Outcome update_preview_frame(platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state,
                             tavik::preview::PreviewBounds bounds);

// Binds init_metal_preview, update_preview_bounds and update_preview_frame.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::lifecycle
