#include "proxy/sync.hpp"

#include <system_error>

#include "proxy/cache_dir.hpp"
#include "server/project_sync.hpp"
#include "commands/proxy/jobs.hpp"
#include "proxy/transcode.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace tavik::commands::proxy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSyncLogTarget = "tavik_app_lib::commands::proxy::sync";
// Synced media get the balanced proxy whatever the project's own profile.
constexpr types::ProxyProfile kSyncProfile = types::ProxyProfile::Balanced;

runtime::Task<void> run_sync_task(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                  std::vector<utils::Uuid> ids) {
    const auto quiet = utils::process::BackgroundQosGuard::enter();
    const bool ran = co_await run_batch(app, state, ids);
    {
        AttemptedMap& map = attempted();
        std::lock_guard held(map.mutex);
        for (const utils::Uuid& id : ids) {
            if (ran) {
                map.entries[id] = true;
            } else {
                map.entries.erase(id);  // a later call tries them again
            }
        }
    }
    if (ran && app != nullptr) project::project_sync::spawn_project_sync_flush(*app, *state);
}

}  // namespace

AttemptedMap& attempted() {
    static AttemptedMap map;
    return map;
}

bool sync_proxy_settled(const utils::Uuid& media_id) {
    AttemptedMap& map = attempted();
    std::lock_guard held(map.mutex);
    auto found = map.entries.find(media_id);
    return found != map.entries.end() && found->second;
}

void spawn_sync_proxy_generation(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                 std::vector<utils::Uuid> ids) {
    std::vector<utils::Uuid> fresh;
    {
        AttemptedMap& map = attempted();
        std::lock_guard held(map.mutex);
        for (const utils::Uuid& id : ids) {
            if (map.entries.try_emplace(id, false).second) fresh.push_back(id);
        }
    }
    if (fresh.empty() || !state) return;
    runtime::spawn(run_sync_task(app, std::move(state), std::move(fresh)));
}

runtime::Task<bool> run_batch(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                              std::vector<utils::Uuid> ids) {
    auto gate = state->render.proxy_gate.try_lock();
    if (!gate.owns_lock()) co_return false;
    std::vector<types::MediaItem> items;
    {
        auto project = co_await state->project.project.read();
        for (const utils::Uuid& id : ids) {
            for (const types::MediaItem& item : project->media_items) {
                if (item.id != id) continue;
                if (!item.is_offline) items.push_back(item);
                break;
            }
        }
    }
    auto cache_dir = co_await mlt_engine::proxy::proxy_cache_dir(*state, app);
    if (!cache_dir) co_return false;
    auto job = begin_proxy_job(*state, app, items.size());
    if (!job) co_return false;
    std::shared_ptr<mlt::MltRuntime> runtime = app ? app->managed().get<mlt::MltRuntime>() : nullptr;
    const TranscodeServices services = transcode_services(*state, runtime);
    const std::uint64_t n = items.size();
    for (std::uint64_t i = 0; i < n && runtime; ++i) {
        if (job->cancelled()) break;
        const types::MediaItem& item = items[i];
        auto place = [&]() -> std::optional<fs::path> {
            auto path = mlt_engine::proxy::proxy_path_for(*cache_dir, item, kSyncProfile);
            if (!path) return std::nullopt;
            std::error_code error;
            if (fs::is_regular_file(*path, error)) return std::nullopt;  // made earlier: nothing to do
            if (path->has_parent_path()) fs::create_directories(path->parent_path(), error);
            return *path;
        };
        std::optional<fs::path> path = co_await runtime::spawn_blocking(place);
        if (!path) continue;
        ProgressContext context{app, *job, i, n, 0.0F, 1.0F, kSyncProfile};
        Result<void> made = co_await transcode_proxy_set(*path, item, services, false, std::move(context));
        if (!made) {
            log::warn(kSyncLogTarget, "sync proxy failed",
                      {{"media_id", item.id.to_string()}, {"error", made.error().to_string()}});
        }
    }
    job->finish(app);
    co_return true;
}

}  // namespace tavik::commands::proxy
