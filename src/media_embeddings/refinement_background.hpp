#pragma once
// The background refinement task: one long-lived task that, when the user
// asked for reranking and the engine is not prepared, installs and prepares
// it, and otherwise takes the newest queued job and runs the reranker on it
// under a deadline, stores the receipt and tells every window
// ("media-refinement-updated" with the job id and the request's scope).
//
// Its child (a reranker run or an engine setup) is registered in the
// activity registry, so that a search starting aborts it; the task itself
// watches every 250 ms for a running or newer search, a foreground render,
// memory running short and, for a reranker run, the request no longer
// matching the foreground project, and steps back: an interrupted job goes
// back to the queue, one past its deadline is given up.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "media_embeddings/error.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "media_embeddings/refinement_stop.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::media_embeddings::refinement {

inline constexpr std::string_view kUpdatedEvent = "media-refinement-updated";
inline constexpr std::uint64_t kColdHeadroomBytes = 4294967296ull;

// The reranker run of one attempt: the receipt, checked against `request`.
tavik::runtime::Task<Expected<refinement_contract::Receipt>> next(std::filesystem::path runtime_folder,
                                                                  refinement_contract::Request request,
                                                                  std::shared_ptr<refinement_stop::Stop> stop);
// The engine setup: forget the held certificate, install, prepare.
tavik::runtime::Task<Expected<void>> prepare_pending(std::filesystem::path runtime_folder,
                                                     std::filesystem::path engine_folder,
                                                     std::shared_ptr<refinement_stop::Stop> stop);

// What a pass reaches outside the queue and the registry; `start` fills it
// from the application, tests with their own.
struct Hooks {
    std::filesystem::path runtime_folder;
    std::filesystem::path checkpoint_folder;
    // Why a pass may not start now ("foreground-query", "cold-headroom",
    // "foreground-render"), or none.
    std::function<std::optional<std::string>()> admission;
    // Why a running child must stop now, apart from the request's
    // membership: "foreground-query", "query-epoch", "foreground-render" or
    // "running-headroom"; `epoch` is the one captured at its start.
    std::function<std::optional<std::string>(std::uint64_t epoch)> interruption;
    std::function<tavik::runtime::Task<Expected<refinement_contract::Receipt>>(
        refinement_contract::Request, std::shared_ptr<refinement_stop::Stop>)>
        next;
    std::function<tavik::runtime::Task<Expected<void>>(std::filesystem::path engine_folder,
                                                       std::shared_ptr<refinement_stop::Stop>)>
        prepare_pending;
    // The application's resource folder.
    std::function<Result<std::filesystem::path>()> resources;
    std::chrono::milliseconds attempt_limit{std::chrono::seconds(120)};
    std::chrono::milliseconds setup_limit{std::chrono::seconds(1200)};
    std::chrono::milliseconds setup_retry{std::chrono::seconds(60)};
};

// The reasons the application's own admission and interruption give.
std::optional<std::string> admission();
std::optional<std::string> interruption(std::uint64_t epoch);

class Refiner {
public:
    Refiner(platform::AppHandle& app, Hooks hooks) : app_(app), hooks_(std::move(hooks)) {}
    // Jobs a previous run left running go back to the queue (when the queue
    // file exists at all).
    tavik::runtime::Task<void> recover();
    // One pass: admission, then a refinement attempt or a setup.
    tavik::runtime::Task<void> pass();

private:
    tavik::runtime::Task<void> attempt();
    tavik::runtime::Task<void> setup();

    platform::AppHandle& app_;
    Hooks hooks_;
    std::optional<std::chrono::steady_clock::time_point> setup_retry_at_;
};

// Spawns the task; it lives until the process ends. Called once, by
// `background::start`, with the resolved folders.
void start(platform::AppHandle& app, std::filesystem::path runtime_folder, std::filesystem::path checkpoint_folder);

}  // namespace tavik::media_embeddings::refinement
