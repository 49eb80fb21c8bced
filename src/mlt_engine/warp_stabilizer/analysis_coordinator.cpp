#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/named_thread.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "mlt_engine/warp_stabilizer/analysis_source.hpp"
#include "mlt_engine/warp_stabilizer/backend.hpp"
#include "mlt_engine/warp_stabilizer/cache.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine {

namespace {

using warp_stabilizer::WarpStabilizerAnalysisRequest;
using Status = WarpStabilizerAnalysisStatus;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::warp_stabilizer";
// Linux keeps 15 bytes of it: the thread list shows "tavik-warp-anal".
constexpr std::string_view kWorkerName = "tavik-warp-analysis";

const char* state_name(Status::State state) {
    switch (state) {
        case Status::State::Queued: return "queued";
        case Status::State::Analyzing: return "analyzing";
        case Status::State::Ready: return "ready";
        case Status::State::Failed: return "failed";
        case Status::State::Cancelled: return "cancelled";
    }
    return "queued";
}

bool is_set(const CancelFlag& flag) { return flag->load(std::memory_order_acquire); }

// One finished analysis: the table and the identity of the source it was
// made from.
struct ReadyAnalysis {
    utils::Digest32 source_identity{};
    mlt::timeline::WarpStabilizerTable table;
};

struct Command {
    // None: shut down.
    std::optional<WarpStabilizerAnalysisRequest> request;
    CancelFlag flag;
};

}  // namespace

nlohmann::json to_json(const WarpStabilizerAnalysisStatus& status) {
    nlohmann::json out = {{"state", state_name(status.state)}};
    switch (status.state) {
        case Status::State::Analyzing:
            out["completed"] = status.completed;
            out["total"] = status.total;
            break;
        case Status::State::Ready: out["cached"] = status.cached; break;
        case Status::State::Failed: out["message"] = status.message; break;
        default: break;
    }
    return out;
}

nlohmann::json to_json(const WarpStabilizerAnalysisEntry& entry) {
    return {{"sequenceId", entry.sequence_id.to_string()},
            {"clipId", entry.clip_id.to_string()},
            {"effectId", entry.effect_id.to_string()},
            {"status", to_json(entry.status)}};
}

std::string WarpStabilizerAnalysisCoordinatorError::message() const {
    switch (kind_) {
        case Kind::Engine: return "failed to load the Dozu Zivedideru analysis engine: " + cause_;
        case Kind::WorkerStart: return "failed to start the Dozu Zivedideru analysis worker: " + cause_;
        case Kind::WorkerStopped: return "the Dozu Zivedideru analysis worker stopped unexpectedly";
    }
    return {};
}

struct WarpStabilizerAnalysisCoordinator::Inner {
    explicit Inner(std::filesystem::path dir) : cache_dir(std::move(dir)) {}

    std::filesystem::path cache_dir;

    // The worker's channel: first in, first out, closed once the worker ends.
    std::mutex channel_mutex;
    std::condition_variable channel_ready;
    std::deque<Command> channel;  // guarded by channel_mutex
    bool channel_closed = false;  // guarded by channel_mutex

    // The one state lock: never held across an analysis or file I/O.
    mutable std::mutex mutex;
    // The ready tables; compiles get them as a registry snapshot.
    std::unordered_map<WarpStabilizerAnalysisRequest, ReadyAnalysis> registry;  // guarded by mutex
    std::unordered_map<WarpStabilizerAnalysisRequest, Status> statuses;  // guarded by mutex
    std::unordered_map<WarpStabilizerAnalysisRequest, CancelFlag> cancel_flags;  // guarded by mutex
    std::unordered_map<utils::Uuid, WarpStabilizerAnalysisRequest> latest_by_effect;  // guarded by mutex
    std::atomic<std::uint64_t> clears{0};

    std::mutex worker_mutex;
    std::thread worker;  // guarded by worker_mutex

    bool send(Command command) {
        {
            std::lock_guard lock(channel_mutex);
            if (channel_closed) return false;
            channel.push_back(std::move(command));
        }
        channel_ready.notify_one();
        return true;
    }

    Command receive() {
        std::unique_lock lock(channel_mutex);
        channel_ready.wait(lock, [&] { return !channel.empty(); });
        Command command = std::move(channel.front());
        channel.pop_front();
        return command;
    }

    void close_channel() {
        std::lock_guard lock(channel_mutex);
        channel_closed = true;
        channel.clear();
    }

