#pragma once
// The page every browser sign-in ends on: a small self-contained document in
// English or Korean that names the outcome, carries its own styles and the
// brand mark inline, and is sent with headers that forbid caching,
// referrers, framing and every resource it does not carry itself (its styles
// and its one optional script are allowed by hash only).
//
// A listener can hold the browser's request until the application knows the
// outcome: `defer` answers it from a thread of its own once the returned
// `Completion` is finished, or with "Sign-in cancelled" when it is dropped.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/oauth_listener_request.hpp"

namespace tavik::server::login_result_page {

enum class Outcome : std::uint8_t { Pending = 0, Success = 1, Failed = 2, Cancelled = 3, Expired = 4 };

struct Document {
    std::string html;
    std::string policy;  // the Content-Security-Policy value

    // Content-Type, Cache-Control, Referrer-Policy, X-Frame-Options,
    // Content-Security-Policy, in that order.
    std::vector<std::pair<std::string, std::string>> headers() const;
    // The whole HTTP/1.1 answer, for callers that write to a plain socket.
    std::string http(Outcome outcome) const;
    // The answer for a held listener request.
    PageResponse response(Outcome outcome) const;
};

// The status code and reason phrase an outcome is sent with.
int status_of(Outcome outcome);
std::string_view reason_of(Outcome outcome);

// `locale` "ko" gives the Korean page, anything else the English one.
Document render(std::string_view locale, Outcome outcome, std::optional<std::string_view> script = std::nullopt);

// "'sha256-<base64>'" over the text with CR LF and lone CR turned into LF.
std::string hash(std::string_view text);

// Answers one held request with the page (no script).
void respond(HeldRequest request, std::string_view locale, Outcome outcome);

// The sending end of a one-shot channel of one outcome. Finishing consumes
// it; a second finish, or a finish whose receiver is gone, does nothing.
class Completion {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Outcome> outcome;  // guarded by mutex
        bool closed = false;             // guarded by mutex
    };
    // The receiving end: blocks for the outcome; none when the Completion
    // was dropped unfinished.
    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::optional<Outcome> wait();

    private:
        std::shared_ptr<State> state_;
    };

    Completion() = default;
    Completion(Completion&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Completion& operator=(Completion&& other) noexcept;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { close(std::nullopt); }

    static std::pair<Completion, Receiver> channel();
    void finish(Outcome outcome) { close(outcome); }

private:
    explicit Completion(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void close(std::optional<Outcome> outcome);
    std::shared_ptr<State> state_;
};

// Takes over the request and answers it from a new thread once the
// Completion is finished (or dropped: "Sign-in cancelled").
Completion defer(HeldRequest request, std::string locale);

}  // namespace tavik::server::login_result_page
