#include "persistence/sync/project_sync_media.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "collab/media/paths.hpp"
#include "collab/media/project_download.hpp"
#include "collab/media/publish.hpp"
#include "collab/media/sync_keys.hpp"
#include "commands/fonts.hpp"
#include "persistence/sync/project_sync_font_files.hpp"
#include "persistence/sync/project_sync_font_retry.hpp"
#include "persistence/sync/project_sync_lut_files.hpp"
#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "persistence/sync/project_sync_media_plan.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "media_catalog/proxy.hpp"
#include "platform/app_handle.hpp"
#include "proxy/cache_dir.hpp"
#include "proxy/sync.hpp"
#include "server/client.hpp"
#include "server/collab_session.hpp"
#include "server/project_sync.hpp"
#include "server/transfer.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::project_sync_media {

namespace fs = std::filesystem;
namespace overlay = project_sync_timeline_overlay;
namespace media_plan = project_sync_media_plan;
using server::collab_media::MediaEntry;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kPassLog = "tavik_app_lib::commands::project::project_sync_media";

namespace flights {
std::mutex MUTEX;
struct Flight {
    bool again = false;
    // The newest window that asked: a rerun works on it, not on one closed meanwhile.
    std::shared_ptr<state::ProjectSession> window;
};
std::map<utils::Uuid, Flight> FLIGHTS;
}  // namespace flights

namespace hash_cache {
struct Cached {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uint64_t size = 0;
    std::string hash;
};
std::mutex MUTEX;
std::map<std::string, Cached> CACHE;
std::atomic<std::uint64_t> COMPUTED{0};
}  // namespace hash_cache

namespace pass_ended {
std::atomic<std::uint64_t> ENDED{0};
}

nlohmann::json fetching_state(std::uint64_t received, std::uint64_t total) {
    return {{"state", "fetching"}, {"received", received}, {"total", total}};
}
nlohmann::json failed_state(const std::string& message) { return {{"state", "failed"}, {"message", message}}; }

void set_transfer(const utils::Uuid& project, std::optional<overlay::MediaTransfer> transfer) {
    overlay::update_overlay(ProjectId(project), [&](overlay::ProjectWideSync& s) { s.transfer = std::move(transfer); });
}

void set_item_state(const utils::Uuid& project, const utils::Uuid& media, std::optional<nlohmann::json> value) {
    overlay::update_overlay(ProjectId(project), [&](overlay::ProjectWideSync& s) {
        if (value) {
            s.media[media] = std::move(*value);
        } else {
            s.media.erase(media);
        }
    });
}

std::optional<nlohmann::json> item_state(const utils::Uuid& project, const utils::Uuid& media) {
    auto record = overlay::project_wide_overlay(ProjectId(project));
    if (!record) return std::nullopt;
    auto it = record->media.find(media);
    if (it == record->media.end()) return std::nullopt;
    return it->second;
}

nlohmann::json media_states_payload(const utils::Uuid& project) {
    nlohmann::json media = nlohmann::json::object();
    if (auto record = overlay::project_wide_overlay(ProjectId(project))) {
        for (const auto& [id, value] : record->media) media[id.to_string()] = value;
    }
    return media;
}

runtime::Task<void> pass_emit_state(platform::AppHandle* app, const std::shared_ptr<state::ProjectSession>& window) {
    if (app == nullptr || !window) co_return;
    co_await project_sync::emit_current_project_sync_state(*app, window->state());
}

struct PlanItem {
    SharedFile file;
    std::optional<LocalMedia> local;
    MediaStep step;
};

struct DerivativeTriple {
    utils::Uuid media_id;
    std::string media_key;
    std::string content_hash;
};

struct PassSnapshot {
    fs::path root;
    std::vector<SharedFile> files;
};

std::string pass_path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// The window's open project id, or none.
runtime::Task<std::optional<utils::Uuid>> pass_open_project(state::app::AppState& state) {
    auto slot = co_await state.project.project_id.read();
    if (!*slot) co_return std::nullopt;
    co_return (*slot)->uuid();
}

