#include "media_embeddings/refinement.hpp"

#include <nlohmann/json.hpp>

#include "assets/lut_presets.hpp"
#include "media_embeddings/refinement_setup.hpp"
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

tavik::runtime::Task<Requested> request(platform::AppHandle&, std::function<bool()>, state::app::AppState&,
                                        fs::path, fs::path, refinement_contract::Request request) {
    // The contract is checked first, so a request no reranker could take
    // is reported as such even while none is prepared.
    if (!request.encoded()) co_return Requested{std::nullopt, Status{"unsupported-input", std::nullopt}};
    co_return Requested{std::nullopt, Status{"not-prepared", std::nullopt}};
}

}  // namespace tavik::media_embeddings::refinement
