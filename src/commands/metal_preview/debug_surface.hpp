#pragma once
// What each monitor should show and what it shows: the last accepted
// surface snapshot as the core holds it and, per existing monitor, its host
// window, whether its view is attached and whether it should be. Built on
// the main thread, where the views live; the command waits up to 2 s.
//
//   {"backend":"mlt","input":{...},"monitors":[{"attached":true,"desired":true,"host":"main","monitor":"program"}],
//    "programModeEpoch":3,"sourceModeEpoch":0}

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::debug_surface {

inline constexpr std::chrono::seconds kReportLimit{2};

// The report, the core's error text, or "surface debug snapshot timed out:
// {}" when the main thread did not answer within kReportLimit (or dropped
// the job).
runtime::Task<std::expected<nlohmann::json, std::string>> get_monitor_surface_debug(
    platform::AppHandle& app, std::shared_ptr<tavik::preview::MetalPreviewState> state);

// Binds get_monitor_surface_debug.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::debug_surface
