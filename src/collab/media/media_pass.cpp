#include "collab/media/media_pass.hpp"

#include <atomic>
#include <set>

#include "collab/media/paths.hpp"
#include "collab/media/project_download.hpp"
#include "collab/media/publish.hpp"
#include "collab/media/sync_keys.hpp"
#include "collab/media/target.hpp"
#include "commands/project_ops/space_graph.hpp"
#include "media/import_inner.hpp"
#include "persistence/storage/project_storage.hpp"
#include "platform/app_handle.hpp"
#include "server/collab_media.hpp"
#include "server/collab_session.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::collab_media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::collab_media";

namespace sync_up_flag {
std::atomic<bool> RUNNING{false};
}
namespace sync_down_flag {
std::atomic<bool> RUNNING{false};
}

// Clears a run's flag on every way out of the run.
struct CollabRunFlagClear {
    std::atomic<bool>& flag;
    ~CollabRunFlagClear() { flag.store(false); }
};

std::string collab_path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// What the upload run needs from the project, read under the lock.
struct UploadSources {
    std::set<std::string> keys;
};

runtime::Task<std::expected<UploadSources, std::string>> collab_upload_sources(
    platform::AppHandle* app, const Target& target, std::shared_ptr<state::ProjectSession> session) {
    if (!session && app != nullptr) session = state::try_foreground_session(app->managed());
    if (!session) co_return std::unexpected(std::string(kProjectChanged));
    state::app::AppState& state = session->state();
    auto held = co_await state.project.lifecycle->lock();
    auto active = co_await ensure_active_target_while_locked(state, target);
    if (!active) co_return std::unexpected(std::move(active.error()));
    auto graph_text = co_await project_ops::read_ai_studio_space_graph(*app, state);
    if (!graph_text) co_return std::unexpected(graph_text.error().to_string());
    nlohmann::json graph = nullptr;
    if (*graph_text) {
        try {
            graph = nlohmann::json::parse(**graph_text);
        } catch (const nlohmann::json::exception& e) {
            co_return std::unexpected(std::string(e.what()));
        }
    }
    auto read_shelf_keys = [root = target.root] {
        return project_storage::collect_shelf_refs(project_storage::read_shelf(root));
    };
    auto shelf_keys = co_await runtime::spawn_blocking(std::move(read_shelf_keys));
    co_return UploadSources{collect_automatic_upload_refs(graph, target.root, shelf_keys)};
}

// One key's local facts for the upload run: none when it cannot be read.
struct CollabLocalFile {
    std::uint64_t size = 0;
    bool large = false;
    std::expected<std::string, std::error_code> hash = std::string();
};

std::optional<CollabLocalFile> collab_local_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    CollabLocalFile out;
    out.size = size;
    out.large = size > kUploadSizeLimit;
    if (!out.large) out.hash = file_content_hash(path);
    return out;
}

bool collab_already_listed(const std::vector<server::collab_media::MediaEntry>& entries, const std::string& key,
                           std::uint64_t size, const std::string& hash) {
    return std::ranges::any_of(entries, [&](const server::collab_media::MediaEntry& e) {
        return e.rel_path == key && e.size == size && e.content_hash && !e.content_hash->empty() &&
               *e.content_hash == hash;
    });
}

}  // namespace

runtime::Task<std::expected<SyncUpReport, std::string>> sync_up(platform::AppHandle* app,
                                                                const server::TavikServerClient& client,
                                                                std::string project_id,
                                                                std::filesystem::path project_folder,
                                                                std::shared_ptr<state::ProjectSession> window) {
    bool idle = false;
    if (!sync_up_flag::RUNNING.compare_exchange_strong(idle, true)) co_return SyncUpReport{};
    CollabRunFlagClear clear{sync_up_flag::RUNNING};
    const Target target{project_id, project_folder};
    auto sources = co_await collab_upload_sources(app, target, window);
    if (!sources) co_return std::unexpected(std::move(sources.error()));

    std::string listed_project = project_id;
    auto listing = co_await server::collab_media::list_collab_media(client, std::move(listed_project));
    if (!listing) {
        if (listing.error().is_status(404)) co_return SyncUpReport{};
        co_return std::unexpected(listing.error().to_string());
    }
    std::set<std::string> keys = std::move(sources->keys);
    auto find_repairable = [entries = *listing, root = project_folder] {
        return result::repairable_paths(entries, root);
    };
    auto repairable = co_await runtime::spawn_blocking(std::move(find_repairable));
    keys.insert(repairable.begin(), repairable.end());

    SyncUpReport report;
    for (const std::string& key : keys) {
        const fs::path path = project_folder / key;
        auto examine = [path] { return collab_local_file(path); };
        auto local = co_await runtime::spawn_blocking(std::move(examine));
        if (!local) continue;
        if (local->large) {
            ++report.skipped_large;
            continue;
        }
        if (!local->hash) {
            log::warn(kLog, "collab media: hash failed", {{"error", local->hash.error().message()}, {"rel_path", key}});
            ++report.failed;
            continue;
        }
        if (collab_already_listed(*listing, key, local->size, *local->hash)) {
            ++report.already;
            continue;
        }
        std::string bin_project = project_id;
        std::string bin_key = key;
        fs::path bin_path = path;
        std::string bin_hash = *local->hash;
        auto sent = co_await upload_and_bind(client, std::move(bin_project), std::move(bin_key), std::move(bin_path),
                                             std::move(bin_hash), local->size);
        if (sent) {
            ++report.uploaded;
        } else {
            log::warn(kLog, "collab media: upload failed", {{"error", sent.error()}, {"rel_path", key}});
            ++report.failed;
        }
    }
    if (report.uploaded > 0) server::collab::broadcast_project_files_changed(project_id);
    co_return report;
}

