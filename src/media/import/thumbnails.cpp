#include "media/import/thumbnails.hpp"

#include <atomic>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "media/find_media.hpp"
#include "mlt_engine/program_priority.hpp"
#include "persistence/active_root.hpp"
#include "thumbnails/thumbnail.hpp"
#include "thumbnails/thumbnail_cache.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "thumbnails/thumbnail_strip.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "runtime/oneshot.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/gates.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::media::import {

namespace {

namespace fs = std::filesystem;
namespace pp = program_priority;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::media::import::thumbnails";

using Bytes = std::vector<std::uint8_t>;

bool has_picture(const types::MediaItem& item) { return item.media_info.width != 0 && item.media_info.height != 0; }

bool program_busy() {
    return pp::PROGRAM_REALTIME_ACTIVE.load(std::memory_order_acquire) ||
           pp::PROGRAM_PLAYBACK_INTENT_ACTIVE.load(std::memory_order_acquire) || mlt::foreground_render_pending();
}

struct Batch {
    platform::AppHandle& app;
    std::shared_ptr<state::app::AppState> state;
    ThumbnailSessions sessions;
    fs::path root;
    std::vector<types::MediaItem> items;
    std::shared_ptr<runtime::AsyncSemaphore> callers;
    std::atomic<std::size_t> next{0};
};

runtime::Task<void> make_one(Batch& batch, const types::MediaItem& item) {
    const std::string id = item.id.to_string();
    std::optional<fs::path> path = co_await thumbnail::ensure_thumbnail(batch.root, item, *batch.callers, batch.sessions);
    if (!path) {
        log::warn(kLogTarget, fmt::format("thumbnail bg: generate_and_save returned None for {}", id));
        co_return;
    }
    log::info(kLogTarget, fmt::format("thumbnail bg: generated for {} \u2192 {}", id, path->string()));
    {
        auto project = co_await batch.state->project.project.write();
        for (types::MediaItem& media : project->media_items) {
            if (media.id == item.id) {
                // A machine-local cache pointer: the project is not marked
                // for saving.
                media.thumbnail_path = path->string();
                break;
            }
        }
    }
    auto payload = json::to_value(ThumbnailReady{id, path->string()});
    if (!payload) {
        log::error(kLogTarget, fmt::format("thumbnail bg: emit failed for {}: {}", id, payload.error().to_string()));
        co_return;
    }
    batch.app.emit_all(THUMBNAIL_READY_EVENT, *payload);
}

// One of the batch's lanes: takes the next item until none is left.
runtime::Task<void> lane(std::shared_ptr<Batch> batch, runtime::OneShotSender<bool> done) {
    for (;;) {
        const std::size_t index = batch->next.fetch_add(1);
        if (index >= batch->items.size()) break;
        auto one = make_one(*batch, batch->items[index]);
        co_await std::move(one);
    }
    done.send(true);
}

}  // namespace

runtime::Task<Result<Bytes>> get_thumbnail(std::shared_ptr<state::app::AppState> state, ThumbnailSessions sessions,
                                           std::string media_id, double time_secs, std::uint32_t width,
                                           std::uint32_t height) {
    auto media = co_await find_media_by_id_text(*state, std::move(media_id));
    if (!media) co_return std::unexpected(std::move(media.error()));
    if (!has_picture(*media)) co_return Bytes{};
    const auto callers = thumbnail::window_thumbnail_callers(state);
    co_return co_await thumbnail::extract_thumbnail_png_accurate(std::move(*media), time_secs, *callers,
                                                                 std::move(sessions), width, height);
}

runtime::Task<Result<Bytes>> get_thumbnail_strip(std::shared_ptr<state::app::AppState> state,
                                                 ThumbnailSessions sessions, std::string media_id,
                                                 std::uint32_t count, std::uint32_t thumb_width) {
    auto media = co_await find_media_by_id_text(*state, std::move(media_id));
    if (!media) co_return std::unexpected(std::move(media.error()));
    if (!has_picture(*media)) co_return Bytes{};
    const auto callers = thumbnail::window_thumbnail_callers(state);
    co_return co_await thumbnail::extract_thumbnail_strip_png(std::move(*media), *callers, std::move(sessions), count,
                                                              thumb_width);
}

