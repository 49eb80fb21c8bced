#include "media_embeddings/refinement_background.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/lut_presets.hpp"
#include "media_embeddings/blocking_task.hpp"
#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/refinement_assets.hpp"
#include "media_embeddings/refinement_cache.hpp"
#include "media_embeddings/refinement_engine.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "media_embeddings/refinement_setup.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/resources_os.hpp"
#include "media_embeddings/runtime.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/gates.hpp"
#include "utils/log.hpp"

namespace tavik::media_embeddings::refinement {

namespace fs = std::filesystem;
using refinement_contract::Receipt;
using refinement_contract::Request;

namespace {

constexpr std::string_view kTarget = "tavik::media_embeddings::refinement";
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr auto kIdleLook = std::chrono::seconds(2);

// How a child task ended, as its watcher sees it.
template <class T>
struct ChildEnd {
    std::atomic<bool> done{false};
    std::optional<Expected<T>> result;
    std::optional<std::string> panic;
};

template <class T>
std::shared_ptr<ChildEnd<T>> spawn_child(tavik::runtime::Task<Expected<T>> task) {
    auto end = std::make_shared<ChildEnd<T>>();
    tavik::runtime::spawn([](tavik::runtime::Task<Expected<T>> work, std::shared_ptr<ChildEnd<T>> out)
                              -> tavik::runtime::Task<void> {
        try {
            out->result = co_await std::move(work);
        } catch (const std::exception& failure) {
            out->panic = failure.what();
        }
        out->done.store(true);
    }(std::move(task), end));
    return end;
}

enum class Watched { Ended, Interrupted, Deadline };

// The first of: the child's end, a tick on which `reason` names a cause,
// the deadline. A tick is a fresh 250 ms each time.
template <class T, class Reason>
tavik::runtime::Task<Watched> watch(const ChildEnd<T>& end, std::chrono::steady_clock::time_point deadline,
                                    Reason reason, std::string& why) {
    for (;;) {
        if (end.done.load()) co_return Watched::Ended;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) co_return Watched::Deadline;
        co_await tavik::runtime::sleep_for(std::min<std::chrono::steady_clock::duration>(kTick, deadline - now));
        if (end.done.load()) co_return Watched::Ended;
        if (std::chrono::steady_clock::now() >= deadline) co_return Watched::Deadline;
        if (auto cause = co_await reason()) {
            why = std::move(*cause);
            co_return Watched::Interrupted;
        }
    }
}

template <class T>
tavik::runtime::Task<void> ended(const ChildEnd<T>& end) {
    while (!end.done.load()) co_await tavik::runtime::sleep_for(std::chrono::milliseconds(20));
}

nlohmann::json scope_json(const refinement_contract::Scope& scope) {
    nlohmann::json out = nlohmann::json::object();
    out["created_at"] = scope.created_at;
    out["project_id"] = scope.project_id ? nlohmann::json(*scope.project_id) : nlohmann::json(nullptr);
    return out;
}

std::atomic<std::uint64_t>& WAIT_GENERATION() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

// The refinement wake-up, or `limit`, whichever comes first: a timer gives
// the wake-up unless a newer wait has begun since.
tavik::runtime::Task<void> wait_for_wake_or(std::chrono::steady_clock::duration limit) {
    const std::uint64_t mine = WAIT_GENERATION().fetch_add(1) + 1;
    tavik::runtime::spawn([](std::uint64_t generation, std::chrono::steady_clock::duration wait) -> tavik::runtime::Task<void> {
        co_await tavik::runtime::sleep_for(wait);
        if (WAIT_GENERATION().load() == generation) wake();
    }(mine, limit));
    co_await wait_for_wake();
    WAIT_GENERATION().fetch_add(1);
}

}  // namespace

