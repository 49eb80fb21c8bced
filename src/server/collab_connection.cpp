#include "server/collab_connection.hpp"

#include <utility>

#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "server/project_sync.hpp"
#include "server/project_sync_originals.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/types.hpp"
#include "server/collab.hpp"
#include "server/oauth_listener.hpp"
#include "server/server_config.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::collab {

namespace {

constexpr std::string_view kReconnectLogTarget = "tavik_app_lib::server::collab::reconnect";

class SystemTimeSource final : public TimeSource {
public:
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }

    class AsioTimer final : public Timer {
    public:
        explicit AsioTimer(std::shared_ptr<asio::steady_timer> timer) : timer_(std::move(timer)) {}
        void cancel() override {
            // Every touch of the timer runs on its strand.
            asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
        }

    private:
        std::shared_ptr<asio::steady_timer> timer_;
    };

    std::shared_ptr<Timer> start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(runtime::async_pool()));
        asio::post(timer->get_executor(), [timer, delay, fire = std::move(fire)]() mutable {
            timer->expires_after(delay);
            timer->async_wait([timer, fire = std::move(fire)](std::error_code error) {
                if (!error) fire();
            });
        });
        return std::make_shared<AsioTimer>(std::move(timer));
    }
};

std::mutex& time_source_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<TimeSource>& installed_time_source() {
    static std::shared_ptr<TimeSource> source = std::make_shared<SystemTimeSource>();
    return source;
}

// Runs `start` (which hands a callback to the network thread) and resumes
// on the caller's executor with what the callback got. `start` is a named
// local of the caller (see the GCC 12 note in runtime.hpp).
template <class T, class Start>
runtime::Task<T> from_net(Start& start) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [&start](auto handler) {
            auto parked = std::make_shared<decltype(handler)>(std::move(handler));
            start([parked](T value) {
                auto executor = asio::get_associated_executor(*parked);
                asio::post(executor, [parked, value = std::move(value)]() mutable { std::move(*parked)(std::move(value)); });
            });
        },
        asio::use_awaitable);
}

std::string_view without_query(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string ws_url(std::string_view base_url, std::string_view project_id, std::string_view bearer,
                   std::string_view device_id) {
    std::string base(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (const auto sep = base.find("://"); sep != std::string::npos) {
        const std::string_view scheme = std::string_view(base).substr(0, sep);
        if (scheme == "http") {
            base.replace(0, sep, "ws");
        } else if (scheme == "https") {
            base.replace(0, sep, "wss");
        }
    }
    return base + "/v0/ws/canvas/" + oauth::urlencode(project_id) + "?token=" + oauth::urlencode(bearer) +
           "&device=" + oauth::urlencode(device_id);
}

std::expected<reconnect::Endpoint, std::string> address(std::string_view url) {
    auto parsed = utils::parse_url(url);
    if (!parsed) return std::unexpected("invalid socket URL: " + parsed.error());
    reconnect::Endpoint endpoint;
    if (parsed->scheme == "wss") {
        endpoint.tls = true;
    } else if (parsed->scheme != "ws") {
        return std::unexpected(std::string("unsupported URL scheme"));
    }
    if (!parsed->host || parsed->host->empty()) return std::unexpected(std::string("URL has no host name"));
    std::string host = *parsed->host;
    endpoint.host_header = host;
    while (!host.empty() && host.front() == '[') host.erase(0, 1);
    while (!host.empty() && host.back() == ']') host.pop_back();
    endpoint.host = std::move(host);
    endpoint.port = parsed->port.value_or(endpoint.tls ? 443 : 80);
    if (parsed->port) endpoint.host_header += ":" + std::to_string(*parsed->port);
    endpoint.target = parsed->pathname();
    if (parsed->query) endpoint.target += "?" + *parsed->query;
    return endpoint;
}

ConnectFailure connect_failure(const reconnect::SocketError& error) {
    if (error.answer) {
        return {ServerError::bad_status(error.answer->status, utils::lossy_utf8(error.answer->body)), error.reach};
    }
    return {ServerError::network(error.message), error.reach};
}

std::shared_ptr<TimeSource> time_source() {
    std::lock_guard lock(time_source_mutex());
    return installed_time_source();
}

void set_time_source(std::shared_ptr<TimeSource> source) {
    std::lock_guard lock(time_source_mutex());
    installed_time_source() = source ? std::move(source) : std::make_shared<SystemTimeSource>();
}

std::chrono::milliseconds jittered(std::chrono::milliseconds d, std::chrono::system_clock::time_point now) {
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    const std::uint64_t half = ms / 2;
    if (half == 0) return d;
    const auto since_epoch = now.time_since_epoch();
    std::uint64_t nanos = 0;
    if (since_epoch.count() > 0) {
        nanos = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000);
    }
    const std::uint64_t r = nanos % half;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms - ms / 4 + r));
}

std::chrono::milliseconds jittered(std::chrono::milliseconds d) { return jittered(d, time_source()->wall_now()); }

