#pragma once
// The audio output coordinator's state machine: given its state, one event
// and the current instant, the next state and what to tell the owners.
// Pure; the coordinator loop carries the actions out.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::mlt {

using Instant = std::chrono::steady_clock::time_point;

// How long a clock stall may last before the output is reopened, and how
// long the device must stay quiet before playback resumes after a change.
inline constexpr std::chrono::milliseconds kStallProbeWindow{250};
inline constexpr std::chrono::seconds kDeviceSettleTime{1};

// The frame an owner was playing and when it saw it.
struct Position {
    std::uint32_t frame = 0;
    Instant observed_at{};
    friend bool operator==(const Position&, const Position&) = default;
};

// What an owner is told.
struct OutputChange {
    struct Suspend {
        friend bool operator==(const Suspend&, const Suspend&) = default;
    };
    struct Resume {
        std::optional<Position> at_frame;
        friend bool operator==(const Resume&, const Resume&) = default;
    };
    std::variant<Suspend, Resume> kind;

    static OutputChange suspend() { return {Suspend{}}; }
    static OutputChange resume(std::optional<Position> at_frame) { return {Resume{at_frame}}; }
    bool is_suspend() const { return std::holds_alternative<Suspend>(kind); }
    friend bool operator==(const OutputChange&, const OutputChange&) = default;
};

using OwnerId = std::uint64_t;
using Positions = std::map<OwnerId, Position>;

namespace output_event {
struct OutputChanged {
    std::optional<std::string> from;
    std::string to;
};
struct OutputLost {};
struct ClockStalled {
    OwnerId owner;
    Position at_frame;
};
struct ClockRecovered {
    OwnerId owner;
};
struct OwnerDropped {
    OwnerId owner;
};
struct Suspended {};
struct Resumed {};
struct Timer {};
}  // namespace output_event

using OutputEvent =
    std::variant<output_event::OutputChanged, output_event::OutputLost, output_event::ClockStalled,
                 output_event::ClockRecovered, output_event::OwnerDropped, output_event::Suspended,
                 output_event::Resumed, output_event::Timer>;

namespace output_state {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Probing {
    Instant until;
    Positions positions;
    friend bool operator==(const Probing&, const Probing&) = default;
};
struct Reopening {
    bool settle;
    Positions positions;
    friend bool operator==(const Reopening&, const Reopening&) = default;
};
struct Settling {
    Instant until;
    Positions positions;
    friend bool operator==(const Settling&, const Settling&) = default;
};
struct Resuming {
    friend bool operator==(const Resuming&, const Resuming&) = default;
};
}  // namespace output_state

using OutputState = std::variant<output_state::Idle, output_state::Probing, output_state::Reopening,
                                 output_state::Settling, output_state::Resuming>;

namespace output_action {
struct Suspend {
    friend bool operator==(const Suspend&, const Suspend&) = default;
};
struct Resume {
    Positions positions;
    friend bool operator==(const Resume&, const Resume&) = default;
};
}  // namespace output_action

using OutputAction = std::variant<output_action::Suspend, output_action::Resume>;

struct Transition {
    OutputState state;
    std::vector<OutputAction> actions;
};

Transition next(const OutputState& state, const OutputEvent& event, Instant now);

// When the state wants a timer: the `until` of Probing and Settling.
std::optional<Instant> state_deadline(const OutputState& state);

// Owners that subscribe now join a suspension in progress.
bool holds_output(const OutputState& state);

// Debugging forms for the coordinator's log.
std::string debug_string(const OutputEvent& event);
std::string debug_string(const OutputState& state);
std::string debug_string(const OutputChange& change);

}  // namespace tavik::mlt
