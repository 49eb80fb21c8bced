#include "commands/media/import/relink.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <system_error>

#include "media/playability.hpp"
#include "media/probe.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "thumbnails/thumbnail_cache.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "html_composition/probe.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::media::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::media::import::relink";
constexpr std::string_view kChangeKind = "media-relink";

// Only the first failure of a relink is kept.
void keep_first(std::optional<TavikError>& kept, TavikError failure) {
    if (!kept) kept = std::move(failure);
}

// The new file's facts, before the thumbnail.
struct NewFacts {
    types::MediaInfo media_info;
    std::int16_t rotation = 0;
    bool flip = false;
    types::MediaColorMetadata color;
    bool composition = false;
};

// Blocking: the file's metadata, then either the composition it declares
// or the engine's probe.
Result<NewFacts> read_new_facts(const utils::Uuid& media_id, const fs::path& path, const mlt::MltRuntime& runtime) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        return std::unexpected(error_kind::MediaNotFound{media_id.to_string(), path.string()});
    }
    auto composition = html_composition::probe_for_import(path);
    if (!composition) return std::unexpected(std::move(composition.error()));
    NewFacts facts;
    if (*composition) {
        facts.composition = true;
        facts.media_info.codec_video = "html-composition";
        facts.media_info.duration = (*composition)->duration_secs;
        facts.media_info.fps = (*composition)->fps;
        facts.media_info.width = (*composition)->width;
        facts.media_info.height = (*composition)->height;
        facts.media_info.pixel_aspect_ratio = 1.0;
        return facts;
    }
    auto probed = probe_media_with_metadata_at(runtime, path, mlt::RenderPriority::Foreground);
    if (!probed) return std::unexpected(std::move(probed.error()));
    facts.media_info = probed->media_info;
    facts.rotation = probed->display_rotation_degrees;
    facts.flip = probed->display_flip_horizontal;
    facts.color = probed->color;
    facts.color.interpretation.reset();
    return facts;
}

std::string file_name_text(const std::string& path) {
    const fs::path p(path);
    if (!p.has_filename()) return path;
    return p.filename().string();
}

}  // namespace

bool RelinkSource::matches(const types::MediaItem& item) const {
    return utils::same_path_components(item.file_path, file_path) && item.media_info == media_info &&
           item.display_rotation_degrees == display_rotation_degrees &&
           item.display_flip_horizontal == display_flip_horizontal && item.color == color;
}

std::optional<fs::path> relink_project_folder(const types::ProjectState& project) {
    if (!project.project_info.file_path) return std::nullopt;
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(*project.project_info.file_path));
    if (!entry) return std::nullopt;
    return fs::path(entry->root_path());
}

Result<RelinkInput> capture_relink_input(const std::vector<types::MediaItem>& items, const RelinkTarget& target) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(target.media_id);
    if (!id) {
        return std::unexpected(TavikError::edit_rejected("invalid media_id: invalid UUID '" + target.media_id + "'"));
    }
    const auto item = std::ranges::find(items, *id, &types::MediaItem::id);
    if (item == items.end()) return std::unexpected(error_kind::MediaNotFound{target.media_id, target.new_path});
    return RelinkInput{*id, target.new_path,
                       RelinkSource{item->file_path, item->media_info, item->display_rotation_degrees,
                                    item->display_flip_horizontal, item->color}};
}

runtime::Task<Result<PreparedRelink>> prepare_relink_input(RelinkInput input, const mlt::MltRuntime& runtime,
                                                           thumbnail::SharedThumbnailSessions sessions,
                                                           std::optional<fs::path> project_folder,
                                                           std::shared_ptr<state::app::AppState> state) {
    auto read = [id = input.media_id, path = fs::path(input.new_path), &runtime]() {
        return read_new_facts(id, path, runtime);
    };
    auto reading = runtime::spawn_blocking(std::move(read));
    Result<NewFacts> facts = co_await std::move(reading);
    if (!facts) co_return std::unexpected(std::move(facts.error()));

    PreparedRelink prepared;
    prepared.new_path = input.new_path;
    prepared.new_file_name = file_name_text(input.new_path);
    prepared.media_info = facts->media_info;
    prepared.display_rotation_degrees = facts->rotation;
    prepared.display_flip_horizontal = facts->flip;
    prepared.color = facts->color;
    if (!facts->composition && facts->media_info.width > 0 && facts->media_info.height > 0 && project_folder) {
        types::MediaItem provisional;
        provisional.id = input.media_id;
        provisional.file_path = prepared.new_path;
        provisional.file_name = prepared.new_file_name;
        provisional.media_info = prepared.media_info;
        provisional.display_rotation_degrees = prepared.display_rotation_degrees;
        provisional.display_flip_horizontal = prepared.display_flip_horizontal;
        const auto callers = thumbnail::window_thumbnail_callers(state);
        fs::path folder = *project_folder;
        auto thumbnail = co_await thumbnail::ensure_thumbnail(std::move(folder), std::move(provisional), *callers,
                                                              std::move(sessions));
        if (thumbnail) prepared.thumbnail_path = thumbnail->string();
    }
    prepared.input = std::move(input);
    co_return prepared;
}