    // Under `mutex`: the request's flag set, its table gone, `cancelled`.
    void cancel_locked(const WarpStabilizerAnalysisRequest& request, Status& status) {
        if (auto it = cancel_flags.find(request); it != cancel_flags.end()) it->second->store(true);
        registry.erase(request);
        status = Status::cancelled();
    }

    std::size_t cancel_effect(const utils::Uuid& effect_id) {
        std::lock_guard lock(mutex);
        std::size_t count = 0;
        for (auto& [request, status] : statuses) {
            if (request.effect_id != effect_id) continue;
            cancel_locked(request, status);
            ++count;
        }
        return count;
    }

    void mark_progress(const WarpStabilizerAnalysisRequest& request, const CancelFlag& flag, std::uint32_t completed,
                       std::uint32_t total) {
        if (is_set(flag)) return;
        std::lock_guard lock(mutex);
        if (superseded_locked(request, flag)) return;
        if (auto it = statuses.find(request); it != statuses.end()) it->second = Status::analyzing(completed, total);
    }

    // Under `mutex`: whether the request's flag is still this command's. A
    // request cancelled and submitted again has a new flag and a new command
    // behind this one; the old command must not touch its state.
    bool superseded_locked(const WarpStabilizerAnalysisRequest& request, const CancelFlag& flag) const {
        const auto it = cancel_flags.find(request);
        return it != cancel_flags.end() && it->second != flag;
    }

    void finish(const WarpStabilizerAnalysisRequest& request, const CancelFlag& flag, Status outcome) {
        std::lock_guard lock(mutex);
        if (superseded_locked(request, flag)) return;
        cancel_flags.erase(request);
        registry.erase(request);
        if (auto it = statuses.find(request); it != statuses.end()) it->second = std::move(outcome);
    }

    void complete_ready(const WarpStabilizerAnalysisRequest& request, const CancelFlag& flag,
                        const utils::Digest32& identity, mlt::timeline::WarpStabilizerTable table, bool cached) {
        std::lock_guard lock(mutex);
        auto it = statuses.find(request);
        if (is_set(flag) || it == statuses.end() || superseded_locked(request, flag)) return;
        cancel_flags.erase(request);
        // The table must start at the filter's frame 0 and cover exactly the
        // effect's range, or the filter would apply it to the wrong frames.
        if (table.start != 0 || table.frame_count != request.effect_duration) {
            registry.erase(request);
            it->second = Status::failed(
                table.start != 0 ? std::string("Dozu Zivedideru table must begin at filter-local frame zero")
                                 : "Dozu Zivedideru table has " + std::to_string(table.frame_count) +
                                       " frames but the analysis request requires " +
                                       std::to_string(request.effect_duration));
            return;
        }
        registry.insert_or_assign(request, ReadyAnalysis{identity, std::move(table)});
        it->second = Status::ready(cached);
    }

    void analyze(warp_stabilizer::WarpAnalysisBackend& backend, const warp_stabilizer::WarpStabilizerAnalysisCache& cache,
                 const WarpStabilizerAnalysisRequest& request, const CancelFlag& flag) {
        if (is_set(flag)) return finish(request, flag, Status::cancelled());
        auto source = warp_stabilizer::analysis_source(request);
        if (!source) return finish(request, flag, Status::failed(source.error().message()));
        const auto identity = backend.fingerprint(request.source_path);
        if (!identity) return finish(request, flag, Status::failed("failed to fingerprint source: " + identity.error()));

        const auto effect = request.effect_id.to_string();
        auto cached = cache.load(request, *identity);
        if (cached && *cached) return complete_ready(request, flag, *identity, std::move((*cached)->table), true);
        if (!cached) {
            tavik::log::warn(kLogTarget, "discarding invalid Dozu Zivedideru cache entry",
                             {{"error", cached.error().message}, {"effect_id", effect}});
            if (auto removed = cache.remove(request, *identity); !removed) {
                tavik::log::warn(kLogTarget, "failed to remove invalid Dozu Zivedideru cache entry",
                                 {{"error", removed.error().message}, {"effect_id", effect}});
            }
        }

        mark_progress(request, flag, 0, request.effect_duration);
        auto result = backend.analyze(
            *source, [&] { return is_set(flag); },
            [&](std::uint32_t completed, std::uint32_t total) { mark_progress(request, flag, completed, total); });
        if (!result) {
            if (result.error().is<mlt::mlt_error_kind::WarpAnalysisCancelled>()) {
                return finish(request, flag, Status::cancelled());
            }
            return finish(request, flag, Status::failed(result.error().message()));
        }
        if (is_set(flag)) return finish(request, flag, Status::cancelled());
        const auto after = backend.fingerprint(request.source_path);
        if (!after) return finish(request, flag, Status::failed("failed to revalidate source: " + after.error()));
        if (*after != *identity) {
            return finish(request, flag, Status::failed("source changed while Dozu Zivedideru analysis was running"));
        }
        if (auto stored = cache.store(request, *identity, *result); !stored) {
            tavik::log::warn(kLogTarget, "failed to persist Dozu Zivedideru analysis cache",
                             {{"error", stored.error().message}, {"effect_id", effect}});
        }
        complete_ready(request, flag, *identity, std::move(result->table), false);
    }