runtime::Task<std::optional<PassSnapshot>> pass_snapshot(platform::AppHandle* app, state::app::AppState& state,
                                                         utils::Uuid project_id) {
    auto open = co_await pass_open_project(state);
    if (!open || *open != project_id) co_return std::nullopt;
    types::ProjectState project;
    {
        auto read = co_await state.project.project.read();
        project = *read;
    }
    auto root = workspace_root_for_project(project);
    if (!root) co_return std::nullopt;
    PassSnapshot snapshot{*root, {}};
    const auto keys = project_sync_timeline_document::media_keys(project);
    for (std::size_t i = 0; i < project.media_items.size() && i < keys.size(); ++i) {
        const auto& item = project.media_items[i];
        snapshot.files.push_back(SharedFile{Role::MediaItem, keys[i], fs::path(item.file_path),
                                            keys[i].substr(keys[i].rfind('/') + 1), item});
    }
    if (auto sequences = json::to_value(project.sequences)) {
        for (auto& lut : project_sync_lut_files::lut_files_in(*sequences, project)) {
            std::string name = lut.key.substr(lut.key.rfind('/') + 1);
            snapshot.files.push_back(SharedFile{Role::PlainFile, lut.key, lut.path, std::move(name), std::nullopt});
        }
    }
    for (auto& [key, path] : project_sync_font_files::font_files(project)) {
        snapshot.files.push_back(SharedFile{Role::Font, key, path, key.substr(key.rfind('/') + 1), std::nullopt});
    }
    auto read_studio = [app, root = *root, project_id] { return studio_keys(app, root, project_id); };
    std::vector<std::string> studio = co_await runtime::spawn_blocking(std::move(read_studio));
    for (std::string& key : studio) {
        std::string name = key.substr(key.rfind('/') + 1);
        fs::path path = *root / key;
        snapshot.files.push_back(SharedFile{Role::PlainFile, std::move(key), std::move(path), std::move(name), std::nullopt});
    }
    std::set<std::string> seen;
    std::vector<SharedFile> unique;
    for (auto& file : snapshot.files) {
        if (seen.insert(file.key).second) unique.push_back(std::move(file));
    }
    std::ranges::stable_sort(unique, {}, &SharedFile::key);
    snapshot.files = std::move(unique);
    co_return snapshot;
}

struct PassRun {
    platform::AppHandle* app;
    std::shared_ptr<state::ProjectSession> window;
    utils::Uuid project_id;
    std::shared_ptr<server::TavikServerClient> client;
    fs::path root;
    PassReport report;

    void fail_file(const SharedFile& file, const std::string& message) {
        if (file.role == Role::MediaItem && file.item) {
            set_item_state(project_id, file.item->id, failed_state(message));
            auto wants = media_plan::wants_of(project_id);
            if (wants.contains(file.item->id)) {
                media_plan::set_want(project_id, file.item->id, media_plan::want::Failed{message});
                log::warn(kPassLog, "project sync: media transfer failed", {{"error", message}, {"key", file.key}});
                return;
            }
        }
        log::warn(kPassLog, "project sync: media transfer failed", {{"error", message}, {"key", file.key}});
        ++report.failed;
        report.last_failure = message;
    }

    void note_font_failure(const SharedFile& file) {
        if (file.role == Role::Font) project_sync_font_retry::note_failed(app, window, project_id, file.key);
    }

    // A media item's upload still stands while the window holds the project
    // in the same folder with the same item at the same path.
    runtime::Task<bool> is_current(const SharedFile& file) {
        if (file.role != Role::MediaItem || !file.item) co_return true;
        state::app::AppState& state = window->state();
        auto open = co_await pass_open_project(state);
        if (!open || *open != project_id) co_return false;
        auto project = co_await state.project.project.read();
        auto now_root = workspace_root_for_project(*project);
        if (!now_root || *now_root != root) co_return false;
        co_return std::ranges::any_of(project->media_items, [&](const types::MediaItem& item) {
            return item.id == file.item->id && item.file_path == file.item->file_path;
        });
    }
};

}  // namespace

std::expected<std::optional<LocalMedia>, std::error_code> local_media(const fs::path& path) {
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<LocalMedia>();
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(info.st_mode)) return std::optional<LocalMedia>();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::int64_t seconds = info.st_mtim.tv_sec;
    const std::int64_t nanoseconds = info.st_mtim.tv_nsec;
    const std::string key = path.native();
    {
        std::lock_guard held(hash_cache::MUTEX);
        auto it = hash_cache::CACHE.find(key);
        if (it != hash_cache::CACHE.end() && it->second.size == size && it->second.seconds == seconds &&
            it->second.nanoseconds == nanoseconds) {
            return LocalMedia{it->second.hash, size};
        }
    }
    auto hash = collab_media::file_content_hash(path);
    if (!hash) return std::unexpected(hash.error());
    hash_cache::COMPUTED.fetch_add(1);
    {
        std::lock_guard held(hash_cache::MUTEX);
        hash_cache::CACHE[key] = hash_cache::Cached{seconds, nanoseconds, size, *hash};
    }
    return LocalMedia{std::move(*hash), size};
}

