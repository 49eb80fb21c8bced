#include "support/openai/authorization_server.hpp"

#include <openssl/sha.h>

namespace tavik::test {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_component(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

Pairs decode_form(std::string_view body) {
    Pairs pairs;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const std::size_t eq = pair.find('=');
        pairs.emplace_back(decode_component(pair.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1)));
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return pairs;
}

std::optional<std::string> value_of(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// The RFC 7636 S256 challenge, computed here independently of the client.
std::string s256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : digest) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

HttpReply json_reply(const nlohmann::json& body) {
    HttpReply reply;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

HttpReply error_reply(int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = R"({"error":"invalid_grant","error_description":"provider wording that must stay hidden"})";
    reply.content_type = "application/json";
    return reply;
}

}  // namespace

AuthorizationServerStandIn::AuthorizationServerStandIn() {
    token_reply_ = error_reply(500);
    key_set_ = json_reply({{"keys", nlohmann::json::array()}});
    discovery_ = json_reply({{"issuer", origin()}, {"revocation_endpoint", origin() + kRevocationPath}});
    const auto token_endpoint = [this](const HttpRequest& request) {
        const Pairs form = decode_form(request.body);
        std::lock_guard lock(mutex_);
        token_forms_.push_back(form);
        if (request.header("Content-Type") != "application/x-www-form-urlencoded") return error_reply(415);
        if (value_of(form, "grant_type") == "authorization_code") {
            const auto verifier = value_of(form, "code_verifier");
            if (!verifier || pkce_challenge_.empty() || s256(*verifier) != pkce_challenge_) return error_reply(400);
        }
        return token_reply_;
    };
    server_.route("POST", kTokenPath, token_endpoint);
    server_.route("POST", kCodexTokenPath, token_endpoint);
    server_.route("GET", kKeySetPath, [this](const HttpRequest&) {
        std::lock_guard lock(mutex_);
        return key_set_;
    });
    server_.route("GET", kDiscoveryPath, [this](const HttpRequest&) {
        std::lock_guard lock(mutex_);
        return discovery_;
    });
    server_.route("POST", kRevocationPath, [this](const HttpRequest& request) {
        std::lock_guard lock(mutex_);
        revocation_forms_.push_back(decode_form(request.body));
        HttpReply reply;
        reply.status = revocation_status_;
        return reply;
    });
}

std::string AuthorizationServerStandIn::origin() const { return server_.url(""); }

void AuthorizationServerStandIn::set_token_reply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    token_reply_ = std::move(reply);
}
void AuthorizationServerStandIn::set_pkce_challenge(std::string challenge) {
    std::lock_guard lock(mutex_);
    pkce_challenge_ = std::move(challenge);
}
void AuthorizationServerStandIn::set_key_set(nlohmann::json jwks) {
    std::lock_guard lock(mutex_);
    key_set_ = json_reply(jwks);
}
void AuthorizationServerStandIn::set_discovery(nlohmann::json document) {
    std::lock_guard lock(mutex_);
    discovery_ = json_reply(document);
}
void AuthorizationServerStandIn::set_revocation_status(int status) {
    std::lock_guard lock(mutex_);
    revocation_status_ = status;
}
std::vector<Pairs> AuthorizationServerStandIn::token_forms() const {
    std::lock_guard lock(mutex_);
    return token_forms_;
}
std::vector<Pairs> AuthorizationServerStandIn::revocation_forms() const {
    std::lock_guard lock(mutex_);
    return revocation_forms_;
}

}  // namespace tavik::test
