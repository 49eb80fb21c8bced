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
// breaks the contract answers "unsupported-input" and touches nothing. This
// build ships no reranker, so the reranker is never prepared and every
// valid request answers "not-prepared" at once: a search never waits for
// it. `cancelled` is the calling tool's cancellation test (empty without a
// tool). Never fails.
tavik::runtime::Task<Requested> request(platform::AppHandle& app, std::function<bool()> cancelled,
                                        state::app::AppState& state, std::filesystem::path runtime_folder,
                                        std::filesystem::path checkpoint_folder,
                                        refinement_contract::Request request);

}  // namespace tavik::media_embeddings::refinement
