#include "proxy/auto.hpp"

#include <string>

#include "proxy/cache_dir.hpp"
#include "server/project_sync.hpp"
#include "commands/proxy/proxy_commands.hpp"
#include "proxy/validation.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media_kind.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace tavik::commands::proxy {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::proxy::auto";
constexpr std::uint64_t kLargePixels = 1920ULL * 1080ULL;

bool large_video(const types::MediaItem& item) {
    if (types::MediaKind::from_path(item.file_path) != types::MediaKind::Video) return false;
    if (!(item.media_info.duration > 0)) return false;
    return static_cast<std::uint64_t>(item.media_info.width) * item.media_info.height > kLargePixels;
}

void emit_proxy_status(platform::AppHandle* app, const AutoProxyStatus& status) {
    if (app == nullptr) return;
    auto payload = json::to_value(status);
    if (!payload) return;
    try {
        app->emit_all(PROXY_STATUS_EVENT, *payload);
    } catch (const std::exception&) {
        // No window to tell.
    }
}

}  // namespace

std::vector<utils::Uuid> auto_proxy_candidate_ids(const std::vector<types::MediaItem>& items) {
    std::vector<utils::Uuid> ids;
    for (const types::MediaItem& item : items) {
        if (item.is_offline || item.proxy_path) continue;
        const bool wanted = item.playability == types::Playability::NeedsProxy ||
                            (item.playability != types::Playability::Unsupported && large_video(item));
        if (wanted) ids.push_back(item.id);
    }
    return ids;
}

void spawn_auto_proxy_generation(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                 std::vector<utils::Uuid> ids) {
    if (ids.empty()) {
        log::debug(kLogTarget, "auto proxy: no NeedsProxy item to queue");
        return;
    }
    log::info(kLogTarget, "auto proxy: queueing background proxies", {{"count", std::to_string(ids.size())}});
    if (!state) {
        log::warn(kLogTarget, "auto proxy: the importing project session is gone");
        return;
    }
    runtime::spawn(run_auto_proxy_batch(app, std::move(state), std::move(ids)));
}

runtime::Task<void> run_auto_proxy_batch(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                         std::vector<utils::Uuid> ids) {
    const auto quiet = utils::process::BackgroundQosGuard::enter();
    std::shared_ptr<mlt::MltRuntime> runtime = app ? app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!runtime) {
        log::warn(kLogTarget, "auto proxy: no MLT runtime; skipping batch");
        co_return;
    }
    auto gate = state->render.proxy_gate.try_lock();
    if (!gate.owns_lock()) {
        log::info(kLogTarget, "auto proxy: another proxy run holds the gate; skipping batch");
        co_return;
    }
    std::vector<types::MediaItem> items;
    types::ProxyProfile profile{};
    {
        auto project = co_await state->project.project.read();
        for (const utils::Uuid& id : ids) {
            for (const types::MediaItem& item : project->media_items) {
                if (item.id != id) continue;
                if (!mlt_engine::proxy::current_proxy_path(item)) items.push_back(item);
                break;
            }
        }
        profile = project->project_settings.proxy_profile;
    }
    if (items.empty()) {
        log::info(kLogTarget, "auto proxy: every queued item already has a proxy; nothing to do",
                  {{"queued", std::to_string(ids.size())}});
        co_return;
    }
    log::info(kLogTarget, "auto proxy: starting batch", {{"count", std::to_string(items.size())}});
    auto cache_dir = co_await mlt_engine::proxy::proxy_cache_dir(*state, app);
    if (!cache_dir) {
        log::warn(kLogTarget, "auto proxy: no cache directory; skipping batch", {{"error", cache_dir.error().to_string()}});
        co_return;
    }
    const std::filesystem::path folder = *cache_dir;
    auto sweep = [folder] { sweep_orphan_staging(folder); };
    co_await runtime::spawn_blocking(std::move(sweep));
    auto job = begin_proxy_job(*state, app, items.size());
    if (!job) {
        log::warn(kLogTarget, "auto proxy: could not start job", {{"error", job.error().to_string()}});
        co_return;
    }
    const TranscodeServices services = transcode_services(*state, runtime);
    const std::uint64_t n = items.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (job->cancelled()) break;
        job->report(app, items[i].id, i, n, static_cast<float>(static_cast<double>(i) / static_cast<double>(n)));
        ProxyResult result =
            co_await transcode_single_proxy(app, state, services, folder, std::move(items[i]), *job, i, n, profile);
        if (!result.success) {
            log::warn(kLogTarget, "auto proxy failed",
                      {{"media_id", result.media_id}, {"error", result.error.value_or("")}});
        }
        emit_proxy_status(app, {result.media_id, result.success ? "ready" : "failed", result.proxy_path});
    }
    job->finish(app);
    if (app != nullptr) project::project_sync::spawn_project_sync_flush(*app, *state);
}

}  // namespace tavik::commands::proxy

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::proxy::AutoProxyStatus);
