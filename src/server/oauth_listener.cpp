#include "server/oauth_listener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

extern char** environ;

namespace tavik::server {

namespace login_result_page {

struct HeldRequest::Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<PageResponse> response;  // guarded by mutex
};

HeldRequest::~HeldRequest() {
    if (slot_) answer(PageResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "internal error"});
}

void HeldRequest::answer(PageResponse response) {
    const std::shared_ptr<Slot> slot = std::exchange(slot_, nullptr);
    if (!slot) return;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->response) return;
        slot->response = std::move(response);
    }
    slot->ready.notify_all();
}

std::pair<HeldRequest, std::shared_ptr<HeldRequest::Slot>> HeldRequest::make(std::string target) {
    auto slot = std::make_shared<Slot>();
    return {HeldRequest(slot, std::move(target)), slot};
}

PageResponse HeldRequest::wait(Slot& slot) {
    std::unique_lock lock(slot.mutex);
    slot.ready.wait(lock, [&slot] { return slot.response.has_value(); });
    return std::move(*slot.response);
}

}  // namespace login_result_page

namespace oauth {

namespace {

using login_result_page::HeldRequest;
using login_result_page::Outcome;
using login_result_page::PageResponse;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::oauth";

// The sign-in's state rides in the redirect's query; the script carries it
// on to both of its next requests, or the listener would ignore them.
constexpr std::string_view kBridgeScript =
    "(function(){var s=new URLSearchParams(window.location.search).get('state')||'';"
    "var t='state='+encodeURIComponent(s);"
    "var p=new URLSearchParams(window.location.hash.replace(/^#/,''));"
    "if(!p.has('access_token')){window.location.replace('/oauth-callback?'+t+'&auth_error=missing_token');return;}"
    "var q=t+'&access_token='+encodeURIComponent(p.get('access_token'));"
    "var r=p.get('refresh_token');if(r){q+='&refresh_token='+encodeURIComponent(r);}"
    "var e=p.get('expires_in');if(e){q+='&expires_in='+encodeURIComponent(e);}"
    "window.location.replace('/oauth-done?'+q);})();";

void apply(const PageResponse& page, httplib::Response& res) {
    res.status = page.status;
    std::string content_type = "text/plain; charset=utf-8";
    for (const auto& [name, value] : page.headers) {
        if (name == "Content-Type") {
            content_type = value;
        } else {
            res.set_header(name, value);
        }
    }
    res.set_content(page.body, content_type);
}

std::string_view query_of(std::string_view target) {
    const std::size_t q = target.find('?');
    return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// 32 random bytes as lower-case hex: unguessable by another local process
// or by a web page that aims a browser at the loopback port.
std::optional<std::string> make_callback_state() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof bytes);
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

bool same_state(const std::optional<std::string>& given, const std::string& expected) {
    return given && given->size() == expected.size() && !expected.empty() &&
           CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

std::optional<std::int64_t> parse_expires_in(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || (text->front() == '+' && digits.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

struct Listener::State {
    std::string callback_state;  // set once before serving
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<HeldRequest> queue;  // guarded by mutex
    bool closed = false;            // guarded by mutex
    bool ended = false;             // guarded by mutex: the server stopped serving
};

Listener::~Listener() {
    if (!state_) return;
    std::deque<HeldRequest> left;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        left.swap(state_->queue);
    }
    left.clear();  // answers what nobody took, so that its worker ends
    state_->server.stop();
}

const std::string& Listener::callback_state() const { return state_->callback_state; }

std::expected<std::optional<HeldRequest>, std::string> Listener::next(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_for(lock, limit, [this] { return !state_->queue.empty() || state_->ended; });
    if (!state_->queue.empty()) {
        HeldRequest request = std::move(state_->queue.front());
        state_->queue.pop_front();
        return std::optional<HeldRequest>(std::move(request));
    }
    if (state_->ended) return std::unexpected(std::string("the listener stopped serving"));
    return std::optional<HeldRequest>();
}

std::expected<std::pair<Listener, std::uint16_t>, ServerError> start_listener() {
    auto state = std::make_shared<Listener::State>();
    auto callback_state = make_callback_state();
    if (!callback_state) return std::unexpected(ServerError::oauth_aborted("random: generator failed"));
    state->callback_state = std::move(*callback_state);
    // One request per connection: a held page must not keep others waiting
    // behind it, and nothing lingers once the listener closes.
    state->server.set_keep_alive_max_count(1);
    std::weak_ptr<Listener::State> weak = state;
    state->server.set_pre_routing_handler([weak](const httplib::Request& req, httplib::Response& res) {
        auto held = weak.lock();
        if (!held) {
            res.status = 503;
            return httplib::Server::HandlerResponse::Handled;
        }
        auto [request, slot] = HeldRequest::make(req.target);
        {
            std::lock_guard lock(held->mutex);
            if (held->closed) {
                res.status = 503;
                return httplib::Server::HandlerResponse::Handled;
            }
            held->queue.push_back(std::move(request));
        }
        held->arrived.notify_all();
        held.reset();
        apply(HeldRequest::wait(*slot), res);
        return httplib::Server::HandlerResponse::Handled;
    });
    errno = 0;
    const int port = state->server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        const int error = errno;
        return std::unexpected(
            ServerError::oauth_aborted("bind: " + std::string(error != 0 ? std::strerror(error) : "address unavailable")));
    }
    if (port == 0 || port > 65535) return std::unexpected(ServerError::oauth_aborted("no local addr"));
    // The serving thread owns the state with the listener: closing never
    // waits for a page that is still held for its sign-in.
    std::thread([state] {
        state->server.listen_after_bind();
        {
            std::lock_guard lock(state->mutex);
            state->ended = true;
        }
        state->arrived.notify_all();
    }).detach();
    while (!state->server.is_running()) {
        {
            std::lock_guard lock(state->mutex);
            if (state->ended) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::pair<Listener, std::uint16_t>(Listener(std::move(state)), static_cast<std::uint16_t>(port));
}

std::expected<void, ServerError> open_in_browser(std::string_view url) {
    // The address goes to a program as one argument; only web addresses may
    // (a file: or custom-scheme address would open or run local things).
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    if (!web) return std::unexpected(ServerError::oauth_aborted("open: only http and https addresses are opened"));
    std::string program = "xdg-open";
    std::string argument(url);
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) return std::unexpected(ServerError::oauth_aborted("open: " + std::string(std::strerror(spawned))));
    // Not waited for; reaped on the side so that it leaves no zombie.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::string urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

std::optional<std::string> parse_query_param(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string_view pair = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            const std::string_view raw = pair.substr(name.size() + 1);
            std::string bytes;
            bytes.reserve(raw.size());
            for (std::size_t i = 0; i < raw.size(); ++i) {
                const char c = raw[i];
                if (c == '%' && i + 2 < raw.size() && utils::hex_digit_value(raw[i + 1]) >= 0 &&
                    utils::hex_digit_value(raw[i + 2]) >= 0) {
                    bytes += static_cast<char>(utils::hex_digit_value(raw[i + 1]) * 16 +
                                               utils::hex_digit_value(raw[i + 2]));
                    i += 2;
                } else if (c == '+') {
                    bytes += ' ';
                } else {
                    bytes += c;
                }
            }
            return utils::lossy_utf8(bytes);
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

std::string_view bridge_script() { return kBridgeScript; }

std::expected<OauthTokens, ServerError> wait_for_callback_blocking(Listener& listener, const std::string& locale,
                                                                   std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(ServerError::oauth_aborted("timeout"));
        auto next = listener.next(deadline - now);
        if (!next) return std::unexpected(ServerError::io(next.error()));
        if (!*next) return std::unexpected(ServerError::oauth_aborted("timeout"));
        HeldRequest request = std::move(**next);
        log::info(kLogTarget, "oauth listener: request received");
        const std::string target = request.target();
        const bool done = target.starts_with("/oauth-done");
        const bool callback = !done && target.starts_with("/oauth-callback");
        // Whatever does not carry this attempt's state was not sent by the
        // product server for it: it neither ends the sign-in nor brings tokens.
        if ((done || callback) &&
            !same_state(parse_query_param(query_of(target), "state"), listener.callback_state())) {
            log::info(kLogTarget, "oauth listener: request without this sign-in's state ignored");
            request.answer(PageResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"});
            continue;
        }
        if (done) {
            const std::string_view query = query_of(target);
            auto access = parse_query_param(query, "access_token");
            auto refresh = parse_query_param(query, "refresh_token");
            if (refresh && refresh->empty()) refresh.reset();
            const auto expires = parse_expires_in(parse_query_param(query, "expires_in"));
            if (!access || access->empty()) {
                login_result_page::respond(std::move(request), locale, Outcome::Failed);
                return std::unexpected(ServerError::oauth_aborted("missing access_token"));
            }
            auto completion = login_result_page::defer(std::move(request), locale);
            return OauthTokens{std::move(*access), std::move(refresh), expires, std::move(completion)};
        }
        if (callback) {
            auto error = parse_query_param(query_of(target), "auth_error");
            if (!error) {
                auto page = login_result_page::render(locale, Outcome::Pending, kBridgeScript);
                request.answer(page.response(Outcome::Pending));
                continue;
            }
            login_result_page::respond(std::move(request), locale,
                                       *error == "access_denied" ? Outcome::Cancelled : Outcome::Failed);
            return std::unexpected(ServerError::oauth_aborted(*error));
        }
        request.answer(PageResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"});
    }
}

runtime::Task<std::expected<OauthTokens, ServerError>> wait_for_callback(Listener listener, std::string locale) {
    auto shared = std::make_shared<Listener>(std::move(listener));
    auto work = [shared, locale = std::move(locale)]() {
        auto result = wait_for_callback_blocking(*shared, locale, kCallbackWait);
        return result;
    };
    auto result = co_await runtime::spawn_blocking(std::move(work));
    co_return result;
}

}  // namespace oauth

}  // namespace tavik::server
