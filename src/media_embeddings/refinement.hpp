#pragma once
// What the indexing command and searches tell the background refinement
// task: that the user wants reranking (a durable marker), and a wake-up.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "media_embeddings/refinement_contract.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::media_embeddings::refinement {

// Single flight of background attempts (an engine setup or one refinement):
// never awaited, so a caller that finds it held skips its attempt instead of
// queueing behind it.
tavik::runtime::AsyncMutex& FLIGHT();
// The flight, when it is free now; empty otherwise.
std::optional<tavik::runtime::AsyncMutex::Guard> reserve();

// One stored permit: several notifications while the task is busy make
// its next wait return once, at once.
void wake();
tavik::runtime::Task<void> wait_for_wake();

// Records the wish when this installation ships the refinement engine's
// wheelhouse (`media-refinement-engine/manifest.json` in the resources) and
// wakes the background task. Never fails; a failure is a debug log event.
tavik::runtime::Task<void> prepare(platform::AppHandle& app, std::filesystem::path runtime_folder);
tavik::runtime::Task<void> prepare_in(std::filesystem::path resources, std::filesystem::path runtime_folder);

// What a search is told about its refinement request. "complete" and
// "requested" carry the request id; the others say why nothing was asked.
struct Status {
    std::string phase;
    std::optional<std::string> query_id;
    // {"phase"} alone, or with "evidence": "asr-pair", "query_id" and
    // "verified": false; keys sorted.
    nlohmann::json to_json() const;
};

struct Requested {
    std::optional<refinement_contract::Receipt> receipt;
    Status status;
};

// Hands a search's request to the background refinement. A request that
// breaks the contract answers "unsupported-input" and touches nothing; an
// engine not prepared answers "not-prepared" at once, so a search never
// waits for a reranker that cannot run. A receipt already stored for the
// request answers "complete" with it; otherwise the job is queued in the
// background ("requested"). Either answers "cancelled" when the window no
// longer shows the project and files of the request. `cancelled` is the
// calling tool's cancellation test (empty without a tool). Never fails.
// Whether the request still means something: `session` is still open and
// in front, and its project and files are still those the request ranked.
tavik::runtime::Task<bool> current(platform::AppHandle& app, const state::ProjectSession& session,
                                   state::app::AppState& state, std::filesystem::path checkpoint_folder,
                                   refinement_contract::Request request);

// The queueing a "requested" answer starts, detached: nothing when the
// search was cancelled or overtaken (EPOCH moved from `epoch`) before it;
// the job failed again when the search was cancelled while it was queued
// and no newer search started; else a wake-up of the background task.
// Errors are dropped: the job then is simply not queued.
tavik::runtime::Task<void> enqueue(std::function<bool()> cancelled, std::uint64_t epoch,
                                   refinement_contract::Request request, std::filesystem::path checkpoint_folder);

tavik::runtime::Task<Requested> request(platform::AppHandle& app, std::function<bool()> cancelled,
                                        state::app::AppState& state, std::filesystem::path runtime_folder,
                                        std::filesystem::path checkpoint_folder,
                                        refinement_contract::Request request);

}  // namespace tavik::media_embeddings::refinement
