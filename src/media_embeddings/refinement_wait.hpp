#pragma once
// A search's wait for the receipt of the refinement it has just requested:
// the job queue is polled every 250 ms for at most 30 seconds, ending early
// when a newer search starts, the call is cancelled (which fails the job,
// queued or running) or the window stops being the foreground project.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::media_embeddings::refinement_wait {

inline constexpr std::chrono::seconds kWait{30};
inline constexpr std::chrono::milliseconds kPoll{250};

struct Waited {
    std::optional<refinement_contract::Receipt> receipt;
    std::string outcome;  // "complete", "failed" or "pending"
};

// Internal "Search project closed" when the window has no session;
// AgentToolRejected "Search superseded by another query", "cancelled by
// user" or "Search sources or project changed". Answers the receipt
// ("complete") once the job stores one, "failed" once the job failed, and
// "pending" when neither happened within kWait.
tavik::runtime::Task<Result<Waited>> wait(platform::AppHandle& app, commands::agent_tools::ToolCtx tool,
                                          state::app::AppState& state, std::filesystem::path checkpoint_folder,
                                          refinement_contract::Request request);

}  // namespace tavik::media_embeddings::refinement_wait
