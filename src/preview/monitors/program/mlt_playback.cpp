#include "preview/monitors/program/mlt_playback.hpp"

#include <fmt/format.h>

#include <variant>

#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/render_playback_frame.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "platform/app_handle.hpp"
#include "preview/playback_telemetry.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::mlt_playback {

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::mlt_playback";

std::string_view lookup_text(MissLookup lookup) {
    switch (lookup) {
        case MissLookup::Hit: return "hit";
        case MissLookup::Miss: return "miss";
        case MissLookup::Busy: return "busy";
    }
    return "miss";
}

std::string_view disk_text(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key) {
    std::shared_ptr<state::app::AppState> state = playback::cache::foreground_app_state(app);
    if (!state) return "busy";
    switch (state->cache.try_mlt_frame_on_disk(key)) {
        case mlt_engine::frame_cache::DiskPresence::Yes: return "true";
        case mlt_engine::frame_cache::DiskPresence::No: return "false";
        case mlt_engine::frame_cache::DiskPresence::Unknown: return "busy";
    }
    return "busy";
}
}  // namespace

Result<void> ensure_revision(platform::AppHandle& app, std::uint64_t compiled) {
    std::shared_ptr<state::app::AppState> state = playback::cache::foreground_app_state(app);
    if (!state) return std::unexpected(TavikError{error_kind::PlaybackError{"no project window is open"}});
    const std::uint64_t current = state->cache.sequence_version();
    if (current != compiled) return std::unexpected(stale_playback_graph(compiled, current));
    return {};
}

void report_slow_paint(std::uint32_t frame, double paint_ms, double prefetch_ms) {
    if (paint_ms + prefetch_ms <= kSlowPaintMs || !preview::scrub_diag_enabled()) return;
    preview::scrub_diag::write_diagnostic(
        fmt::format("slow_paint frame={} paint_ms={:.1f} prefetch_ms={:.1f}", frame, paint_ms, prefetch_ms));
}

bool cached_frame_matches(std::uint32_t expected, std::uint32_t cached) {
    if (expected == cached) return true;
    log::warn(kLogTarget, "ignoring mismatched MLT playback cache frame",
              {{"expected", std::to_string(expected)}, {"cached", std::to_string(cached)}});
    return false;
}

std::uint8_t presented_variant(const playback::cache::PlaybackFrameCache& cache) {
    if (cache.pregrade()) return mlt_frame::presented::kPregradeVariant;
    return cache.variant().effects ? 0 : 1;
}

bool start_is_on_screen(const playback::cache::PlaybackFrameCache& cache, std::string_view sequence_id,
                        std::uint64_t revision, std::uint64_t playback_token, std::uint32_t frame_index) {
    namespace presented = mlt_frame::presented;
    const std::optional<utils::Uuid> id = utils::Uuid::parse(sequence_id);
    if (!id) return false;
    presented::PresentedProgramQuery query;
    query.sequence_id = *id;
    query.sequence_version = revision;
    query.surface_epoch = playback_token;
    query.realtime = true;  // any time: the index is compared below
    const std::optional<presented::PresentedProgramFrame> shown = presented::presented_program_frame(query);
    // A black or compare picture is not this frame, whatever its time.
    if (!shown || !std::holds_alternative<presented::PresentedPicture>(shown->pixels)) return false;
    if (shown->variant != presented_variant(cache)) return false;
    const auto at = cache.frame_at(shown->time_secs);
    return at && *at == frame_index;
}

void report_miss(platform::AppHandle& app, playback::cache::PlaybackFrameCache& cache,
                 const mlt_engine::MltFrameCacheKey& key, const PlaybackMiss& miss,
                 preview::ProgramPlaybackTelemetry& misses) {
    preview::tick_capture::measure("playback_miss_diagnostic", [&] {
        if (!preview::scrub_diag_enabled()) return;
        const bool in_flight = cache.render_prefetch().shared().busy->load(std::memory_order_acquire);
        preview::scrub_diag::write_diagnostic(
            fmt::format("playback_miss frame={} t={:.2f} lookup={} render_ahead_in_flight={} on_disk={}", miss.frame,
                        miss.time_secs, lookup_text(miss.lookup), in_flight, disk_text(app, key)));
    });
    misses.record_underrun(miss.playback_epoch, miss.frame);
}

}  // namespace tavik::commands::metal_preview::program::mlt_playback
