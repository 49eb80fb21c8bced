#pragma once
// The values passing through a monitor's paint scheduler: a paint request,
// what submitting it answered, and what a mode switch means for playback.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/scheduler_mode.hpp"

namespace tavik::preview {

using FrameDescriptor = descriptor::FrameDescriptor;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The page-side order of a request: `seq` grows per sending `page`.
struct DispatchStamp {
    std::uint64_t page = 0;
    std::uint64_t seq = 0;
    friend bool operator==(const DispatchStamp&, const DispatchStamp&) = default;
};

struct PaintRequest {
    std::optional<DispatchStamp> stamp;
    FrameDescriptor descriptor;
    PreviewMode mode;  // the mode the request belongs to
    std::optional<std::chrono::steady_clock::time_point> deadline;  // void from then on
};

struct SubmitOutcome {
    enum class Kind : std::uint8_t { Accepted, AlreadyPainted, ModeConflict, Expired, OutOfOrder };

    Kind kind = Kind::Expired;
    std::uint64_t generation = 0;  // Accepted only
    CancelFlag cancel;             // Accepted only: stop rendering once it turns true

    bool accepted() const { return kind == Kind::Accepted; }
};

struct ModeTransition {
    enum class Kind : std::uint8_t { Noop, StopAndPin, StopForDrag, StartPlayback };

    Kind kind = Kind::Noop;
    // StopAndPin: the descriptor to pin; StartPlayback: the latest at the switch.
    std::optional<FrameDescriptor> latest;
    float rate = 0;  // StartPlayback only
};

}  // namespace tavik::preview