runtime::Task<void> generate_thumbnails_background(platform::AppHandle& app,
                                                   std::shared_ptr<state::app::AppState> state,
                                                   ThumbnailSessions sessions, std::vector<types::MediaItem> items) {
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(*state);
    if (!root) {
        log::warn(kLogTarget,
                  fmt::format("thumbnail bg: no active project \u2014 skipping {} items", items.size()));
        co_return;
    }
    if (items.empty()) co_return;
    auto batch = std::shared_ptr<Batch>(new Batch{app, state, std::move(sessions), fs::path(*root), std::move(items),
                                                  thumbnail::window_thumbnail_callers(state)});
    const std::size_t lanes = std::min(kThumbnailsInFlight, batch->items.size());
    std::vector<runtime::OneShotReceiver<bool>> finished;
    for (std::size_t i = 0; i < lanes; ++i) {
        auto [sender, receiver] = runtime::oneshot<bool>();
        runtime::spawn(lane(batch, std::move(sender)));
        finished.push_back(std::move(receiver));
    }
    for (auto& receiver : finished) {
        auto got = receiver.receive();
        (void)co_await std::move(got);
    }
}

runtime::Task<ThumbnailGenerationStatus> regenerate_thumbnails(platform::AppHandle& app,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               ThumbnailSessions sessions,
                                                               std::shared_ptr<preview::MetalPreviewState> preview,
                                                               std::vector<std::string> media_ids) {
    const std::uint64_t realtime_switches = pp::PROGRAM_REALTIME_HOLD.load(std::memory_order_acquire);
    const std::uint64_t intent_switches = pp::PROGRAM_PLAYBACK_INTENT_HOLD.load(std::memory_order_acquire);
    const bool monitor_plays = preview && preview->scheduler().current_mode().is_playback();
    if (monitor_plays || program_busy()) co_return ThumbnailGenerationStatus::Deferred;

    std::vector<types::MediaItem> wanted;
    {
        auto project = co_await state->project.project.read();
        std::map<utils::Uuid, const types::MediaItem*> by_id;
        for (const types::MediaItem& item : project->media_items) by_id.emplace(item.id, &item);
        for (const std::string& text : media_ids) {
            const auto id = utils::Uuid::parse(text);
            if (!id) continue;
            auto it = by_id.find(*id);
            if (it == by_id.end() || it->second->media_info.width == 0) continue;
            wanted.push_back(*it->second);
        }
    }
    auto generation = generate_thumbnails_background(app, state, std::move(sessions), std::move(wanted));
    co_await std::move(generation);

    bool satisfied = true;
    {
        auto project = co_await state->project.project.read();
        for (const std::string& text : media_ids) {
            const auto id = utils::Uuid::parse(text);
            const types::MediaItem* found = nullptr;
            if (id) {
                for (const types::MediaItem& item : project->media_items) {
                    if (item.id == *id) {
                        found = &item;
                        break;
                    }
                }
            }
            if (found == nullptr || (found->media_info.width != 0 && !found->thumbnail_path)) {
                satisfied = false;
                break;
            }
        }
    }
    if (satisfied) co_return ThumbnailGenerationStatus::Completed;
    if (program_busy()) co_return ThumbnailGenerationStatus::Deferred;
    const bool untouched = pp::PROGRAM_REALTIME_HOLD.load(std::memory_order_acquire) == realtime_switches &&
                           pp::PROGRAM_PLAYBACK_INTENT_HOLD.load(std::memory_order_acquire) == intent_switches;
    co_return untouched ? ThumbnailGenerationStatus::Failed : ThumbnailGenerationStatus::Deferred;
}

runtime::Task<std::vector<MediaOfflineStatus>> check_media_status(state::app::AppState& state) {
    std::vector<MediaOfflineStatus> statuses;
    auto project = co_await state.project.project.write();
    statuses.reserve(project->media_items.size());
    for (types::MediaItem& item : project->media_items) {
        std::error_code ec;
        const fs::file_status status = fs::status(item.file_path, ec);
        const bool offline = static_cast<bool>(ec) || !fs::exists(status);
        item.is_offline = offline;
        statuses.push_back({item.id.to_string(), offline});
    }
    co_return statuses;
}

}  // namespace tavik::commands::media::import

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import::ThumbnailReady);
TAVIK_JSON_INSTANTIATE(tavik::commands::media::import::MediaOfflineStatus);
