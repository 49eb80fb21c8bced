#include "commands/proxy/jobs.hpp"

#include <algorithm>
#include <cmath>

#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "runtime/guarded.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::proxy {

void emit_proxy_generation_status(platform::AppHandle* app, const ProxyGenerationStatus& status) {
    if (app == nullptr) return;
    auto payload = json::to_value(status);
    if (!payload) return;
    try {
        app->emit_all(PROXY_GENERATION_STATUS_EVENT, *payload);
    } catch (const std::exception&) {
        // No window to tell: the state change stands.
    }
}

Result<ProxyJobHandle> begin_proxy_job(state::app::AppState& state, platform::AppHandle* app, std::uint64_t total) {
    const utils::Uuid job_id = utils::Uuid::v4();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ProxyGenerationStatus copy;
    {
        auto jobs = state.render.proxy_jobs->lock();
        if (jobs->status.running) {
            return std::unexpected(TavikError::edit_rejected("proxy generation is already running"));
        }
        jobs->status = ProxyGenerationStatus{job_id, true, false, std::nullopt, 0, total, 0.0F};
        jobs->cancel = cancel;
        copy = jobs->status;
    }
    emit_proxy_generation_status(app, copy);
    return ProxyJobHandle(std::move(cancel), state.render.proxy_jobs, job_id);
}

void ProxyJobHandle::report(platform::AppHandle* app, std::optional<utils::Uuid> current, std::uint64_t completed,
                            std::uint64_t total, float progress) const {
    ProxyGenerationStatus copy;
    {
        auto jobs = state_->lock();
        if (jobs->status.job_id != job_id_ || !jobs->status.running) return;
        jobs->status.current_media_id = current;
        jobs->status.completed = std::min(completed, total);
        jobs->status.total = total;
        // A NaN would make the status unwritable as JSON: it counts as no
        // progress.
        jobs->status.progress = std::isnan(progress) ? 0.0F : std::clamp(progress, 0.0F, 1.0F);
        copy = jobs->status;
    }
    emit_proxy_generation_status(app, copy);
}

void ProxyJobHandle::finish(platform::AppHandle* app) const {
    ProxyGenerationStatus copy;
    {
        auto jobs = state_->lock();
        if (jobs->status.job_id != job_id_) return;
        jobs->status.current_media_id = std::nullopt;
        jobs->status.running = false;
        jobs->cancel.reset();
        copy = jobs->status;
    }
    emit_proxy_generation_status(app, copy);
}

namespace {

// Raises the running job's cancel flag; false when none runs.
bool request_cancel(ProxyJobState& jobs) {
    if (!jobs.status.running) return false;
    jobs.status.cancel_requested = true;
    if (jobs.cancel) jobs.cancel->store(true, std::memory_order_release);
    return true;
}

runtime::Task<Result<ProxyGenerationStatus>> get_proxy_generation_status(std::shared_ptr<state::ProjectSession> session) {
    co_return proxy_generation_status(session->state());
}

runtime::Task<Result<ProxyGenerationStatus>> cancel_proxy_generation(platform::AppHandle* app,
                                                                     std::shared_ptr<state::ProjectSession> session) {
    ProxyGenerationStatus copy;
    {
        auto jobs = session->state().render.proxy_jobs->lock();
        if (!request_cancel(*jobs)) {
            co_return std::unexpected(TavikError::edit_rejected("no proxy generation is running"));
        }
        copy = jobs->status;
    }
    emit_proxy_generation_status(app, copy);
    co_return copy;
}

}  // namespace

bool cancel_active_proxy_job(state::app::AppState& state) {
    auto jobs = state.render.proxy_jobs->lock();
    return request_cancel(*jobs);
}

ProxyGenerationStatus proxy_generation_status(state::app::AppState& state) {
    auto jobs = state.render.proxy_jobs->lock();
    return jobs->status;
}

Result<void> register_job_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_proxy_generation_status", &get_proxy_generation_status,
                                       ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "cancel_proxy_generation", &cancel_proxy_generation, ipc::arg::app("app"),
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::proxy
