#pragma once
// The frame trace a traced request carries to its worker.

#include <optional>

#include "mlt_engine/frame_trace.hpp"

namespace tavik::mlt_engine::session {

using FrameTraceSlot = std::optional<FrameTrace>;

}  // namespace tavik::mlt_engine::session
