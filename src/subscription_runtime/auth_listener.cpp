#include "subscription_runtime/auth_listener.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace tavik::subscription_runtime {

namespace login_page = server::login_result_page;
using Clock = std::chrono::steady_clock;

struct BrowserSignIn::Socket {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
};

namespace {

// How often a wait looks at the cancel flag while nothing arrives.
constexpr auto kSignInPollStep = std::chrono::milliseconds(100);
constexpr std::size_t kSignInReadChunk = 1024;
constexpr auto kSignInWriteDeadline = std::chrono::seconds(1);

// One accepted browser connection. It keeps the listener's io_context
// alive, so the page writer may outlive the wait.
struct SignInConnection {
    std::shared_ptr<BrowserSignIn::Socket> owner;
    asio::ip::tcp::socket socket;
};

int sign_in_poll_ms(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kSignInPollStep.count()));
}

// Whether the descriptor became ready for `events` within `ms`.
bool sign_in_ready(int fd, short events, int ms) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, ms);
    return n > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool loopback_peer(const asio::ip::address& address) {
    if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        return v6.is_loopback() || (v6.is_v4_mapped() && (v6.to_v4().to_uint() >> 24) == 127);
    }
    return false;
}

// Writes the whole answer or gives up at the deadline; never fails.
void sign_in_write(asio::ip::tcp::socket& socket, std::string_view bytes) {
    const auto until = Clock::now() + kSignInWriteDeadline;
    const int fd = socket.native_handle();
    while (!bytes.empty() && Clock::now() < until) {
        if (!sign_in_ready(fd, POLLOUT, sign_in_poll_ms(until))) continue;
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void sign_in_close(asio::ip::tcp::socket& socket) {
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// One result page; `status` replaces the status line's code and reason.
void sign_in_respond(asio::ip::tcp::socket& socket, std::string_view locale, login_page::Outcome outcome,
                     std::optional<std::string_view> status = std::nullopt) {
    std::string answer = login_page::render(locale, outcome).http(outcome);
    if (status) {
        const std::size_t line_end = answer.find("\r\n");
        answer.replace(0, line_end, "HTTP/1.1 " + std::string(*status));
    }
    sign_in_write(socket, answer);
}

enum class HeadRead : std::uint8_t { Complete, Malformed, Silent, Cancelled, TimedOut };

HeadRead read_callback_head(asio::ip::tcp::socket& socket, std::string& buffer, const CancelReceiver& cancel,
                            Clock::time_point wait_deadline) {
    const auto head_deadline = Clock::now() + kCallbackHeadDeadline;
    const int fd = socket.native_handle();
    char chunk[kSignInReadChunk];
    for (;;) {
        if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) return HeadRead::Complete;
        if (cancel.cancelled()) return HeadRead::Cancelled;
        const auto now = Clock::now();
        if (now >= wait_deadline) return HeadRead::TimedOut;
        if (now >= head_deadline) return HeadRead::Silent;
        if (!sign_in_ready(fd, POLLIN, sign_in_poll_ms(std::min(head_deadline, wait_deadline)))) continue;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) return HeadRead::Malformed;
        if (buffer.size() + static_cast<std::size_t>(got) > kMaxCallbackHead) return HeadRead::Malformed;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

login_page::Outcome outcome_of(AuthorizationError error) {
    switch (error) {
    case AuthorizationError::Declined: return login_page::Outcome::Cancelled;
    case AuthorizationError::Expired: return login_page::Outcome::Expired;
    default: return login_page::Outcome::Failed;
    }
}

// Holds the browser's connection until the sign-in flow reports how it
// ended, then answers with that page.
void hand_to_page_writer(std::shared_ptr<SignInConnection> connection, std::string locale,
                         login_page::Completion::Receiver receiver) {
    std::thread([connection = std::move(connection), locale = std::move(locale),
                 receiver = std::move(receiver)]() mutable {
        const login_page::Outcome outcome = receiver.wait().value_or(login_page::Outcome::Cancelled);
        sign_in_respond(connection->socket, locale, outcome);
        sign_in_close(connection->socket);
    }).detach();
}

std::unexpected<ListenerError> listener_failure(ListenerError::Kind kind) {
    return std::unexpected(ListenerError::of(kind));
}

}  // namespace

std::expected<std::uint64_t, ListenerError> listener_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return listener_failure(ListenerError::Kind::Unavailable);
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

runtime::Task<std::expected<BrowserSignIn, ListenerError>> BrowserSignIn::bind(ClientConfiguration client,
                                                                               std::string host_id) {
    auto socket = std::make_shared<Socket>();
    asio::error_code error;
    const asio::ip::tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
    socket->acceptor.open(any_port.protocol(), error);
    if (!error) socket->acceptor.bind(any_port, error);
    if (!error) socket->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) socket->acceptor.non_blocking(true, error);
    if (error) co_return listener_failure(ListenerError::Kind::Unavailable);
    const asio::ip::tcp::endpoint local = socket->acceptor.local_endpoint(error);
    if (error) co_return listener_failure(ListenerError::Kind::Unavailable);

    auto redirect = utils::parse_url("http://" + local.address().to_string() + ":" + std::to_string(local.port()) +
                                     "/auth/callback");
    if (!redirect) co_return listener_failure(ListenerError::Kind::Unavailable);
    auto created_at = listener_now();
    if (!created_at) co_return std::unexpected(created_at.error());

    AuthorizationContext context{std::move(client), *redirect, std::move(host_id)};
    auto pending = PendingAuthorization::begin(std::move(context), *created_at);
    if (!pending) co_return std::unexpected(ListenerError::from(pending.error()));

    BrowserSignIn sign_in;
    sign_in.listener_ = std::move(socket);
    sign_in.pending_.emplace(std::move(*pending));
    sign_in.redirect_uri_ = std::move(*redirect);
    co_return sign_in;
}

BrowserSignIn BrowserSignIn::with_locale(std::string locale) && {
    locale_ = std::move(locale);
    return std::move(*this);
}

BrowserSignIn BrowserSignIn::with_deadline(std::chrono::steady_clock::duration deadline) && {
    deadline_ = deadline;
    return std::move(*this);
}

namespace {

std::expected<VerifiedCallback, ListenerError> serve_sign_in(std::shared_ptr<BrowserSignIn::Socket> listener,
                                                             PendingAuthorization pending,
                                                             const utils::Url& redirect_uri, const std::string& locale,
                                                             Clock::duration deadline, const CancelReceiver& cancel,
                                                             const ProviderEndpoints& endpoints) {
    const auto wait_deadline = Clock::now() + deadline;
    const int listen_fd = listener->acceptor.native_handle();
    // Closing the listener whichever way the wait ends refuses any later
    // request for this attempt at the system level.
    struct CloseListener {
        BrowserSignIn::Socket& socket;
        ~CloseListener() {
            asio::error_code ignored;
            socket.acceptor.close(ignored);
        }
    } close_listener{*listener};

    for (;;) {
        if (cancel.cancelled()) return listener_failure(ListenerError::Kind::Cancelled);
        if (Clock::now() >= wait_deadline) return listener_failure(ListenerError::Kind::TimedOut);
        if (!sign_in_ready(listen_fd, POLLIN, sign_in_poll_ms(wait_deadline))) continue;

        auto connection = std::make_shared<SignInConnection>(SignInConnection{listener, asio::ip::tcp::socket(listener->io)});
        asio::error_code error;
        listener->acceptor.accept(connection->socket, error);
        if (error == asio::error::would_block || error == asio::error::try_again ||
            error == asio::error::interrupted || error == asio::error::connection_aborted) {
            continue;
        }
        if (error) return listener_failure(ListenerError::Kind::Unavailable);

        const asio::ip::tcp::endpoint peer = connection->socket.remote_endpoint(error);
        if (error || !loopback_peer(peer.address())) {
            sign_in_close(connection->socket);
            continue;
        }

        std::string head;
        switch (read_callback_head(connection->socket, head, cancel, wait_deadline)) {
        case HeadRead::Complete: break;
        case HeadRead::Cancelled: return listener_failure(ListenerError::Kind::Cancelled);
        case HeadRead::TimedOut: return listener_failure(ListenerError::Kind::TimedOut);
        case HeadRead::Silent: sign_in_close(connection->socket); continue;
        case HeadRead::Malformed:
            sign_in_respond(connection->socket, locale, login_page::Outcome::Failed);
            sign_in_close(connection->socket);
            continue;
        }

        auto callback = parse_callback(head, redirect_uri);
        if (!callback) {
            sign_in_respond(connection->socket, locale, login_page::Outcome::Failed);
            sign_in_close(connection->socket);
            continue;
        }
        if (!*callback) {
            sign_in_respond(connection->socket, locale, login_page::Outcome::Failed, "404 Not Found");
            sign_in_close(connection->socket);
            continue;
        }

        auto now = listener_now();
        if (!now) {
            sign_in_close(connection->socket);
            return std::unexpected(now.error());
        }
        auto grant = PendingAuthorization::consume(std::move(pending), (*callback)->href(), *now, endpoints);
        if (!grant) {
            sign_in_respond(connection->socket, locale, outcome_of(grant.error()));
            sign_in_close(connection->socket);
            return std::unexpected(ListenerError::from(grant.error()));
        }
        auto [completion, receiver] = login_page::Completion::channel();
        hand_to_page_writer(std::move(connection), locale, std::move(receiver));
        return VerifiedCallback{std::move(*grant), std::move(completion)};
    }
}

}  // namespace

runtime::Task<std::expected<VerifiedCallback, ListenerError>> BrowserSignIn::wait(BrowserSignIn sign_in,
                                                                                  CancelReceiver cancel,
                                                                                  ProviderEndpoints endpoints) {
    if (!sign_in.listener_ || !sign_in.pending_) co_return listener_failure(ListenerError::Kind::Unavailable);
    // The wait polls sockets and the cancel flag, so it runs on the blocking
    // pool; the work is a named local (see runtime::spawn_blocking).
    auto work = [listener = std::move(sign_in.listener_), pending = std::move(*sign_in.pending_),
                 redirect = std::move(sign_in.redirect_uri_), locale = std::move(sign_in.locale_),
                 deadline = sign_in.deadline_, cancel = std::move(cancel),
                 endpoints = std::move(endpoints)]() mutable {
        return serve_sign_in(std::move(listener), std::move(pending), redirect, locale, deadline, cancel, endpoints);
    };
    std::optional<std::expected<VerifiedCallback, ListenerError>> answer;
    try {
        auto task = runtime::spawn_blocking(std::move(work));
        answer.emplace(co_await std::move(task));
    } catch (...) {
        answer.reset();
    }
    if (!answer) co_return listener_failure(ListenerError::Kind::Unavailable);
    co_return std::move(*answer);
}

}  // namespace tavik::subscription_runtime
