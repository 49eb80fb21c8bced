#pragma once
// What a frame request wants back, and the flag its caller raises when the
// frame is no longer wanted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "preview/rendered_frame.hpp"

namespace tavik::mlt_engine::session {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The caller has given the frame up (no flag: it never does).
inline bool cancel_raised(const CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A CPU frame at the given size, or at the graph's own.
struct CpuTarget {
    std::optional<FrameSize> size;
};

using FrameTarget = std::variant<CpuTarget, preview::GpuPresentTarget>;

}  // namespace tavik::mlt_engine::session
