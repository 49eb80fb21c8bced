#pragma once
// The loopback listener that receives the browser's redirect at the end of
// a provider sign-in. It binds 127.0.0.1 on a port the system picks, starts
// the authorization attempt with that callback address, and waits for the
// one request to the callback path, which alone decides the sign-in.
//
// Anything else that reaches the port leaves the wait going: a browser's
// request for its site icon gets a 404 page, a malformed head the failed
// page, and a connection that sends no head within two seconds (a browser
// opening a spare connection ahead of time) or comes from another host is
// closed unanswered. Only the cancel flag, the overall deadline or the
// callback itself ends the wait.
//
// A verified callback is answered only once the whole sign-in has finished:
// the wait hands back a `Completion`, and a thread of its own holds the
// browser's connection until that is finished (or dropped: the cancelled
// page).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "server/result_page.hpp"
#include "subscription_runtime/auth_callback.hpp"
#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/cancel_flag.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {

struct VerifiedCallback {
    CodeGrant grant;
    server::login_result_page::Completion completion;
};

inline constexpr std::chrono::seconds kSignInDeadline{600};
inline constexpr std::chrono::seconds kCallbackHeadDeadline{2};

class BrowserSignIn {
public:
    struct Socket;  // the bound listener, private to the .cpp

    static runtime::Task<std::expected<BrowserSignIn, ListenerError>> bind(ClientConfiguration client,
                                                                           std::string host_id);

    BrowserSignIn with_locale(std::string locale) &&;
    // Shortens the wait's deadline (the default is kSignInDeadline).
    BrowserSignIn with_deadline(std::chrono::steady_clock::duration deadline) &&;

    const PendingAuthorization& pending() const { return *pending_; }
    const utils::Url& redirect_uri() const { return redirect_uri_; }
    const std::string& locale() const { return locale_; }

    // Serves connections one after another until the callback, the cancel
    // flag or the deadline; the listener is closed when it returns.
    static runtime::Task<std::expected<VerifiedCallback, ListenerError>> wait(BrowserSignIn sign_in,
                                                                              CancelReceiver cancel,
                                                                              ProviderEndpoints endpoints);

    // An unbound value (the run time needs one); its wait is `Unavailable`.
    BrowserSignIn() = default;

private:

    std::shared_ptr<Socket> listener_;
    std::optional<PendingAuthorization> pending_;
    utils::Url redirect_uri_;
    std::string locale_ = "en";
    std::chrono::steady_clock::duration deadline_ = kSignInDeadline;
};

// Whole seconds since the Unix epoch; a clock before it is `Unavailable`.
std::expected<std::uint64_t, ListenerError> listener_now();

}  // namespace tavik::subscription_runtime
