#include "preview/cache/restore.hpp"

#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include "preview/cache/latest_work.hpp"
#include "preview/cache/warming_grid.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "utils/exception_text.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/swappable.hpp"

namespace tavik::commands::cache {

namespace {

constexpr std::string_view kRestoreLogTarget = "tavik::commands::cache::restore";

struct RestoreIntent {
    utils::Uuid sequence_id;
    double time = 0;
    bool preview_effects = true;
};

GuardedLatestWork<RestoreIntent>& restore_work() {
    static GuardedLatestWork<RestoreIntent> instance;
    return instance;
}

utils::Swappable<RestoreServices>& restore_services_slot() {
    static utils::Swappable<RestoreServices> services(default_restore_services());
    return services;
}

RestoreServices current_restore_services() { return restore_services_slot().get(); }

runtime::Task<Result<void>> restore_one(platform::AppHandle* app, const RestoreIntent& request,
                                        const CancelFlag& flag) {
    const RestoreServices services = current_restore_services();
    auto capture = services.capture(app, request.sequence_id, request.preview_effects);
    auto captured = co_await std::move(capture);
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    mlt_frame::MltFrameInput input = std::move(*captured);
    input.cancel = flag;

    using Kind = mlt_engine::MltFrameLocationError::Kind;
    std::optional<mlt_engine::MltFrameLocationError> invalid;
    if (!std::isfinite(request.time) || request.time < 0) {
        invalid = mlt_engine::MltFrameLocationError{Kind::InvalidTime, request.time};
    } else if (input.fps_num == 0 || input.fps_den == 0) {
        invalid = mlt_engine::MltFrameLocationError{Kind::InvalidFrameRate, 0, input.fps_num, input.fps_den};
    } else if (input.frame_count == 0) {
        invalid = mlt_engine::MltFrameLocationError{Kind::NoFrames};
    }
    if (invalid) co_return std::unexpected(TavikError::io(invalid->to_string()));

    const std::uint32_t centre = frame_of_time(request.time, FrameRate{input.fps_num, input.fps_den});
    std::vector<std::uint32_t> window = restore_window(centre, input.frame_count);
    auto restore = [app, services, input = std::move(input), frames = std::move(window)]()
        -> Result<void> {
        try {
            return services.restore(app, input, frames);
        } catch (...) {
            return std::unexpected(TavikError::io("cache restore worker: " +
                                                  utils::exception_text(std::current_exception(), "unknown failure")));
        }
    };
    auto restoring = runtime::spawn_blocking(std::move(restore));
    co_return co_await std::move(restoring);
}

runtime::Task<void> drain_restores(platform::AppHandle* app) {
    for (;;) {
        std::optional<LatestWork<RestoreIntent>::Taken> next;
        {
            std::lock_guard held(restore_work().mutex);
            next = restore_work().slot.take_next();
        }
        if (!next) co_return;
        auto restoring = restore_one(app, next->request, next->flag);
        Result<void> result = co_await std::move(restoring);
        if (!result && !is_cancelled(next->flag)) {
            log::warn(kRestoreLogTarget, "Existing scrub cache restoration unavailable",
                      {{"error", result.error().to_string()}});
        }
    }
}

}  // namespace

RestoreServices default_restore_services() {
    RestoreServices services;
    services.capture = [](platform::AppHandle* app, utils::Uuid id, bool effects) {
        return mlt_frame::capture_mlt_frame_input(app, id, effects);
    };
    services.restore = &restore_input;
    return services;
}

RestoreServices set_restore_services(RestoreServices services) {
    return restore_services_slot().exchange(std::move(services));
}

Result<void> restore_input(platform::AppHandle*, const mlt_frame::MltFrameInput& input,
                           const std::vector<std::uint32_t>&) {
    // Only the durable-warming eligibility is evaluated; no cache is read
    // or written.
    (void)mlt_frame::eligible_resources(input);
    return {};
}

bool scrub_cache_restore_running() {
    std::lock_guard held(restore_work().mutex);
    return restore_work().slot.running();
}

runtime::Task<Result<void>> restore_program_scrub_cache(platform::AppHandle* app,
                                                        std::optional<std::string> sequence_id, double time_secs,
                                                        bool preview_effects_enabled) {
    if (!sequence_id) {
        std::lock_guard held(restore_work().mutex);
        restore_work().slot.cancel();
        co_return Result<void>{};
    }
    if (!std::isfinite(time_secs) || time_secs < 0) {
        co_return std::unexpected(TavikError::edit_rejected("invalid prerender time: " + json::display_float(time_secs)));
    }
    const std::optional<utils::Uuid> id = utils::Uuid::parse(*sequence_id);
    if (!id) co_return std::unexpected(TavikError::edit_rejected(json::detail::uuid_parse_error(*sequence_id)));
    bool start = false;
    {
        std::lock_guard held(restore_work().mutex);
        start = restore_work().slot.submit(RestoreIntent{*id, time_secs, preview_effects_enabled});
    }
    if (start) runtime::spawn(drain_restores(app));
    co_return Result<void>{};
}

}  // namespace tavik::commands::cache
