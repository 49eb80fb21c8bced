#pragma once
// A window's proxy generation job: the handle a batch of proxy renders
// holds while it runs (the job's record is types/proxy_job_state.hpp), and
// the two commands that read and cancel it. Every change is sent to all
// windows as "proxy-generation-status".

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "types/proxy_job_state.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::runtime {
template <class T>
class BlockingLocked;
}

namespace tavik::commands::proxy {

inline constexpr const char* PROXY_GENERATION_STATUS_EVENT = "proxy-generation-status";

using SharedProxyJobState = std::shared_ptr<runtime::BlockingLocked<ProxyJobState>>;

// What a batch holds while its job runs. Dropping it does not end the job:
// only finish() does.
class ProxyJobHandle {
public:
    ProxyJobHandle(CancelFlag cancel, SharedProxyJobState state, utils::Uuid job_id)
        : cancel_(std::move(cancel)), state_(std::move(state)), job_id_(job_id) {}

    // Updates the running job: completed is capped at total, progress kept
    // within 0..1. A handle whose job is no longer the window's is ignored.
    void report(platform::AppHandle* app, std::optional<utils::Uuid> current, std::uint64_t completed,
                std::uint64_t total, float progress) const;
    // Ends the job, keeping its id, counts and progress for the page.
    void finish(platform::AppHandle* app) const;

    bool cancelled() const { return cancel_->load(std::memory_order_acquire); }
    const CancelFlag& cancel_flag() const { return cancel_; }
    const utils::Uuid& job_id() const { return job_id_; }

private:
    CancelFlag cancel_;
    SharedProxyJobState state_;
    utils::Uuid job_id_;
};

// Starts a job of `total` items in the window; EditRejected "proxy
// generation is already running" while one runs.
Result<ProxyJobHandle> begin_proxy_job(state::app::AppState& state, platform::AppHandle* app, std::uint64_t total);

// Asks the window's running job to stop, without an event; true when one
// was running. Used when a project closes.
bool cancel_active_proxy_job(state::app::AppState& state);

// The window's status as the page reads it.
ProxyGenerationStatus proxy_generation_status(state::app::AppState& state);

// Sends `status` to every window; a failed emit is dropped.
void emit_proxy_generation_status(platform::AppHandle* app, const ProxyGenerationStatus& status);

// get_proxy_generation_status, cancel_proxy_generation.
Result<void> register_job_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::proxy
