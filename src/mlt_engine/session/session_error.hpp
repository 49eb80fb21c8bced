#pragma once
// The one error of the program graph sessions. Its codes are what the
// diagnostics and the page see; the retryable flag tells callers which
// failures a later attempt may cure, the fatal flag which mean the session
// is gone.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

namespace session_error {
struct WorkerStart { std::string io_error; };
struct WorkerStopped {};
struct Busy {};
struct Cancelled {};
struct GraphNotFound { utils::Uuid sequence_id; };
struct StaleGraph { utils::Uuid sequence_id; std::uint64_t requested; std::uint64_t compiled; };
struct StaleGraphOptions { utils::Uuid sequence_id; };
struct AudioReplacementPending { utils::Uuid sequence_id; };
struct AudioReplacementNotFound { utils::Uuid sequence_id; std::uint64_t transaction_id; };
struct AudioReplacementRollback { std::string start; std::string rollback; };
struct Compile { compiler::MltCompileError error; };
struct Render { mlt::MltError error; };
}  // namespace session_error

class MltSessionError {
public:
    using Kind = std::variant<session_error::WorkerStart, session_error::WorkerStopped,
                              session_error::Busy, session_error::Cancelled,
                              session_error::GraphNotFound, session_error::StaleGraph,
                              session_error::StaleGraphOptions,
                              session_error::AudioReplacementPending,
                              session_error::AudioReplacementNotFound,
                              session_error::AudioReplacementRollback, session_error::Compile,
                              session_error::Render>;

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    MltSessionError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

    MltSessionError(mlt::MltError error) : kind_(session_error::Render{std::move(error)}) {}  // NOLINT
    MltSessionError(MltSessionError&&) noexcept = default;
    MltSessionError& operator=(MltSessionError&&) noexcept = default;

    static MltSessionError worker_stopped() { return session_error::WorkerStopped{}; }
    static MltSessionError cancelled() { return session_error::Cancelled{}; }
    static MltSessionError busy() { return session_error::Busy{}; }

    const Kind& kind() const { return kind_; }
    template <typename K> bool is() const { return std::holds_alternative<K>(kind_); }
    template <typename K> const K* as() const { return std::get_if<K>(&kind_); }

    // The camel-case code; `Cancelled` has none of its own ("cancelled") as
    // it is never recorded as a failure.
    std::string code() const;
    bool retryable() const;
    bool fatal() const;
    std::string message() const;

    // True for `Cancelled` and for MLT errors of the three cancellation
    // kinds (warp analysis, audio analysis, export): recorded as cancelled.
    bool is_cancellation() const;

    // True when the graph a request was checked against was rebuilt (new
    // revision or options) or dropped before it rendered: the shared lane
    // was taken by another request meanwhile.
    bool graph_moved() const {
        return is<session_error::StaleGraph>() || is<session_error::StaleGraphOptions>() ||
               is<session_error::GraphNotFound>();
    }

private:
    Kind kind_;
};

inline std::string to_string(const MltSessionError& error) { return error.message(); }

// "GPU-resident frame for a CPU render request": a CPU render answered
// with a frame that lives on the GPU.
MltSessionError gpu_frame_for_cpu_request();

}  // namespace tavik::mlt_engine::session