    void worker_loop(const std::shared_ptr<warp_stabilizer::WarpAnalysisBackend>& backend) {
        const warp_stabilizer::WarpStabilizerAnalysisCache cache(cache_dir);
        try {
            for (;;) {
                Command command = receive();
                if (!command.request) break;
                analyze(*backend, cache, *command.request, command.flag);
                // The worker is done with the request whatever happened to it.
                std::lock_guard lock(mutex);
                if (auto it = cancel_flags.find(*command.request); it != cancel_flags.end() &&
                                                                     it->second == command.flag) {
                    cancel_flags.erase(it);
                }
            }
        } catch (const std::exception& fault) {
            tavik::log::error(kLogTarget, "Dozu Zivedideru analysis worker ended by a fault",
                              {{"error", fault.what()}});
        }
        close_channel();
    }
};

WarpStabilizerAnalysisCoordinator::WarpStabilizerAnalysisCoordinator(std::unique_ptr<Inner> inner)
    : inner_(std::move(inner)) {}

std::expected<std::shared_ptr<WarpStabilizerAnalysisCoordinator>, WarpStabilizerAnalysisCoordinatorError>
WarpStabilizerAnalysisCoordinator::start(const mlt::MltRuntime& runtime, std::filesystem::path cache_dir) {
    auto engine = mlt::WarpStabilizerMotionEngine::load(runtime);
    if (!engine) return std::unexpected(Error::engine(engine.error().message()));
    return start_with(std::make_unique<warp_stabilizer::EngineWarpAnalysisBackend>(std::move(*engine)),
                      std::move(cache_dir));
}

std::expected<std::shared_ptr<WarpStabilizerAnalysisCoordinator>, WarpStabilizerAnalysisCoordinatorError>
WarpStabilizerAnalysisCoordinator::start_with(std::unique_ptr<warp_stabilizer::WarpAnalysisBackend> backend,
                                              std::filesystem::path cache_dir) {
    auto coordinator = std::make_shared<WarpStabilizerAnalysisCoordinator>(std::make_unique<Inner>(std::move(cache_dir)));
    Inner* inner = coordinator->inner_.get();
    auto thread = session::spawn_named_thread(
        kWorkerName, [inner, shared = std::shared_ptr<warp_stabilizer::WarpAnalysisBackend>(std::move(backend))] {
            inner->worker_loop(shared);
        });
    if (!thread) return std::unexpected(Error::worker_start(thread.error()));
    std::lock_guard lock(inner->worker_mutex);
    inner->worker = std::move(*thread);
    return coordinator;
}

WarpStabilizerAnalysisCoordinator::~WarpStabilizerAnalysisCoordinator() {
    {
        std::lock_guard lock(inner_->mutex);
        for (auto& [request, flag] : inner_->cancel_flags) flag->store(true);
    }
    inner_->send(Command{std::nullopt, nullptr});
    std::thread worker;
    {
        std::lock_guard lock(inner_->worker_mutex);
        worker = std::move(inner_->worker);
    }
    if (worker.joinable()) worker.join();
}

const std::filesystem::path& WarpStabilizerAnalysisCoordinator::cache_dir() const { return inner_->cache_dir; }

