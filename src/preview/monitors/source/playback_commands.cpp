// The page's Source playback commands. Starting prepares the renderer (a
// graphic clock or the Source render session) and only then begins a
// session of the native loop, so a failed start leaves the loop as it was;
// stopping ends the loop's session first, so no later frame of it shows.

#include <fmt/format.h>

#include "commands/metal_preview/source.hpp"
#include "preview/monitors/source/blocking_join.hpp"
#include "preview/monitors/source/graphic_playback.hpp"
#include "preview/monitors/source/media.hpp"
#include "preview/monitors/source/mlt_path.hpp"
#include "preview/monitors/source/native_loop.hpp"
#include "preview/monitors/source/source_support.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::source {

namespace {

namespace ms = mlt_engine::session;

std::shared_ptr<ms::MltSourceSessionManager> source_sessions(platform::AppHandle& app) {
    return app.managed().get<ms::MltSourceSessionManager>();
}

}  // namespace

runtime::Task<Result<bool>> start_source_playback(platform::AppHandle& app, std::string media_path, double time_secs,
                                                  bool resume) {
    auto finding = source_media(app, media_path);
    Result<types::MediaItem> item = co_await std::move(finding);
    if (!item) co_return std::unexpected(std::move(item.error()));

    double start = 0;
    if (is_html_graphic(*item)) {
        const std::optional<double> started = graphic_playback::start(item->file_path, time_secs);
        if (!started) co_return std::unexpected(playback_error("the graphic could not be read to play it"));
        start = *started;
    } else {
        auto work = [sessions = source_sessions(app), media = *item, resume,
                     time_secs]() -> std::expected<double, std::string> {
            if (!sessions) return std::unexpected(std::string(kNoSourceSession));
            if (auto opened = sessions->ensure(media); !opened) return std::unexpected(opened.error().message());
            auto started = sessions->start_playback_with_resume(media.file_path, resume, time_secs);
            if (!started) return std::unexpected(started.error().message());
            return *started;
        };
        auto starting = joined_blocking(std::move(work));
        auto joined = co_await std::move(starting);
        if (!joined) co_return std::unexpected(playback_error("MLT source worker join failed: " + joined.error()));
        if (!*joined) co_return std::unexpected(playback_error("MLT source playback start failed: " + joined->error()));
        start = **joined;
    }

    SourcePlaybackLoop& loop = source_playback();
    if (!loop.ensure_thread(&app)) co_return false;
    loop.begin(std::move(media_path), start);
    co_return true;
}

runtime::Task<Result<std::optional<double>>> stop_source_playback(platform::AppHandle& app, std::string media_path) {
    source_playback().end();
    if (const std::optional<double> stopped = graphic_playback::stop(media_path)) co_return stopped;
    auto work = [sessions = source_sessions(app),
                 media_path]() -> std::expected<std::optional<double>, std::string> {
        if (!sessions) return std::unexpected(std::string(kNoSourceSession));
        auto stopped = sessions->stop_playback(media_path);
        if (!stopped) return std::unexpected(stopped.error().message());
        return *stopped;
    };
    auto stopping = joined_blocking(std::move(work));
    auto joined = co_await std::move(stopping);
    if (!joined) co_return std::unexpected(playback_error("MLT source worker join failed: " + joined.error()));
    if (!*joined) co_return std::unexpected(playback_error("MLT source playback stop failed: " + joined->error()));
    co_return **joined;
}

bool restart_source_playback(const std::string&, double) { return false; }

runtime::Task<Result<SourcePlaybackPullReply>> pull_source_playback_frame(
    platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state, std::string media_path) {
    auto work = [sessions = source_sessions(app), media_path]() -> std::expected<SourcePull, std::string> {
        if (auto graphic = graphic_playback::pull(media_path)) return std::move(*graphic);
        if (!sessions) return std::unexpected(std::string(kNoSourceSession));
        auto pulled = sessions->pull_playback(media_path);
        if (!pulled) return std::unexpected(pulled.error().message());
        return std::move(*pulled);
    };
    auto pulling = joined_blocking(std::move(work));
    auto joined = co_await std::move(pulling);
    if (!joined) co_return std::unexpected(playback_error("MLT source worker join failed: " + joined.error()));
    if (!*joined) co_return std::unexpected(playback_error("MLT source playback pull failed: " + joined->error()));
    const SourcePull& pulled = **joined;
    if (pulled.frame) {
        // Straight to the monitor: the page drives this playback, not the
        // scheduler or the loop.
        std::vector<std::uint8_t> scratch;
        auto shown = state->render_source_bgra_frame(packed_bgra(*pulled.frame, scratch), pulled.frame->width,
                                                     pulled.frame->height);
        if (!shown) {
            co_return std::unexpected(
                playback_error("MLT source playback upload failed: " + shown.error().to_string()));
        }
    }
    co_return pull_reply(pulled);
}

Result<SourcePlaybackStatusReply> get_source_playback_status(std::optional<double> loop_start,
                                                             std::optional<double> loop_end) {
    SourcePlaybackLoop& loop = source_playback();
    loop.set_loop_range(loop_start.has_value(), loop_end.has_value(), loop_start.value_or(0), loop_end.value_or(0));
    const std::optional<SourcePlaybackStatus> status = loop.status();
    if (!status) return std::unexpected(playback_error("source playback status lock poisoned"));
    return status_reply(*status);
}

}  // namespace tavik::commands::metal_preview::source
