#pragma once
// A rendered program frame: a CPU BGRA frame, or a frame already presented
// into a monitor's present target. Linux monitors draw in software, so a
// "GPU-resident" frame is one the renderer handed straight to the target's
// surface; the caller gets back which frame it was and at what size.

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::preview {

// Where a frame is to be presented. Carried unchanged from the caller to the
// render worker; the surface receives the pixels on the worker's thread.
struct GpuPresentTarget {
    using Surface = std::function<void(const mlt::timeline::BgraFrame&)>;
    std::shared_ptr<const Surface> surface;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A frame that went to its target rather than back to the caller.
struct GpuResidentFrame {
    std::uint32_t frame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using RenderedFrame = std::variant<mlt::timeline::BgraFrame, GpuResidentFrame>;

}  // namespace tavik::preview
