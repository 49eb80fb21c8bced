#include "commands/proxy/proxy_commands.hpp"

#include <system_error>
#include <vector>

#include "proxy/cache_dir.hpp"
#include "commands/proxy/jobs.hpp"
#include "commands/proxy/status_commands.hpp"
#include "proxy/validation.hpp"
#include "ipc/bind.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::proxy {

namespace fs = std::filesystem;
namespace mp = mlt_engine::proxy;

namespace {

float fraction(std::uint64_t done, std::uint64_t total) {
    return static_cast<float>(static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)));
}

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// Whether the file at `path` is a reusable proxy: absent when it does not
// validate, else whether only its tile proxy is missing.
enum class Existing { None, Complete, TileMissing };

Existing existing_proxy(const mlt::MltRuntime& runtime, const fs::path& path, const types::MediaItem& item,
                        types::ProxyProfile profile) {
    std::error_code error;
    (void)fs::status(path, error);
    if (error) return Existing::None;
    if (!validate_proxy_for(runtime, path, item, profile)) return Existing::None;
    return tile_proxy_is_current(runtime, path, item, profile) ? Existing::Complete : Existing::TileMissing;
}

}  // namespace

runtime::Task<ProxyResult> transcode_single_proxy(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                                  TranscodeServices services, fs::path cache_dir,
                                                  types::MediaItem item, ProxyJobHandle job, std::uint64_t index,
                                                  std::uint64_t total, types::ProxyProfile profile) {
    const std::string media_id = item.id.to_string();
    auto path = mp::proxy_path_for(cache_dir, item, profile);
    if (!path) co_return ProxyResult::failed(media_id, path.error().to_string());
    if (path->has_parent_path()) {
        std::error_code error;
        fs::create_directories(path->parent_path(), error);
        if (error) co_return ProxyResult::failed(media_id, "failed to create proxy dir: " + error.message());
    }
    auto check = [&] { return existing_proxy(*services.runtime, *path, item, profile); };
    const Existing existing = co_await runtime::spawn_blocking(check);
    if (existing != Existing::Complete) {
        ProgressContext context{app, job, index, total, 0.0F, 1.0F, profile};
        Result<void> made = co_await transcode_proxy_set(*path, item, services, existing == Existing::TileMissing,
                                                         std::move(context));
        if (!made) co_return ProxyResult::failed(media_id, made.error().to_string());
    }
    job.report(app, item.id, index + 1, total, fraction(index + 1, total));
    co_await store_proxy_path(app, *state, item.id, *path, profile);
    co_return ProxyResult::ok(media_id, path_text(*path));
}

namespace {

// A copied item needs no work only when its recorded proxy was made for the
// profile, is current, validates and has its tile.
bool needs_proxy_work(const mlt::MltRuntime& runtime, const types::MediaItem& item, types::ProxyProfile profile) {
    if (item.proxy_profile != profile) return true;
    const auto current = mp::current_proxy_path(item);
    if (!current) return true;
    if (!validate_proxy_for(runtime, *current, item, profile)) return true;
    return !tile_proxy_is_current(runtime, *current, item, profile);
}

runtime::Task<Result<std::vector<ProxyResult>>> create_all_proxies(platform::AppHandle* app,
                                                                   std::shared_ptr<state::ProjectSession> session,
                                                                   std::shared_ptr<mlt::MltRuntime> runtime) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    auto gate = state->render.proxy_gate.try_lock();
    if (!gate.owns_lock()) co_return std::unexpected(TavikError::edit_rejected("proxy generation is already running"));
    std::vector<types::MediaItem> items;
    types::ProxyProfile profile{};
    {
        auto project = co_await state->project.project.read();
        for (const types::MediaItem& item : project->media_items) {
            if (!item.is_offline && item.media_info.width != 0 && item.media_info.height != 0) items.push_back(item);
        }
        profile = project->project_settings.proxy_profile;
    }
    auto pick = [&] {
        std::vector<types::MediaItem> candidates;
        for (types::MediaItem& item : items) {
            if (needs_proxy_work(*runtime, item, profile)) candidates.push_back(std::move(item));
        }
        return candidates;
    };
    std::vector<types::MediaItem> candidates = co_await runtime::spawn_blocking(pick);
    auto cache_dir = co_await mp::proxy_cache_dir(*state, app);
    if (!cache_dir) co_return std::unexpected(std::move(cache_dir.error()));
    std::vector<ProxyResult> results;
    if (candidates.empty()) co_return results;
    auto job = begin_proxy_job(*state, app, candidates.size());
    if (!job) co_return std::unexpected(std::move(job.error()));
    const TranscodeServices services = transcode_services(*state, runtime);
    const std::uint64_t n = candidates.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (job->cancelled()) break;
        job->report(app, candidates[i].id, i, n, fraction(i, n));
        ProxyResult result = co_await transcode_single_proxy(app, state, services, *cache_dir,
                                                             std::move(candidates[i]), *job, i, n, profile);
        results.push_back(std::move(result));
        if (job->cancelled()) break;
    }
    job->finish(app);
    co_return results;
}

