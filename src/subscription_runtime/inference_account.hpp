#pragma once
// The account one provider request is made for: the app's own sign-in from
// the credential store, or an imported Codex CLI login. The two go to
// different provider bases and identify themselves differently, so a
// request built for one can never carry the other's token (see
// InferenceTransport::authorize).

#include <string>
#include <variant>

#include "subscription_runtime/codex_credential.hpp"
#include "subscription_runtime/credential_document.hpp"

namespace tavik::subscription_runtime {

struct InferenceAccount {
    std::variant<Connection, CodexCredential> credential;

    bool codex() const { return std::holds_alternative<CodexCredential>(credential); }
    const Secret& bearer() const;
    std::string fingerprint() const;
    std::string key() const;
};

}  // namespace tavik::subscription_runtime
