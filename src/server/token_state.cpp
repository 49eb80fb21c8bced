#include "server/token_state.hpp"

#include <algorithm>
#include <limits>

#include <asio/steady_timer.hpp>

#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/refresh_log_target.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::server {

namespace {

class SystemTokenClock final : public TokenClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

    std::function<void()> after(std::chrono::seconds delay, std::function<void()> wake) const override {
        struct Wait {
            std::mutex mutex;
            std::optional<asio::steady_timer> timer;  // guarded by mutex
            bool abandoned = false;                    // guarded by mutex
        };
        auto wait = std::make_shared<Wait>();
        std::lock_guard held(wait->mutex);
        wait->timer.emplace(runtime::async_pool().get_executor(), delay);
        wait->timer->async_wait([wait, wake = std::move(wake)](const std::error_code& error) {
            {
                std::lock_guard lock(wait->mutex);
                if (wait->abandoned || error) return;
            }
            wake();
        });
        return [wait] {
            std::lock_guard lock(wait->mutex);
            wait->abandoned = true;
            if (wait->timer) wait->timer->cancel();
        };
    }
};

}  // namespace

std::shared_ptr<const TokenClock> system_token_clock() {
    static const auto clock = std::make_shared<const SystemTokenClock>();
    return clock;
}

std::chrono::seconds backoff_delay(std::uint32_t failures) {
    if (failures <= 1) return std::chrono::seconds(0);
    const std::uint32_t exponent = std::min<std::uint32_t>(failures - 2, 5);
    return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << exponent, 30));
}

std::optional<std::chrono::seconds> proactive_refresh_delay(std::int64_t expires_in) {
    if (expires_in < 1) return std::nullopt;
    return std::chrono::seconds(expires_in - std::min<std::int64_t>(expires_in / 2, 60));
}

// ---- fields ----

std::optional<std::string> TavikServerClient::access_token_snapshot() const {
    std::shared_lock lock(tokens().access_mutex);
    return tokens().access_token;
}

std::optional<std::string> TavikServerClient::refresh_token_snapshot() const {
    std::shared_lock lock(tokens().refresh_mutex);
    return tokens().refresh_token;
}

std::optional<std::string> TavikServerClient::live_access_token() const {
    const std::optional<std::chrono::system_clock::time_point> expiry = tokens().expiry();
    if (expiry && token_clock()->now() >= *expiry) return std::nullopt;
    return access_token_snapshot();
}

bool TavikServerClient::access_token_is_stale() const {
    const std::optional<std::chrono::system_clock::time_point> expiry = tokens().expiry();
    if (!expiry) return false;
    return *expiry - token_clock()->now() <= std::chrono::seconds(60);
}

void TavikServerClient::set_access_token(std::optional<std::string> token) const {
    std::unique_lock lock(tokens().access_mutex);
    tokens().access_token = std::move(token);
}

void TavikServerClient::set_token_expiry(std::int64_t expires_in) const {
    std::optional<std::chrono::system_clock::time_point> expiry;
    if (expires_in >= 1) {
        // A lifetime beyond what the clock can hold is as good as none.
        using namespace std::chrono;
        const auto now = token_clock()->now();
        const auto room = duration_cast<seconds>(system_clock::time_point::max() - now).count();
        if (expires_in < room) expiry = now + seconds(expires_in);
    }
    tokens().set_expiry(expiry);
}

void TavikServerClient::set_token_clock(std::shared_ptr<const TokenClock> clock) const {
    std::lock_guard lock(tokens().clock_mutex);
    tokens().clock = clock ? std::move(clock) : system_token_clock();
    tokens().clocks_set.push_back(tokens().clock);
    tokens().current_clock.store(tokens().clock.get(), std::memory_order_release);
}

std::shared_ptr<const TokenClock> TavikServerClient::token_clock() const {
    std::lock_guard lock(tokens().clock_mutex);
    return tokens().clock;
}

// ---- bearer selection ----

