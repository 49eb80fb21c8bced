#pragma once
// The native monitors' shared state, registered once at start-up as managed
// state: one paint scheduler per monitor and the program monitor's playback
// telemetry. The monitors' views, surfaces and baselines join it as the
// preview is built.

#include <string_view>

#include "preview/playback_telemetry.hpp"
#include "preview/scheduler.hpp"

namespace tavik::preview {

class MetalPreviewState {
public:
    MetalPreviewState() = default;
    MetalPreviewState(const MetalPreviewState&) = delete;
    MetalPreviewState& operator=(const MetalPreviewState&) = delete;

    // The program monitor's scheduler.
    PreviewScheduler& scheduler() { return program_scheduler_; }
    PreviewScheduler& scheduler(Monitor monitor) {
        return monitor == Monitor::Program ? program_scheduler_ : source_scheduler_;
    }

    ProgramPlaybackTelemetry& telemetry() { return telemetry_; }

    // Moves the docked program and source monitors into the editor window
    // with this label (main thread). No monitor is docked in any window yet,
    // so there is nothing to move.
    void move_panel_monitors_to(std::string_view) {}

private:
    PreviewScheduler program_scheduler_{Monitor::Program};
    PreviewScheduler source_scheduler_{Monitor::Source};
    ProgramPlaybackTelemetry telemetry_;
};

}  // namespace tavik::preview