tavik::runtime::Task<Expected<Receipt>> next(fs::path runtime_folder, Request request,
                                            std::shared_ptr<refinement_stop::Stop> stop) {
    // Work handed over is named first: GCC 12 destroys a temporary held
    // across co_await twice.
    auto is_ready = [runtime_folder] { return refinement_process::ready(runtime_folder); };
    auto prepared = co_await run_blocking(std::move(is_ready));
    if (!prepared || !*prepared) co_return invalid("Refinement is not prepared");
    auto value = co_await refinement_process::launch(runtime_folder, request, std::move(stop));
    if (!value) co_return std::unexpected(value.error());
    auto receipt = Receipt::from_value(*value);
    if (!receipt) co_return std::unexpected(receipt.error());
    if (auto valid = receipt->validate(request); !valid) co_return std::unexpected(valid.error());
    co_return std::move(*receipt);
}

tavik::runtime::Task<Expected<void>> prepare_pending(fs::path runtime_folder, fs::path engine_folder,
                                                     std::shared_ptr<refinement_stop::Stop> stop) {
    refinement_assets::forget();
    auto installed = co_await refinement_engine::install(runtime_folder, std::move(engine_folder), stop);
    if (!installed) co_return installed;
    auto prepared = co_await refinement_process::prepare(std::move(runtime_folder), std::move(stop));
    co_return prepared;
}

std::optional<std::string> admission() {
    if (refinement_activity::QUERIES().load() != 0) return "foreground-query";
    const auto memory = resources_os::snapshot();
    if (!memory || memory->pressure || memory->available_bytes < kColdHeadroomBytes || memory->total_bytes == 0 ||
        memory->available_bytes > memory->total_bytes) {
        return "cold-headroom";
    }
    if (mlt::foreground_render_pending() || mlt::foreground_recently_rendered()) return "foreground-render";
    return std::nullopt;
}

std::optional<std::string> interruption(std::uint64_t epoch) {
    if (refinement_activity::QUERIES().load() != 0) return "foreground-query";
    if (refinement_activity::EPOCH().load() != epoch) return "query-epoch";
    if (mlt::foreground_render_pending() || mlt::foreground_recently_rendered()) return "foreground-render";
    if (!resources::permitted_with_speech(true, false)) return "running-headroom";
    return std::nullopt;
}

tavik::runtime::Task<void> Refiner::recover() {
    auto work = [folder = hooks_.checkpoint_folder] {
        std::error_code ec;
        if (fs::exists(folder / refinement_cache::FILE_NAME, ec)) (void)refinement_cache::recover(folder);
    };
    co_await tavik::runtime::spawn_blocking(std::move(work));
}

tavik::runtime::Task<void> Refiner::pass() {
    if (auto reason = hooks_.admission()) {
        log::debug(kTarget, "background refinement admission deferred", {{"reason", *reason}});
        co_return;
    }
    auto is_ready = [root = hooks_.runtime_folder] { return refinement_process::ready(root); };
    auto prepared = co_await run_blocking(std::move(is_ready));
    if (prepared && *prepared) {
        co_await attempt();
    } else {
        co_await setup();
    }
}

