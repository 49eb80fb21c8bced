// source_metal_scrub: one frame of a media item or HTML graphic on the
// Source monitor, painted only while its request is the scheduler's latest.
// The cancellation token is tested before the render, after it and before
// painting; a superseded request is no error, only its trace tells.

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/metal_preview/source.hpp"
#include "preview/monitors/source/blocking_join.hpp"
#include "preview/monitors/source/descriptor.hpp"
#include "preview/monitors/source/media.hpp"
#include "preview/monitors/source/mlt_path.hpp"
#include "preview/monitors/source/source_support.hpp"
#include "preview/monitors/source/thumbnail_still.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_paint.hpp"
#include "preview/scheduler_types.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::metal_preview::source {

namespace {

namespace ms = mlt_engine::session;

// The Source traces are always on; one write per line so that lines of
// several scrubs never interleave.
void trace(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool raised(const preview::CancelFlag& cancel) { return cancel->load(std::memory_order_acquire); }

// What a render-and-paint job ends with: painted or not, or the text of a
// failure that the command prefixes.
struct PaintFailure {
    bool render = false;  // the renderer failed (else the painter)
    std::string text;
};
using Painted = std::expected<bool, PaintFailure>;

// Paints packed BGRA through the scheduler, only for the latest request.
Painted paint_latest(preview::MetalPreviewState& state, std::uint64_t id, std::uint64_t identity,
                     std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    preview::PreviewScheduler& scheduler = state.scheduler(preview::Monitor::Source);
    auto painted = preview::paint_if_latest(scheduler, id, identity,
                                            [&]() -> std::expected<bool, preview::MetalPreviewError> {
                                                auto shown = state.render_source_bgra_frame(bgra, width, height);
                                                if (!shown) return std::unexpected(shown.error());
                                                return true;
                                            });
    if (!painted) return std::unexpected(PaintFailure{false, painted.error().to_string()});
    return painted->has_value();
}

// Ordinary media: the Source render session opens the item and renders
// the frame at `time_secs`.
Painted render_media(std::shared_ptr<ms::MltSourceSessionManager> sessions,
                     std::shared_ptr<preview::MetalPreviewState> state, const types::MediaItem& item, double time_secs,
                     const preview::CancelFlag& cancel, std::uint64_t id, std::uint64_t identity) {
    if (!sessions) return std::unexpected(PaintFailure{true, "the MLT source session is not running"});
    if (auto opened = sessions->ensure(item); !opened) {
        return std::unexpected(PaintFailure{true, opened.error().message()});
    }
    if (raised(cancel)) return false;
    auto frame = sessions->render_frame_at_seconds(item.file_path, time_secs);
    if (!frame) return std::unexpected(PaintFailure{true, frame.error().message()});
    if (raised(cancel)) return false;
    std::vector<std::uint8_t> scratch;
    return paint_latest(*state, id, identity, packed_bgra(*frame, scratch), frame->width, frame->height);
}

// The dimmed thumbnail while a graphic's first frame renders, outside the
// scheduler; every failure is ignored, the rendered frame follows.
void show_dimmed_still(preview::MetalPreviewState& state, const std::string& thumbnail) {
    if (auto still = dimmed_thumbnail_still(thumbnail)) {
        (void)state.render_source_bgra_frame(still->bgra, still->width, still->height);
    }
}

Painted render_graphic(std::shared_ptr<preview::MetalPreviewState> state, const std::string& path, double time_secs,
                       const preview::CancelFlag& cancel, std::uint64_t id, std::uint64_t identity) {
    auto frame = render_graphic_scrub(path, cancel, time_secs);
    if (!frame || raised(cancel)) return false;
    return paint_latest(*state, id, identity, frame->bgra, frame->width, frame->height);
}

}  // namespace

runtime::Task<Result<void>> source_metal_scrub(platform::AppHandle& app,
                                               std::shared_ptr<preview::MetalPreviewState> state,
                                               std::string media_path, double time_secs, bool exact) {
    const preview::FrameDescriptor descriptor = source_pseudo_descriptor(media_path, exact, time_secs);
    const std::uint64_t identity = descriptor.content_hash;
    preview::PreviewScheduler& scheduler = state->scheduler(preview::Monitor::Source);
    const preview::PreviewMode mode = scheduler.current_mode();

    preview::PaintRequest request;
    request.descriptor = descriptor;
    request.mode = mode.is_playback() ? preview::PreviewMode::playback(mode.rate) : preview::PreviewMode::scrub();
    preview::SubmitOutcome ticket = scheduler.submit(std::move(request));
    if (!ticket.accepted()) {
        trace(fmt::format("[scrub_trace] source SKIP_OK t={:.3f}s", time_secs));
        co_return Result<void>{};
    }
    const std::uint64_t id = ticket.generation;
    trace(fmt::format("[scrub_trace] source ENTER id={} t={:.3f}s", id, time_secs));
    const auto drop = [id] { trace(fmt::format("[scrub_trace] source DROP id={} branch=mlt", id)); };
    if (scheduler.latest_generation.load(std::memory_order_acquire) != id) {
        drop();
        co_return Result<void>{};
    }
    if (!ticket.cancel) {
        co_return std::unexpected(playback_error("source scheduler accepted a request without a cancellation token"));
    }
    const preview::CancelFlag cancel = ticket.cancel;

    auto finding = source_media(app, media_path);
    Result<types::MediaItem> item = co_await std::move(finding);
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (raised(cancel)) {
        drop();
        co_return Result<void>{};
    }

    bool painted = false;
    if (!is_html_graphic(*item)) {
        auto sessions = app.managed().get<ms::MltSourceSessionManager>();
        auto work = [sessions, state, media = *item, time_secs, cancel, id, identity] {
            return render_media(sessions, state, media, time_secs, cancel, id, identity);
        };
        auto rendering = joined_blocking(std::move(work));
        auto joined = co_await std::move(rendering);
        if (!joined) co_return std::unexpected(playback_error("MLT source worker join failed: " + joined.error()));
        if (!*joined) {
            const PaintFailure& failure = joined->error();
            co_return std::unexpected(playback_error(
                (failure.render ? "MLT source scrub failed: " : "MLT source frame upload failed: ") + failure.text));
        }
        painted = **joined;
    } else {
        const std::string path = item->file_path;
        if (!graphic_shown(path) && item->thumbnail_path) {
            auto still = [state, thumbnail = *item->thumbnail_path] { show_dimmed_still(*state, thumbnail); };
            auto showing = joined_blocking(std::move(still));
            (void)co_await std::move(showing);
        }
        auto work = [state, path, time_secs, cancel, id, identity] {
            return render_graphic(state, path, time_secs, cancel, id, identity);
        };
        auto rendering = joined_blocking(std::move(work));
        auto joined = co_await std::move(rendering);
        if (!joined) co_return std::unexpected(playback_error("graphic source worker join failed: " + joined.error()));
        if (!*joined) {
            co_return std::unexpected(playback_error("graphic source frame upload failed: " + joined->error().text));
        }
        painted = **joined;
        if (painted) {
            mark_graphic_shown(path);
            app.emit_all("source-graphic-ready", nlohmann::json(utils::lossy_utf8(path)));
        }
    }

    if (painted) {
        ensure_source_attached(app, state);
    } else {
        drop();
    }
    co_return Result<void>{};
}

}  // namespace tavik::commands::metal_preview::source
