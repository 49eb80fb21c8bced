#include "subscription_runtime/authorization.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <map>
#include <optional>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/hash.hpp"
#include "utils/uuid.hpp"

namespace tavik::subscription_runtime {

namespace {

constexpr std::uint64_t kAttemptLifetimeSecs = 600;
constexpr std::string_view kCallbackPath = "/auth/callback";

// The next code point of UTF-8 text, or nothing for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The query of a callback, decoded; nothing when a key is given twice.
std::optional<std::map<std::string, std::string>> decode_form(std::string_view query) {
    auto decode = [](std::string_view part) {
        std::string out;
        out.reserve(part.size());
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            if (c == '+') {
                out.push_back(' ');
            } else if (c == '%' && i + 2 < part.size() &&
                       utils::hex_digit_value(part[i + 1]) >= 0 && utils::hex_digit_value(part[i + 2]) >= 0) {
                out.push_back(static_cast<char>(utils::hex_digit_value(part[i + 1]) * 16 +
                                                utils::hex_digit_value(part[i + 2])));
                i += 2;
            } else {
                out.push_back(c);
            }
        }
        return out;
    };
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            std::string key = decode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
            if (!out.emplace(std::move(key), std::move(value)).second) return std::nullopt;
        }
        start = end + 1;
    }
    return out;
}

std::string redirect_text(const utils::Url& url) { return url.href(); }

}  // namespace

std::string_view authorization_error_message(AuthorizationError error) {
    switch (error) {
    case AuthorizationError::NotConfigured: return "The subscription connection is not configured for this app.";
    case AuthorizationError::Unverified: return "The sign-in callback could not be verified.";
    case AuthorizationError::Expired: return "The sign-in attempt expired. Start a new sign-in.";
    case AuthorizationError::Declined: return "Sign-in was cancelled or permission was declined.";
    case AuthorizationError::Incomplete: return "The provider did not complete sign-in. Start a new sign-in.";
    }
    return "The sign-in callback could not be verified.";
}

std::expected<ClientConfiguration, AuthorizationError> ClientConfiguration::registered(std::string client_id) {
    // Scrubbed on refusal: a misconfigured value may be something pasted
    // by mistake that should not linger.
    auto refuse = [&] {
        wipe_text(client_id);
        return std::unexpected(AuthorizationError::NotConfigured);
    };
    if (client_id.empty() || client_id == "dynamic_agent_client") return refuse();
    if (!free_of_space_and_controls(client_id)) return refuse();
    return ClientConfiguration{std::move(client_id), false};
}

bool free_of_space_and_controls(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::optional<char32_t> cp = next_code_point(text, i);
        if (!cp || unicode_white_space(*cp) || control_character(*cp)) return false;
    }
    return true;
}

bool has_non_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::optional<char32_t> cp = next_code_point(text, i);
        if (!cp) return true;  // not white space, whatever else it is
        if (!unicode_white_space(*cp)) return true;
    }
    return false;
}

std::string random_secret(std::size_t chunks) {
    std::string out;
    out.reserve(chunks * 32);
    for (std::size_t i = 0; i < chunks; ++i) {
        utils::Uuid::Bytes bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // No secure randomness means no sign-in may proceed; the fallback
            // is libuuid's own generator, itself backed by getrandom.
            bytes = utils::Uuid::v4().bytes();
        }
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
        out += utils::Uuid(bytes).to_simple_string();
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    return out;
}

bool valid_host_id(std::string_view text) {
    if (text.size() <= 9 || text.substr(0, 9) != "urn:uuid:") return false;
    std::string_view rest = text.substr(9);
    // Uuid::parse also reads a "urn:uuid:" form; only the three plain forms
    // may follow the prefix.
    if (rest.size() != 32 && rest.size() != 36 && rest.size() != 38) return false;
    if (rest.size() == 38 && (rest.front() != '{' || rest.back() != '}')) return false;
    std::optional<utils::Uuid> uuid = utils::Uuid::parse(rest);
    return uuid && uuid->version() == 4;
}

