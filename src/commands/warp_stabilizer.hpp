#pragma once
// The stabiliser's analyses towards the page (start, poll, retry and cancel
// by effect id) and towards the compile paths, which keep the coordinator in
// step with the edited sequences before every compile.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt_engine {
class WarpStabilizerAnalysisCoordinator;
}

namespace tavik::commands::warp_stabilizer {

using Coordinator = mlt_engine::WarpStabilizerAnalysisCoordinator;

// The ids of every enabled stabiliser effect on the media and adjustment
// clips of `sequences`.
std::unordered_set<utils::Uuid> live_warp_effect_ids(std::span<const types::Sequence> sequences);

bool sequence_has_enabled_warp_effect(const types::Sequence& sequence, const utils::Uuid& effect_id);

// Cancels the analyses of effects no longer live in `sequences`; how many
// requests were marked cancelled.
std::size_t reconcile_sequences(Coordinator& coordinator, std::span<const types::Sequence> sequences);

// The status object of the effect's analysis, submitting it when no ready
// table exists.
runtime::Task<Result<nlohmann::json>> request_warp_stabilizer_analysis(std::shared_ptr<state::ProjectSession> session,
                                                                       std::shared_ptr<Coordinator> coordinator,
                                                                       utils::Uuid effect_id);
// The entry of the effect's latest request, or null.
nlohmann::json get_warp_stabilizer_analysis_status(std::shared_ptr<Coordinator> coordinator, utils::Uuid effect_id);
// The status after resubmitting, or null when never submitted.
Result<nlohmann::json> retry_warp_stabilizer_analysis(std::shared_ptr<Coordinator> coordinator, utils::Uuid effect_id);
bool cancel_warp_stabilizer_analysis(std::shared_ptr<Coordinator> coordinator, utils::Uuid effect_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::warp_stabilizer
