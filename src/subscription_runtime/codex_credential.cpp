#include "subscription_runtime/codex_credential.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/credential_document.hpp"
#include "subscription_runtime/identity.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "subscription_runtime/strict_json.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxLoginBytes = 1048576;
constexpr std::uint64_t kMinimumValiditySecs = 60;

InferenceError reconnect() { return InferenceError{InferenceError::Kind::ReconnectAccount}; }
InferenceError unverified() { return InferenceError{InferenceError::Kind::RequestUnverified}; }


std::optional<std::string> short_text(const Json& object, const char* key, std::size_t max_bytes) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > max_bytes || has_control_character(text)) return std::nullopt;
    return text;
}

// The login file's bytes, zeroed when released, under the rules a file
// another program wrote must meet before we trust it with a token.
std::expected<Secret, InferenceError> read_login_file(const fs::path& path) {
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) != 0 || !S_ISREG(link_info.st_mode) ||
        static_cast<std::uint64_t>(link_info.st_size) > kMaxLoginBytes) {
        return std::unexpected(reconnect());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(reconnect());
    struct stat info {};
    const bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 022) == 0 &&
                         info.st_uid == ::geteuid();
    if (!trusted) {
        ::close(fd);
        return std::unexpected(reconnect());
    }
    std::string bytes;
    bytes.reserve(kMaxLoginBytes + 1);
    bytes.resize(kMaxLoginBytes + 1);
    std::size_t filled = 0;
    bool failed = false;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed || filled > kMaxLoginBytes) {
        wipe_text(bytes);
        return std::unexpected(reconnect());
    }
    // Shrink in place: the bytes past the end are zeros already.
    bytes.resize(filled);
    return Secret(std::move(bytes));
}

}  // namespace

std::optional<fs::path> credential_home() {
    if (const char* codex = std::getenv("CODEX_HOME")) return fs::path(codex);
    if (const char* home = std::getenv("HOME")) return fs::path(home) / ".codex";
    if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile) / ".codex";
    return std::nullopt;
}

bool header_value(std::string_view text) { return valid_codex_account_id(text); }

std::expected<CodexCredential, InferenceError> CodexCredential::discover(const ProviderEndpoints& endpoints) {
    const std::optional<fs::path> home = credential_home();
    if (!home) return std::unexpected(reconnect());
    return read(*home / "auth.json", unix_now_seconds(), endpoints);
}

std::expected<CodexCredential, InferenceError> CodexCredential::read(const fs::path& path, std::uint64_t now,
                                                                     const ProviderEndpoints& endpoints) {
    auto bytes = read_login_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    std::optional<Json> login = parse_strict_object(bytes->expose());
    bytes->wipe();
    if (!login) return std::unexpected(reconnect());
    std::optional<Secret> token;
    std::optional<std::string> account;
    bool valid = false;
    const auto mode = login->find("auth_mode");
    const auto tokens = login->find("tokens");
    if (mode != login->end() && *mode == "chatgpt" && tokens != login->end() && tokens->is_object()) {
        const auto access = tokens->find("access_token");
        const auto id = tokens->find("account_id");
        valid = access != tokens->end() && access->is_string() && (id == tokens->end() || id->is_string());
        if (valid) {
            token = Secret(access->get<std::string>());
            if (id != tokens->end()) account = id->get<std::string>();
        }
    }
    wipe_tree(*login);
    if (!valid) return std::unexpected(reconnect());
    return from_access(std::move(*token), std::move(account), now, false, endpoints);
}

