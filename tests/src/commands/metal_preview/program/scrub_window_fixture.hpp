#pragma once
// A window for the Program scrub path and the `metal_scrub` command: an
// initialised Program monitor on the fake view host, a window state with a
// one-clip sequence (64 × 36 at 25 fps, one second long) and a frame cache
// in memory, registered as the foreground window, and path services that
// paint through the real Program scheduler and count what they did.
//
// The counting paint checks what the validated paint checks (the request
// is the latest or, for motion, still current; the cancel flag is clear;
// the window's revision, cache epoch and proxy mode are the request's),
// and counts a paint that would break those rules as stale: a stale count
// above zero means a superseded request reached the monitor.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "preview/monitors/program/mlt_path.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "preview/scheduler_paint.hpp"
#include "runtime/runtime.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::testing {

namespace mp = mlt_path;

inline std::shared_ptr<const mlt::timeline::BgraFrame> grey_frame(std::uint32_t width, std::uint32_t height) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->bytes.buffer() = preview::testing::solid_bgra(width, height, {90, 90, 90, 255});
    frame->width = width;
    frame->height = height;
    frame->stride = std::uint64_t{width} * 4;
    return frame;
}

// What the counting services saw.
struct ScrubCounters {
    std::atomic<int> paints{0};
    std::atomic<int> stale_paints{0};
    std::atomic<int> renders{0};
    std::atomic<int> fast_attempts{0};
    std::atomic<int> registered_lookups{0};
    std::atomic<int> key_lookups{0};
    std::atomic<int> black{0};
    std::atomic<int> warms{0};
    std::atomic<int> last_warm_divisor{0};
    std::mutex mutex;
    std::vector<double> painted_times;  // guarded by mutex
    std::vector<bool> render_motion_lanes;  // guarded by mutex
};

