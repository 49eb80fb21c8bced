#pragma once
// The media bin's stills and offline marks: single thumbnails and strips as
// PNG bytes, the background regeneration of items' cached thumbnails (at
// most four at a time, each announced with "thumbnail-ready"), and the
// check that refreshes every item's offline mark.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {
class MltThumbnailSessionManager;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

inline constexpr std::string_view THUMBNAIL_READY_EVENT = "thumbnail-ready";
inline constexpr std::size_t kThumbnailsInFlight = 4;

struct ThumbnailReady {
    std::string media_id;
    std::string thumbnail_path;
    friend bool operator==(const ThumbnailReady&, const ThumbnailReady&) = default;
};

enum class ThumbnailGenerationStatus { Completed, Deferred, Failed };

struct MediaOfflineStatus {
    std::string media_id;
    bool is_offline = false;
    friend bool operator==(const MediaOfflineStatus&, const MediaOfflineStatus&) = default;
};

using ThumbnailSessions = std::shared_ptr<const mlt_engine::session::MltThumbnailSessionManager>;

// find_media_by_id_text's errors; empty bytes for an item without a
// picture; else the frame-exact still at `time_secs` and its errors.
runtime::Task<Result<std::vector<std::uint8_t>>> get_thumbnail(std::shared_ptr<state::app::AppState> state,
                                                               ThumbnailSessions sessions, std::string media_id,
                                                               double time_secs, std::uint32_t width,
                                                               std::uint32_t height);

// The same for a strip of `count` stills `thumb_width` wide.
runtime::Task<Result<std::vector<std::uint8_t>>> get_thumbnail_strip(std::shared_ptr<state::app::AppState> state,
                                                                     ThumbnailSessions sessions, std::string media_id,
                                                                     std::uint32_t count, std::uint32_t thumb_width);

// Makes and records the cached thumbnail of each item, at most
// kThumbnailsInFlight at a time; returns when all are done. Each recorded
// thumbnail is announced to every window with "thumbnail-ready".
runtime::Task<void> generate_thumbnails_background(platform::AppHandle& app,
                                                   std::shared_ptr<state::app::AppState> state,
                                                   ThumbnailSessions sessions, std::vector<types::MediaItem> items);

// `deferred` at once while program playback runs; otherwise generates the
// named items' thumbnails and answers `completed` when every named item now
// has one (or has no picture), else `deferred` or `failed`.
runtime::Task<ThumbnailGenerationStatus> regenerate_thumbnails(platform::AppHandle& app,
                                                               std::shared_ptr<state::app::AppState> state,
                                                               ThumbnailSessions sessions,
                                                               std::shared_ptr<preview::MetalPreviewState> preview,
                                                               std::vector<std::string> media_ids);

// Every item's offline mark from the file system (links followed), in bin
// order; marks the project for nothing and sends no event.
runtime::Task<std::vector<MediaOfflineStatus>> check_media_status(state::app::AppState& state);

}  // namespace tavik::commands::media::import

template <>
struct tavik::json::Codec<tavik::commands::media::import::ThumbnailReady>
    : tavik::json::Record<tavik::commands::media::import::ThumbnailReady, "ThumbnailReady"> {
    using T = tavik::commands::media::import::ThumbnailReady;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&T::media_id),
        field<"thumbnail_path">(&T::thumbnail_path),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::media::import::ThumbnailGenerationStatus>
    : tavik::json::Enum<tavik::commands::media::import::ThumbnailGenerationStatus, "ThumbnailGenerationStatus"> {
    using S = tavik::commands::media::import::ThumbnailGenerationStatus;
    static constexpr auto variants =
        names<S>({{S::Completed, "completed"}, {S::Deferred, "deferred"}, {S::Failed, "failed"}});
};

template <>
struct tavik::json::Codec<tavik::commands::media::import::MediaOfflineStatus>
    : tavik::json::Record<tavik::commands::media::import::MediaOfflineStatus, "MediaOfflineStatus"> {
    using T = tavik::commands::media::import::MediaOfflineStatus;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&T::media_id),
        field<"is_offline">(&T::is_offline),
    };
};

// Compiled once, in thumbnails.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::import::ThumbnailReady);
TAVIK_JSON_EXTERN(tavik::commands::media::import::MediaOfflineStatus);