std::expected<CodexCredential, InferenceError> CodexCredential::from_access(
    Secret token, std::optional<std::string> expected_account, std::uint64_t now, bool managed,
    const ProviderEndpoints& endpoints) {
    auto refuse = [&token] {
        token.wipe();
        return std::unexpected(reconnect());
    };
    const std::string_view text = token.expose();
    const std::size_t first = text.find('.');
    const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) return refuse();
    const std::string_view header = text.substr(0, first);
    const std::string_view payload = text.substr(first + 1, second - first - 1);
    const std::string_view signature = text.substr(second + 1);
    if (header.empty() || header.size() > 4096 || signature.empty() || signature.size() > 8192) return refuse();
    if (payload.find('=') != std::string_view::npos) return refuse();
    std::optional<std::string> decoded = base64url_decode(payload);
    if (!decoded) return refuse();
    std::optional<Json> claims = parse_strict_object(*decoded);
    wipe_text(*decoded);
    if (!claims || endpoints.auth_claim_key.empty()) return refuse();
    struct Wiper {
        Json& tree;
        ~Wiper() { wipe_tree(tree); }
    } wiper{*claims};

    const auto exp = claims->find("exp");
    if (exp == claims->end() || !exp->is_number_unsigned()) return refuse();
    const std::uint64_t expires_at = exp->get<std::uint64_t>();
    if (now > UINT64_MAX - kMinimumValiditySecs || expires_at <= now + kMinimumValiditySecs) return refuse();
    std::optional<std::string> subject = short_text(*claims, "sub", 256);
    if (!subject || subject->empty()) return refuse();

    const auto auth = claims->find(endpoints.auth_claim_key);
    if (auth == claims->end() || !auth->is_object()) return refuse();
    const auto account = auth->find("chatgpt_account_id");
    if (account == auth->end() || !account->is_string() ||
        !valid_codex_account_id(account->get_ref<const std::string&>())) {
        return refuse();
    }
    std::string account_id = account->get<std::string>();
    if (expected_account && *expected_account != account_id) return refuse();

    std::optional<std::string> residency;
    for (const char* key : {"chatgpt_data_residency", "chatgpt_compute_residency"}) {
        const auto it = auth->find(key);
        if (it == auth->end()) continue;
        if (!it->is_string() || !header_value(it->get_ref<const std::string&>())) return refuse();
        residency = it->get<std::string>();
        break;
    }

    std::optional<std::string> email;
    if (!endpoints.profile_claim_key.empty()) {
        const auto profile = claims->find(endpoints.profile_claim_key);
        if (profile != claims->end() && profile->is_object()) email = short_text(*profile, "email", 320);
    }
    if (!email) email = short_text(*claims, "email", 320);

    CodexCredential credential;
    credential.key_ = codex_identity_key(*subject, account_id);
    credential.access_token_ = std::move(token);
    credential.account_id_ = std::move(account_id);
    credential.subject_ = std::move(*subject);
    credential.residency_ = std::move(residency);
    credential.email_ = std::move(email);
    credential.expires_at_ = expires_at;
    credential.managed_ = managed;
    return credential;
}

std::expected<CodexCredential, InferenceError> CodexCredential::from_managed(const Connection& connection,
                                                                             const ProviderEndpoints& endpoints) {
    return from_managed_at(connection, unix_now_seconds(), endpoints);
}

std::expected<CodexCredential, InferenceError> CodexCredential::from_managed_at(
    const Connection& connection, std::uint64_t now, const ProviderEndpoints& endpoints) {
    if (!connection.identity.codex_account) return std::unexpected(unverified());
    auto credential =
        from_access(connection.tokens.access_token, connection.identity.codex_account, now, true, endpoints);
    if (!credential) return std::unexpected(credential.error());
    if (credential->subject_ != connection.identity.subject) return std::unexpected(unverified());
    return credential;
}

std::expected<void, InferenceError> CodexCredential::ensure_current(const ProviderEndpoints& endpoints) const {
    return ensure_current_at(unix_now_seconds(), endpoints);
}

std::expected<void, InferenceError> CodexCredential::ensure_current_at(std::uint64_t now,
                                                                       const ProviderEndpoints& endpoints) const {
    const bool in_time = now <= UINT64_MAX - kMinimumValiditySecs && now + kMinimumValiditySecs < expires_at_;
    if (managed_) {
        if (!in_time) return std::unexpected(reconnect());
        return {};
    }
    auto again = discover(endpoints);
    if (!again) return std::unexpected(again.error());
    if (!in_time || again->key_ != key_ || again->fingerprint() != fingerprint()) {
        return std::unexpected(reconnect());
    }
    return {};
}

std::string CodexCredential::fingerprint() const { return utils::sha256_hex(access_token_.expose()); }

}  // namespace tavik::subscription_runtime
