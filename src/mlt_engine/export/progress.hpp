#pragma once
// What one export reports to the page while it prepares and renders. The
// render queue turns each report into its "render-progress" event, adding
// the item's identity; sending is the queue's, and a failed send never
// fails the render.

#include <cstdint>
#include <functional>
#include <optional>

namespace tavik::mlt_engine::export_ {

// Graphics baked so far: `finished` of `total`, and the overall fraction.
struct GraphicsProgress {
    std::uint32_t finished = 0;
    std::uint32_t total = 0;
    float fraction = 0.0F;
    friend bool operator==(const GraphicsProgress&, const GraphicsProgress&) = default;
};

struct ProgressReport {
    float progress = 0.0F;
    std::uint32_t current_command = 0;
    std::uint32_t total_commands = 1;
    std::optional<GraphicsProgress> graphics;
    friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

// May be called from any thread, also after the caller's own frame is gone.
using ProgressEmitter = std::function<void(const ProgressReport&)>;

}  // namespace tavik::mlt_engine::export_