std::uint64_t content_hashes_computed() { return hash_cache::COMPUTED.load(); }

MediaStep plan_media_step(const std::string& key, const std::vector<MediaEntry>& entries,
                          const std::optional<LocalMedia>& local, const fs::path& root) {
    MediaStep step;
    // The same rule guards both directions: a key a peer may not write here is one this device must not
    // publish either (a peer naming ".tavik/meta.json" would otherwise pull this device's own records).
    if (!collab_media::is_downloadable_key(key)) {
        step.kind = MediaStep::Kind::Failed;
        step.message = std::string(collab_media::kUnsafePathRefused);
        return step;
    }
    auto entry = std::ranges::find_if(entries, [&](const MediaEntry& e) { return e.rel_path == key; });
    if (local) {
        const bool same = entry != entries.end() && entry->size == local->size && entry->content_hash &&
                          *entry->content_hash == local->content_hash;
        step.kind = same ? MediaStep::Kind::UpToDate : MediaStep::Kind::Upload;
        return step;
    }
    if (entry == entries.end()) return step;
    step.kind = MediaStep::Kind::Download;
    step.download_url = entry->download_url;
    step.content_hash = entry->content_hash;
    step.size = entry->size;
    step.destination = root / key;
    return step;
}

runtime::Task<std::expected<void, std::string>> upload(const server::TavikServerClient& client,
                                                       std::string project_id, SharedFile file,
                                                       std::optional<LocalMedia> local) {
    if (!local) co_return std::unexpected(std::string("the file disappeared before upload"));
    std::string key = std::move(file.key);
    fs::path path = std::move(file.path);
    std::string hash = local->content_hash;
    auto sent = co_await collab_media::upload_and_bind(client, std::move(project_id), std::move(key), std::move(path),
                                                       std::move(hash), local->size);
    co_return sent;
}

ProgressGate::ProgressGate(std::function<Clock::time_point()> now) : now_(std::move(now)), last_(now_()) {}

bool ProgressGate::let_through() {
    const auto now = now_();
    if (now - last_ < std::chrono::milliseconds(250)) return false;
    last_ = now;
    return true;
}

std::vector<std::string> studio_keys(platform::AppHandle* app, const fs::path& root, const utils::Uuid& project_id) {
    std::vector<std::string> out;
    if (app == nullptr) return out;
    auto repository = state::LocalProjectCatalog::for_app(*app).repository();
    if (!repository) return out;
    using types::project_model::DocumentKind;
    for (const DocumentKind kind : {DocumentKind::CanvasWorkspace, DocumentKind::Canvas}) {
        auto documents = state::local_project_repository::list_project_documents(**repository, ProjectId(project_id), kind);
        if (!documents) continue;
        for (const auto& document : *documents) {
            std::set<std::string> keys;
            collab_media::walk_strings(document.snapshot.state, [&](const std::string& text) {
                if (auto key = collab_media::rel_path_for(text, root); key && collab_media::is_downloadable_key(*key)) {
                    keys.insert(std::move(*key));
                }
            });
            out.insert(out.end(), keys.begin(), keys.end());
        }
    }
    return out;
}

bool pass_in_flight(const utils::Uuid& project_id) {
    std::lock_guard held(flights::MUTEX);
    return flights::FLIGHTS.contains(project_id);
}

std::uint64_t passes_ended() { return pass_ended::ENDED.load(); }

