#include "subscription_runtime/identity.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "subscription_runtime/strict_json.hpp"

namespace tavik::subscription_runtime {

namespace {

constexpr std::size_t kMaxTokenBytes = 65'536;
constexpr std::size_t kMaxKeys = 128;
constexpr std::uint64_t kLeewaySecs = 5;

using Failure = IdentityFailure;
using Json = nlohmann::json;

// An optional text member: absent or null is none; any other type fails.
bool optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool required_text(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool required_seconds(const Json& object, const char* key, std::uint64_t& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}

std::optional<Claims> read_claims(const Json& payload, const std::string& auth_claim_key) {
    Claims c;
    if (!required_text(payload, "sub", c.sub)) return std::nullopt;
    auto aud = payload.find("aud");
    if (aud == payload.end()) return std::nullopt;
    if (aud->is_string()) {
        c.aud.push_back(aud->get<std::string>());
    } else if (aud->is_array()) {
        c.aud_is_list = true;
        for (const Json& a : *aud) {
            if (!a.is_string()) return std::nullopt;
            c.aud.push_back(a.get<std::string>());
        }
    } else {
        return std::nullopt;
    }
    if (!required_seconds(payload, "exp", c.exp) || !required_seconds(payload, "iat", c.iat)) return std::nullopt;
    if (!optional_text(payload, "nonce", c.nonce) || !optional_text(payload, "azp", c.azp) ||
        !optional_text(payload, "sid", c.sid) || !optional_text(payload, "email", c.email)) {
        return std::nullopt;
    }
    if (!auth_claim_key.empty()) {
        auto auth = payload.find(auth_claim_key);
        if (auth != payload.end() && !auth->is_null()) {
            if (!auth->is_object()) return std::nullopt;
            CodexClaims codex;
            if (!optional_text(*auth, "chatgpt_account_id", codex.chatgpt_account_id)) return std::nullopt;
            c.auth = std::move(codex);
        }
    }
    return c;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey rsa_public_key(const std::string& n_b64, const std::string& e_b64) {
    std::optional<std::string> n = base64url_decode(n_b64);
    std::optional<std::string> e = base64url_decode(e_b64);
    if (!n || !e || n->empty() || e->empty()) return nullptr;
    BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    if (bn_n != nullptr && bn_e != nullptr && bld != nullptr &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(ctx) == 1) {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
    return Pkey(key);
}

bool rs256_verifies(EVP_PKEY* key, std::string_view signed_part, const std::string& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return false;
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(signed_part.data()),
                                     signed_part.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

struct Header {
    std::string kid;
};

// The header decodes, names RS256, a non-empty `kid` and no
// critical extension we would have to understand.
std::optional<Header> read_header(std::string_view encoded) {
    std::optional<std::string> text = base64url_decode(encoded);
    if (!text) return std::nullopt;
    std::optional<Json> header = parse_strict_object(*text);
    if (!header) return std::nullopt;
    auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256") return std::nullopt;
    auto crit = header->find("crit");
    if (crit != header->end() && !(crit->is_array() && crit->empty())) return std::nullopt;
    auto kid = header->find("kid");
    if (kid == header->end() || !kid->is_string() || kid->get<std::string>().empty()) return std::nullopt;
    return Header{kid->get<std::string>()};
}

// The published key the header names, fit to verify RS256 with.
std::expected<Pkey, Failure> signing_key(const Header& header, const KeySet& keys) {
    auto first = std::find_if(keys.begin(), keys.end(), [&](const Jwk& k) { return k.kid == header.kid; });
    if (first == keys.end()) return std::unexpected(Failure::UnknownSigningKey);
    if (std::find_if(first + 1, keys.end(), [&](const Jwk& k) { return k.kid == header.kid; }) != keys.end()) {
        return std::unexpected(Failure::IdentityUnverified);
    }
    const Jwk& k = *first;
    if (k.kty != "RSA") return std::unexpected(Failure::IdentityUnverified);
    if (k.use && *k.use != "sig") return std::unexpected(Failure::IdentityUnverified);
    if (k.key_ops && std::find(k.key_ops->begin(), k.key_ops->end(), "verify") == k.key_ops->end()) {
        return std::unexpected(Failure::IdentityUnverified);
    }
    if (k.alg && *k.alg != "RS256") return std::unexpected(Failure::IdentityUnverified);
    if (!k.n || !k.e) return std::unexpected(Failure::IdentityUnverified);
    Pkey key = rsa_public_key(*k.n, *k.e);
    if (!key) return std::unexpected(Failure::IdentityUnverified);
    return key;
}

// The registered claims of a signed token.
bool standard_claims_hold(const Json& payload, const std::string& issuer, const std::string& client_id,
                          std::uint64_t now) {
    auto iss = payload.find("iss");
    if (iss == payload.end() || !iss->is_string() || iss->get<std::string>() != issuer) return false;
    auto aud = payload.find("aud");
    if (aud == payload.end()) return false;
    const bool names_client =
        (aud->is_string() && aud->get<std::string>() == client_id) ||
        (aud->is_array() && std::any_of(aud->begin(), aud->end(), [&](const Json& a) {
             return a.is_string() && a.get<std::string>() == client_id;
         }));
    if (!names_client || !payload.contains("sub")) return false;
    auto exp = payload.find("exp");
    if (exp == payload.end() || !exp->is_number()) return false;
    if (exp->get<double>() + static_cast<double>(kLeewaySecs) < static_cast<double>(now)) return false;
    auto nbf = payload.find("nbf");
    if (nbf != payload.end()) {
        if (!nbf->is_number()) return false;
        if (nbf->get<double>() > static_cast<double>(now) + static_cast<double>(kLeewaySecs)) return false;
    }
    return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string_view identity_failure_message(IdentityFailure failure) {
    switch (failure) {
    case IdentityFailure::IdentityUnverified: return "The provider identity could not be verified.";
    case IdentityFailure::UnknownSigningKey: return "The provider signing key is not in the cached key set.";
    case IdentityFailure::AccountMismatch:
        return "Sign-in returned a different account. The existing connection was preserved.";
    }
    return "The provider identity could not be verified.";
}

std::expected<KeySet, std::string> read_key_set(std::string_view json_text) {
    std::optional<Json> doc = parse_strict_object(json_text);
    if (!doc) return std::unexpected("the key set is not a JSON object");
    auto keys = doc->find("keys");
    if (keys == doc->end() || !keys->is_array()) return std::unexpected("the key set has no `keys` list");
    KeySet out;
    for (const Json& k : *keys) {
        if (!k.is_object()) return std::unexpected("a key is not an object");
        Jwk jwk;
        if (!optional_text(k, "kid", jwk.kid) || !optional_text(k, "kty", jwk.kty) || !optional_text(k, "use", jwk.use) ||
            !optional_text(k, "alg", jwk.alg) || !optional_text(k, "n", jwk.n) || !optional_text(k, "e", jwk.e)) {
            return std::unexpected("a key member is not text");
        }
        auto ops = k.find("key_ops");
        if (ops != k.end() && !ops->is_null()) {
            if (!ops->is_array()) return std::unexpected("`key_ops` is not a list");
            jwk.key_ops.emplace();
            for (const Json& op : *ops) {
                if (!op.is_string()) return std::unexpected("`key_ops` holds a value that is not text");
                jwk.key_ops->push_back(op.get<std::string>());
            }
        }
        out.push_back(std::move(jwk));
    }
    return out;
}

bool valid_codex_account_id(std::string_view id) {
    if (id.empty() || id.size() > 200) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::expected<std::string, IdentityFailure> Claims::codex_account() const {
    if (!auth || !auth->chatgpt_account_id || !valid_codex_account_id(*auth->chatgpt_account_id)) {
        return std::unexpected(IdentityFailure::IdentityUnverified);
    }
    return *auth->chatgpt_account_id;
}

std::expected<VerifiedIdentity, IdentityFailure> verify_id_token(std::string_view token,
                                                                 const IdentityExpectation& expectation,
                                                                 const KeySet& keys,
                                                                 const ProviderEndpoints& endpoints) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return verify_id_token_at(token, expectation, keys, endpoints, now < 0 ? 0 : static_cast<std::uint64_t>(now));
}

std::expected<VerifiedIdentity, IdentityFailure> verify_id_token_at(std::string_view token,
                                                                    const IdentityExpectation& expectation,
                                                                    const KeySet& keys,
                                                                    const ProviderEndpoints& endpoints,
                                                                    std::uint64_t now) {
    const auto unverified = std::unexpected(Failure::IdentityUnverified);
    const std::string& issuer = endpoints.auth_origin;

    // The client the token must be issued to.
    const auto* refresh = std::get_if<Refresh>(&expectation);
    const SignInExpectation* sign_in = nullptr;
    if (const auto* a = std::get_if<AppSignIn>(&expectation)) sign_in = a;
    if (const auto* c = std::get_if<CodexSignIn>(&expectation)) sign_in = c;
    std::string client_id;
    if (refresh != nullptr) {
        if (refresh->previous.issuer != issuer) return unverified;
        client_id = refresh->previous.client_id;
    } else {
        client_id = sign_in->client_id;
    }

    // Bounds before any decoding.
    if (client_id.empty() || token.size() > kMaxTokenBytes || keys.size() > kMaxKeys) return unverified;
    if (issuer.empty()) return unverified;

    // The header.
    const std::size_t last_dot = token.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) return unverified;
    const std::size_t payload_dot = token.rfind('.', last_dot - 1);
    if (payload_dot == std::string_view::npos) return unverified;
    std::optional<Header> header = read_header(token.substr(0, payload_dot));
    if (!header) return unverified;

    // The key.
    std::expected<Pkey, Failure> key = signing_key(*header, keys);
    if (!key) return std::unexpected(key.error());

    // Signature, then the registered claims.
    std::optional<std::string> signature = base64url_decode(token.substr(last_dot + 1));
    if (!signature || !rs256_verifies(key->get(), token.substr(0, last_dot), *signature)) return unverified;
    std::optional<std::string> payload_text = base64url_decode(token.substr(payload_dot + 1, last_dot - payload_dot - 1));
    if (!payload_text) return unverified;
    std::optional<Json> payload = parse_strict_object(*payload_text);
    if (!payload || !standard_claims_hold(*payload, issuer, client_id, now)) return unverified;

    // Our reading of the payload.
    std::optional<Claims> claims = read_claims(*payload, endpoints.auth_claim_key);
    if (!claims) return unverified;

    // Audience.
    if (std::find(claims->aud.begin(), claims->aud.end(), client_id) == claims->aud.end()) return unverified;
    const bool several_audiences = claims->aud_is_list && claims->aud.size() > 1;
    // Subject, times, session.
    if (!has_non_white_space(claims->sub)) return unverified;
    if (claims->exp <= claims->iat || claims->iat > saturating_add(now, kLeewaySecs)) return unverified;
    if (claims->sid && !has_non_white_space(*claims->sid)) return unverified;
    // Authorised party.
    if (claims->azp ? *claims->azp != client_id : several_audiences) return unverified;
    // Nonce.
    if (sign_in != nullptr && (!claims->nonce || sign_in->nonce.empty() || *claims->nonce != sign_in->nonce)) {
        return unverified;
    }
    // The account already known.
    if (refresh != nullptr && claims->sub != refresh->previous.subject) {
        return std::unexpected(Failure::AccountMismatch);
    }
    if (sign_in != nullptr && sign_in->expected_subject && claims->sub != *sign_in->expected_subject) {
        return std::unexpected(Failure::AccountMismatch);
    }
    // The ChatGPT account.
    std::optional<std::string> codex_account;
    if (std::holds_alternative<CodexSignIn>(expectation)) {
        auto account = claims->codex_account();
        if (!account) return std::unexpected(account.error());
        codex_account = std::move(*account);
    } else if (refresh != nullptr && refresh->previous.codex_account) {
        auto account = claims->codex_account();
        if (!account) return std::unexpected(account.error());
        if (*account != *refresh->previous.codex_account) return std::unexpected(Failure::AccountMismatch);
        codex_account = std::move(*account);
    }
    // The verified identity.
    return VerifiedIdentity{
        .issuer = issuer,
        .client_id = client_id,
        .subject = claims->sub,
        .email = claims->email,
        .session_id = claims->sid,
        .codex_account = std::move(codex_account),
    };
}

}  // namespace tavik::subscription_runtime

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::VerifiedIdentity);