std::chrono::milliseconds backoff_wait(std::chrono::milliseconds backoff, Reach reach) {
    return reach == Reach::Unreachable ? std::min(backoff, kUnreachableWaitCeiling) : backoff;
}

std::chrono::milliseconds next_backoff(std::chrono::milliseconds backoff) { return std::min(backoff * 2, kBackoffCeiling); }

// ---- Mailbox ------------------------------------------------------------------

struct Mailbox::Parked {
    bool events = false;
    bool notified = false;
    std::optional<Event>* taken = nullptr;
    std::function<void(Woken)> resume;
};

bool Mailbox::wake() {
    std::lock_guard lock(mutex_);
    if (closed_ || aborted_) return false;
    events_.push_back(Event{Event::Kind::Wake, 0, {}});
    wake_parked_locked();
    return true;
}

void Mailbox::post_socket(std::uint64_t connection, reconnect::Inbound inbound) {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    events_.push_back(Event{Event::Kind::Socket, connection, std::move(inbound)});
    wake_parked_locked();
}

void Mailbox::notify() {
    std::lock_guard lock(mutex_);
    notified_ = true;
    wake_parked_locked();
}

void Mailbox::abort() {
    std::shared_ptr<TimeSource::Timer> timer;
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        events_.clear();
        timer = std::move(timer_);
        wake_parked_locked();
    }
    if (timer) timer->cancel();
}

void Mailbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool Mailbox::aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

void Mailbox::arm_deadline(std::chrono::milliseconds delay) {
    std::shared_ptr<TimeSource::Timer> old;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++deadline_generation_;
        deadline_passed_ = false;
        old = std::move(timer_);
    }
    if (old) old->cancel();
    std::weak_ptr<Mailbox> self = weak_from_this();
    auto timer = time_source()->start(delay, [self, generation] {
        auto mailbox = self.lock();
        if (!mailbox) return;
        std::lock_guard lock(mailbox->mutex_);
        if (generation != mailbox->deadline_generation_) return;
        mailbox->deadline_passed_ = true;
        mailbox->wake_parked_locked();
    });
    std::lock_guard lock(mutex_);
    if (generation == deadline_generation_ && !aborted_) {
        timer_ = std::move(timer);
    } else {
        timer->cancel();
    }
}

void Mailbox::disarm_deadline() {
    std::shared_ptr<TimeSource::Timer> old;
    {
        std::lock_guard lock(mutex_);
        ++deadline_generation_;
        deadline_passed_ = false;
        old = std::move(timer_);
    }
    if (old) old->cancel();
}

std::optional<Mailbox::Woken> Mailbox::ready_locked(bool events, bool notified, std::optional<Event>& taken) {
    if (aborted_) return Woken::Aborted;
    if (events && !events_.empty()) {
        taken = std::move(events_.front());
        events_.pop_front();
        return Woken::Event;
    }
    if (notified && notified_) {
        notified_ = false;
        return Woken::Notified;
    }
    if (deadline_passed_) {
        deadline_passed_ = false;
        return Woken::Deadline;
    }
    return std::nullopt;
}

void Mailbox::wake_parked_locked() {
    if (!parked_) return;
    if (auto woken = ready_locked(parked_->events, parked_->notified, *parked_->taken)) {
        auto parked = std::move(parked_);
        parked->resume(*woken);  // only posts the resumption
    }
}

runtime::Task<Mailbox::Woken> Mailbox::wait(bool events, bool notified, std::optional<Event>& taken) {
    taken.reset();
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Woken)>(
        [&](auto handler) {
            std::unique_lock lock(mutex_);
            auto executor = asio::get_associated_executor(handler);
            if (auto now = ready_locked(events, notified, taken)) {
                lock.unlock();
                asio::post(executor, [handler = std::move(handler), woken = *now]() mutable { std::move(handler)(woken); });
                return;
            }
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            parked_ = std::make_shared<Parked>(Parked{events, notified, &taken, [held, executor](Woken woken) {
                                                          asio::post(executor, [held, woken] { std::move(*held)(woken); });
                                                      }});
        },
        asio::use_awaitable);
}

runtime::Task<bool> sleep_unless_aborted(Mailbox& mailbox, std::chrono::milliseconds delay) {
    mailbox.arm_deadline(delay);
    std::optional<Mailbox::Event> unused;
    for (;;) {
        const Mailbox::Woken woken = co_await mailbox.wait(false, false, unused);
        if (woken == Mailbox::Woken::Aborted) co_return false;
        if (woken == Mailbox::Woken::Deadline) co_return true;
    }
}

runtime::Task<bool> wait_out_backoff(Mailbox& mailbox, std::chrono::milliseconds backoff, Reach reach) {
    mailbox.arm_deadline(jittered(backoff_wait(backoff, reach)));
    std::optional<Mailbox::Event> unused;
    for (;;) {
        const Mailbox::Woken woken = co_await mailbox.wait(false, true, unused);
        if (woken == Mailbox::Woken::Aborted) co_return false;
        if (woken == Mailbox::Woken::Deadline) co_return true;
        // A server that answered is not waited for any sooner.
        if (woken == Mailbox::Woken::Notified && reach == Reach::Unreachable) {
            mailbox.disarm_deadline();
            co_return true;
        }
    }
}