runtime::Task<std::optional<PassReport>> transfer_once(platform::AppHandle* app,
                                                       std::shared_ptr<state::ProjectSession> window,
                                                       utils::Uuid project_id,
                                                       std::shared_ptr<server::TavikServerClient> client) {
    if (!window || !client) co_return std::nullopt;
    auto snapshot = co_await pass_snapshot(app, window->state(), project_id);
    if (!snapshot) co_return std::nullopt;
    PassRun run{app, window, project_id, client, snapshot->root, {}};
    const std::string project_text = project_id.to_string();

    std::string listed_project = project_text;
    auto listed = co_await server::collab_media::list_collab_media(*client, std::move(listed_project));
    if (!listed) {
        const std::string message = listed.error().kind == server::ServerError::Kind::Network
                                        ? std::string("offline")
                                        : listed.error().to_string();
        overlay::update_overlay(ProjectId(project_id), [&](overlay::ProjectWideSync& s) { s.media_error = message; });
        co_await pass_emit_state(app, window);
        co_return std::nullopt;
    }
    std::vector<MediaEntry> listing = std::move(*listed);
    overlay::update_overlay(ProjectId(project_id), [](overlay::ProjectWideSync& s) { s.media_error.reset(); });

    // Fonts a newer import replaced leave the server and this folder.
    {
        std::set<std::string> replaced = commands::fonts::replaced_imports();
        std::vector<std::string> copied = project_sync_font_files::copied_fonts(run.root);
        std::string trash_project = project_text;
        auto removal = co_await project_sync_font_files::trash_replaced(*client, std::move(trash_project), listing,
                                                                       std::move(replaced), std::move(copied));
        bool removed_any = false;
        for (const std::string& key : removal) {
            std::error_code ec;
            if (fs::remove(run.root / key, ec)) {
                removed_any = true;
            } else if (ec && ec != std::errc::no_such_file_or_directory) {
                log::warn(kPassLog, "project sync: retired font copy not removed", {{"error", ec.message()}, {"key", key}});
            }
        }
        if (removed_any) co_await commands::fonts::refresh_render_fonts(app);
        std::erase_if(snapshot->files, [&](const SharedFile& f) { return removal.contains(f.key); });
    }

    // Plan.
    std::set<std::string> planned_keys;
    for (const auto& f : snapshot->files) planned_keys.insert(f.key);
    for (const std::string& key : project_sync_font_files::fonts_from_elsewhere(listing, planned_keys)) {
        snapshot->files.push_back(
            SharedFile{Role::Font, key, run.root / key, key.substr(key.rfind('/') + 1), std::nullopt});
    }
    const auto wants = media_plan::wants_of(project_id);
    std::vector<PlanItem> items;
    std::vector<DerivativeTriple> triples;
    std::map<utils::Uuid, nlohmann::json> states;
    std::vector<utils::Uuid> proxies_wanted;
    for (SharedFile& file : snapshot->files) {
        auto examine = [path = file.path] { return local_media(path); };
        auto local = co_await runtime::spawn_blocking(std::move(examine));
        if (!local) {
            MediaStep failed;
            failed.kind = MediaStep::Kind::Failed;
            failed.message = local.error().message();
            items.push_back(PlanItem{std::move(file), std::nullopt, std::move(failed)});
            continue;
        }
        MediaStep step = plan_media_step(file.key, listing, *local, run.root);
        if (file.role != Role::MediaItem || !file.item) {
            items.push_back(PlanItem{std::move(file), *local, std::move(step)});
            continue;
        }
        const types::MediaItem item = *file.item;
        std::optional<media_plan::Want> want;
        if (auto it = wants.find(item.id); it != wants.end()) want = it->second;
        std::optional<media_plan::LocalFacts> facts;
        if (*local) facts = media_plan::LocalFacts{(*local)->content_hash, (*local)->size};
        const auto chosen = media_plan::plan_original(item, file.key, facts, listing, want);
        if (const auto* bring = std::get_if<media_plan::plan::BringDerivatives>(&chosen)) {
            triples.push_back(DerivativeTriple{item.id, file.key, bring->content_hash});
            for (const MediaEntry& entry : bring->entries) {
                const fs::path at = run.root / entry.rel_path;
                auto look = [at] { return local_media(at); };
                auto have = co_await runtime::spawn_blocking(std::move(look));
                std::optional<LocalMedia> held = have ? *have : std::nullopt;
                MediaStep derivative_step = plan_media_step(entry.rel_path, listing, std::nullopt, run.root);
                if (held && entry.content_hash && held->content_hash == *entry.content_hash) {
                    derivative_step.kind = MediaStep::Kind::UpToDate;
                }
                items.push_back(PlanItem{SharedFile{Role::Derivative, entry.rel_path, at,
                                                    entry.rel_path.substr(entry.rel_path.rfind('/') + 1), std::nullopt},
                                         held, std::move(derivative_step)});
            }
            states[item.id] = local_state(run.root, file.key, bring->content_hash);
            continue;
        }
        if (const auto* share = std::get_if<media_plan::plan::ShareDerivatives>(&chosen)) {
            // The poster is the item's thumbnail; the proxy the balanced one of
            // the regular proxy cache, generated once per process when missing.
            std::optional<std::string> cached_proxy;
            if (auto cache = co_await mlt_engine::proxy::proxy_cache_dir(window->state(), app)) {
                auto find = [dir = *cache, item] {
                    return mlt_engine::proxy::find_cached_proxy(dir, item, types::ProxyProfile::Balanced);
                };
                cached_proxy = co_await runtime::spawn_blocking(std::move(find));
            }
            if (!cached_proxy && !commands::proxy::sync_proxy_settled(item.id)) proxies_wanted.push_back(item.id);
            for (const std::string& key : share->keys) {
                const bool poster = key.ends_with(".poster.png");
                const std::optional<std::string>& source = poster ? item.thumbnail_path : cached_proxy;
                if (!source) continue;
                auto look = [at = fs::path(*source)] { return local_media(at); };
                auto have = co_await runtime::spawn_blocking(std::move(look));
                if (!have || !*have) continue;
                MediaStep up;
                up.kind = MediaStep::Kind::Upload;
                items.push_back(PlanItem{SharedFile{Role::Derivative, key, fs::path(*source),
                                                    key.substr(key.rfind('/') + 1), std::nullopt},
                                         *have, std::move(up)});
            }
        }
        if (step.kind == MediaStep::Kind::Download) {
            states[item.id] = fetching_state(0, step.size);
        } else if (want && std::holds_alternative<media_plan::want::Failed>(*want)) {
            states[item.id] = failed_state(std::get<media_plan::want::Failed>(*want).message);
        } else {
            const std::string hash = *local ? (*local)->content_hash : std::string();
            states[item.id] = local_state(run.root, file.key, hash);
        }
        items.push_back(PlanItem{std::move(file), *local, std::move(step)});
    }
    std::ranges::stable_partition(items, [](const PlanItem& p) { return p.file.role != Role::Derivative; });

    // Publish the plan.
    std::uint32_t fonts_arriving = 0;
    std::uint32_t fonts_failing = 0;
    std::uint32_t total = 0;
    for (const PlanItem& p : items) {
        const bool moves = p.step.kind == MediaStep::Kind::Upload || p.step.kind == MediaStep::Kind::Download;
        if (moves) ++total;
        if (p.file.role == Role::Font && p.step.kind == MediaStep::Kind::Download) {
            ++fonts_arriving;
            if (project_sync_font_retry::failures_of(project_id, p.file.key) > 0) ++fonts_failing;
        }
    }
    overlay::update_overlay(ProjectId(project_id), [&](overlay::ProjectWideSync& s) {
        s.fonts_arriving = fonts_arriving;
        s.fonts_failed = fonts_failing;
        for (const auto& [id, value] : states) s.media[id] = value;
    });
    if (!proxies_wanted.empty()) {
        commands::proxy::spawn_sync_proxy_generation(app, window->shared_state(), std::move(proxies_wanted));
    }
    co_await pass_emit_state(app, window);

    // Transfers, one after another in plan order.
    std::uint32_t done = 0;
    for (PlanItem& p : items) {
        switch (p.step.kind) {
            case MediaStep::Kind::UpToDate:
            case MediaStep::Kind::Nothing: ++run.report.untransferred; break;
            case MediaStep::Kind::Failed:
                run.note_font_failure(p.file);
                run.fail_file(p.file, p.step.message);
                break;
            case MediaStep::Kind::Upload: {
                set_transfer(project_id, overlay::MediaTransfer{"upload", done, total, p.file.key});
                co_await pass_emit_state(app, window);
                const bool current = co_await run.is_current(p.file);
                if (!current) {
                    ++run.report.untransferred;
                    ++run.report.stale;
                    spawn_media_transfer(app, window, project_id);
                    break;
                }
                std::string upload_project = project_text;
                SharedFile sent_file = p.file;
                std::optional<LocalMedia> sent_local = p.local;
                auto sent = co_await upload(*client, std::move(upload_project), std::move(sent_file),
                                            std::move(sent_local));
                if (sent) {
                    ++run.report.uploaded;
                    ++done;
                    break;
                }
                const bool still = co_await run.is_current(p.file);
                if (!still) {
                    ++run.report.untransferred;
                    ++run.report.stale;
                    spawn_media_transfer(app, window, project_id);
                    break;
                }
                ++done;
                run.note_font_failure(p.file);
                run.fail_file(p.file, sent.error());
                break;
            }
            case MediaStep::Kind::Download: {
                set_transfer(project_id, overlay::MediaTransfer{"download", done, total, p.file.key});
                co_await pass_emit_state(app, window);
                std::uint64_t item_total = 0;
                std::optional<utils::Uuid> media_id;
                if (p.file.role == Role::MediaItem && p.file.item) {
                    media_id = p.file.item->id;
                    auto current_state = item_state(project_id, *media_id);
                    if (current_state && current_state->value("state", "") == "fetching") {
                        item_total = current_state->value("total", std::uint64_t{0});
                    }
                    set_item_state(project_id, *media_id, fetching_state(0, item_total));
                }
                auto gate = std::make_shared<ProgressGate>();
                server::DownloadProgress progress = [gate, app, project_id, media_id, item_total](std::uint64_t got) {
                    if (!gate->let_through()) return;
                    if (media_id) set_item_state(project_id, *media_id, fetching_state(got, item_total));
                    if (app != nullptr) {
                        app->emit_all("project-sync://media", nlohmann::json{{"projectId", project_id.to_string()},
                                                                              {"media", media_states_payload(project_id)}});
                    }
                };
                collab_media::RemoteFile remote{p.file.key, p.step.download_url, p.step.size, p.step.content_hash};
                fs::path into = run.root;
                auto got = co_await collab_media::download_into_project(*client, std::move(into), std::move(remote),
                                                                        std::move(progress));
                ++done;
                if (!got) {
                    run.note_font_failure(p.file);
                    run.fail_file(p.file, got.error());
                    break;
                }
                switch (p.file.role) {
                    case Role::MediaItem:
                        media_plan::set_want(project_id, *media_id, std::nullopt);
                        set_item_state(project_id, *media_id, std::nullopt);
                        prune_derivatives(run.root, p.file.key, std::nullopt);
                        run.report.downloaded_media.push_back(
                            DownloadedMedia{p.file.item->file_path, got->destination, *media_id});
                        break;
                    case Role::Derivative: run.report.derivatives_arrived = true; break;
                    case Role::PlainFile: run.report.received_files.push_back(p.file.key); break;
                    case Role::Font:
                        project_sync_font_retry::note_received(project_id, p.file.key);
                        run.report.fonts_arrived = true;
                        break;
                }
                break;
            }
        }
    }
    if (run.report.uploaded > 0) server::collab::broadcast_project_files_changed(project_text);

    // Originals that arrived take their items' places.
    state::app::AppState& state = window->state();
    if (!run.report.downloaded_media.empty()) {
        std::string ids;
        for (const auto& d : run.report.downloaded_media) ids += (ids.empty() ? "" : ",") + d.media_id.to_string();
        log::info(kPassLog, "project sync: originals downloaded", {{"media", ids}});
        auto open = co_await pass_open_project(state);
        if (!open || *open != project_id) {
            log::info(kPassLog, "project sync: downloads arrived for a project no longer open here",
                      {{"count", std::to_string(run.report.downloaded_media.size())}});
        } else {
            std::vector<types::MediaItem> changed;
            {
                auto project = co_await state.project.project.write();
                auto now_root = workspace_root_for_project(*project);
                if (now_root && *now_root == run.root) {
                    for (types::MediaItem& item : project->media_items) {
                        for (const auto& d : run.report.downloaded_media) {
                            if (item.id != d.media_id) continue;
                            if (item.file_path != d.planned_path && fs::path(item.file_path) != d.destination) continue;
                            log::info(kPassLog, "project sync: download reached its item",
                                      {{"media", item.id.to_string()}});
                            item.file_path = pass_path_text(d.destination);
                            item.is_offline = false;
                            if (item.proxy_path && mlt_engine::proxy::is_synced_proxy(fs::path(*item.proxy_path))) {
                                item.proxy_path.reset();
                                item.proxy_profile.reset();
                                item.thumbnail_path.reset();
                            }
                            changed.push_back(item);
                        }
                    }
                    if (!changed.empty()) project->is_dirty = true;
                }
            }
            if (!changed.empty()) {
                state.bump_sequence_version();
                co_await state.project.dirty->mark_media_index();
                if (app != nullptr) {
                    if (auto value = json::to_value(changed)) app->emit_all("media-imported", *value);
                }
            }
        }
    }

    // Derivatives that arrived relink their offline items.
    if (run.report.derivatives_arrived) {
        for (const auto& t : triples) prune_derivatives(run.root, t.media_key, t.content_hash);
        auto open = co_await pass_open_project(state);
        if (open && *open == project_id) {
            std::vector<types::MediaItem> changed;
            {
                auto project = co_await state.project.project.write();
                const std::vector<types::MediaItem> before = project->media_items;
                if (reconnect_synced_derivatives(*project)) {
                    for (std::size_t i = 0; i < project->media_items.size() && i < before.size(); ++i) {
                        if (project->media_items[i] == before[i]) continue;
                        changed.push_back(project->media_items[i]);
                    }
                }
            }
            for (const auto& t : triples) {
                set_item_state(project_id, t.media_id, local_state(run.root, t.media_key, t.content_hash));
            }
            if (!changed.empty()) {
                state.bump_sequence_version();
                if (app != nullptr) {
                    if (auto value = json::to_value(changed)) app->emit_all("media-imported", *value);
                }
            }
        }
    }

    if (run.report.fonts_arrived) co_await commands::fonts::refresh_render_fonts(app);
    if (!run.report.received_files.empty() && app != nullptr) {
        app->emit_all("collab://media-synced", nlohmann::json{{"relPaths", run.report.received_files}});
    }
    const PassReport& report = run.report;
    overlay::update_overlay(ProjectId(project_id), [&](overlay::ProjectWideSync& s) {
        // What still waits: uploads that went stale (a rerun is due) and
        // failed files. A file already in step on both sides waits for
        // nothing; counting it would keep every project with media
        // "pending" for ever.
        s.media_outstanding = report.stale + report.failed;
        s.media_failed = report.failed;
        s.media_error = report.last_failure;
        s.transfer.reset();
    });
    co_await pass_emit_state(app, window);
    co_return std::move(run.report);
}

