#pragma once
// The native monitors' shared state, registered once at start-up as managed
// state. The monitors' baselines and frames join it as the preview is built;
// until then commands that take it only need it to be registered.

#include <string_view>

namespace tavik::preview {

class MetalPreviewState {
public:
    MetalPreviewState() = default;
    MetalPreviewState(const MetalPreviewState&) = delete;
    MetalPreviewState& operator=(const MetalPreviewState&) = delete;

    // Moves the docked program and source monitors into the editor window
    // with this label (main thread). No monitor is docked in any window yet,
    // so there is nothing to move.
    void move_panel_monitors_to(std::string_view) {}
};

}  // namespace tavik::preview