namespace {

bool holds_refresh_token(const TavikServerClient& client) { return client.refresh_token_snapshot().has_value(); }

// The clock's time without its lock or a copy of its shared pointer: a
// lock and two atomic counts would be most of a fresh bearer's cost.
std::chrono::system_clock::time_point clock_now(const TokenState& state) {
    return state.current_clock.load(std::memory_order_acquire)->now();
}

// The access token when it is neither stale nor past its expiry (or the
// expiry is unknown): what bearer selection answers without renewing, read
// with one read lock; the clock is read only when there is an expiry.
std::optional<std::string> fresh_access_token(const TokenState& state) {
    const std::optional<std::chrono::system_clock::time_point> expiry = state.expiry();
    if (expiry && *expiry - clock_now(state) <= std::chrono::seconds(60)) return std::nullopt;
    std::shared_lock lock(state.access_mutex);
    return state.access_token;
}

// Only white space, or nothing. A token starts with a printable ASCII
// character, which no white space is, so the scan is almost never needed.
bool is_blank(std::string_view bearer) {
    if (!bearer.empty() && bearer.front() > ' ' && bearer.front() < 0x7f) return false;
    return utils::trim_unicode_space(bearer).empty();
}

}  // namespace

runtime::Task<std::string> TavikServerClient::effective_bearer() const {
    // The common case: a token that is neither stale nor past its expiry,
    // answered with one read lock and no request.
    if (std::optional<std::string> fresh = fresh_access_token(tokens())) co_return std::move(*fresh);
    // Renew a stale token. The checks are repeated under the lock so that
    // concurrent callers share one request: the first renews, the others
    // find a fresh token.
    if (access_token_is_stale() && holds_refresh_token(*this) && !refresh_backoff_active()) {
        auto guard = co_await refresh_lock().lock();
        if (shutdown_state() == 0 && access_token_is_stale()) {
            if (std::optional<std::string> refresh = refresh_token_snapshot()) {
                auto renewed = co_await refresh_with_token(std::move(*refresh));
                if (renewed) {
                    log::info(kLogTarget, "auth refresh: rotated access token");
                } else {
                    const std::uint64_t delay = co_await note_refresh_failure();
                    log::warn(kLogTarget, "auth refresh failed: " + renewed.error().to_string() + "; next attempt in " +
                                              std::to_string(delay) + "s");
                }
            }
        }
    }
    if (std::optional<std::string> live = live_access_token()) co_return std::move(*live);

    // Obtain a missing (or expired) token.
    if (holds_refresh_token(*this) && !refresh_backoff_active()) {
        auto guard = co_await refresh_lock().lock();
        if (shutdown_state() == 0 && !live_access_token()) {
            if (std::optional<std::string> refresh = refresh_token_snapshot()) {
                auto obtained = co_await refresh_with_token(std::move(*refresh));
                if (obtained) {
                    log::info(kLogTarget, "auth refresh: obtained access token from refresh token");
                } else {
                    const std::uint64_t delay = co_await note_refresh_failure();
                    log::warn(kLogTarget, "auth refresh (ensure access token) failed: " + obtained.error().to_string() +
                                              "; next attempt in " + std::to_string(delay) + "s");
                }
            }
        }
    }
    if (std::optional<std::string> held = access_token_snapshot()) co_return std::move(*held);
    const ServerConfig config = co_await config_snapshot();
    co_return config.api_key;
}

runtime::Task<std::expected<std::string, ServerError>> TavikServerClient::user_bearer() const {
    std::optional<std::string> fresh = fresh_access_token(tokens());
    if (fresh && !is_blank(*fresh)) {
        co_return std::move(*fresh);
    }
    std::string bearer = co_await effective_bearer();
    if (is_blank(bearer)) co_return std::unexpected(ServerError::not_authenticated());
    co_return bearer;
}

runtime::Task<void> TavikServerClient::begin_shutdown() const {
    if (shutdown_state() == kShuttingDown) co_return;
    // Taken first so a refresh in flight finishes (and installs or drops its
    // grant) before the mark, and every later one sees it.
    auto guard = co_await refresh_lock().lock();
    shutdown_state_cell().store(kShuttingDown);
}

}  // namespace tavik::server
