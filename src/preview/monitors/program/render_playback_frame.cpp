#include "preview/monitors/program/render_playback_frame.hpp"

#include <cmath>

#include "preview/monitors/program/mlt_playback.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "html_engine/page_ahead.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/playback_telemetry.hpp"
#include "preview/scheduler_paint.hpp"
#include "preview/scrub_diag.hpp"
#include "preview/tick_capture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program {

namespace {

using playback::PlaybackFrameOutcome;
using Kind = PlaybackFrameOutcome::Kind;

class MonitorPainter final : public ProgramFramePainter {
public:
    explicit MonitorPainter(preview::MetalPreviewState& preview) : preview_(preview) {}

    Result<PaintedAt> paint_cpu(const mlt::timeline::BgraFrame& frame, const PlaybackPaint& paint) override {
        const preview::BgraFrameRef ref{frame.bytes.bytes(), frame.width, frame.height,
                                        static_cast<preview::DisplayColorSpace>(frame.display_color_space)};
        const preview::gpu::Size sequence{paint.sequence_width, paint.sequence_height};
        auto painted = paint_current(paint, "MLT program frame upload failed: ",
                                     [&]() -> std::expected<PaintedAt, preview::MetalPreviewError> {
            auto shown = preview_.render_program_bgra_frame_inner(ref, sequence, std::nullopt, {}, nullptr,
                                                                  paint.time_secs);
            if (!shown) return std::unexpected(shown.error());
            return *shown ? PaintedAt(std::chrono::steady_clock::now()) : PaintedAt();
        });
        return painted;
    }

    Result<PaintedAt> paint_gpu(const playback::cache::GpuReadyFrame& frame, const PlaybackPaint& paint) override {
        if (!frame.lease) return PaintedAt();
        // The slot was written before the frame was queued; its event says so.
        auto written = std::make_shared<preview::SoftwareEvent>();
        written->signal(frame.identity.signal_value);
        preview::GpuSlotFrame slot;
        slot.time_value = frame.identity.time_value;
        slot.event = written;
        slot.signal_value = frame.identity.signal_value;
        slot.tick_id = frame.frame_index;
        slot.width = frame.lease->width;
        slot.height = frame.lease->height;
        return paint_current(paint, "GPU-resident playback present failed: ",
                             [&]() -> std::expected<PaintedAt, preview::MetalPreviewError> {
            return preview_.render_program_gpu_frame(*frame.lease, slot, scope_readback(paint), paint.time_secs,
                                                     std::nullopt, true);
        });
    }

private:
    // While the scopes poll, the presented texture is read back for them
    // (at most every 100 ms across all present paths).
    static preview::PixelCallback scope_readback(const PlaybackPaint& paint) {
        namespace presented = mlt_frame::presented;
        auto granted = presented::gpu_scope_readback(
            {paint.sequence_id, paint.sequence_version, paint.surface_generation, paint.time_secs, paint.variant});
        if (!granted) return nullptr;
        return [readback = *granted](preview::ReadbackPixels pixels) mutable {
            auto frame = std::make_shared<mlt::timeline::BgraFrame>();
            frame->width = pixels.width;
            frame->height = pixels.height;
            frame->stride = pixels.stride;
            frame->bytes.buffer() = std::move(pixels.bgra);
            readback.consume(std::move(frame));
        };
    }

    // Under the paint order lock: only while the playback epoch and the
    // surface are still the caller's. An overlay that is not ready paints
    // nothing this time.
    template <typename Paint>
    Result<PaintedAt> paint_current(const PlaybackPaint& paint, std::string_view failure, Paint&& step) {
        preview::PreviewScheduler& scheduler = preview_.scheduler();
        auto result = preview::paint_if_mode_current_and(
            scheduler, paint.mode_epoch,
            [&] { return scheduler.surface_epoch.load(std::memory_order_acquire) == paint.surface_generation; },
            std::forward<Paint>(step));
        if (!result) {
            if (result.error().kind() == preview::MetalPreviewError::Kind::OverlayFrameNotReady) return PaintedAt();
            return std::unexpected(
                TavikError{error_kind::PlaybackError{std::string(failure) + result.error().to_string()}});
        }
        if (!*result) return PaintedAt();
        return **result;
    }

    preview::MetalPreviewState& preview_;
};

}  // namespace

std::unique_ptr<ProgramFramePainter> program_monitor_painter(preview::MetalPreviewState& preview) {
    return std::make_unique<MonitorPainter>(preview);
}

TavikError stale_playback_graph(std::uint64_t compiled, std::uint64_t current) {
    return TavikError{error_kind::PlaybackError{"MLT playback graph became stale: compiled " +
                                                std::to_string(compiled) + ", current " + std::to_string(current)}};
}