struct ScrubWindow : preview::testing::RenderFixture {
    ScrubWindow() : RenderFixture(64, 36) {
        types::ProjectState project;
        project.sequences.push_back(test::one_clip_sequence({.width = 64, .height = 36}));
        auto cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", std::filesystem::path{}, 64ULL << 20, 64ULL << 20);
        app_state = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(cache));
        sessions = std::make_shared<state::ProjectSessions>(app_state);
        state::manage_project_sessions(app.managed(), sessions);
    }

    std::string sequence_id() const { return test::OneClip{}.sequence.to_string(); }

    mp::ProgramScrubRequest request(double time, bool settled = true) {
        mp::ProgramScrubRequest r;
        r.app = &app;
        r.app_state = app_state;
        r.preview = state;
        r.sequence_id = sequence_id();
        r.time = time;
        r.settled = settled;
        return r;
    }

    // Inverts the proxy mode and raises the revision under its lock, as the
    // proxy toggle command does.
    void toggle_proxy_mode() {
        auto task = [](std::shared_ptr<state::app::AppState> s) -> runtime::Task<void> {
            auto mode = co_await s->playback.proxy_mode.lock();
            *mode = !*mode;
            s->bump_sequence_version();
        }(app_state);
        runtime::block_on(std::move(task));
    }

    // The names of the performance samples written so far (drained).
    std::vector<std::string> sample_names() {
        std::vector<std::string> names;
        for (const auto& sample : app_state->session.perf_samples->drain()) names.push_back(sample.name);
        return names;
    }

    // Whether the request may still paint, as the validated paint decides.
    bool still_current(const mp::MltPathContext& c) {
        if (c.cancel && c.cancel->load()) return false;
        if (app_state->cache.sequence_version() != c.stamp.sequence_revision) return false;
        if (app_state->cache.generation() != c.stamp.cache_epoch) return false;
        auto mode = app_state->playback.proxy_mode.try_lock();
        if (mode && *mode != c.proxy_mode) return false;
        return true;
    }

    // The paint of a frame for a request, through the Program scheduler.
    Result<bool> counted_paint(const mp::MltPathContext& c, double shown_time) {
        preview::PreviewScheduler& scheduler = state->scheduler();
        auto paint = [&]() -> std::expected<bool, TavikError> {
            // Under the paint lock: what is painted now must be current.
            if (!still_current(c)) ++counters.stale_paints;
            ++counters.paints;
            std::lock_guard lock(counters.mutex);
            counters.painted_times.push_back(shown_time);
            return true;
        };
        auto confirm = [&] { return still_current(c); };
        if (c.submitted_as_motion) {
            return preview::paint_if_motion_current_confirmed(scheduler, c.request_id, c.paint_token, confirm, paint);
        }
        return preview::paint_if_latest_confirmed(scheduler, c.request_id, c.paint_token, confirm, paint);
    }

    // Services that paint through the scheduler and count. Answers of the
    // caches and the fast attempt come from the fields below.
    std::shared_ptr<mp::MltPathServices> counting_services() {
        auto s = std::make_shared<mp::MltPathServices>();
        s->paint_black = [this](const mp::MltPathContext& c) -> Result<bool> {
            auto painted = preview::paint_if_latest(state->scheduler(), c.request_id, c.paint_token,
                                                    []() -> std::expected<bool, TavikError> { return true; });
            if (!painted) return std::unexpected(painted.error());
            if (painted->has_value()) ++counters.black;
            return painted->has_value();
        };
        s->proxy_sources_ready = [this](const mp::MltPathContext&) { return proxies_ready; };
        s->motion_preview_divisor = [] { return std::uint8_t{1}; };
        s->warm_motion = [this](const mp::MltPathContext&, std::uint8_t divisor) {
            ++counters.warms;
            counters.last_warm_divisor = divisor;
        };
        s->lookup_registered = [this](const mp::MltPathContext&, mp::Clock::time_point)
            -> runtime::Task<Result<std::optional<mp::FoundFrame>>> {
            ++counters.registered_lookups;
            co_return registered;
        };
        s->paint_validated = [this](const mp::MltPathContext& c, mp::SharedBgraFrame, state::app::SharedDurableSnapshot,
                                    bool) -> runtime::Task<Result<bool>> { co_return counted_paint(c, c.request.time); };
        s->fast_attempt = [this](const mp::MltPathContext&) -> runtime::Task<Result<scrub_fast::FastOutcome>> {
            ++counters.fast_attempts;
            co_return fast_outcome;
        };
        s->build_frame_key = [](const mp::MltPathContext& c) -> runtime::Task<Result<mlt_engine::MltFrameCacheKey>> {
            utils::Digest32 digest{};
            const std::uint64_t hash = c.described.descriptor.content_hash;
            for (int i = 0; i < 8; ++i) digest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hash >> (8 * i));
            co_return mlt_engine::MltFrameCacheKey(digest);
        };
        s->request_is_current = [this](const mp::MltPathContext& c) {
            return still_current(c) &&
                   (c.submitted_as_motion ||
                    state->scheduler().latest_generation.load() == c.request_id);
        };
        s->lookup_frame = [this](const mp::MltPathContext&, mp::Clock::time_point)
            -> runtime::Task<Result<mp::SharedBgraFrame>> {
            ++counters.key_lookups;
            co_return cached;
        };
        s->render = [this](mp::MltPathContext c) -> runtime::Task<Result<bool>> {
            ++counters.renders;
            {
                std::lock_guard lock(counters.mutex);
                counters.render_motion_lanes.push_back(c.motion_lane);
            }
            if (render_delay.count() > 0) {
                auto sleeping = runtime::sleep_for(render_delay);
                co_await std::move(sleeping);
            }
            co_return counted_paint(c, c.request.time);
        };
        return s;
    }

    std::shared_ptr<state::app::AppState> app_state;
    std::shared_ptr<state::ProjectSessions> sessions;
    ScrubCounters counters;
    // Scripted answers of the counting services.
    bool proxies_ready = false;
    std::optional<mp::FoundFrame> registered;
    mp::SharedBgraFrame cached;
    scrub_fast::FastOutcome fast_outcome = scrub_fast::FastOutcome::GoOn;
    std::chrono::milliseconds render_delay{0};
};

}  // namespace tavik::commands::metal_preview::program::testing