std::string pkce_challenge(std::string_view verifier) {
    const utils::Digest32 digest = utils::sha256(verifier);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::expected<PendingAuthorization, AuthorizationError> PendingAuthorization::begin(AuthorizationContext context,
                                                                                   std::uint64_t created_at) {
    const utils::Url& r = context.redirect_uri;
    const bool loopback_callback = r.scheme == "http" && r.host == std::optional<std::string>("127.0.0.1") &&
                                   r.port && *r.port != 0 && r.pathname() == kCallbackPath && r.username.empty() &&
                                   r.password.empty() && !r.query && !r.fragment;
    Secret host_id(std::move(context.host_id));
    if (!loopback_callback || !valid_host_id(host_id.expose())) {
        return std::unexpected(AuthorizationError::NotConfigured);
    }
    PendingAuthorization attempt;
    attempt.client_id_ = std::move(context.client.client_id);
    attempt.codex_ = context.client.codex;
    attempt.redirect_uri_ = std::move(context.redirect_uri);
    attempt.host_id_ = std::move(host_id);
    attempt.state_ = Secret(random_secret(2));
    attempt.nonce_ = Secret(random_secret(2));
    attempt.code_verifier_ = Secret(random_secret(4));
    attempt.created_at_ = created_at;
    return attempt;
}

std::expected<utils::Url, std::string> PendingAuthorization::authorization_url(
    const ProviderEndpoints& endpoints) const {
    const std::string base = endpoints.auth_origin + (codex_ ? "/oauth/authorize" : "/api/accounts/authorize");
    utils::FormPairs pairs{
        {"client_id", client_id_},
        {"response_type", "code"},
        {"redirect_uri", redirect_text(redirect_uri_)},
        {"scope", codex_ ? "openid profile email offline_access"
                         : "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct"},
        {"state", std::string(state_.expose())},
        {"nonce", std::string(nonce_.expose())},
        {"code_challenge_method", "S256"},
        {"code_challenge", pkce_challenge(code_verifier_.expose())},
    };
    if (codex_) {
        pairs.emplace_back("originator", "tavik");
        pairs.emplace_back("prompt", "login");
    } else {
        pairs.emplace_back("resource", endpoints.api_resource);
        pairs.emplace_back("ext_agent_host_id", std::string(host_id_.expose()));
    }
    std::string query = utils::form_urlencode(pairs);
    for (auto& [k, v] : pairs) wipe_text(v);
    std::expected<utils::Url, std::string> url = utils::parse_url(base);
    if (url) url->query = query;
    wipe_text(query);
    return url;
}

std::expected<CodeGrant, AuthorizationError> PendingAuthorization::consume(PendingAuthorization attempt,
                                                                           std::string_view callback_url,
                                                                           std::uint64_t now,
                                                                           const ProviderEndpoints& endpoints) {
    if (now < attempt.created_at_ || now - attempt.created_at_ >= kAttemptLifetimeSecs) {
        return std::unexpected(AuthorizationError::Expired);
    }
    std::expected<utils::Url, std::string> callback = utils::parse_url(callback_url);
    if (!callback) return std::unexpected(AuthorizationError::Unverified);
    std::optional<std::string> query = std::move(callback->query);
    callback->query.reset();
    if (callback->href() != redirect_text(attempt.redirect_uri_) || !query) {
        if (query) wipe_text(*query);
        return std::unexpected(AuthorizationError::Unverified);
    }
    std::optional<std::map<std::string, std::string>> params = decode_form(*query);
    wipe_text(*query);
    struct Scrub {
        std::optional<std::map<std::string, std::string>>& p;
        ~Scrub() {
            if (p) {
                for (auto& [k, v] : *p) wipe_text(v);
            }
        }
    } scrub{params};
    if (!params || params->empty()) return std::unexpected(AuthorizationError::Unverified);
    auto param = [&](const char* key) -> const std::string* {
        auto it = params->find(key);
        return it == params->end() ? nullptr : &it->second;
    };
    const std::string* state = param("state");
    if (state == nullptr || *state != attempt.state_.expose()) return std::unexpected(AuthorizationError::Unverified);
    if (const std::string* client = param("client_id"); client != nullptr && *client != attempt.client_id_) {
        return std::unexpected(AuthorizationError::Unverified);
    }
    if (const std::string* iss = param("iss"); iss != nullptr && *iss != endpoints.auth_origin) {
        return std::unexpected(AuthorizationError::Unverified);
    }
    if (const std::string* error = param("error"); error != nullptr) {
        return std::unexpected(*error == "access_denied" ? AuthorizationError::Declined
                                                          : AuthorizationError::Incomplete);
    }
    const std::string* code = param("code");
    if (code == nullptr || code->empty()) return std::unexpected(AuthorizationError::Unverified);
    return CodeGrant{
        .client_id = attempt.client_id_,
        .code = Secret(*code),
        .code_verifier = std::move(attempt.code_verifier_),
        .nonce = std::move(attempt.nonce_),
        .redirect_uri = attempt.redirect_uri_,
        .codex = attempt.codex_,
    };
}

std::string CodeGrant::token_form(const ProviderEndpoints& endpoints) const {
    utils::FormPairs pairs{
        {"grant_type", "authorization_code"},
        {"client_id", client_id},
        {"code", std::string(code.expose())},
        {"code_verifier", std::string(code_verifier.expose())},
        {"redirect_uri", redirect_text(redirect_uri)},
    };
    if (!codex) pairs.emplace_back("resource", endpoints.api_resource);
    std::string form = utils::form_urlencode(pairs);
    for (auto& [k, v] : pairs) wipe_text(v);
    return form;
}

}  // namespace tavik::subscription_runtime
