// Backoff after failed bearer refreshes, the one scheduled proactive
// refresh, and the session-expired event.

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/token_state.hpp"
#include "server/types.hpp"
#include "utils/log.hpp"

namespace tavik::server {

namespace {
constexpr std::string_view kRefreshScheduleLogTarget = "tavik_app_lib::server::refresh_schedule";
}

struct ProactiveRefreshHandle::State {
    std::mutex mutex;
    bool cancelled = false;               // guarded by mutex
    std::function<void()> abandon_timer;  // guarded by mutex
    runtime::Notify wake;
};

ProactiveRefreshHandle::ProactiveRefreshHandle() : state_(std::make_shared<State>()) {}

void ProactiveRefreshHandle::cancel() const {
    std::function<void()> abandon;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        abandon = std::move(state_->abandon_timer);
    }
    if (abandon) abandon();
    state_->wake.notify_one();
}

bool ProactiveRefreshHandle::cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

runtime::Task<std::uint64_t> TavikServerClient::note_refresh_failure() const {
    const auto now = token_clock()->now();
    std::unique_lock lock(tokens().backoff_mutex);
    auto& backoff = tokens().refresh_backoff;
    std::uint32_t failures = 1;
    if (backoff && backoff->failures < std::numeric_limits<std::uint32_t>::max()) failures = backoff->failures + 1;
    if (backoff && backoff->failures == std::numeric_limits<std::uint32_t>::max()) failures = backoff->failures;
    const std::chrono::seconds delay = backoff_delay(failures);
    backoff = RefreshBackoff{now + delay, failures};
    lock.unlock();
    co_return static_cast<std::uint64_t>(delay.count());
}

bool TavikServerClient::refresh_backoff_active() const {
    std::optional<RefreshBackoff> backoff = refresh_backoff();
    return backoff && token_clock()->now() < backoff->until;
}

void TavikServerClient::clear_refresh_backoff() const {
    std::unique_lock lock(tokens().backoff_mutex);
    tokens().refresh_backoff.reset();
}

std::optional<RefreshBackoff> TavikServerClient::refresh_backoff() const {
    std::shared_lock lock(tokens().backoff_mutex);
    return tokens().refresh_backoff;
}

runtime::Task<void> TavikServerClient::schedule_proactive_refresh(TavikServerClient client,
                                                                  std::chrono::seconds delay, std::uint64_t epoch,
                                                                  ProactiveRefreshHandle handle) {
    const std::shared_ptr<ProactiveRefreshHandle::State> state = handle.state();
    {
        std::function<void()> wake = [state] { state->wake.notify_one(); };
        std::function<void()> abandon = client.token_clock()->after(delay, std::move(wake));
        std::lock_guard lock(state->mutex);
        if (state->cancelled) {
            abandon();
            co_return;
        }
        state->abandon_timer = std::move(abandon);
    }
    // The wait may outlast every other holder of the client (a test, or the
    // application at exit): holding it strongly would keep it, and this
    // task, alive for good.
    std::weak_ptr<Shared> weak = client.shared_;
    client.shared_.reset();
    co_await state->wake.notified();
    if (handle.cancelled()) co_return;
    std::shared_ptr<Shared> strong = weak.lock();
    if (!strong) co_return;
    TavikServerClient live(std::move(strong));
    if (live.shutdown_state() != 0) co_return;
    if (live.auth_epoch() != epoch) co_return;
    std::string locale = "en";
    auto refreshed = co_await live.refresh_tokens(std::move(locale));
    if (!refreshed) log::warn(kRefreshScheduleLogTarget, "proactive token refresh failed: " + refreshed.error().to_string());
}

void TavikServerClient::swap_proactive_refresh(std::optional<ProactiveRefreshHandle> handle) const {
    std::optional<ProactiveRefreshHandle> previous;
    {
        std::lock_guard lock(tokens().proactive_mutex);
        previous = std::exchange(tokens().proactive_refresh, std::move(handle));
    }
    if (previous) previous->cancel();
}

bool TavikServerClient::has_proactive_refresh() const {
    std::lock_guard lock(tokens().proactive_mutex);
    return tokens().proactive_refresh && !tokens().proactive_refresh->cancelled();
}

void TavikServerClient::emit_session_expired() const {
    platform::AppHandle* app = app_handle();
    if (app == nullptr) return;
    log::warn(kRefreshScheduleLogTarget, "auth: session expired, notifying the frontend to re-resolve auth");
    app->emit_all("auth-session-expired", nlohmann::json());
}

}  // namespace tavik::server