Result<PlaybackFrameOutcome> render_playback_frame_with(platform::AppHandle& app, ProgramFramePainter& painter,
                                                        preview::ProgramPlaybackTelemetry& misses,
                                                        playback::cache::PlaybackFrameCache& cache,
                                                        std::string_view sequence_id, const PlaybackFrameArgs& args) {
    cache.refresh_output_size(app);
    const bool current = cache.is_current(app, sequence_id, args.revision);
    if (!current && args.stale) return PlaybackFrameOutcome::of(Kind::Declined);
    std::shared_ptr<state::app::AppState> state = playback::cache::foreground_app_state(app);
    if (!state) return std::unexpected(TavikError{error_kind::PlaybackError{"no project window is open"}});
    if (const std::uint64_t foreground = state->cache.sequence_version(); foreground != cache.revision()) {
        if (args.stale) return PlaybackFrameOutcome::of(Kind::Declined);
        return std::unexpected(stale_playback_graph(cache.revision(), foreground));
    }
    // The start is no longer the published one, or the window's frames were
    // invalidated: nothing of this cache may be shown.
    if (!current) return PlaybackFrameOutcome::of(Kind::Missing);

    // The HTML overlay's pages render ahead along the played step.
    const mlt_engine::MltFrameGrid grid = cache.frame_grid();
    html_page_ahead::publish_playing_step(grid.fps_num != 0 && grid.frame_count != 0
                                              ? args.rate * grid.fps_den / grid.fps_num
                                              : 0.0);
    auto located = cache.frame_at(args.position);
    if (!located) return std::unexpected(located.error());
    const std::uint32_t f = *located;
    // The frame on screen, or only its index asked: the caches stay as they are.
    if (args.has_last_frame && args.last_frame_index == f) return PlaybackFrameOutcome::of(Kind::Current);
    if (args.locate_only) return PlaybackFrameOutcome::located(f);
    const double frame_secs = playback::cache::playback_frame_time(cache.frame_grid(), f);
    auto probed = cache.probe_frame(f, frame_secs);
    if (!probed) return std::unexpected(probed.error());
    preview::tick_capture::measure("prefetch_disk",
                                   [&] { cache.prefetch_disk(probed->key, f, args.position, args.rate); });

    namespace presented = mlt_frame::presented;
    const std::uint8_t variant = mlt_playback::presented_variant(cache);
    PlaybackPaint paint{args.mode_epoch,        args.surface_generation, args.position,
                        cache.sequence().width, cache.sequence().height, cache.sequence_uuid(),
                        cache.revision(),       variant};
    const bool forward = !std::signbit(args.rate);
    if (auto gpu = cache.take_gpu_frame(probed->key, f, forward, args.last_frame_index)) {
        const std::uint32_t shown = gpu->frame_index;
        paint.time_secs = playback::cache::playback_frame_time(cache.frame_grid(), shown);
        auto painted = painter.paint_gpu(*gpu, paint);
        if (painted && *painted) return PlaybackFrameOutcome::painted(shown, **painted);
        // Not shown: it stays ready for the next tick.
        cache.return_gpu_frame(std::move(*gpu));
        if (!painted) return std::unexpected(painted.error());
        return PlaybackFrameOutcome::held(f);
    }

    using Lookup = playback::cache::PlaybackLookup::Kind;
    playback::cache::PlaybackLookup found = cache.lookup(app, probed->key);
    const bool hit = found.kind == Lookup::Hit && found.frame;
    // A key collision or a stale store must never show a neighbouring frame.
    if (!hit || !mlt_playback::cached_frame_matches(f, found.frame->frame)) {
        if (!args.last_frame_index &&
            mlt_playback::start_is_on_screen(cache, sequence_id, cache.revision(), args.surface_generation, f)) {
            // The scrub that preceded the playback already shows this frame.
            if (preview::scrub_diag_enabled()) {
                preview::scrub_diag::write_diagnostic("playback_start_on_screen frame=" + std::to_string(f));
            }
            preview::tick_capture::measure("record_presented", [&] { cache.record_presented(app, probed->key); });
            return PlaybackFrameOutcome::painted(f, std::chrono::steady_clock::now());
        }
        const mlt_playback::MissLookup lookup = hit                        ? mlt_playback::MissLookup::Hit
                                                : found.kind == Lookup::Busy ? mlt_playback::MissLookup::Busy
                                                                             : mlt_playback::MissLookup::Miss;
        mlt_playback::report_miss(app, cache, probed->key, {f, args.position, lookup, args.mode_epoch}, misses);
        return PlaybackFrameOutcome::of(Kind::Missing);
    }
    paint.time_secs = frame_secs;
    const auto paint_start = std::chrono::steady_clock::now();
    auto painted = painter.paint_cpu(*found.frame, paint);
    if (!painted) return std::unexpected(painted.error());
    if (!*painted) return PlaybackFrameOutcome::held(f);
    const auto paint_end = std::chrono::steady_clock::now();
    preview::tick_capture::measure("record_presented", [&] { cache.record_presented(app, probed->key); });
    // The scopes answer from what the monitor shows while it still matches.
    presented::publish_presented_program_frame({presented::PresentedPicture{found.frame}, paint.sequence_id,
                                                paint.sequence_version, paint.surface_generation, frame_secs,
                                                paint.variant});
    using Ms = std::chrono::duration<double, std::milli>;
    mlt_playback::report_slow_paint(f, Ms(paint_end - paint_start).count(),
                                    Ms(std::chrono::steady_clock::now() - paint_end).count());
    return PlaybackFrameOutcome::painted(f, **painted);
}

Result<PlaybackFrameOutcome> render_playback_frame(platform::AppHandle& app, preview::MetalPreviewState& preview,
                                                   playback::cache::PlaybackFrameCache& cache,
                                                   std::string_view sequence_id, const PlaybackFrameArgs& args) {
    MonitorPainter painter(preview);
    return render_playback_frame_with(app, painter, preview.telemetry(), cache, sequence_id, args);
}

}  // namespace tavik::commands::metal_preview::program
