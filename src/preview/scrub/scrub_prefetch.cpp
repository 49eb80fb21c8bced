#include "preview/scrub/scrub_prefetch.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include "preview/scrub/scrub_hot_ring.hpp"
#include "preview/scrub/scrub_support.hpp"
#include "platform/app_handle.hpp"
#include "utils/log.hpp"

namespace tavik::commands::scrub {

namespace {

bool newer_request(const scrub_hot_ring::ScrubHotRing& ring, std::uint64_t generation, const CancelFlag& token) {
    return ring.generation.load(std::memory_order_acquire) != generation ||
           token->load(std::memory_order_acquire);
}

}  // namespace

std::vector<std::uint32_t> prefetch_plan(std::uint32_t centre, std::uint32_t last) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> plan;
    for (std::uint64_t step = 1; step <= 4; ++step) {
        const std::uint64_t ahead = std::min<std::uint64_t>(centre + step, kMax);
        if (ahead <= last) plan.push_back(static_cast<std::uint32_t>(ahead));
    }
    for (std::uint32_t back = 6; back >= 1; --back) {
        if (centre >= back) plan.push_back(centre - back);
    }
    return plan;
}

runtime::Task<void> run_scrub_prefetch(std::shared_ptr<scrub_hot_ring::ScrubHotRing> ring, PrefetchRequest request,
                                       PrefetchServices services) {
    co_await services.quiet();
    if (ring->generation.load(std::memory_order_acquire) != request.generation) co_return;
    // Dropped at the end without being raised: a later request raises the
    // ring's copy if it is still recorded.
    const CancelFlag token = ring->begin_prefetch();
    const MltFrameInput& input = request.input;
    const std::uint32_t last = input.frame_count == 0 ? 0 : input.frame_count - 1;
    for (const std::uint32_t index : prefetch_plan(request.centre, last)) {
        if (newer_request(*ring, request.generation, token)) co_return;
        const ScrubHotKey key{request.sequence_id, request.cache_epoch, request.sequence_version, index,
                              request.scale_milli};
        if (ring->contains(key)) continue;
        if (index >= input.frame_count || input.fps_num == 0) co_return;
        const double t = static_cast<double>(index) * static_cast<double>(input.fps_den) /
                         static_cast<double>(input.fps_num);
        auto rendered = co_await services.render(input, t, request.scale, token);
        if (!rendered) co_return;
        auto* frame = std::get_if<HotFrame>(&*rendered);
        if (frame == nullptr) co_return;
        ring->put(key, std::move(*frame));
    }
}

PrefetchServices app_prefetch_services(platform::AppHandle* app) {
    PrefetchServices services;
    services.quiet = [] { return runtime::sleep_for(kPrefetchQuiet); };
    services.render = [app](const MltFrameInput& input, double t, double scale, CancelFlag cancel) {
        return render_hot_frame(app, input, t, scale, std::move(cancel));
    };
    return services;
}

namespace {

// The prefetch tasks alive in the process.
struct Running {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;  // guarded by mutex
};

Running& running() {
    static Running instance;
    return instance;
}

struct RunningGuard {
    RunningGuard() {
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;
    ~RunningGuard() {
        std::lock_guard lock(running().mutex);
        if (--running().count == 0) running().idle.notify_all();
    }
};

// `alive` is taken before the task is queued, so a waiter never misses it.
runtime::Task<void> guarded_prefetch(std::unique_ptr<RunningGuard> alive,
                                     std::shared_ptr<scrub_hot_ring::ScrubHotRing> ring, PrefetchRequest request,
                                     PrefetchServices services) {
    // A prefetch that fails in any way simply stops; nobody waits for it.
    try {
        co_await run_scrub_prefetch(std::move(ring), std::move(request), std::move(services));
    } catch (const std::exception& e) {
        log::debug(kScrubLogTarget, "scrub prefetch stopped", {{"error", e.what()}});
    }
    // Released here rather than with the frame, so a waiter wakes as soon as the work is over.
    alive.reset();
}

}  // namespace

void spawn_scrub_prefetch(platform::AppHandle* app, MltFrameInput input, double scale, std::uint64_t generation,
                          utils::Uuid sequence_id, std::uint64_t cache_epoch, std::uint64_t sequence_version,
                          std::uint32_t centre, std::uint32_t scale_milli) {
    auto ring = app->managed().get<scrub_hot_ring::ScrubHotRing>();
    if (!ring) return;
    PrefetchRequest request{std::move(input), scale,   generation, sequence_id, cache_epoch, sequence_version,
                            centre,           scale_milli};
    runtime::spawn(guarded_prefetch(std::make_unique<RunningGuard>(), std::move(ring), std::move(request), app_prefetch_services(app)));
}

void wait_for_scrub_prefetches() {
    std::unique_lock lock(running().mutex);
    running().idle.wait(lock, [] { return running().count == 0; });
}

}  // namespace tavik::commands::scrub