void apply_relink_update(types::MediaItem& item, const std::string& path, const std::string& file_name,
                         const types::MediaInfo& info, std::int16_t rotation, bool flip,
                         const std::optional<std::string>& thumbnail) {
    item.playability = classify_playability(path, info);
    item.file_path = path;
    item.file_name = file_name;
    item.media_info = info;
    item.display_rotation_degrees = rotation;
    item.display_flip_horizontal = flip;
    item.thumbnail_path = thumbnail;
    item.is_offline = false;
}

runtime::Task<Result<std::vector<types::MediaItem>>> commit_relink(
    state::app::AppState& state, std::vector<PreparedRelink> prepared,
    std::optional<types::project_model::ProjectId> captured_project_id, std::optional<fs::path> project_folder,
    std::optional<TavikError> kept_failure, std::optional<state::LocalProjectCatalog> catalog) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    std::vector<types::MediaItem> relinked;
    std::vector<types::MediaItem> unchanged;
    types::ProjectState copy;
    {
        auto project = co_await state.project.project.write();
        std::optional<types::project_model::ProjectId> project_id;
        {
            auto id = co_await state.project.project_id.read();
            project_id = *id;
        }
        if (project_id != captured_project_id) {
            co_return std::unexpected(TavikError::edit_rejected("project changed while relinking"));
        }
        for (const PreparedRelink& target : prepared) {
            const utils::Uuid& id = target.input.media_id;
            auto item = std::ranges::find(project->media_items, id, &types::MediaItem::id);
            if (item == project->media_items.end()) {
                keep_first(kept_failure, error_kind::MediaNotFound{id.to_string(), ""});
                continue;
            }
            if (!target.input.source.matches(*item)) {
                keep_first(kept_failure, TavikError::edit_rejected("media source changed while relinking: " +
                                                                   id.to_string()));
                continue;
            }
            types::MediaItem before = *item;
            apply_relink_update(*item, target.new_path, target.new_file_name, target.media_info,
                                target.display_rotation_degrees, target.display_flip_horizontal,
                                target.thumbnail_path);
            item->color = target.color;
            // A new thumbnail alone is no change: it is a cache pointer.
            before.thumbnail_path = item->thumbnail_path;
            if (before == *item) {
                unchanged.push_back(*item);
                continue;
            }
            project::media_audit::record("relink", before.file_path, "to=" + item->file_path);
            relinked.push_back(*item);
        }
        if (relinked.empty()) {
            if (!unchanged.empty()) co_return unchanged;
            if (kept_failure) co_return std::unexpected(std::move(*kept_failure));
            co_return std::unexpected(TavikError::edit_rejected("relink matched no media item"));
        }
        project->is_dirty = true;
        copy = *project;
    }
    co_await state.project.dirty->mark_media_index();

    if (project_folder) {
        for (const types::MediaItem& item : relinked) {
            auto forget = [folder = *project_folder, id = item.id]() {
                return project::media_bin_index::forget(folder, id);
            };
            auto forgetting = runtime::spawn_blocking(std::move(forget));
            if (auto forgot = co_await std::move(forgetting); !forgot) {
                log::warn(kLog, "relink could not drop the stale MediaBin index record",
                          {{"error", forgot.error().to_string()}});
            }
        }
    }
    if (catalog) {
        if (captured_project_id) {
            std::string kind(kChangeKind);
            auto committed = co_await project::persist_reloaded_timeline_authority(*catalog, copy, std::move(kind),
                                                                                   *captured_project_id);
            if (!committed) co_return std::unexpected(std::move(committed.error()));
        } else {
            log::warn(kLog,
                      "relink not written to the project catalog: no registered project id. The new media path "
                      "survives only an explicit save.");
        }
    }
    state.bump_sequence_version();
    state.cache.invalidate_mlt_frame_cache();
    relinked.insert(relinked.end(), std::make_move_iterator(unchanged.begin()), std::make_move_iterator(unchanged.end()));
    co_return relinked;
}

