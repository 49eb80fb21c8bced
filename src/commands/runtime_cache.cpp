#include "commands/runtime_cache.hpp"

#include <exception>
#include <mutex>
#include <optional>

#include "preview/cache/warming_coordinator.hpp"
#include "commands/cache/segment_status.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "runtime_cache/codecs.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/app/prerender_coverage.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::runtime_cache {

namespace rc = tavik::runtime_cache;

namespace {

struct Overrides {
    std::mutex lock;
    std::shared_ptr<rc::RuntimeCache> cache;
    std::optional<ClearServices> services;
};

Overrides& overrides() {
    static Overrides value;
    return value;
}

std::shared_ptr<rc::RuntimeCache> cache() {
    std::lock_guard guard(overrides().lock);
    return overrides().cache ? overrides().cache : rc::instance();
}

ClearServices clear_services() {
    std::lock_guard guard(overrides().lock);
    return overrides().services ? *overrides().services : default_clear_services();
}

Result<CacheSnapshot> to_result(rc::CacheResult<CacheSnapshot> done) {
    if (!done) return std::unexpected(TavikError::io("cache: " + done.error().to_string()));
    return std::move(*done);
}

// Runs a cache operation on the blocking pool; a task that ends abnormally
// is reported as the worker's failure.
template <class F>
runtime::Task<Result<CacheSnapshot>> on_blocking_pool(F work) {
    std::optional<rc::CacheResult<CacheSnapshot>> done;
    try {
        auto task = [work = std::move(work)]() mutable { return work(); };
        done = co_await runtime::spawn_blocking(std::move(task));
    } catch (const std::exception& failure) {
        co_return std::unexpected(TavikError::io(std::string("cache worker: ") + failure.what()));
    } catch (...) {
        co_return std::unexpected(TavikError::io("cache worker: the task ended abnormally"));
    }
    co_return to_result(std::move(*done));
}

std::shared_ptr<state::ProjectSessions> sessions_of(platform::AppHandle* app) {
    if (app == nullptr) return nullptr;
    return app->managed().get<state::ProjectSessions>();
}

}  // namespace

ClearServices default_clear_services() {
    ClearServices services;
    services.cancel_warming = [](platform::AppHandle*) { cache::cancel_program_cache_warming(); };
    services.invalidate_windows = [](platform::AppHandle* app) -> Result<void> {
        auto sessions = sessions_of(app);
        if (!sessions) return {};
        for (const auto& session : sessions->cache_sessions()) {
            auto& domain = session->state().cache;
            domain.invalidate_mlt_frame_cache();
            domain.mlt_prerender_coverage()->lock()->clear();
        }
        return {};
    };
    services.emit_cache_status = [](platform::AppHandle* app) { return cache::status::emit_cache_status(app); };
    return services;
}

runtime::Task<Result<CacheSnapshot>> get_runtime_cache_status() {
    auto target = cache();
    auto work = [target] { return target->snapshot_with(0, 0); };
    co_return co_await on_blocking_pool(std::move(work));
}

runtime::Task<Result<CacheSnapshot>> set_runtime_cache_preferences(CachePreferences preferences, bool clear_previous) {
    auto target = cache();
    auto work = [target, preferences = std::move(preferences), clear_previous]() mutable {
        return target->update(std::move(preferences), clear_previous);
    };
    co_return co_await on_blocking_pool(std::move(work));
}

runtime::Task<Result<CacheSnapshot>> clear_runtime_cache_with(platform::AppHandle* app, ClearServices services) {
    services.cancel_warming(app);
    // A poisoned coverage lock ends the process inside; nothing else fails.
    if (auto invalidated = services.invalidate_windows(app); !invalidated) {
        co_return std::unexpected(std::move(invalidated.error()));
    }
    auto target = cache();
    auto work = [target] { return target->maintain(true); };
    Result<CacheSnapshot> swept = co_await on_blocking_pool(std::move(work));
    co_await services.emit_cache_status(app);
    co_return swept;
}

runtime::Task<Result<CacheSnapshot>> clear_runtime_cache(platform::AppHandle* app) {
    co_return co_await clear_runtime_cache_with(app, clear_services());
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_runtime_cache_status", &get_runtime_cache_status); !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "set_runtime_cache_preferences", &set_runtime_cache_preferences,
                                       ipc::arg::json<CachePreferences>("preferences"),
                                       ipc::arg::json<bool>("clearPrevious"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "clear_runtime_cache", &clear_runtime_cache, ipc::arg::app("app"));
}

void use_cache(std::shared_ptr<rc::RuntimeCache> replacement) {
    std::lock_guard guard(overrides().lock);
    overrides().cache = std::move(replacement);
}

void use_clear_services(std::optional<ClearServices> services) {
    std::lock_guard guard(overrides().lock);
    overrides().services = std::move(services);
}

}  // namespace tavik::commands::runtime_cache
