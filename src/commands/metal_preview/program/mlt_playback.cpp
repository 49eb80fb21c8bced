#include "commands/metal_preview/program/mlt_playback.hpp"

#include <fmt/format.h>

#include "commands/metal_preview/program/playback/cache/foreground.hpp"
#include "commands/metal_preview/program/render_playback_frame.hpp"
#include "platform/app_handle.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::mlt_playback {

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::mlt_playback";
}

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

}  // namespace tavik::commands::metal_preview::program::mlt_playback
