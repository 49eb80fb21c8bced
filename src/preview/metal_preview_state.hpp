#pragma once
// The native monitors' shared state, registered once at start-up as managed
// state. The monitors' baselines and frames join it as the preview is built;
// until then commands that take it only need it to be registered.

#include <mutex>
#include <string_view>

namespace tavik::preview {

// When the program monitor's surface may be presented. Invalidating it
// makes sure no frame rendered before (say, of a project just closed) is
// shown as current.
class PreviewScheduler {
public:
    void invalidate_surface() {
        std::lock_guard lock(mutex_);
        surface_valid_ = false;
    }
    void mark_surface_valid() {
        std::lock_guard lock(mutex_);
        surface_valid_ = true;
    }
    bool surface_valid() const {
        std::lock_guard lock(mutex_);
        return surface_valid_;
    }

private:
    mutable std::mutex mutex_;
    bool surface_valid_ = false;  // guarded by mutex_
};

class MetalPreviewState {
public:
    MetalPreviewState() = default;
    MetalPreviewState(const MetalPreviewState&) = delete;
    MetalPreviewState& operator=(const MetalPreviewState&) = delete;

    PreviewScheduler& scheduler() { return scheduler_; }

    // Moves the docked program and source monitors into the editor window
    // with this label (main thread). No monitor is docked in any window yet,
    // so there is nothing to move.
    void move_panel_monitors_to(std::string_view) {}

private:
    PreviewScheduler scheduler_;
};

}  // namespace tavik::preview
