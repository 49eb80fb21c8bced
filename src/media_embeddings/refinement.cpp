#include "media_embeddings/refinement.hpp"

#include <nlohmann/json.hpp>

#include "assets/lut_presets.hpp"
#include "media_embeddings/blocking_task.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/refinement_cache.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "media_embeddings/refinement_setup.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"
#include "runtime/sync.hpp"
#include "utils/log.hpp"

namespace tavik::media_embeddings::refinement {

namespace fs = std::filesystem;

namespace {
tavik::runtime::Notify& WAKE() {
    static tavik::runtime::Notify* const notify = new tavik::runtime::Notify();
    return *notify;
}
}  // namespace

tavik::runtime::AsyncMutex& FLIGHT() {
    static tavik::runtime::AsyncMutex* const flight = new tavik::runtime::AsyncMutex();
    return *flight;
}

std::optional<tavik::runtime::AsyncMutex::Guard> reserve() {
    auto guard = FLIGHT().try_lock();
    if (!guard.owns_lock()) return std::nullopt;
    return guard;
}

void wake() { WAKE().notify_one(); }

tavik::runtime::Task<void> wait_for_wake() { co_await WAKE().notified(); }

tavik::runtime::Task<void> prepare_in(fs::path resources, fs::path runtime_folder) {
    std::error_code ec;
    if (!fs::exists(resources / "media-refinement-engine" / "manifest.json", ec)) co_return;
    auto work = [folder = runtime_folder / "refinement"] {
        return refinement_setup::remember(folder, refinement_setup::kSetupIdentity);
    };
    auto remembered = co_await tavik::runtime::spawn_blocking(std::move(work));
    if (remembered) {
        wake();
    } else {
        log::debug("tavik::media_embeddings::refinement", "could not retain explicit refinement setup",
                   {{"result", remembered.error().debug()}});
    }
}

tavik::runtime::Task<void> prepare(platform::AppHandle&, fs::path runtime_folder) {
    auto resources = lut_presets::installed_resource_dir();
    if (!resources) co_return;
    co_await prepare_in(*resources / "resources", std::move(runtime_folder));
}

nlohmann::json Status::to_json() const {
    nlohmann::json out = {{"phase", phase}};
    if (query_id) {
        out["evidence"] = "asr-pair";
        out["query_id"] = *query_id;
        out["verified"] = false;
    }
    return out;
}

tavik::runtime::Task<bool> current(platform::AppHandle& app, const state::ProjectSession& session,
                                   state::app::AppState& state, fs::path checkpoint_folder,
                                   refinement_contract::Request request) {
    const auto sessions = app.managed().get<state::ProjectSessions>();
    if (!sessions || !sessions->is_open(session) || !sessions->foreground()->same_as(session)) co_return false;
    co_return co_await refinement_membership::current(std::move(checkpoint_folder), state, std::move(request));
}

tavik::runtime::Task<void> enqueue(std::function<bool()> cancelled, std::uint64_t epoch,
                                   refinement_contract::Request request, fs::path checkpoint_folder) {
    auto is_cancelled = [&] { return cancelled && cancelled(); };
    if (is_cancelled() || refinement_activity::EPOCH().load() != epoch) co_return;
    auto put = [checkpoint_folder, request] { return refinement_cache::enqueue(checkpoint_folder, request); };
    auto queued = co_await run_blocking(std::move(put));
    if (is_cancelled() && refinement_activity::EPOCH().load() == epoch) {
        auto cancel = [checkpoint_folder, request] { (void)refinement_cache::cancel(checkpoint_folder, request); };
        co_await tavik::runtime::spawn_blocking(std::move(cancel));
        co_return;
    }
    if (queued && queued->has_value()) wake();
}

tavik::runtime::Task<Requested> request(platform::AppHandle& app, std::function<bool()> cancelled,
                                        state::app::AppState& state, fs::path runtime_folder,
                                        fs::path checkpoint_folder, refinement_contract::Request request) {
    // The contract is checked first, so a request no reranker could take
    // is reported as such even while none is prepared.
    auto id = request.id();
    if (!id) co_return Requested{std::nullopt, Status{"unsupported-input", std::nullopt}};
    // Named, then moved: GCC 12 destroys a temporary held across co_await twice.
    auto is_ready = [runtime_folder] { return refinement_process::ready(runtime_folder); };
    auto prepared = co_await run_blocking(std::move(is_ready));
    if (!prepared || !*prepared) co_return Requested{std::nullopt, Status{"not-prepared", std::nullopt}};
    const auto session = state::session_of(app.managed(), state);
    if (!session) co_return Requested{std::nullopt, Status{"cancelled", std::nullopt}};
    auto look = [checkpoint_folder, request] { return refinement_cache::completed(checkpoint_folder, request); };
    auto stored = co_await run_blocking(std::move(look));
    std::optional<refinement_contract::Receipt> receipt;
    if (stored) receipt = std::move(*stored);
    // A receipt stored for this request is applied only while the window
    // still shows the project and files it was computed for.
    if (!co_await current(app, *session, state, checkpoint_folder, request)) {
        co_return Requested{std::nullopt, Status{"cancelled", std::nullopt}};
    }
    if (receipt) co_return Requested{std::move(receipt), Status{"complete", *id}};
    tavik::runtime::spawn(enqueue(std::move(cancelled), refinement_activity::EPOCH().load(), std::move(request),
                                       std::move(checkpoint_folder)));
    co_return Requested{std::nullopt, Status{"requested", *id}};
}

}  // namespace tavik::media_embeddings::refinement
