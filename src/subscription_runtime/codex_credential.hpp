#pragma once
// The credential with which the ChatGPT backend is called for one ChatGPT
// account: an access token whose claims (read, not verified: the backend
// checks the signature) name the account, subject, residency, e-mail and
// expiry. It comes either from an existing Codex CLI login (`auth.json` in
// the Codex home, read afresh whenever it is needed and never written) or
// from the app's own Codex-client sign-in kept in the credential store.
//
// An imported credential stays current only while the Codex CLI's file
// still holds exactly its token: when the CLI refreshes, the held one goes
// stale and callers discover again.
//
// `discover`, `read` and `ensure_current` read a file: run them off the
// asynchronous workers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "subscription_runtime/inference_error.hpp"
#include "subscription_runtime/secret.hpp"

namespace tavik::subscription_runtime {

struct Connection;
struct ProviderEndpoints;

// `CODEX_HOME` as set, else ".codex" in `HOME`, else in `USERPROFILE`.
std::optional<std::filesystem::path> credential_home();

// Whether text may go out as the residency header: 1 to 200 ASCII
// letters, digits, "-" or "_".
bool header_value(std::string_view text);

class CodexCredential {
public:
    static std::expected<CodexCredential, InferenceError> discover(const ProviderEndpoints& endpoints);
    static std::expected<CodexCredential, InferenceError> read(const std::filesystem::path& path,
                                                               std::uint64_t now,
                                                               const ProviderEndpoints& endpoints);
    // Consumes the token; it is zeroed when refused.
    static std::expected<CodexCredential, InferenceError> from_access(Secret token,
                                                                      std::optional<std::string> expected_account,
                                                                      std::uint64_t now, bool managed,
                                                                      const ProviderEndpoints& endpoints);
    static std::expected<CodexCredential, InferenceError> from_managed(const Connection& connection,
                                                                       const ProviderEndpoints& endpoints);
    static std::expected<CodexCredential, InferenceError> from_managed_at(const Connection& connection,
                                                                          std::uint64_t now,
                                                                          const ProviderEndpoints& endpoints);

    std::expected<void, InferenceError> ensure_current(const ProviderEndpoints& endpoints) const;
    std::expected<void, InferenceError> ensure_current_at(std::uint64_t now,
                                                          const ProviderEndpoints& endpoints) const;

    // SHA-256 of the token, lower-case hex: names the exact token unshown.
    std::string fingerprint() const;

    const Secret& access_token() const { return access_token_; }
    const std::string& account_id() const { return account_id_; }
    const std::string& key() const { return key_; }
    const std::string& subject() const { return subject_; }
    const std::optional<std::string>& residency() const { return residency_; }
    const std::optional<std::string>& email() const { return email_; }
    std::uint64_t expires_at() const { return expires_at_; }
    bool managed() const { return managed_; }

private:
    CodexCredential() = default;

    Secret access_token_;
    std::string account_id_;
    std::string key_;
    std::string subject_;
    std::optional<std::string> residency_;
    std::optional<std::string> email_;
    std::uint64_t expires_at_ = 0;
    bool managed_ = false;
};

}  // namespace tavik::subscription_runtime
