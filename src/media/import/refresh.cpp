#include "media/import/refresh.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "media/bin_state.hpp"
#include "media/import/notify.hpp"
#include "media/playability.hpp"
#include "html_composition/probe.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::media::import {

namespace {

constexpr std::string_view kComposition = "html-composition";

bool same_composition(const types::MediaInfo& a, const types::MediaInfo& b) {
    return a.codec_video == b.codec_video && a.codec_audio.empty() && a.duration == b.duration && a.fps == b.fps &&
           a.width == b.width && a.height == b.height && a.pixel_aspect_ratio == 1.0 && !a.has_audio;
}

}  // namespace

Result<bool> refresh_html_metadata(types::MediaItem& item, const std::filesystem::path& path) {
    auto page = html_composition::probe_for_import(path);
    if (!page) return std::unexpected(std::move(page.error()));
    if (!*page) return false;
    types::MediaInfo info;
    info.codec_video = std::string(kComposition);
    info.duration = (*page)->duration_secs;
    info.fps = (*page)->fps;
    info.width = (*page)->width;
    info.height = (*page)->height;
    info.pixel_aspect_ratio = 1.0;
    if (same_composition(item.media_info, info)) return false;
    item.playability = classify_playability(path.string(), info);
    item.media_info = std::move(info);
    item.thumbnail_path.reset();
    return true;
}

runtime::Task<Result<void>> persist_reused_items(platform::AppHandle& app, state::app::AppState& state,
                                                 std::vector<types::MediaItem> reused_items) {
    std::vector<types::MediaItem> announced;
    {
        auto project = co_await state.project.project.write();
        types::ProjectState working = *project;
        for (const types::MediaItem& reused : reused_items) {
            auto it = std::find_if(working.media_items.begin(), working.media_items.end(),
                                   [&](const types::MediaItem& m) { return m.id == reused.id; });
            if (it == working.media_items.end()) continue;
            it->folder_id = reused.folder_id;
            it->is_offline = reused.is_offline;
            if (reused.media_info.codec_video == kComposition) {
                it->media_info = reused.media_info;
                it->playability = reused.playability;
                it->thumbnail_path = reused.thumbnail_path;
            }
            announced.push_back(*it);
        }
        working.is_dirty = true;
        std::string kind(bin_state::KIND_REFRESH);
        auto persisted = co_await bin_state::persist(state, working, kind);
        if (!persisted) co_return persisted;
        *project = std::move(working);
    }
    co_await state.project.dirty->mark_media_index();
    state.bump_sequence_version();
    state.cache.invalidate_mlt_frame_cache();
    if (auto payload = json::to_value(announced)) {
        emit_to_project_windows(app, state, MEDIA_IMPORTED_EVENT, *payload);
    }
    co_return Result<void>{};
}

}  // namespace tavik::commands::media::import
