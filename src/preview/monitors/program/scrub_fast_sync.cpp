// The synchronous fast attempt of a realtime Program scrub: one decode on
// the scrub decoder, painted at once when it lies within a frame of the
// asked time. A frame that is not exactly the asked one starts the exact
// pass, which repaints the right frame once it has it.

#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "preview/monitors/program/scrub_fast.hpp"
#include "preview/monitors/program/scrub_fast_support.hpp"
#include "preview/scrub_diag.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

namespace {

TavikError playback_error(std::string message) { return TavikError(error_kind::PlaybackError{std::move(message)}); }

}  // namespace

runtime::Task<Result<FastOutcome>> try_present_fast_scrub_with(FastScrubAttempt attempt,
                                                               FastAttemptServices services) {
    if (services.arm_follower && services.arm_follower()) co_return FastOutcome::NotPainted;

    ExactPassContext& exact = attempt.exact;
    std::optional<DecodeRequest> request = decode_request(attempt.input, exact.proxy_mode);
    if (!request) co_return FastOutcome::GoOn;
    map_decode_time_cached(*request);
    if (exact.cancel && exact.cancel->load(std::memory_order_acquire)) co_return FastOutcome::GoOn;

    std::expected<tavik::preview::DecodedFrame, std::string> decoded;
    try {
        auto task = decode_on(services.scrub_decoder, *request, exact.cancel);
        decoded = co_await std::move(task);
    } catch (const std::exception& failure) {
        co_return std::unexpected(playback_error(std::string("Program scrub decoder worker failed: ") + failure.what()));
    }
    if (!decoded) {
        diag(fmt::format("id={} epoch={} phase=sync DROP reason=decode_error path={} err={}", exact.request_id,
                         exact.cache_epoch, request->path, decoded.error()));
        log::debug(kLogTarget, "fast Program scrub unavailable", {{"path", request->path}, {"error", decoded.error()}});
        co_return FastOutcome::GoOn;
    }

    const double delta = decoded->actual_secs - request->decode_time;
    const DeltaVerdict verdict = sync_delta_verdict(delta, request->frame_rate);
    const bool approximate = verdict.approximate;
    bool painted = false;
    if (verdict.paintable) {
        auto shown = std::make_shared<mlt::timeline::BgraFrame>(bgra_from_decoded(std::move(*decoded), *request));
        if (services.paint) {
            // The overlay is resolved at the timeline time of the frame shown,
            // as the exact pass does: the decoder's time is the media's own.
            auto painting = services.paint(ExactPaint{*shown, *request, exact.time + delta});
            Result<bool> outcome = co_await std::move(painting);
            if (!outcome) co_return std::unexpected(std::move(outcome).error());
            painted = *outcome;
        }
        if (painted && services.publish) {
            services.publish(PlaceholderKey{exact.sequence_id, exact.sequence_revision, exact.surface_generation,
                                            exact.time},
                             *request, std::move(shown));
        }
    }
    diag(fmt::format("id={} epoch={} phase=sync painted={} requested={:.3f} delta={:+.3f} approximate={} ms={:.1f}",
                     exact.request_id, exact.cache_epoch, painted, request->source_time, delta, approximate,
                     std::chrono::duration<double, std::milli>(Clock::now() - exact.request_start).count()));

    if (approximate && services.spawn_exact) {
        ExactPassContext context = exact;
        context.request = *request;
        context.fast_delta = delta;
        services.spawn_exact(std::move(context));
    }
    if (painted) {
        if (services.record) {
            services.record(approximate ? mlt_path::path_label::kAvfoundationSync
                                        : mlt_path::path_label::kAvfoundationFullres,
                            delta, approximate);
        }
        if (services.trace) services.trace();
        co_return approximate ? FastOutcome::NotPainted : FastOutcome::Painted;
    }
    co_return approximate ? FastOutcome::NotPainted : FastOutcome::GoOn;
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