tavik::runtime::Task<void> Refiner::attempt() {
    auto flight = reserve();
    if (!flight) co_return;
    const fs::path folder = hooks_.checkpoint_folder;
    auto claim = [folder] { return refinement_cache::claim(folder); };
    auto claimed = co_await run_blocking(std::move(claim));
    if (!claimed || !*claimed) {
        const std::string error = !claimed ? claimed.error().to_string() : (*claimed).error().debug();
        log::debug(kTarget, "background candidate refinement deferred", {{"error", error}});
        co_return;
    }
    if (!**claimed) co_return;
    const refinement_cache::Lease lease = ***claimed;
    const std::string attempt_number = std::to_string(lease.attempt);
    auto release = [&](bool requeue) -> tavik::runtime::Task<void> {
        auto work = [folder, lease, requeue] { return refinement_cache::release(folder, lease, requeue); };
        auto released = co_await run_blocking(std::move(work));
        if (!released || !*released) {
            const std::string error = !released ? released.error().to_string() : (*released).error().debug();
            log::debug(kTarget, "background candidate refinement deferred", {{"error", error}});
        }
    };

    const auto session = state::try_foreground_session(app_.managed());
    bool sources = static_cast<bool>(session);
    if (sources) sources = co_await refinement_membership::current(folder, session->state(), lease.request);
    if (!sources) {
        log::debug(kTarget, "background refinement sources obsolete", {{"query_id", lease.id}, {"attempt", attempt_number}});
        co_await release(false);
        co_return;
    }

    log::debug(kTarget, "background refinement attempt admitted", {{"query_id", lease.id}, {"attempt", attempt_number}});
    const std::uint64_t epoch = refinement_activity::EPOCH().load();
    auto stop = std::make_shared<refinement_stop::Stop>();
    auto end = spawn_child(hooks_.next(lease.request, stop));
    auto child = refinement_activity::register_child([stop] { stop->stop(); }, epoch, lease.id);
    const auto deadline = std::chrono::steady_clock::now() + hooks_.attempt_limit;
    bool queue_again = true;
    std::string why;
    auto reason = [&]() -> tavik::runtime::Task<std::optional<std::string>> {
        if (auto cause = hooks_.interruption(epoch)) co_return cause;
        if (!co_await current(app_, *session, session->state(), folder, lease.request)) {
            co_return std::optional<std::string>("source-membership");
        }
        co_return std::nullopt;
    };
    const Watched watched = co_await watch(*end, deadline, reason, why);
    if (watched == Watched::Interrupted) {
        log::debug(kTarget, "background refinement attempt interrupted",
                   {{"query_id", lease.id}, {"attempt", attempt_number}, {"reason", why}});
        stop->stop();
        co_await ended(*end);
    } else if (watched == Watched::Deadline) {
        log::debug(kTarget, "background refinement attempt deadline reached",
                   {{"query_id", lease.id}, {"attempt", attempt_number}});
        queue_again = false;
        stop->stop();
        co_await ended(*end);
    }
    // A stop from the watch above or from the registry (a search started,
    // or the asking search was cancelled) means the child was aborted,
    // whatever it answered on its way out.
    const bool aborted = stop->stopped();
    child.drop();

    if (end->panic) {
        co_await release(false);
    } else if (aborted) {
        co_await release(queue_again);
    } else if (*end->result) {
        const Receipt& receipt = **end->result;
        if (co_await current(app_, *session, session->state(), folder, lease.request)) {
            auto work = [folder, lease, receipt] { return refinement_cache::complete(folder, lease, receipt); };
            auto committed = co_await run_blocking(std::move(work));
            if (!committed || !*committed) {
                const std::string error = !committed ? committed.error().to_string() : (*committed).error().debug();
                log::debug(kTarget, "background candidate refinement deferred", {{"error", error}});
            } else if (**committed) {
                log::debug(kTarget, "background refinement receipt committed",
                           {{"query_id", lease.id}, {"attempt", attempt_number}});
                app_.emit_all(kUpdatedEvent, nlohmann::json{{"query_id", lease.id}, {"scope", scope_json(lease.request.scope)}});
            }
        } else {
            co_await release(false);
        }
    } else {
        const std::string error = end->result->error().debug();
        log::debug(kTarget, "background refinement attempt failed",
                   {{"query_id", lease.id}, {"attempt", attempt_number}, {"error", error}});
        auto work = [folder, lease] { return refinement_cache::release(folder, lease, false); };
        auto released = co_await run_blocking(std::move(work));
        std::string deferred = error;
        if (!released) deferred = released.error().to_string();
        else if (!*released) deferred = (*released).error().debug();
        log::debug(kTarget, "background candidate refinement deferred", {{"error", deferred}});
    }
}

