#include "persistence/open/new_open_companions.hpp"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/fonts.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "persistence/media/bin_mirror.hpp"
#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "commands/project/watch.hpp"
#include "proxy/auto.hpp"
#include "proxy/cache_dir.hpp"
#include "media_catalog/proxy.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_watcher.hpp"
#include "state/recent_projects.hpp"
#include "state/session_lock.hpp"
#include "state/workspace_watcher.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCompanionsLogTarget = "tavik_app_lib::commands::project::new_open_companions";
constexpr std::string_view kExternalEditEvent = "workspace://external-edit";
constexpr std::string_view kBinMirrorEvent = "workspace://bin-mirror-migrated";

std::string bool_text(bool value) { return value ? "true" : "false"; }

runtime::Task<void> add_recent_entry(platform::AppHandle* app, const CompanionTarget& target) {
    auto data_dir = state::recent_projects::instance_data_dir(app);
    if (!data_dir) co_return;  // no data folder: no entry
    co_await state::recent_projects::add_to_recents(std::move(*data_dir), target.project_path, target.name,
                                                    target.server_linked);
}

// Changes made to the folder by other programs reach the page from now on.
runtime::Task<void> watch_project_folder(platform::AppHandle* app, state::app::AppState& state,
                                         const fs::path& root) {
    auto watching = co_await watch_window_project(app, state, root);
    if (watching) co_return;
    log::warn(kCompanionsLogTarget, "project watcher not started: " + watching.error().to_string(),
              {{"error", watching.error().to_string()}});
    // A watcher left from the previous project would report its folder's
    // changes as this project's.
    std::optional<state::ProjectWatcher> stale = std::exchange(*state.project.project_watcher.lock(), std::nullopt);
}

void warn_proxy_reconnect(const TavikError& error) {
    log::warn(kCompanionsLogTarget, "could not reconnect cached MLT proxies", {{"error", error.to_string()}});
}

using ProxyPairs = std::vector<std::pair<types::MediaItem, std::optional<std::string>>>;

}  // namespace

runtime::Task<void> repair_graph_refs_best_effort(const fs::path& workspace_root, types::ProjectState& document,
                                                  std::optional<state::app::ProjectStorageMode> storage_mode,
                                                  GhostProbeOptions ghosts) {
    auto report = co_await repair_graph_refs_on_open(workspace_root, document, storage_mode, std::move(ghosts));
    if (!report) {
        log::warn(kCompanionsLogTarget, "AI Studio graph media repair skipped",
                  {{"error", report.error().to_string()}});
        co_return;
    }
    log::info(kCompanionsLogTarget, "AI Studio graph media durability checked",
              {{"probes_started", std::to_string(report->probes_started)},
               {"graph_lock_micros", std::to_string(report->graph_lock_micros)},
               {"media_added", bool_text(report->media_added)},
               {"media_index_written", bool_text(report->media_index_written)},
               {"persisted", bool_text(report->persisted)}});
}

runtime::Task<void> start_workspace_watcher(platform::AppHandle* app, state::app::AppState& state, fs::path root) {
    std::error_code ec;
    if (!fs::is_directory(root / ".tavik", ec)) co_return;
    auto on_change = [app](std::vector<fs::path> paths) {
        if (app == nullptr) return;
        nlohmann::json payload = nlohmann::json::array();
        for (const fs::path& path : paths) payload.push_back(utils::lossy_utf8(path.native()));
        try {
            app->emit_all(kExternalEditEvent, payload);
        } catch (const std::exception& e) {
            log::warn(kCompanionsLogTarget, std::string("emit external-edit event failed: ") + e.what());
        }
    };
    auto created = state::WorkspaceWatcher::create(root, std::move(on_change));
    if (!created) {
        log::warn(kCompanionsLogTarget, "workspace watcher init skipped: " + created.error().to_string());
        co_return;
    }
    std::shared_ptr<state::WorkspaceWatcher> previous;
    {
        auto slot = co_await state.project.workspace_watcher.write();
        previous = std::exchange(*slot, std::move(*created));
    }
    // `previous` stops its thread here, outside the slot's lock.
}

runtime::Task<void> reconnect_current_project(platform::AppHandle* app, state::app::AppState& state) {
    auto cache = co_await mlt_engine::proxy::proxy_cache_dir(state, app);
    if (!cache) {
        warn_proxy_reconnect(cache.error());
        co_return;
    }
    std::vector<types::MediaItem> items;
    types::ProxyProfile profile{};
    {
        auto project = co_await state.project.project.read();
        items = project->media_items;
        profile = project->project_settings.proxy_profile;
    }
    const fs::path cache_dir = *cache;
    auto work = [&items, &cache_dir, profile] {
        ProxyPairs pairs;
        pairs.reserve(items.size());
        for (types::MediaItem& item : items) {
            auto found = mlt_engine::proxy::find_cached_proxy(cache_dir, item, profile);
            pairs.emplace_back(std::move(item), std::move(found));
        }
        return pairs;
    };
    ProxyPairs pairs;
    try {
        pairs = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        warn_proxy_reconnect(TavikError::io(std::string("proxy cache reconnect worker panicked: ") + e.what()));
        co_return;
    }
    auto project = co_await state.project.project.write();
    // Paths found for a profile that changed meanwhile belong to another profile.
    if (project->project_settings.proxy_profile != profile) co_return;
    for (const auto& [copied, path] : pairs) {
        for (types::MediaItem& item : project->media_items) {
            if (item.id != copied.id || item.file_path != copied.file_path ||
                !(item.media_info == copied.media_info) || !(item.color == copied.color)) {
                continue;
            }
            item.proxy_path = path;
            item.proxy_profile = path ? std::optional(profile) : std::nullopt;
            break;
        }
    }
    reconnect_synced_derivatives(*project);
}

void emit_bin_mirror_report(platform::AppHandle* app, const BinMirrorReport& report) {
    if (app == nullptr || report.empty()) return;
    try {
        app->emit_all(kBinMirrorEvent, bin_mirror_payload(report));
    } catch (const std::exception&) {
        // The page learns of the mirror at its next listing.
    }
}

runtime::Task<void> start_open_companions(platform::AppHandle* app, state::app::AppState& state,
                                          const CompanionTarget& target) {
    co_await add_recent_entry(app, target);
    const bool foreign = state::session_lock::session_lock_left_by_another_process(target.workspace_root);
    state::session_lock::write_session_lock(target.workspace_root);
    state.project.auto_save.stale_session_lock = foreign;
    co_await start_workspace_watcher(app, state, target.workspace_root);
    co_await watch_project_folder(app, state, target.workspace_root);
    co_await fonts::refresh_render_fonts(app);
    const BinMirrorReport report = co_await materialize_bin_on_open(target.workspace_root, state);
    emit_bin_mirror_report(app, report);
    co_await reconnect_current_project(app, state);
}

runtime::Task<void> start_created_project_companions(platform::AppHandle* app, state::app::AppState& state,
                                                     const CompanionTarget& target) {
    co_await add_recent_entry(app, target);
    state::session_lock::write_session_lock(target.workspace_root);
    state.project.auto_save.stale_session_lock = false;
    co_await start_workspace_watcher(app, state, target.workspace_root);
    co_await watch_project_folder(app, state, target.workspace_root);
}

void start_auto_proxy_generation(platform::AppHandle* app, const std::shared_ptr<state::app::AppState>& state,
                                 const types::ProjectState& document) {
    proxy::spawn_auto_proxy_generation(app, state, proxy::auto_proxy_candidate_ids(document.media_items));
}

}  // namespace tavik::commands::project