runtime::Task<Result<std::string>> create_proxy(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                                std::shared_ptr<mlt::MltRuntime> runtime, std::string media_id) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(media_id);
    if (!id) {
        co_return std::unexpected(
            TavikError::edit_rejected("invalid media_id: " + json::detail::uuid_parse_error(media_id)));
    }
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    auto gate = state->render.proxy_gate.try_lock();
    if (!gate.owns_lock()) co_return std::unexpected(TavikError::edit_rejected("proxy generation is already running"));
    std::optional<types::MediaItem> found;
    types::ProxyProfile profile{};
    {
        auto project = co_await state->project.project.read();
        for (const types::MediaItem& item : project->media_items) {
            if (item.id == *id) {
                found = item;
                break;
            }
        }
        profile = project->project_settings.proxy_profile;
    }
    if (!found) co_return std::unexpected(TavikError(error_kind::MediaNotFound{media_id, ""}));
    if (found->is_offline) co_return std::unexpected(TavikError::edit_rejected("cannot create proxy for offline media"));
    const types::MediaItem item = std::move(*found);

    auto cache_dir = co_await mp::proxy_cache_dir(*state, app);
    if (!cache_dir) co_return std::unexpected(std::move(cache_dir.error()));
    auto place = [&]() -> Result<fs::path> {
        auto path = mp::proxy_path_for(*cache_dir, item, profile);
        if (!path) return path;
        if (path->has_parent_path()) {
            std::error_code error;
            fs::create_directories(path->parent_path(), error);
            if (error) return std::unexpected(TavikError::from_io(error));
        }
        return path;
    };
    Result<fs::path> path = co_await runtime::spawn_blocking(place);
    if (!path) co_return std::unexpected(std::move(path.error()));

    auto check = [&] { return existing_proxy(*runtime, *path, item, profile); };
    const Existing existing = co_await runtime::spawn_blocking(check);
    if (existing == Existing::Complete) {
        co_await store_proxy_path(app, *state, item.id, *path, profile);
        co_return path_text(*path);
    }
    auto job = begin_proxy_job(*state, app, 1);
    if (!job) co_return std::unexpected(std::move(job.error()));
    job->report(app, item.id, 0, 1, 0.0F);
    ProgressContext context{app, *job, 0, 1, 0.0F, 1.0F, profile};
    Result<void> made = co_await transcode_proxy_set(*path, item, transcode_services(*state, runtime),
                                                     existing == Existing::TileMissing, std::move(context));
    if (made) job->report(app, item.id, 1, 1, 1.0F);
    job->finish(app);
    if (!made) co_return std::unexpected(std::move(made.error()));
    co_await store_proxy_path(app, *state, item.id, *path, profile);
    co_return path_text(*path);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "create_all_proxies", &create_all_proxies, ipc::arg::app("app"),
                                       ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "create_proxy", &create_proxy, ipc::arg::app("app"),
                                       ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                                       ipc::arg::json<std::string>("mediaId"));
        !bound) {
        return bound;
    }
    if (auto bound = register_job_commands(dispatcher); !bound) return bound;
    return register_status_commands(dispatcher);
}

}  // namespace tavik::commands::proxy