tavik::runtime::Task<void> Refiner::setup() {
    const auto now = std::chrono::steady_clock::now();
    if (setup_retry_at_ && now < *setup_retry_at_) co_return;
    const fs::path root = hooks_.runtime_folder;
    auto asked = [root] {
        return runtime::ready(root) &&
               refinement_setup::requested(refinement_process::folder(root), refinement_setup::kSetupIdentity);
    };
    auto wanted = co_await run_blocking(std::move(asked));
    if (!wanted || !*wanted) co_return;
    auto flight = reserve();
    if (!flight) co_return;
    auto defer = [&](const std::string& error) {
        setup_retry_at_ = std::chrono::steady_clock::now() + hooks_.setup_retry;
        log::debug(kTarget, "background refinement setup deferred", {{"error", error}});
    };
    auto resources = hooks_.resources();
    if (!resources) {
        defer(EmbeddingError::invalid(resources.error().to_string()).debug());
        co_return;
    }
    const fs::path engine = *resources / refinement_engine::ENGINE_FOLDER;
    auto shipped = [engine] {
        std::error_code ec;
        return fs::is_regular_file(engine / "manifest.json", ec);
    };
    auto manifest = co_await run_blocking(std::move(shipped));
    if (!manifest || !*manifest) co_return;

    const std::uint64_t epoch = refinement_activity::EPOCH().load();
    auto stop = std::make_shared<refinement_stop::Stop>();
    auto end = spawn_child(hooks_.prepare_pending(engine, stop));
    auto child = refinement_activity::register_child([stop] { stop->stop(); }, epoch, std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + hooks_.setup_limit;
    std::string why;
    auto reason = [&]() -> tavik::runtime::Task<std::optional<std::string>> { co_return hooks_.interruption(epoch); };
    const Watched watched = co_await watch(*end, deadline, reason, why);
    if (watched != Watched::Ended) {
        stop->stop();
        co_await ended(*end);
    }
    // Taken before the registration goes: dropping it aborts the child too.
    const bool aborted = stop->stopped();
    child.drop();
    if (watched == Watched::Deadline) {
        defer(EmbeddingError::invalid("Refinement setup timed out").debug());
    } else if (end->panic) {
        defer(*end->panic);
    } else if (aborted) {
        // Stepped back for foreground activity: tried again on a later pass.
    } else if (!*end->result) {
        defer(end->result->error().debug());
    }
}

void start(platform::AppHandle& app, fs::path runtime_folder, fs::path checkpoint_folder) {
    Hooks hooks;
    hooks.runtime_folder = runtime_folder;
    hooks.checkpoint_folder = std::move(checkpoint_folder);
    hooks.admission = [] { return admission(); };
    hooks.interruption = [](std::uint64_t epoch) { return interruption(epoch); };
    hooks.next = [runtime_folder](Request request, std::shared_ptr<refinement_stop::Stop> stop) {
        return next(runtime_folder, std::move(request), std::move(stop));
    };
    hooks.prepare_pending = [runtime_folder](fs::path engine, std::shared_ptr<refinement_stop::Stop> stop) {
        return prepare_pending(runtime_folder, std::move(engine), std::move(stop));
    };
    hooks.resources = []() -> Result<fs::path> {
        auto installed = lut_presets::installed_resource_dir();
        if (!installed) return std::unexpected(TavikError::internal(installed.error()));
        return *installed / "resources";
    };
    auto task = [](platform::AppHandle& application, Hooks h) -> tavik::runtime::Task<void> {
        Refiner refiner(application, std::move(h));
        co_await refiner.recover();
        for (;;) {
            try {
                co_await refiner.pass();
            } catch (const std::exception& failure) {
                // No failure ends the task; the next pass tries again.
                log::debug(kTarget, "background candidate refinement deferred", {{"error", std::string(failure.what())}});
            }
            co_await wait_for_wake_or(kIdleLook);
        }
    };
    tavik::runtime::spawn(task(app, std::move(hooks)));
}

}  // namespace tavik::media_embeddings::refinement
