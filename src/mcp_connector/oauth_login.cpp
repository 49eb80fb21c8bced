#include "mcp_connector/oauth_login.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/oauth_session.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::mcp_connector::oauth {
namespace {

std::string pkce_base64url(const utils::Digest32& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = unsigned{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

server::login_result_page::PageResponse listener_not_found() {
    return {404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"};
}

}  // namespace

Pkce pkce() {
    Pkce pair;
    for (int i = 0; i < 3; ++i) pair.verifier += utils::Uuid::v4().to_simple_string();
    pair.challenge = pkce_base64url(utils::sha256(pair.verifier));
    return pair;
}

std::string authorize_url(const AuthorizationServer& server, std::string_view client_id,
                          std::string_view redirect_uri, const Pkce& pkce, std::string_view state,
                          std::string_view scope, std::string_view resource, bool prompt_login) {
    using server::oauth::urlencode;
    std::string url = server.authorization_endpoint;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "response_type=code&client_id=" + urlencode(client_id);
    url += "&redirect_uri=" + urlencode(redirect_uri);
    url += "&code_challenge=" + urlencode(pkce.challenge);
    url += "&code_challenge_method=S256&state=" + urlencode(state);
    url += "&scope=" + urlencode(scope);
    url += "&resource=" + urlencode(resource);
    const auto& prompts = server.prompt_values_supported;
    if (prompt_login || std::ranges::find(prompts, "login") != prompts.end()) url += "&prompt=login";
    return url;
}

std::expected<CallbackCode, std::string> wait_for_code_with_restart(server::oauth::Listener& listener,
                                                                    const std::string& state,
                                                                    const std::string& locale,
                                                                    const std::optional<SessionRestart>& restart,
                                                                    const CancelReceiver& cancel,
                                                                    std::chrono::steady_clock::duration limit) {
    namespace page = server::login_result_page;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cancel.cancelled()) return std::unexpected(std::string("sign-in cancelled"));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(std::string("sign-in timed out"));
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kCancelPoll);
        auto next = listener.next(slice);
        if (!next) return std::unexpected("callback listener: " + next.error());
        if (!*next) continue;
        page::HeldRequest request = std::move(**next);
        const std::string target = request.target();
        const auto mark = target.find('?');
        const std::string path = target.substr(0, mark);
        const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
        const auto param = [&](std::string_view name) { return server::oauth::parse_query_param(query, name); };
        if (path == "/sign-in") {
            if (restart && param("state") == restart->state) {
                request.answer({302, {{"Location", restart->authorize_url}}, ""});
            } else {
                page::respond(std::move(request), locale, page::Outcome::Failed);
            }
            continue;
        }
        if (path != "/callback") {
            request.answer(listener_not_found());
            continue;
        }
        if (param("state") != state) {
            page::respond(std::move(request), locale, page::Outcome::Failed);
            return std::unexpected(std::string("sign-in returned with a state this app did not start"));
        }
        if (const auto error = param("error")) {
            if (*error == "access_denied") {
                page::respond(std::move(request), locale, page::Outcome::Cancelled);
                return std::unexpected(std::string("sign-in cancelled"));
            }
            page::respond(std::move(request), locale, page::Outcome::Failed);
            return std::unexpected(std::string("the provider did not complete sign-in"));
        }
        auto code = param("code");
        if (!code || code->empty()) {
            page::respond(std::move(request), locale, page::Outcome::Failed);
            return std::unexpected(std::string("sign-in returned without a code"));
        }
        return CallbackCode{std::move(*code), page::defer(std::move(request), locale)};
    }
}

runtime::Task<std::expected<SignedIn, std::string>> login_steps(std::string endpoint, std::string scope,
                                                                std::string locale, const CancelReceiver& cancel,
                                                                SignInMode mode) {
    namespace page = server::login_result_page;
    auto client = http();
    if (!client) co_return std::unexpected(std::move(client.error()));
    std::string probed = endpoint;
    auto challenge = co_await probe(*client, std::move(probed));
    if (!challenge) co_return std::unexpected(std::move(challenge.error()));
    std::string discovered = endpoint;
    std::optional<std::string> www_authenticate = std::move(*challenge);
    auto found = co_await discover(*client, std::move(discovered), std::move(www_authenticate));
    if (!found) co_return std::unexpected(std::move(found.error()));
    const AuthorizationServer server = std::move(*found);
    auto started = server::oauth::start_listener();
    if (!started) co_return std::unexpected("callback listener: " + started.error().to_string());
    auto listener = std::make_shared<server::oauth::Listener>(std::move(started->first));
    const std::uint16_t port = started->second;
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", port);
    const bool switching = mode == SignInMode::switch_account;
    if (switching && (!server.end_session_endpoint ||
                      std::ranges::find(server.scopes_supported, "offline_access") == server.scopes_supported.end())) {
        co_return std::unexpected(std::string("This provider cannot safely switch browser accounts"));
    }
    const std::string sign_in_page = fmt::format("http://127.0.0.1:{}/sign-in", port);
    Registration registration{redirect_uri, switching ? std::optional<std::string>(sign_in_page) : std::nullopt, scope,
                              client_uri()};
    std::string metadata_url = client_metadata_url();
    auto client_id = co_await choose_client_id(server, std::move(registration), switching, std::move(metadata_url));
    if (!client_id) co_return std::unexpected(std::move(client_id.error()));
    const Pkce pair = pkce();
    const std::string state = utils::Uuid::v4().to_simple_string();
    const std::string authorize = authorize_url(server, *client_id, redirect_uri, pair, state, scope, endpoint,
                                                mode == SignInMode::prompt_login);
    log::info("mcp_connector", fmt::format("mcp connector: opening sign-in for {} at {} (client {}, callback port {})",
                                           endpoint, server.authorization_endpoint, *client_id, port));
    std::optional<SessionRestart> restart;
    std::string browser_url = authorize;
    if (switching) {
        restart = SessionRestart{utils::Uuid::v4().to_simple_string(), authorize};
        auto logout = oauth_session::logout_url(*server.end_session_endpoint, *client_id, sign_in_page, restart->state);
        if (!logout) co_return std::unexpected(std::move(logout.error()));
        browser_url = std::move(*logout);
    }
    if (auto opened = server::oauth::open_in_browser(browser_url); !opened) {
        co_return std::unexpected(opened.error().to_string());
    }
    // The wait owns what it reads, so it ends on its own even when this task
    // is dropped by a cancelled sign-in.
    auto wait = [listener, state, locale, restart, cancel]() {
        return wait_for_code_with_restart(*listener, state, locale, restart, cancel);
    };
    auto callback = co_await runtime::spawn_blocking(std::move(wait));
    if (!callback) co_return std::unexpected(std::move(callback.error()));
    utils::FormPairs form{{"grant_type", "authorization_code"}, {"code", callback->code},
                          {"redirect_uri", redirect_uri},       {"client_id", *client_id},
                          {"code_verifier", pair.verifier},     {"resource", endpoint}};
    std::string token_endpoint = server.token_endpoint;
    auto tokens = co_await token_request(std::move(token_endpoint), std::move(form));
    if (!tokens) {
        callback->completion.finish(page::Outcome::Failed);
        co_return std::unexpected(std::move(tokens.error()));
    }
    co_return SignedIn{std::move(*tokens), std::move(*client_id), server.token_endpoint, std::move(endpoint),
                       std::move(callback->completion)};
}

}  // namespace tavik::mcp_connector::oauth
