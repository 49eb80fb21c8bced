#include "preview/cache/warming_coordinator.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "preview/cache/latest_work.hpp"
#include "commands/cache/segment_status.hpp"
#include "preview/cache/warming_grid.hpp"
#include "preview/cache/warming_policy.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/frame_run.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/exception_text.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/swappable.hpp"

namespace tavik::commands::cache {

namespace {

constexpr std::string_view kLogTarget = "tavik::commands::cache::coordinator";
constexpr std::string_view kSuperseded = "MLT prerender cancelled or superseded";
constexpr std::string_view kIncomplete =
    "MLT prerender incomplete: insufficient cache/disk capacity while reserving 4 GiB free space";
constexpr std::uint64_t kMaxRadius = 12;
constexpr std::uint64_t kDefaultRadius = 2;
constexpr auto kPoll = std::chrono::milliseconds(10);

using mlt_frame::MltFrameInput;
using state::app::PrerenderPlan;

TavikError playback(std::string_view text) { return TavikError(error_kind::PlaybackError{std::string(text)}); }
TavikError superseded() { return playback(kSuperseded); }

struct Intent {
    // None for background warming; the radius of a segment request.
    std::optional<std::uint64_t> segments_radius;
    std::optional<runtime::OneShotSender<Result<void>>> reply;
    utils::Uuid sequence_id;
    double time = 0;
    bool preview_effects = true;
};

GuardedLatestWork<Intent>& work() {
    static GuardedLatestWork<Intent> instance;
    return instance;
}

struct RenderProfile {
    utils::Uuid sequence_id;
    bool first_flag = false;
    bool second_flag = false;
    friend bool operator==(const RenderProfile&, const RenderProfile&) = default;
};

struct Profile {
    std::mutex mutex;
    std::optional<RenderProfile> record;  // guarded by mutex
};

Profile& profile() {
    static Profile instance;
    return instance;
}

utils::Swappable<WarmingServices>& services_slot() {
    static utils::Swappable<WarmingServices> services(default_warming_services());
    return services;
}

WarmingServices current_services() { return services_slot().get(); }

std::shared_ptr<state::app::AppState> foreground(const platform::AppHandle& app) {
    return mlt_frame::foreground_state(app);
}

// The shortest decimal form of a time in the rejection texts (-1.5, -2).
std::optional<TavikError> invalid_time(double t) {
    if (std::isfinite(t) && !(t < 0)) return std::nullopt;
    return TavikError::edit_rejected("invalid prerender time: " + json::display_float(t));
}

std::optional<std::string> uuid_error(const std::string& text, std::optional<utils::Uuid>& out) {
    out = utils::Uuid::parse(text);
    if (out) return std::nullopt;
    return json::detail::uuid_parse_error(text);
}

FrameRate rate_of(const MltFrameInput& input) { return {input.fps_num, input.fps_den}; }

PrerenderPlan plan_of(const MltFrameInput& input) {
    const double duration = duration_of(input.frame_count, rate_of(input));
    return PrerenderPlan{input.sequence.id, input.sequence_version, input.cache_epoch, duration,
                         segment_count(duration)};
}

bool current_for(const state::app::AppState& state, const MltFrameInput& input) {
    return state.cache.sequence_version() == input.sequence_version && state.cache.generation() == input.cache_epoch;
}

// The grid errors of a request, with the frame grid's own texts.
std::optional<TavikError> grid_error(double time, const MltFrameInput& input) {
    using Kind = mlt_engine::MltFrameLocationError::Kind;
    std::optional<mlt_engine::MltFrameLocationError> error;
    if (!std::isfinite(time) || time < 0) {
        error = mlt_engine::MltFrameLocationError{Kind::InvalidTime, time};
    } else if (input.fps_num == 0 || input.fps_den == 0) {
        error = mlt_engine::MltFrameLocationError{Kind::InvalidFrameRate, 0, input.fps_num, input.fps_den};
    } else if (input.frame_count == 0) {
        error = mlt_engine::MltFrameLocationError{Kind::NoFrames};
    }
    if (!error) return std::nullopt;
    return TavikError::io(error->to_string());
}

runtime::Task<void> emit_detached(platform::AppHandle* app,
                                  std::function<runtime::Task<void>(platform::AppHandle*)> emit) {
    auto task = emit(app);
    co_await std::move(task);
}

void spawn_status(platform::AppHandle* app, const WarmingServices& services) {
    if (!services.emit_status) return;
    runtime::spawn(emit_detached(app, services.emit_status));
}

// The frames of one request, in the order they are warmed.
Result<std::vector<std::uint32_t>> frame_order(const MltFrameInput& input, const PrerenderPlan& plan,
                                               std::optional<std::uint64_t> segments_radius, double time,
                                               std::uint64_t capacity) {
    const FrameRate rate = rate_of(input);
    if (segments_radius) {
        std::vector<std::uint32_t> order;
        const std::size_t n = plan.segment_count;
        if (n == 0) return order;
        const auto grid = segment_grid(n, input.frame_count, rate);
        const double whole = std::floor(time / kSegmentSeconds);
        const std::size_t centre =
            whole >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(std::max(whole, 0.0));
        const std::size_t radius = static_cast<std::size_t>(*segments_radius);
        const std::size_t first = centre > radius ? centre - radius : 0;
        const std::size_t end = std::min(centre + radius + 1, n);
        std::uint64_t need = 0;
        for (std::size_t s = first; s < end; ++s) need += grid[s].end - grid[s].start;
        if (capacity < need) return std::unexpected(playback(kIncomplete));
        order.reserve(need);
        for (std::size_t s = first; s < end; ++s) {
            for (std::uint32_t f = grid[s].start; f < grid[s].end; ++f) order.push_back(f);
        }
        return order;
    }
    const std::uint32_t c = std::min(frame_of_time(time, rate), input.frame_count - 1);
    const double step_value = plan.duration > 0 ? std::round(input.frame_count / plan.duration) : 1.0;
    const auto step = static_cast<std::uint32_t>(std::clamp(step_value, 1.0, 4294967295.0));
    const auto half = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity / 2, 0xffffffffull));
    const auto capped = static_cast<std::size_t>(capacity);
    const auto plan_frames = alternating_plan(c, input.frame_count, half, capped, step);
    const auto heavy = transition_frames(input.sequence, rate, input.frame_count);
    return heavy_first(c, heavy, plan_frames, capped);
}

