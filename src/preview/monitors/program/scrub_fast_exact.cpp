// The exact pass: after the synchronous attempt showed an approximate frame,
// decode again on the exact decoder, then once the file's presentation-time
// index is known remap the source time onto the decoder's time line and
// decode the frame the timeline means, painting each only while the scrub
// request is still the current one.

#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "preview/monitors/program/scrub_fast.hpp"
#include "preview/monitors/program/scrub_fast_support.hpp"
#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "preview/scrub_diag.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

namespace {

// Two index entries this close are one frame.
constexpr double kSameEntry = 0.0001;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

runtime::Task<ExactOutcome> exact_decode_and_paint(const ExactPassContext& context, const ExactPassServices& services,
                                                   const DecodeRequest& request, std::string_view phase) {
    const std::string phase_text(phase);
    std::expected<tavik::preview::DecodedFrame, std::string> decoded;
    try {
        auto task = decode_on(services.exact_decoder, request, context.cancel);
        decoded = co_await std::move(task);
    } catch (const std::exception& failure) {
        const std::string error = std::string("Program scrub decoder worker failed: ") + failure.what();
        log::debug(kLogTarget, "exact Program scrub worker failed", {{"error", error}});
        co_return ExactOutcome{};
    }
    if (!decoded) {
        const std::string& error = decoded.error();
        if (context.fast_delta > 0 && error.find("Cannot Open") != std::string::npos) {
            diag(fmt::format("id={} epoch={} phase={} KEEP reason=before_first_sample delta={:+.3f}",
                             context.request_id, context.cache_epoch, phase_text, context.fast_delta));
        } else {
            diag(fmt::format("id={} epoch={} phase={} DROP reason=decode_error err={}", context.request_id,
                             context.cache_epoch, phase_text, error));
        }
        co_return ExactOutcome{};
    }

    const double actual = decoded->actual_secs;
    const double delta = actual - request.decode_time;
    const DeltaVerdict verdict = exact_delta_verdict(delta, request.frame_rate);
    const bool approximate = verdict.approximate;
    // A frame without a timestamp cannot be placed: it is as far off as any.
    if (!verdict.paintable) {
        diag(fmt::format("id={} epoch={} phase={} DROP reason=pts_too_far delta={:+.3f}", context.request_id,
                         context.cache_epoch, phase_text, delta));
        co_return ExactOutcome{};
    }

    auto shown = std::make_shared<mlt::timeline::BgraFrame>(bgra_from_decoded(std::move(*decoded), request));
    bool painted = false;
    if (services.paint) {
        auto painting = services.paint(ExactPaint{*shown, request, context.time + delta});
        Result<bool> outcome = co_await std::move(painting);
        painted = outcome.value_or(false);
    }
    diag(fmt::format("id={} epoch={} phase={} painted={} requested={:.3f} delta={:+.3f} approximate={} ms={:.1f}",
                     context.request_id, context.cache_epoch, phase_text, painted, request.source_time, delta,
                     approximate, ms_since(context.request_start)));
    if (!painted) co_return ExactOutcome{};

    const PlaceholderKey key{context.sequence_id, context.sequence_revision, context.surface_generation, context.time};
    if (services.publish) services.publish(key, request, std::move(shown));
    if (services.record) services.record(delta, approximate);
    co_return ExactOutcome{true, actual};
}

runtime::Task<void> run_exact_pass(ExactPassContext context, ExactPassServices services) {
    const auto current = [&] { return services.still_current && services.still_current(); };
    if (!current()) {
        diag(fmt::format("id={} epoch={} phase=exact DROP reason=superseded_before_decode", context.request_id,
                         context.cache_epoch));
        co_return;
    }

    DecodeRequest copy = context.request;
    // With index and origin known the first decode is already exact;
    // otherwise the probe runs while the first decode runs.
    std::optional<IndexProbe> probe;
    if (!map_decode_time_cached(copy)) probe = start_index_probe_with(services.probe_index, copy, context.cancel);

    const ExactOutcome first = co_await exact_decode_and_paint(context, services, copy, "exact");
    if (!probe) co_return;
    const IndexHandle index = co_await probe->result();
    if (!index || index->milliseconds().empty()) co_return;

    std::optional<double> origin = av_origin_cached(copy.path);
    if (!origin) {
        DecodeRequest at_zero = copy;
        at_zero.decode_time = 0;
        std::expected<tavik::preview::DecodedFrame, std::string> zero;
        try {
            auto task = decode_on(services.scrub_decoder, std::move(at_zero), context.cancel);
            zero = co_await std::move(task);
        } catch (const std::exception&) {
            co_return;
        }
        if (!zero || !std::isfinite(zero->actual_secs)) co_return;
        origin = std::max(zero->actual_secs, 0.0);
        store_av_origin(copy.path, *origin);
    }

    const double mapped = mapped_av_time(*index, copy, *origin);
    if (first.painted) {
        const std::vector<std::uint32_t>& entries = index->milliseconds();
        const double first_entry = entries.front() / 1000.0;
        const std::size_t k1 = index_position(entries, target_milliseconds(first_entry + (mapped - *origin)));
        const std::size_t k2 = index_position(entries, target_milliseconds(first_entry + (first.timestamp - *origin)));
        if (std::abs(entries[k1] / 1000.0 - entries[k2] / 1000.0) < kSameEntry) {
            diag(fmt::format("id={} epoch={} phase=exact_remap SKIP reason=same_frame mapped={:.3f} origin={:.3f} "
                             "ms={:.1f}",
                             context.request_id, context.cache_epoch, mapped, *origin,
                             ms_since(context.request_start)));
            co_return;
        }
    }
    if (!current()) co_return;
    copy.decode_time = mapped;
    co_await exact_decode_and_paint(context, services, copy, "exact_remap");
}

void spawn_exact_pass(ExactPassContext context) {
    std::optional<ExactPassServices> services = app_exact_pass_services(context);
    if (!services) return;
    runtime::spawn(run_exact_pass(std::move(context), std::move(*services)));
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
