#include "commands/project/load_media_entry.hpp"

#include <system_error>

#include <sys/stat.h>

#include "media/playability.hpp"
#include "persistence/active_root.hpp"
#include "commands/project/describe_index.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/media/media_identity.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "thumbnails/thumbnail_cache.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "html_composition/probe.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/media_kind.hpp"
#include "types/project_path.hpp"
#include "utils/log_span.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMediaEntryLogTarget = "tavik_app_lib::commands::project::media_entry";

// Text, documents and system files are not media the engine can probe.
bool composition_group(const std::string& path) {
    using K = types::MediaKind;
    const auto kind = K::from_path(path);
    return kind == K::Text || kind == K::Document || kind == K::NonMedia;
}

types::MediaInfo composition_info(const std::optional<html_composition::ImportProbe>& composition) {
    types::MediaInfo info = types::MediaInfo::placeholder();
    if (!composition) return info;
    info.duration = composition->duration_secs;
    info.width = composition->width;
    info.height = composition->height;
    info.fps = composition->fps;
    info.pixel_aspect_ratio = 1.0;
    info.codec_video = "html-composition";
    return info;
}

std::string file_name_of(const std::string& path) {
    const fs::path name = fs::path(path).filename();
    return name.empty() ? utils::lossy_utf8(path) : utils::lossy_utf8(name.native());
}

// What the file brings before anything of the project is asked.
struct Probed {
    types::MediaInfo info;
    std::int16_t rotation = 0;
    bool flip = false;
    types::MediaColorMetadata color;
    bool probe_group = false;
};

Result<Probed> probe_file(const std::string& path, const EntryProbe& probe) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(TavikError::io("File not found: " + path));
    if (composition_group(path)) {
        auto composition = html_composition::probe_for_import(path);
        if (!composition) return std::unexpected(std::move(composition.error()));
        return Probed{composition_info(*composition), 0, false, {}, false};
    }
    if (!probe) return std::unexpected(TavikError(error_kind::MediaProbe{"the media engine is not started", {}}));
    auto probed = probe(path);
    if (!probed) return std::unexpected(std::move(probed.error()));
    return Probed{probed->media_info, probed->display_rotation_degrees, probed->display_flip_horizontal, probed->color,
                  true};
}

runtime::Task<ipc::Answer> load_media_entry_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    thumbnail::SharedThumbnailSessions sessions;
    EntryProbe probe;
    if (call.app != nullptr) {
        sessions = call.app->managed().get<mlt_engine::session::MltThumbnailSessionManager>();
        if (const auto managed = call.app->managed().get<MediaEntryProbe>()) {
            probe = managed->probe;
        } else if (std::shared_ptr<const mlt::MltRuntime> runtime = call.app->managed().get<mlt::MltRuntime>()) {
            probe = [runtime](const fs::path& file) { return media::probe_media_with_metadata_at(*runtime, file); };
        }
    }
    auto item = co_await load_media_entry((*session)->shared_state(), std::move(sessions), std::move(*path),
                                          std::move(probe));
    co_return ipc::to_answer(item);
}

}  // namespace

runtime::Task<Result<types::MediaItem>> load_media_entry(std::shared_ptr<state::app::AppState> state,
                                                         thumbnail::SharedThumbnailSessions sessions, std::string path,
                                                         EntryProbe probe) {
    const log::Span span(log::Level::info, std::string(kMediaEntryLogTarget), "load_media_entry", {{"path", path}});
    if (path_traverses_sidecar(path) && !is_project_library_media(path)) {
        co_return std::unexpected(TavikError::edit_rejected("Cannot load media from inside the .tavik/ sidecar"));
    }
    auto probe_blocking = [&path, &probe] { return probe_file(path, probe); };
    auto probed = co_await runtime::spawn_blocking(probe_blocking);
    if (!probed) co_return std::unexpected(std::move(probed.error()));

    types::MediaItem item;
    item.id = stable_media_id(path);
    item.file_path = path;
    item.file_name = file_name_of(path);
    item.media_info = probed->info;
    item.display_rotation_degrees = probed->rotation;
    item.display_flip_horizontal = probed->flip;
    item.color = probed->color;
    item.playability = media::classify_playability(path, item.media_info);

    if (const auto root_text = co_await media_actions::active_project_root(*state)) {
        const fs::path root(*root_text);
        bool known = false;
        {
            auto project = co_await state->project.project.read();
            for (const types::MediaItem& bin_item : project->media_items) {
                if (!types::same_path_components(bin_item.file_path, path)) continue;
                item.id = bin_item.id;
                if (bin_item.clip_name) item.clip_name = bin_item.clip_name;
                known = true;
                break;
            }
        }
        if (!known) {
            auto look = [&root, &path] { return media_bin_index::lookup(root, path); };
            auto entry = co_await runtime::spawn_blocking(look);
            if (!entry) co_return std::unexpected(std::move(entry.error()));
            if (*entry) {
                item.id = (*entry)->media_id;
                item.clip_name = (*entry)->clip_name;
            }
        }
        if (probed->probe_group) {
            const auto callers = thumbnail::window_thumbnail_callers(state);
            auto thumbnail = co_await thumbnail::ensure_thumbnail(root, item, *callers, sessions);
            if (thumbnail) item.thumbnail_path = thumbnail->string();
        }
        auto read = [&root, &path] { return describe_index::read_describe(root, path); };
        if (auto describe = co_await runtime::spawn_blocking(read)) describe_index::apply_describe(item, *describe);
    }

    {
        auto cached = co_await state->project.media_by_id.write();
        cached->insert_or_assign(item.id, item);
    }
    co_return item;
}

Result<void> register_load_media_entry_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "load_media_entry", &load_media_entry_call);
}

}  // namespace tavik::commands::project