struct FillArgs {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;
    MltFrameInput input;
    PrerenderPlan plan;
    std::optional<std::uint64_t> segments_radius;
    CancelFlag flag;
    double time = 0;
    WarmingServices services;
};

// The blocking body of one request. An early stop (flag or edit) answers
// success; the caller turns it into the cancellation error.
Result<void> fill(const FillArgs& args) {
    const MltFrameInput& input = args.input;
    auto figures = args.services.disk_figures(*args.state);
    if (!figures) return std::unexpected(std::move(figures.error()));
    const std::uint64_t frame_size = frame_size_estimate(input.sequence.width, input.sequence.height);
    if (auto error = grid_error(args.time, input)) return std::unexpected(std::move(*error));
    const std::uint64_t capacity =
        warming_capacity(figures->available, figures->used, figures->budget, frame_size, input.frame_count);
    auto order = frame_order(input, args.plan, args.segments_radius, args.time, capacity);
    if (!order) return std::unexpected(std::move(order.error()));
    if (order->empty()) {
        log::warn(kLogTarget, "Program cache warming stopped: preserving 4 GiB free disk space",
                  {{"available", std::to_string(figures->available)}});
        return {};
    }
    auto run = args.services.new_run(input);
    if (!run) return std::unexpected(std::move(run.error()));

    auto stopped = [&] { return is_cancelled(args.flag) || !generation_is_current(*args.app, input); };
    const auto grid = segment_grid(args.plan.segment_count, input.frame_count, rate_of(input));
    std::map<std::size_t, std::vector<mlt_engine::MltFrameCacheKey>> warmed;
    for (const std::uint32_t f : *order) {
        if (stopped()) return {};
        auto key = (*run)->warm_at_index(args.app, f);
        if (!key) return std::unexpected(std::move(key.error()));
        if (stopped()) return {};
        const auto segment = std::find_if(grid.begin(), grid.end(), [f](const FrameRange& r) { return r.end > f; });
        if (segment == grid.end() || segment->start > f) {
            return std::unexpected(TavikError::io("Cache frame is outside the segment grid"));
        }
        const auto index = static_cast<std::size_t>(segment - grid.begin());
        auto& keys = warmed[index];
        keys.push_back(*key);
        if (keys.size() != segment->end - segment->start) continue;
        {
            auto coverage = args.services.coverage(*args.state);
            auto covered = coverage->lock();
            std::lock_guard held(work().mutex);
            if (stopped()) return {};
            (void)covered->mark_ready(args.plan, index, keys);
        }
        spawn_status(args.app, args.services);
    }
    return {};
}

