#pragma once
// Starting a tear-off drag of a monitor from a window, on the main thread.
// The shell registers a `MonitorDragHost` as managed state; it starts the
// toolkit's drag with the ghost image centred under the pointer and reports
// the end point.
//
//   auto started = begin_drag_session_on_main(app, "main", MonitorKind::Program, ghost_b64);

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "preview/native_drag_types.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {

class MonitorDragHost {
public:
    virtual ~MonitorDragHost() = default;
    // Whether the caller runs on the toolkit's main thread.
    virtual bool on_main_thread() const = 0;
    // The pointer in screen points (top-left origin) over window `label`;
    // NoNativeView when the window has no view to drag from.
    virtual std::expected<CursorScreen, DragError> pointer_on_screen(std::string_view label) = 0;
    // Starts the drag from window `label` with the ghost image (PNG or JPEG
    // bytes; anything else shows an empty 1 × 1 image). `ended` runs once, on
    // the main thread, with the end point in screen points.
    virtual std::expected<void, DragError> begin_drag(std::string_view label, std::span<const std::uint8_t> ghost,
                                                      std::function<void(CursorScreen)> ended) = 0;
};

// The ghost's image bytes: an optional PNG or JPEG data-URL prefix, then
// strict base64.
std::expected<std::vector<std::uint8_t>, DragError> decode_ghost(std::string_view ghost);

// Main thread only: starts the drag of `monitor` from window `label`.
std::expected<void, DragError> begin_drag_session_on_main(platform::AppHandle& app, std::string_view label,
                                                          MonitorKind monitor, std::string_view ghost);

}  // namespace tavik::preview
