#pragma once
// What the page would draw over a monitor if it could: nothing of the page
// lies above the native views, so the native side draws the viewer zoom and
// pan, the safe areas, guides and sequence frame, the chrome of a clip being
// transformed, and cuts holes where page menus must show through. All in
// page pixels; the core converts them into the monitor's view.
//
//   update_metal_mask(app, state, "program", {{10, 10, 200, 120, 6}}, true);   // a hole, the rest dimmed

#include <array>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "preview/monitors/overlay_args.hpp"
#include "base/error.hpp"
#include "preview/native_view_specs.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::lifecycle_overlay {

// Stores the Program viewer's zoom and pan as given and makes the next
// Program paint a full one, which shows it. Nothing runs on the main thread.
void set_preview_viewport(tavik::preview::MetalPreviewState& state, float scale, float pan_x, float pan_y);

tavik::preview::GuideOverlaySpec guide_overlay_of(const std::optional<RectArg>& safe_frame,
                                           const std::optional<RectArg>& guides_frame, std::vector<double> guides_h,
                                           std::vector<double> guides_v, const std::optional<RectArg>& seq_frame);

// None without a rectangle: a chrome alone draws nothing.
std::optional<tavik::preview::DragOverlaySpec> drag_overlay_of(const std::optional<RectArg>& rect,
                                                        std::optional<tavik::preview::DragChromeSpec> chrome);

// Each posts its drawing to the main thread and answers at once; a failure
// there is logged with the command's name and monitor.
void update_metal_guide_overlay(platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                std::string monitor, tavik::preview::GuideOverlaySpec spec);
void update_metal_drag_overlay(platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state,
                               std::string monitor, std::optional<tavik::preview::DragOverlaySpec> overlay);
void update_metal_mask(platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state,
                       std::string monitor, std::vector<std::array<double, 5>> rects, bool dim);

// Binds set_preview_viewport, update_metal_guide_overlay,
// update_metal_drag_overlay and update_metal_mask.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::lifecycle_overlay