// Runs `fill` on the blocking pool, polling every 10 ms for edits and
// invalidations, which set the flag.
runtime::Task<Result<void>> fill_on_pool(FillArgs args, runtime::AsyncSemaphore::Permit permit) {
    struct Outcome {
        std::atomic<bool> done{false};
        std::optional<Result<void>> result;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto shared_args = std::make_shared<FillArgs>(std::move(args));
    auto body = [outcome, shared_args, permit = std::move(permit)]() mutable {
        try {
            outcome->result = fill(*shared_args);
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        permit.release();
        outcome->done.store(true, std::memory_order_release);
    };
    asio::post(runtime::blocking_pool(), std::move(body));
    while (!outcome->done.load(std::memory_order_acquire)) {
        co_await runtime::sleep_for(kPoll);
        if (!generation_is_current(*shared_args->app, shared_args->input)) set_cancel(shared_args->flag);
    }
    if (outcome->failure) {
        co_return std::unexpected(TavikError::io("Program cache worker failed: " +
                                                 utils::exception_text(outcome->failure, "unknown failure")));
    }
    co_return std::move(*outcome->result);
}

runtime::Task<Result<void>> warm(platform::AppHandle* app, const Intent& request, CancelFlag flag) {
    const WarmingServices services = current_services();
    auto state = foreground(*app);
    if (!state) co_return std::unexpected(playback("MLT frame project snapshot unavailable"));
    if (!services.disk_owned(*state)) {
        co_return std::unexpected(
            TavikError::io("Lossless cache storage is unavailable or not owned; background warming stopped"));
    }
    auto capture = services.capture(app, request.sequence_id, request.preview_effects);
    auto captured = co_await std::move(capture);
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    MltFrameInput input = std::move(*captured);
    if (is_cancelled(flag) || input.frame_count == 0) co_return Result<void>{};

    const PrerenderPlan plan = plan_of(input);
    {
        auto coverage = services.coverage(*state);
        auto covered = coverage->lock();
        std::lock_guard work_held(work().mutex);
        if (is_cancelled(flag)) co_return Result<void>{};
        {
            std::lock_guard profile_held(profile().mutex);
            const RenderProfile wanted{input.sequence.id, input.proxy_mode, input.preview_effects_enabled};
            if (profile().record != wanted) {
                profile().record = wanted;
                covered->clear();
            }
        }
        if (!covered->plan() || !(*covered->plan() == plan)) covered->set_plan(plan);
    }

    const auto slots = state->render.render_slots;
    runtime::AsyncSemaphore::Permit permit;
    for (;;) {
        if (is_cancelled(flag)) co_return Result<void>{};
        permit = slots->try_acquire();
        if (permit) break;
        co_await runtime::sleep_for(kPoll);
    }

    FillArgs args{app, state, input, plan, request.segments_radius, flag, request.time, services};
    auto filling = fill_on_pool(std::move(args), std::move(permit));
    Result<void> filled = co_await std::move(filling);
    if (!filled) co_return filled;
    if (!generation_is_current(*app, input)) co_return std::unexpected(superseded());
    if (services.emit_status) {
        auto emit = services.emit_status(app);
        co_await std::move(emit);
    }
    co_return Result<void>{};
}

runtime::Task<void> drain(platform::AppHandle* app) {
    for (;;) {
        std::optional<LatestWork<Intent>::Taken> next;
        {
            std::lock_guard held(work().mutex);
            next = work().slot.take_next();
        }
        if (!next) co_return;
        auto reply = std::exchange(next->request.reply, std::nullopt);
        auto warming = warm(app, next->request, next->flag);
        Result<void> result = co_await std::move(warming);
        if (is_cancelled(next->flag)) result = std::unexpected(superseded());
        if (reply) {
            reply->send(std::move(result));
        } else if (!result && !is_cancelled(next->flag)) {
            log::warn(kLogTarget, "Program lossless cache warming stopped", {{"error", result.error().to_string()}});
        }
    }
}

void submit(platform::AppHandle* app, Intent intent) {
    bool start = false;
    {
        std::lock_guard held(work().mutex);
        start = work().slot.submit(std::move(intent));
    }
    if (start) runtime::spawn(drain(app));
}

// Room on the frame volume and what the disk tier holds.
Result<DiskFigures> real_disk_figures(state::app::AppState& state) {
    const auto root = runtime_cache::frame_root();
    struct statvfs vfs{};
    if (::statvfs(root.c_str(), &vfs) != 0) {
        return std::unexpected(TavikError::from_io(std::error_code(errno, std::generic_category())));
    }
    DiskFigures figures;
    figures.available = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    std::optional<mlt_engine::frame_cache::MltFrameDisk> disk;
    {
        auto cache = state.cache.frame_cache()->lock();
        disk.emplace(cache->disk());
    }
    figures.used = disk->status().second;
    figures.budget = runtime_cache::frame_budget();
    return figures;
}

class FrameRunWarmer final : public WarmRun {
public:
    explicit FrameRunWarmer(mlt_frame::MltFrameRun run) : run_(std::move(run)) {}
    Result<mlt_engine::MltFrameCacheKey> warm_at_index(platform::AppHandle* app, std::uint32_t index) override {
        return run_.warm_at_index(app, index);
    }

private:
    mlt_frame::MltFrameRun run_;
};

}  // namespace

WarmingServices default_warming_services() {
    WarmingServices services;
    services.capture = [](platform::AppHandle* app, utils::Uuid id, bool effects) {
        return mlt_frame::capture_mlt_frame_input(app, id, effects);
    };
    services.new_run = [](const MltFrameInput& input) -> Result<std::unique_ptr<WarmRun>> {
        auto run = mlt_frame::MltFrameRun::create(input);
        if (!run) return std::unexpected(std::move(run.error()));
        return std::make_unique<FrameRunWarmer>(std::move(*run));
    };
    services.park = [](platform::AppHandle* app, const MltFrameInput& input, std::uint32_t index) -> Result<bool> {
        auto run = mlt_frame::MltFrameRun::create(input);
        if (!run) return std::unexpected(std::move(run.error()));
        if (auto parked = run->park_at_index(app, index); !parked) return std::unexpected(std::move(parked.error()));
        return true;
    };
    services.disk_owned = [](state::app::AppState& state) {
        auto cache = state.cache.frame_cache()->lock();
        return cache->disk().owns_store();
    };
    services.disk_figures = &real_disk_figures;
    services.coverage = [](state::app::AppState& state) { return state.cache.mlt_prerender_coverage(); };
    services.emit_status = [](platform::AppHandle* app) { return status::emit_cache_status(app); };
    return services;
}

WarmingServices set_warming_services(WarmingServices services) {
    return services_slot().exchange(std::move(services));
}

void cancel_program_cache_warming() {
    std::lock_guard held(work().mutex);
    work().slot.cancel();
}

bool program_cache_warming_running() {
    std::lock_guard held(work().mutex);
    return work().slot.running();
}

bool program_cache_warming_waiting() {
    std::lock_guard held(work().mutex);
    return work().slot.has_waiting();
}

bool generation_is_current(const platform::AppHandle& app, const MltFrameInput& input) {
    const auto state = foreground(app);
    return state && current_for(*state, input);
}

Result<void> ensure_warming_disk_space(std::uint64_t needed, const mlt_engine::frame_cache::MltFrameDisk& disk,
                                       const std::function<bool()>& still_wanted) {
    auto reserved = disk.reserve_space_if(kDiskReserveBytes, needed, still_wanted);
    if (!reserved) return std::unexpected(TavikError::io(reserved.error().message));
    if (!*reserved) return std::unexpected(playback(kIncomplete));
    return {};
}

runtime::Task<Result<void>> set_program_cache_warming(platform::AppHandle* app, std::optional<std::string> sequence_id,
                                                      double time_secs, bool preview_effects_enabled) {
    if (!sequence_id) {
        cancel_program_cache_warming();
        co_return Result<void>{};
    }
    if (const char* env = std::getenv("TAVIK_PROGRAM_CACHE_WARMING"); env != nullptr && std::string_view(env) == "0") {
        cancel_program_cache_warming();
        co_return Result<void>{};
    }
    if (auto error = invalid_time(time_secs)) co_return std::unexpected(std::move(*error));
    std::optional<utils::Uuid> id;
    if (auto error = uuid_error(*sequence_id, id)) co_return std::unexpected(TavikError::edit_rejected(*error));
    submit(app, Intent{std::nullopt, std::nullopt, *id, time_secs, preview_effects_enabled});
    co_return Result<void>{};
}

runtime::Task<Result<void>> prerender_segments(platform::AppHandle* app, std::shared_ptr<state::ProjectSession>,
                                               std::string sequence_id, double time_secs,
                                               std::optional<std::uint64_t> radius) {
    log::info(kLogTarget, "prerender_segments",
              {{"sequence_id", sequence_id},
               {"time_secs", json::display_float(time_secs)},
               {"radius", radius ? std::to_string(*radius) : std::string("none")}});
    if (auto error = invalid_time(time_secs)) co_return std::unexpected(std::move(*error));
    if (radius && *radius > kMaxRadius) {
        co_return std::unexpected(TavikError::edit_rejected("prerender radius must be <= " + std::to_string(kMaxRadius)));
    }
    std::optional<utils::Uuid> id;
    if (auto error = uuid_error(sequence_id, id)) {
        co_return std::unexpected(TavikError::edit_rejected("invalid sequence_id: " + *error));
    }
    // The slot holds the only sender: a request dropped unanswered closes the
    // channel, and the wait below ends as superseded.
    auto [sender, receiver] = runtime::oneshot<Result<void>>();
    submit(app, Intent{radius.value_or(kDefaultRadius), std::move(sender), *id, time_secs, true});
    auto receiving = receiver.receive();
    std::optional<Result<void>> answer = co_await std::move(receiving);
    if (!answer) co_return std::unexpected(superseded());
    co_return std::move(*answer);
}

runtime::Task<Result<bool>> park_program_decoders(platform::AppHandle* app, std::string sequence_id, double time_secs,
                                                  bool preview_effects_enabled) {
    if (auto error = invalid_time(time_secs)) co_return std::unexpected(std::move(*error));
    std::optional<utils::Uuid> id;
    if (auto error = uuid_error(sequence_id, id)) co_return std::unexpected(TavikError::edit_rejected(*error));
    const WarmingServices services = current_services();
    auto capture = services.capture(app, *id, preview_effects_enabled);
    auto captured = co_await std::move(capture);
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    MltFrameInput input = std::move(*captured);
    input.cancel = new_cancel_flag();
    if (input.fps_num == 0 || input.fps_den == 0) {
        co_return std::unexpected(TavikError::io("invalid MLT frame rate " + std::to_string(input.fps_num) + "/" +
                                                 std::to_string(input.fps_den)));
    }
    if (input.frame_count == 0) co_return std::unexpected(TavikError::io("MLT sequence has no renderable frames"));
    const std::uint32_t index = std::min(frame_of_time(time_secs, rate_of(input)), input.frame_count - 1);
    auto park = [app, services, input = std::move(input), index]() -> Result<bool> {
        try {
            return services.park(app, input, index);
        } catch (...) {
            return std::unexpected(
                TavikError::io("decoder parking worker failed: " +
                               utils::exception_text(std::current_exception(), "unknown failure")));
        }
    };
    auto parking = runtime::spawn_blocking(std::move(park));
    co_return co_await std::move(parking);
}

}  // namespace tavik::commands::cache
