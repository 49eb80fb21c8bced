// The Source monitor's geometry and clearing: main-thread jobs that are
// posted and only logged, and a black paint on the blocking pool.

#include <chrono>

#include <fmt/format.h>

#include "commands/metal_preview/source.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::source {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::source";
using Clock = std::chrono::steady_clock;

}  // namespace

Outcome update_source_preview_bounds(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                                     preview::PreviewBounds bounds) {
    // The page's resolution scale is for the Program monitor; the Source
    // monitor always shows its one item at full resolution.
    bounds.resolution_scale = 1;
    const Clock::time_point noted = Clock::now();
    platform::AppHandle* shell = &app;
    app.run_on_main([shell, state = std::move(state), bounds, noted] {
        if (auto applied = state->update_source_bounds(bounds, *shell); !applied) {
            log::error(kLogTarget, fmt::format("update_source_preview_bounds failed: {}", applied.error().to_string()));
        }
        if (log::enabled(log::Level::debug, kLogTarget)) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - noted).count();
            log::debug(kLogTarget, fmt::format("[perf] update_source_preview_bounds {:.0f}x{:.0f} → {:.1f}ms",
                                               bounds.width, bounds.height, ms));
        }
    });
    return {};
}

Outcome update_source_preview_frame(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                                    preview::PreviewBounds bounds) {
    bounds.resolution_scale = 1;
    platform::AppHandle* shell = &app;
    app.run_on_main([shell, state = std::move(state), bounds] {
        if (auto applied = state->update_source_frame_only(bounds, *shell); !applied) {
            log::error(kLogTarget, fmt::format("update_source_preview_frame failed: {}", applied.error().to_string()));
        }
    });
    return {};
}

runtime::Task<Outcome> clear_source_surface(std::shared_ptr<preview::MetalPreviewState> state) {
    // The paint waits for the surface to confirm it: off the async pool.
    auto paint = [state = std::move(state)]() -> Outcome {
        auto painted = state->render_source_solid_color(0, 0, 0);
        if (!painted) return std::unexpected("clear source surface failed: " + painted.error().to_string());
        return {};
    };
    auto painting = runtime::spawn_blocking(std::move(paint));
    co_return co_await std::move(painting);
}

void ensure_source_attached(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state) {
    app.run_on_main([state = std::move(state)] {
        if (auto attached = state->ensure_source_attached_after_paint(); !attached) {
            log::warn(kLogTarget,
                      fmt::format("ensure_source_attached_after_paint failed: {}", attached.error().to_string()));
        }
    });
}

}  // namespace tavik::commands::metal_preview::source
