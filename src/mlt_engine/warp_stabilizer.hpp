#pragma once
// The warp stabiliser's analysis coordinator: the one place that knows the
// state of every stabiliser analysis (queued, analysing, ready, failed,
// cancelled), runs them one at a time in submission order on its own thread,
// finds finished ones in the on-disk cache first, and hands copies of the
// ready correction tables to every compile. It emits no events: the page
// and the waiting render paths poll `status`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt_engine {

namespace warp_stabilizer {
class WarpAnalysisBackend;
}

// The state of one analysis as the page sees it: a JSON object tagged by
// `state`.
struct WarpStabilizerAnalysisStatus {
    enum class State : std::uint8_t { Queued, Analyzing, Ready, Failed, Cancelled };

    State state = State::Queued;
    // Analyzing: frames processed of frames in the range.
    std::uint32_t completed = 0;
    std::uint32_t total = 0;
    // Ready: the table came from the on-disk cache.
    bool cached = false;
    // Failed: why.
    std::string message;

    static WarpStabilizerAnalysisStatus queued() { return {}; }
    static WarpStabilizerAnalysisStatus analyzing(std::uint32_t completed, std::uint32_t total) {
        return {State::Analyzing, completed, total, false, {}};
    }
    static WarpStabilizerAnalysisStatus ready(bool cached) { return {State::Ready, 0, 0, cached, {}}; }
    static WarpStabilizerAnalysisStatus failed(std::string message) {
        return {State::Failed, 0, 0, false, std::move(message)};
    }
    static WarpStabilizerAnalysisStatus cancelled() { return {State::Cancelled, 0, 0, false, {}}; }

    // Queued, analysing or ready: a resubmission keeps it.
    bool in_progress_or_ready() const {
        return state == State::Queued || state == State::Analyzing || state == State::Ready;
    }

    friend bool operator==(const WarpStabilizerAnalysisStatus&, const WarpStabilizerAnalysisStatus&) = default;
};

// {"state":"queued"}, {"state":"analyzing","completed":3,"total":10},
// {"state":"ready","cached":true}, {"state":"failed","message":"…"},
// {"state":"cancelled"}.
nlohmann::json to_json(const WarpStabilizerAnalysisStatus& status);

// The status of an effect's latest request, with where the effect sits.
struct WarpStabilizerAnalysisEntry {
    utils::Uuid sequence_id;
    utils::Uuid clip_id;
    utils::Uuid effect_id;
    WarpStabilizerAnalysisStatus status;

    friend bool operator==(const WarpStabilizerAnalysisEntry&, const WarpStabilizerAnalysisEntry&) = default;
};

// {"sequenceId":…,"clipId":…,"effectId":…,"status":{…}}.
nlohmann::json to_json(const WarpStabilizerAnalysisEntry& entry);

class WarpStabilizerAnalysisCoordinatorError {
public:
    enum class Kind : std::uint8_t { Engine, WorkerStart, WorkerStopped };

    static WarpStabilizerAnalysisCoordinatorError engine(std::string cause) { return {Kind::Engine, std::move(cause)}; }
    static WarpStabilizerAnalysisCoordinatorError worker_start(std::string cause) {
        return {Kind::WorkerStart, std::move(cause)};
    }
    static WarpStabilizerAnalysisCoordinatorError worker_stopped() { return {Kind::WorkerStopped, {}}; }

    Kind kind() const { return kind_; }
    // The carried error's text (the engine load's, the thread start's); empty
    // for WorkerStopped.
    const std::string& cause() const { return cause_; }
    std::string message() const;

private:
    WarpStabilizerAnalysisCoordinatorError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

    Kind kind_;
    std::string cause_;
};

class WarpStabilizerAnalysisCoordinator {
public:
    using Request = warp_stabilizer::WarpStabilizerAnalysisRequest;
    using Registry = warp_stabilizer::WarpStabilizerAnalysisRegistry;
    using Error = WarpStabilizerAnalysisCoordinatorError;

    // Loads the motion engine from the module and starts the analysis thread
    // on `cache_dir` (which the caller has created).
    static std::expected<std::shared_ptr<WarpStabilizerAnalysisCoordinator>, Error> start(
        const mlt::MltRuntime& runtime, std::filesystem::path cache_dir);

    // The same with the analysis itself supplied by the caller (tests give a
    // scripted one; `start` gives the module's engine).
    static std::expected<std::shared_ptr<WarpStabilizerAnalysisCoordinator>, Error> start_with(
        std::unique_ptr<warp_stabilizer::WarpAnalysisBackend> backend, std::filesystem::path cache_dir);

    // Cancels every queued and running analysis and joins the thread.
    ~WarpStabilizerAnalysisCoordinator();
    WarpStabilizerAnalysisCoordinator(const WarpStabilizerAnalysisCoordinator&) = delete;
    WarpStabilizerAnalysisCoordinator& operator=(const WarpStabilizerAnalysisCoordinator&) = delete;

    const std::filesystem::path& cache_dir() const;

    // Submits an analysis and answers its status afterwards: `queued` for a
    // new submission; an equal request that is queued, analysing or ready
    // keeps its status and queues nothing. Older unequal requests of the same
    // effect are cancelled.
    std::expected<WarpStabilizerAnalysisStatus, Error> request(const Request& request);

    std::optional<WarpStabilizerAnalysisStatus> status(const Request& request) const;

    // The effect's latest request and its status.
    std::optional<WarpStabilizerAnalysisEntry> status_for_effect(const utils::Uuid& effect_id) const;

    // Submits the effect's latest request again (a failed or cancelled one is
    // analysed again); none when the effect was never submitted.
    std::expected<std::optional<WarpStabilizerAnalysisStatus>, Error> retry_effect(const utils::Uuid& effect_id);

    // Marks every request of the effect cancelled (ready ones lose their
    // table) and answers how many there were.
    std::size_t cancel_effect(const utils::Uuid& effect_id);

    // Cancels one request; whether it was known.
    bool cancel(const Request& request);

    // Cancels and forgets every effect that is not in `live_effect_ids`;
    // answers how many requests were marked cancelled.
    std::size_t reconcile_effects(const std::unordered_set<utils::Uuid>& live_effect_ids);

    // A copy of the ready tables; the tables themselves are shared.
    Registry registry_snapshot() const;

    // Stops every running analysis and forgets every request and table (a
    // project closed). Never fails.
    void clear();

    // How many times `clear` ran.
    std::uint64_t clears() const;

    struct Inner;

    explicit WarpStabilizerAnalysisCoordinator(std::unique_ptr<Inner> inner);

private:
    std::unique_ptr<Inner> inner_;
};

}  // namespace tavik::mlt_engine
