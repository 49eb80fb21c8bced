#pragma once
// The `metal_scrub` command: the page asks for the Program monitor's frame
// at a time; the frame is painted into the native monitor, never returned,
// and the command answers only whether it painted.
//
//   {"sequenceId": "…", "timeSecs": 2.0, "renderIntent": "realtime", "motionProxy": true}
//   → {"painted": true}
//
// The handler derives the request values once, records how the monitor
// shows the program (for the scopes), chooses between the compare view and
// the single Program frame, measures each scrub, publishes the picture and
// releases the real-time priority after a settled frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "base/error.hpp"
#include "preview/scheduler_types.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::metal_preview::program::router {

// The optional arguments of `metal_scrub` as the page sent them.
struct MetalScrubArgs {
    std::optional<bool> preview_effects_enabled;
    std::optional<float> compare_split;
    std::optional<std::string> render_intent;
    std::optional<bool> motion_proxy;
    std::optional<bool> force_composite;
    std::optional<bool> pre_grade;
    std::optional<std::uint64_t> dispatch_page;
    std::optional<std::uint64_t> dispatch_seq;
    std::optional<double> preview_scale;
};

// The request values, derived once in this order.
struct DerivedScrub {
    bool settled = true;
    bool preview_effects = true;
    // The clamped split, only when the compare view applies (strictly
    // between 0 and 1).
    std::optional<float> compare_split;
    bool motion = false;
    bool composite = false;
    bool pregrade = false;
    std::uint8_t motion_divisor = 1;
    std::optional<tavik::preview::DispatchStamp> dispatch_stamp;
    friend bool operator==(const DerivedScrub&, const DerivedScrub&) = default;
};

DerivedScrub derive_scrub(const MetalScrubArgs& args);

// 1 unless the scale is positive, finite and below 1; then round(1 / scale)
// (ties away from zero) within 1..8.
std::uint8_t motion_divisor_for(std::optional<double> preview_scale);

struct MetalScrubResult {
    bool painted = false;
};

// One measured scrub: present only while scrub diagnostics are on.
class ScrubCycle {
public:
    using Clock = std::chrono::steady_clock;
    // The current instant while diagnostics are on, none otherwise.
    static ScrubCycle start();
    explicit ScrubCycle(std::optional<Clock::time_point> started) : started_(started) {}
    // Swaps the end into the process-wide last end and writes the
    // "scrub_ipc" line; nothing without a start.
    void end(bool settled, bool painted, double time) const;

private:
    std::optional<Clock::time_point> started_;
};

// "scrub_ipc t=… settled=… painted=… total_ms=… gap_ms=…" (gap "-" when none).
std::string scrub_cycle_line(double time, bool settled, bool painted, double total_ms, std::optional<double> gap_ms);

runtime::Task<Result<MetalScrubResult>> metal_scrub(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    std::shared_ptr<tavik::preview::MetalPreviewState> preview,
                                                    std::string sequence_id, double time_secs, MetalScrubArgs args);

// Binds `metal_scrub`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::program::router