runtime::Task<std::expected<SyncDownReport, std::string>> sync_down(platform::AppHandle* app,
                                                                    const server::TavikServerClient& client,
                                                                    std::string project_id,
                                                                    std::filesystem::path project_folder,
                                                                    std::shared_ptr<state::ProjectSession> window) {
    bool idle = false;
    if (!sync_down_flag::RUNNING.compare_exchange_strong(idle, true)) co_return SyncDownReport{};
    CollabRunFlagClear clear{sync_down_flag::RUNNING};
    std::string listed_project = project_id;
    auto listing = co_await server::collab_media::list_collab_media(client, std::move(listed_project));
    if (!listing) {
        if (listing.error().is_status(404)) co_return SyncDownReport{};
        co_return std::unexpected(listing.error().to_string());
    }
    const bool sync_owns = app != nullptr && project_sync_owns_the_tree(*app, project_id);

    SyncDownReport report;
    std::vector<std::string> arrived;
    for (const auto& entry : *listing) {
        const std::string& key = entry.rel_path;
        if (!is_safe_rel_path(key)) {
            log::warn(kLog, "collab media: unsafe path refused", {{"rel_path", key}});
            ++report.failed;
            continue;
        }
        if (is_storage_document(key)) continue;
        if (sync_owns && !key.starts_with(".tavik/")) continue;
        const std::string expected = entry.content_hash.value_or(std::string());
        auto held_already = [path = project_folder / key, size = entry.size, expected] {
            std::error_code ec;
            const auto status = fs::status(path, ec);
            if (ec || !fs::is_regular_file(status)) return false;
            const std::uintmax_t local_size = fs::file_size(path, ec);
            if (ec || local_size != size) return false;
            if (expected.empty()) return true;
            auto hash = file_content_hash(path);
            return hash && *hash == expected;
        };
        auto present = co_await runtime::spawn_blocking(std::move(held_already));
        if (present) {
            ++report.already;
            continue;
        }
        RemoteFile file{key, entry.download_url, entry.size, entry.content_hash};
        fs::path into = project_folder;
        auto got = co_await download_into_project(client, std::move(into), std::move(file));
        if (got) {
            ++report.downloaded;
            arrived.push_back(key);
        } else if (got.error() == kUnsafePathRefused || got.error() == kOutsideProjectRefused) {
            log::warn(kLog, "collab media: unsafe path refused", {{"error", got.error()}, {"rel_path", key}});
            ++report.failed;
        } else {
            log::warn(kLog, "collab media: download failed", {{"error", got.error()}, {"rel_path", key}});
            ++report.failed;
        }
    }
    if (!arrived.empty() && app != nullptr) {
        // The calling window, not whichever is in front: the files belong to its project.
        auto session = window ? window : state::try_foreground_session(app->managed());
        const Target target{project_id, project_folder};
        if (session) {
            auto active = co_await ensure_active_target(session->state(), target);
            if (active) {
                fs::path bin_root = project_folder;
                std::vector<std::string> bin_keys = arrived;
                co_await register_in_media_bin(app, std::move(bin_root), std::move(bin_keys), session);
                auto still = co_await ensure_active_target(session->state(), target);
                if (still) app->emit_all("collab://media-synced", nlohmann::json{{"relPaths", arrived}});
            }
        }
    }
    co_return report;
}

runtime::Task<void> register_in_media_bin(platform::AppHandle* app, std::filesystem::path project_folder,
                                          std::vector<std::string> rel_paths,
                                          std::shared_ptr<state::ProjectSession> window) {
    std::vector<std::string> paths;
    for (const std::string& rel : rel_paths) {
        if (is_bin_eligible(rel)) paths.push_back(collab_path_text(project_folder / rel));
    }
    if (paths.empty() || app == nullptr) co_return;
    auto session = window ? std::move(window) : state::try_foreground_session(app->managed());
    if (!session) co_return;
    std::optional<std::string> root = collab_path_text(project_folder);
    std::optional<utils::Uuid> no_folder;
    auto imported = co_await media::import_media_inner(*app, session->state(), std::move(paths), std::move(root),
                                                       no_folder);
    if (!imported) {
        log::warn(kLog, "collab media: synced files could not enter the media bin",
                  {{"error", imported.error().to_string()}});
    }
}

}  // namespace tavik::commands::collab_media

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::collab_media::SyncUpReport);
TAVIK_JSON_INSTANTIATE(tavik::commands::collab_media::SyncDownReport);
