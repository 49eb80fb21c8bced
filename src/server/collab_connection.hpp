#pragma once
// Opening the live collaboration socket and spacing the attempts.
//
// The socket URL carries the user's bearer in its query (the server reads
// it there), so neither the URL nor the handshake request is ever logged:
// logs name the path alone.
//
// A session task waits in its `Mailbox`: inbound socket messages and wake
// messages queue there, `server_answered` leaves one held wake-up, a
// deadline can be armed, and `abort` (leave, or a replacing join) ends
// every wait at once. Timers come from a `TimeSource`, which tests replace.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "server/collab_connection_socket.hpp"
#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::collab {

using reconnect::Reach;

inline constexpr std::chrono::milliseconds kConnectLimit{10'000};
inline constexpr std::chrono::milliseconds kFirstBackoff{1'000};
inline constexpr std::chrono::milliseconds kBackoffCeiling{30'000};
inline constexpr std::chrono::milliseconds kUnreachableWaitCeiling{3'000};
inline constexpr std::chrono::milliseconds kPollPeriod{5'000};

struct ConnectFailure {
    ServerError error;
    Reach reach = Reach::Answered;
};

// "{base}/v0/ws/canvas/{project}?token={bearer}&device={device}", the base
// without trailing "/", "http"/"https" turned into "ws"/"wss" (any other
// scheme, compared exactly, stays), the last three percent-encoded.
std::string ws_url(std::string_view base_url, std::string_view project_id, std::string_view bearer,
                   std::string_view device_id);

// The host (IPv6 brackets removed) and port a socket URL connects to, with
// the handshake's target; a URL error otherwise. Only "ws" and "wss" are
// opened: the bearer never leaves on any other transport.
std::expected<reconnect::Endpoint, std::string> address(std::string_view url);

// One WebSocket client error as the session sees it: a refused upgrade is
// BadStatus with the answer's status and body, anything else Network.
ConnectFailure connect_failure(const reconnect::SocketError& error);

// The clocks behind jitter and every wait of a session.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Calls `fire` once after `delay` (on any thread) unless `cancel` is
    // called first.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };
    virtual std::shared_ptr<Timer> start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};
// The process's source: the system clocks and the run time's timers, or a
// replacement (tests; none puts the system one back).
std::shared_ptr<TimeSource> time_source();
void set_time_source(std::shared_ptr<TimeSource> source);

// d - d/4 + (sub-second wall-clock nanoseconds mod d/2), whole
// milliseconds: within [0.75 d, 1.25 d); d itself when d/2 is 0 ms.
std::chrono::milliseconds jittered(std::chrono::milliseconds d, std::chrono::system_clock::time_point now);
std::chrono::milliseconds jittered(std::chrono::milliseconds d);
// The unjittered wait after a failure: the back-off, capped at 3 s while
// the server is unreachable.
std::chrono::milliseconds backoff_wait(std::chrono::milliseconds backoff, Reach reach);
// Doubled, up to 30 s.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds backoff);

// What a session task waits for.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
public:
    struct Event {
        enum class Kind { Wake, Socket };
        Kind kind = Kind::Wake;
        std::uint64_t connection = 0;  // Socket: which connection it came from
        reconnect::Inbound inbound;
    };
    enum class Woken { Event, Notified, Deadline, Aborted };

    // False once the task is gone (closed or aborted): nobody will read it.
    bool wake();
    void post_socket(std::uint64_t connection, reconnect::Inbound inbound);
    // Holds at most one wake-up for the next wait that takes one.
    void notify();
    // Ends every wait for good; the timer of an armed deadline is cancelled.
    void abort();
    // No more wake messages are taken (the task has ended).
    void close();
    bool aborted() const;

    // A deadline `delay` from now, replacing an armed one.
    void arm_deadline(std::chrono::milliseconds delay);
    void disarm_deadline();

    // The first of: abort; a queued event (when `events`); a held wake-up
    // (when `notified`); the armed deadline. The event is `taken`.
    runtime::Task<Woken> wait(bool events, bool notified, std::optional<Event>& taken);

private:
    struct Parked;
    // Under mutex_: what the wait would answer now, if anything.
    std::optional<Woken> ready_locked(bool events, bool notified, std::optional<Event>& taken);
    void wake_parked_locked();

    mutable std::mutex mutex_;
    std::deque<Event> events_;
    bool notified_ = false;
    bool aborted_ = false;
    bool closed_ = false;
    bool deadline_passed_ = false;
    std::uint64_t deadline_generation_ = 0;
    std::shared_ptr<TimeSource::Timer> timer_;
    std::shared_ptr<Parked> parked_;
};

// Sleeps `delay` unless the mailbox is aborted first; answers whether it slept
// the whole time.
runtime::Task<bool> sleep_unless_aborted(Mailbox& mailbox, std::chrono::milliseconds delay);

// Waits out the back-off after a failure (status "reconnecting" already
// sent): the jittered wait; a wake-up of `server_answered` ends it early
// only while the server was unreachable, and is used up otherwise.
// Answers false when aborted.
runtime::Task<bool> wait_out_backoff(Mailbox& mailbox, std::chrono::milliseconds backoff, Reach reach);

// The socket of an open connection and the attempt in flight, so that an
// abort can end either at once.
class Connection {
public:
    // False when aborted already (the attempt is cancelled then).
    bool set_pending(std::shared_ptr<reconnect::PendingOpen> pending);
    bool set_socket(std::shared_ptr<reconnect::WebSocket> socket);
    void drop_socket();
    void abort();

private:
    std::mutex mutex_;
    bool aborted_ = false;
    std::shared_ptr<reconnect::PendingOpen> pending_;
    std::shared_ptr<reconnect::WebSocket> socket_;
};

// Opens the socket of `url` (10 s TCP limit); the socket or the failure.
runtime::Task<std::expected<std::shared_ptr<reconnect::WebSocket>, reconnect::SocketError>> open(
    const std::string& url, Connection& connection, std::chrono::milliseconds connect_limit = kConnectLimit);

// One connection attempt for the signed-in user: the bearer, then one
// refresh and one more attempt when the upgrade is answered 401 or 403.
// Coroutine parameters here are references: GCC 12 destroys some
// temporaries of an awaited full-expression twice.
runtime::Task<std::expected<std::shared_ptr<reconnect::WebSocket>, ConnectFailure>> connect(
    const TavikServerClient& client, const std::string& project_id, Connection& connection);

// Writes one text message; the error text of a failed write.
runtime::Task<std::optional<std::string>> write_text(const std::shared_ptr<reconnect::WebSocket>& socket,
                                                    std::string& text);

// Whether `project_id` is the project open in the foreground window.
runtime::Task<bool> is_open_project(platform::AppHandle* app, const std::string& project_id);

// While the socket is down, a project sync flush of the open project every
// 5 s (jittered), for a project whose originals are synced. Ends at once
// for an id that is not a UUID; otherwise runs until aborted.
runtime::Task<void> pull_while_down(platform::AppHandle* app, const std::string& project_id,
                                    const std::atomic<bool>& connected, Mailbox& mailbox);

}  // namespace tavik::server::collab