namespace {

runtime::Task<void> media_pass_task(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                                    utils::Uuid project_id, std::shared_ptr<server::TavikServerClient> client) {
    // Takes a pending rerun (and the newest window that asked for it); otherwise, when `finish`, ends
    // the flight. The flight ends only after the last status went out, so a caller that waits for
    // `pass_in_flight` to clear knows nothing of this pass touches the app any more.
    auto take_rerun = [&](bool finish) {
        std::lock_guard held(flights::MUTEX);
        auto it = flights::FLIGHTS.find(project_id);
        if (it == flights::FLIGHTS.end()) return false;
        if (it->second.again) {
            it->second.again = false;
            if (it->second.window) window = it->second.window;
            return true;
        }
        if (finish) flights::FLIGHTS.erase(it);
        return false;
    };
    for (;;) {
        auto report = co_await transfer_once(app, window, project_id, client);
        (void)report;
        if (take_rerun(false)) {
            pass_ended::ENDED.fetch_add(1);
            continue;
        }
        overlay::update_overlay(ProjectId(project_id), [](overlay::ProjectWideSync& s) { s.media_pass_running = false; });
        co_await pass_emit_state(app, window);
        const bool again = take_rerun(true);
        pass_ended::ENDED.fetch_add(1);
        if (!again) break;
        overlay::update_overlay(ProjectId(project_id), [](overlay::ProjectWideSync& s) { s.media_pass_running = true; });
    }
}

}  // namespace

void spawn_media_transfer(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                          const utils::Uuid& project_id) {
    if (!window) return;
    std::shared_ptr<server::TavikServerClient> client;
    if (app != nullptr) client = app->managed().get<server::TavikServerClient>();
    {
        std::lock_guard held(flights::MUTEX);
        auto [it, inserted] = flights::FLIGHTS.try_emplace(project_id, flights::Flight{false, window});
        if (!inserted) {
            it->second.again = true;
            it->second.window = window;
            return;
        }
    }
    overlay::update_overlay(ProjectId(project_id), [](overlay::ProjectWideSync& s) { s.media_pass_running = true; });
    runtime::spawn(media_pass_task(app, std::move(window), project_id, std::move(client)));
}

}  // namespace tavik::commands::project::project_sync_media
