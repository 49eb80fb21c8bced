#pragma once
// scene_snapshot: the agent looks through one camera of a previz scene
// before anything is placed. The camera's shot page is brought up to date,
// the offscreen HTML engine draws it at up to three moments of the shot,
// and each picture (fitted within 960 × 960) is kept as a local preview
// image the chat can show, with the page's own layout findings at that
// moment minus the ones that only matter for graphics.
//
//   auto snapping = snapshot(*state, std::move(args));
//   auto answer = co_await std::move(snapping);   // {camera, code, frames, scene}

#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_previz {

inline constexpr std::uint32_t kSnapshotBound = 960;

// The page drawn at composition time t − in, over the #161414 backdrop, as a
// PNG within 960 × 960; AgentToolRejected with the engine's failure or the
// encoding failure, naming the scene time t. Blocks: call it on a worker.
Result<std::vector<std::uint8_t>> render_png(const std::filesystem::path& page, double t, double in);

// The audit findings of the page at composition time `seconds`, without
// the kinds "small", "off-center", "number" and "repeat"; none when no
// finding remains or the audit cannot be read. Blocks.
std::optional<nlohmann::json> snapshot_findings(const std::filesystem::path& page, double seconds);

runtime::Task<Result<nlohmann::json>> snapshot(state::app::AppState& state, SnapshotArgs args);

}  // namespace tavik::commands::agent_tools::tools_previz