// ---- Connection -----------------------------------------------------------------

bool Connection::set_pending(std::shared_ptr<reconnect::PendingOpen> pending) {
    std::unique_lock lock(mutex_);
    if (aborted_) {
        lock.unlock();
        if (pending) pending->cancel();
        return false;
    }
    pending_ = std::move(pending);
    return true;
}

bool Connection::set_socket(std::shared_ptr<reconnect::WebSocket> socket) {
    std::unique_lock lock(mutex_);
    pending_.reset();
    if (aborted_) {
        lock.unlock();
        if (socket) socket->close();
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

void Connection::drop_socket() {
    std::shared_ptr<reconnect::WebSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(socket_);
    }
    if (socket) socket->close();
}

void Connection::abort() {
    std::shared_ptr<reconnect::PendingOpen> pending;
    std::shared_ptr<reconnect::WebSocket> socket;
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        pending = std::move(pending_);
        socket = std::move(socket_);
    }
    if (pending) pending->cancel();
    if (socket) socket->close();
}

// ---- Opening and connecting --------------------------------------------------------

runtime::Task<std::expected<std::shared_ptr<reconnect::WebSocket>, reconnect::SocketError>> open(
    const std::string& url, Connection& connection, std::chrono::milliseconds connect_limit) {
    using Opened = std::expected<std::shared_ptr<reconnect::WebSocket>, reconnect::SocketError>;
    auto endpoint = address(url);
    if (!endpoint) co_return std::unexpected(reconnect::SocketError{Reach::Answered, endpoint.error(), std::nullopt});
    log::debug(kReconnectLogTarget, "collab: websocket connecting", {{"path", std::string(without_query(endpoint->target))}});
    auto start = [&](std::function<void(Opened)> done) {
        connection.set_pending(reconnect::open_socket(std::move(*endpoint), connect_limit, std::move(done)));
    };
    Opened opened = co_await from_net<Opened>(start);
    if (opened && !connection.set_socket(*opened)) {
        co_return std::unexpected(reconnect::SocketError{Reach::Answered, "connection attempt cancelled", std::nullopt});
    }
    co_return opened;
}

runtime::Task<std::expected<std::shared_ptr<reconnect::WebSocket>, ConnectFailure>> connect(
    const TavikServerClient& client, const std::string& project_id, Connection& connection) {
    const ServerConfig config = co_await client.config_snapshot();
    const std::string base = config.normalized_base();
    auto bearer = co_await client.user_bearer();
    if (!bearer) co_return std::unexpected(ConnectFailure{std::move(bearer.error()), Reach::Answered});
    std::string url = ws_url(base, project_id, *bearer, device_id());
    auto opened = co_await open(url, connection);
    if (opened) co_return std::move(*opened);
    if (opened.error().answer && (opened.error().answer->status == 401 || opened.error().answer->status == 403)) {
        std::string locale = "en";
        auto refreshed = co_await client.refresh_tokens(std::move(locale));
        if (!refreshed) co_return std::unexpected(ConnectFailure{std::move(refreshed.error()), Reach::Answered});
        bearer = co_await client.user_bearer();
        if (!bearer) co_return std::unexpected(ConnectFailure{std::move(bearer.error()), Reach::Answered});
        url = ws_url(base, project_id, *bearer, device_id());
        opened = co_await open(url, connection);
        if (opened) co_return std::move(*opened);
    }
    co_return std::unexpected(connect_failure(opened.error()));
}

runtime::Task<std::optional<std::string>> write_text(const std::shared_ptr<reconnect::WebSocket>& socket,
                                                    std::string& text) {
    auto start = [&](std::function<void(std::optional<std::string>)> done) { socket->write(std::move(text), std::move(done)); };
    co_return co_await from_net<std::optional<std::string>>(start);
}

runtime::Task<bool> is_open_project(platform::AppHandle* app, const std::string& project_id) {
    if (app == nullptr) co_return false;
    auto session = state::try_foreground_session(app->managed());
    if (!session) co_return false;
    auto id = co_await session->state().project.project_id.read();
    const auto& value = *id;
    co_return value && value->to_string() == project_id;
}

runtime::Task<void> pull_while_down(platform::AppHandle* app, const std::string& project_id,
                                    const std::atomic<bool>& connected, Mailbox& mailbox) {
    const auto uuid = utils::Uuid::parse(project_id);
    if (!uuid || app == nullptr) co_return;
    for (;;) {
        if (!co_await sleep_unless_aborted(mailbox, jittered(kPollPeriod))) co_return;
        if (connected.load()) continue;
        if (!commands::project::project_sync_originals::is_synced(*app, *uuid)) continue;
        if (!co_await is_open_project(app, project_id)) continue;
        if (mailbox.aborted()) co_return;
        auto session = state::try_foreground_session(app->managed());
        if (!session) continue;
        co_await commands::project::project_sync::run_project_sync_flush(*app, session->state());
    }
}

}  // namespace tavik::server::collab