runtime::Task<Result<std::vector<types::MediaItem>>> relink_media_items_inner(
    std::shared_ptr<state::app::AppState> state, std::vector<RelinkTarget> targets, const mlt::MltRuntime& runtime,
    thumbnail::SharedThumbnailSessions sessions, std::optional<state::LocalProjectCatalog> catalog) {
    if (targets.empty()) co_return std::vector<types::MediaItem>{};

    std::optional<types::project_model::ProjectId> project_id;
    std::optional<fs::path> project_folder;
    std::vector<Result<RelinkInput>> captured;
    {
        auto project = co_await state->project.project.read();
        {
            auto id = co_await state->project.project_id.read();
            project_id = *id;
        }
        project_folder = relink_project_folder(*project);
        captured.reserve(targets.size());
        for (const RelinkTarget& target : targets) captured.push_back(capture_relink_input(project->media_items, target));
    }

    std::optional<TavikError> kept_failure;
    std::vector<PreparedRelink> prepared;
    for (Result<RelinkInput>& input : captured) {
        if (!input) {
            keep_first(kept_failure, std::move(input.error()));
            continue;
        }
        auto preparing = prepare_relink_input(std::move(*input), runtime, sessions, project_folder, state);
        Result<PreparedRelink> ready = co_await std::move(preparing);
        if (!ready) {
            keep_first(kept_failure, std::move(ready.error()));
            continue;
        }
        prepared.push_back(std::move(*ready));
    }
    auto committing = commit_relink(*state, std::move(prepared), project_id, project_folder, std::move(kept_failure),
                                    std::move(catalog));
    co_return co_await std::move(committing);
}

runtime::Task<Result<std::vector<types::MediaItem>>> relink_media_items(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::vector<RelinkTarget> targets) {
    const log::Span span(log::Level::info, std::string(kLog), "relink_media_items",
                         {{"count", std::to_string(targets.size())}});
    std::optional<state::LocalProjectCatalog> catalog = state::LocalProjectCatalog::for_app(*app);
    thumbnail::SharedThumbnailSessions shared = std::move(sessions);
    co_return co_await relink_media_items_inner(session->shared_state(), std::move(targets), *runtime,
                                                std::move(shared), std::move(catalog));
}

runtime::Task<Result<types::MediaItem>> relink_media(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::string media_id,
    std::string new_path) {
    std::vector<RelinkTarget> targets{RelinkTarget{std::move(media_id), std::move(new_path)}};
    auto relinked = co_await relink_media_items(app, std::move(session), std::move(runtime), std::move(sessions),
                                                std::move(targets));
    if (!relinked) co_return std::unexpected(std::move(relinked.error()));
    if (relinked->empty()) co_return std::unexpected(TavikError::edit_rejected("relink produced no item"));
    co_return std::move(relinked->front());
}

runtime::Task<std::vector<std::string>> filter_existing_media_paths(std::vector<std::string> paths) {
    auto check = [paths = std::move(paths)]() {
        std::vector<std::string> kept;
        for (const std::string& path : paths) {
            std::error_code ec;
            const fs::file_status status = fs::status(path, ec);
            if (!ec && status.type() != fs::file_type::not_found) kept.push_back(path);
        }
        return kept;
    };
    auto checking = runtime::spawn_blocking(std::move(check));
    try {
        co_return co_await std::move(checking);
    } catch (const std::exception& failure) {
        log::warn(kLog, "checking media paths failed", {{"error", failure.what()}});
        co_return std::vector<std::string>{};
    }
}

Result<void> register_relink_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::session;
    const auto runtime = ipc::arg::state<mlt::MltRuntime>("mltRuntime");
    const auto sessions = ipc::arg::state<mlt_engine::session::MltThumbnailSessionManager>("thumbnailSessions");
    if (auto r = ipc::bind_command(dispatcher, "relink_media_items", &relink_media_items, ipc::arg::app("app"),
                                   session("state"), runtime, sessions, json<std::vector<RelinkTarget>>("targets"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "relink_media", &relink_media, ipc::arg::app("app"), session("state"),
                                   runtime, sessions, json<std::string>("mediaId"), json<std::string>("newPath"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "filter_existing_media_paths", &filter_existing_media_paths,
                             json<std::vector<std::string>>("paths"));
}

}  // namespace tavik::commands::media::import

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import::RelinkTarget);