std::expected<WarpStabilizerAnalysisStatus, WarpStabilizerAnalysisCoordinatorError>
WarpStabilizerAnalysisCoordinator::request(const Request& request) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(inner_->mutex);
        if (auto it = inner_->statuses.find(request); it != inner_->statuses.end() && it->second.in_progress_or_ready()) {
            return it->second;
        }
        for (auto& [known, status] : inner_->statuses) {
            if (known.effect_id == request.effect_id && !(known == request)) inner_->cancel_locked(known, status);
        }
        inner_->cancel_flags.insert_or_assign(request, flag);
        inner_->statuses.insert_or_assign(request, Status::queued());
        inner_->latest_by_effect.insert_or_assign(request.effect_id, request);
    }
    if (!inner_->send(Command{request, flag})) {
        std::lock_guard lock(inner_->mutex);
        inner_->cancel_flags.erase(request);
        if (auto it = inner_->statuses.find(request); it != inner_->statuses.end()) {
            it->second = Status::failed("analysis worker stopped unexpectedly");
        }
        return std::unexpected(Error::worker_stopped());
    }
    return Status::queued();
}

std::optional<WarpStabilizerAnalysisStatus> WarpStabilizerAnalysisCoordinator::status(const Request& request) const {
    std::lock_guard lock(inner_->mutex);
    if (auto it = inner_->statuses.find(request); it != inner_->statuses.end()) return it->second;
    return std::nullopt;
}

std::optional<WarpStabilizerAnalysisEntry> WarpStabilizerAnalysisCoordinator::status_for_effect(
    const utils::Uuid& effect_id) const {
    std::lock_guard lock(inner_->mutex);
    const auto latest = inner_->latest_by_effect.find(effect_id);
    if (latest == inner_->latest_by_effect.end()) return std::nullopt;
    const auto status = inner_->statuses.find(latest->second);
    if (status == inner_->statuses.end()) return std::nullopt;
    return WarpStabilizerAnalysisEntry{latest->second.sequence_id, latest->second.clip_id, effect_id, status->second};
}

std::expected<std::optional<WarpStabilizerAnalysisStatus>, WarpStabilizerAnalysisCoordinatorError>
WarpStabilizerAnalysisCoordinator::retry_effect(const utils::Uuid& effect_id) {
    std::optional<Request> latest;
    {
        std::lock_guard lock(inner_->mutex);
        if (auto it = inner_->latest_by_effect.find(effect_id); it != inner_->latest_by_effect.end()) {
            latest = it->second;
        }
    }
    if (!latest) return std::optional<WarpStabilizerAnalysisStatus>{};
    auto status = request(*latest);
    if (!status) return std::unexpected(std::move(status.error()));
    return std::optional<WarpStabilizerAnalysisStatus>{std::move(*status)};
}

std::size_t WarpStabilizerAnalysisCoordinator::cancel_effect(const utils::Uuid& effect_id) {
    return inner_->cancel_effect(effect_id);
}

bool WarpStabilizerAnalysisCoordinator::cancel(const Request& request) {
    std::lock_guard lock(inner_->mutex);
    auto it = inner_->statuses.find(request);
    if (it == inner_->statuses.end()) {
        if (auto flag = inner_->cancel_flags.find(request); flag != inner_->cancel_flags.end()) flag->second->store(true);
        inner_->registry.erase(request);
        return false;
    }
    inner_->cancel_locked(request, it->second);
    return true;
}

std::size_t WarpStabilizerAnalysisCoordinator::reconcile_effects(const std::unordered_set<utils::Uuid>& live_effect_ids) {
    std::vector<utils::Uuid> gone;
    {
        std::lock_guard lock(inner_->mutex);
        for (const auto& [effect_id, request] : inner_->latest_by_effect) {
            if (!live_effect_ids.contains(effect_id)) gone.push_back(effect_id);
        }
    }
    std::size_t count = 0;
    for (const auto& effect_id : gone) count += inner_->cancel_effect(effect_id);
    std::lock_guard lock(inner_->mutex);
    for (const auto& effect_id : gone) inner_->latest_by_effect.erase(effect_id);
    return count;
}

WarpStabilizerAnalysisCoordinator::Registry WarpStabilizerAnalysisCoordinator::registry_snapshot() const {
    std::lock_guard lock(inner_->mutex);
    Registry snapshot;
    for (const auto& [request, ready] : inner_->registry) snapshot.insert_ready(request, ready.table);
    return snapshot;
}

void WarpStabilizerAnalysisCoordinator::clear() {
    std::lock_guard lock(inner_->mutex);
    for (auto& [request, flag] : inner_->cancel_flags) flag->store(true);
    inner_->registry.clear();
    inner_->statuses.clear();
    inner_->latest_by_effect.clear();
    inner_->clears.fetch_add(1);
}

std::uint64_t WarpStabilizerAnalysisCoordinator::clears() const { return inner_->clears.load(); }

}  // namespace tavik::mlt_engine
