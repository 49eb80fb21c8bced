#include "subscription_runtime/credential_store.hpp"

#include <algorithm>
#include <limits>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/hash.hpp"
#include "utils/uuid.hpp"

namespace tavik::subscription_runtime {

namespace {

constexpr std::uint64_t kMaxCounter = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kRefreshAheadSecs = 60;

std::unexpected<CredentialError> fail(CredentialErrorKind kind) { return std::unexpected(CredentialError::of(kind)); }

// Counters are checked before they move: a document at the top of either
// cannot be changed further, and nothing is written.
bool bump(std::uint64_t& counter) {
    if (counter == kMaxCounter) return false;
    ++counter;
    return true;
}

}  // namespace

const ProviderEndpoints& CredentialStore::settings() const {
    return endpoints != nullptr ? *endpoints : provider_endpoints();
}

std::expected<void, CredentialError> CredentialStore::persist(const Document& document) const {
    std::expected<std::string, CredentialError> text = write_document(document);
    if (!text) return std::unexpected(text.error());
    auto written = private_file::write(directory / "connections", *text);
    wipe_text(*text);
    return written;
}

std::expected<LockedDocument, CredentialError> CredentialStore::locked() const {
    if (!has_non_white_space(namespace_)) return fail(CredentialErrorKind::Untrusted);
    if (auto ready = private_file::prepare_directory(directory); !ready) return std::unexpected(ready.error());
    auto lock = private_file::lock(directory / ".lock");
    if (!lock) return std::unexpected(lock.error());
    auto bytes = private_file::read(directory / "connections");
    if (!bytes) return std::unexpected(bytes.error());
    Document document;
    if (!bytes->has_value()) {
        document = Document{.version = 1, .namespace_ = namespace_, .host_id = "urn:uuid:" + utils::Uuid::v4().to_string()};
        if (auto written = persist(document); !written) return std::unexpected(written.error());
    } else {
        auto read = read_document((*bytes)->expose());
        (*bytes)->wipe();
        if (!read) return std::unexpected(read.error());
        document = std::move(*read);
    }
    if (!document.validate(namespace_, settings())) return fail(CredentialErrorKind::Untrusted);
    return LockedDocument{std::move(*lock), std::move(document)};
}

std::expected<StoreSnapshot, CredentialError> CredentialStore::snapshot() const {
    auto held = locked();
    if (!held) return std::unexpected(held.error());
    return held->document.snapshot();
}

std::expected<StoreSnapshot, CredentialError> CredentialStore::commit_login(const Connection& connection,
                                                                            std::uint64_t expected_intent,
                                                                            bool activate) const {
    auto held = locked();
    if (!held) return std::unexpected(held.error());
    Document& d = held->document;
    if (d.intent_epoch != expected_intent) return fail(CredentialErrorKind::IntentChanged);
    if (!valid_identity(connection.identity, settings()) ||
        !authorizes_subscription(connection.identity, connection.tokens)) {
        return fail(CredentialErrorKind::Untrusted);
    }
    const std::string key = profile_key(connection.identity);
    d.external.erase(key);
    d.accounts[key] = Account{connection.identity, Ready{connection.tokens}};
    if (activate) d.active = key;
    if (!bump(d.revision) || !bump(d.intent_epoch)) return fail(CredentialErrorKind::Untrusted);
    if (auto written = persist(d); !written) return std::unexpected(written.error());
    return d.snapshot();
}

std::expected<RefreshStart, CredentialError> CredentialStore::begin_refresh(const RefreshRequest& request) const {
    if (!account_key_text(request.key)) return fail(CredentialErrorKind::ReconnectRequired);
    // The refresh lock first, then the store lock: the one order every
    // caller keeps.
    auto refresh_lock = private_file::lock(directory / (".refresh-" + request.key));
    if (!refresh_lock) return std::unexpected(refresh_lock.error());
    auto held = locked();
    if (!held) return std::unexpected(held.error());
    Document& d = held->document;
    auto stored = d.connection(request.key);
    if (!stored) return std::unexpected(stored.error());

    const bool rejected_is_stored =
        request.fingerprint && *request.fingerprint == utils::sha256_hex(stored->tokens.access_token.expose());
    const std::uint64_t horizon =
        request.now > kMaxCounter - kRefreshAheadSecs ? kMaxCounter : request.now + kRefreshAheadSecs;
    if (!rejected_is_stored && stored->tokens.expires_at > horizon) return RefreshCurrent{std::move(*stored)};

    std::string lease = utils::Uuid::v4().to_string();
    d.accounts[request.key].state = RefreshPending{lease};
    if (!bump(d.revision)) return fail(CredentialErrorKind::Untrusted);
    if (auto written = persist(d); !written) return std::unexpected(written.error());
    held->lock.reset();
    return RefreshLease{std::move(stored->identity), std::move(stored->tokens), std::move(lease),
                        std::move(*refresh_lock)};
}

std::expected<Connection, CredentialError> CredentialStore::finish_refresh(RefreshLease lease,
                                                                           Connection replacement) const {
    const std::string key = profile_key(lease.identity);
    if (profile_key(replacement.identity) != key) return fail(CredentialErrorKind::AccountMismatch);
    if (!authorizes_subscription(replacement.identity, replacement.tokens)) {
        return fail(CredentialErrorKind::ReplacementUnauthorized);
    }
    // The store lock is released before the lease's refresh lock, whatever
    // the outcome.
    std::expected<Connection, CredentialError> result = [&]() -> std::expected<Connection, CredentialError> {
        auto held = locked();
        if (!held) return std::unexpected(held.error());
        Document& d = held->document;
        auto it = d.accounts.find(key);
        const auto* pending = it == d.accounts.end() ? nullptr : std::get_if<RefreshPending>(&it->second.state);
        if (pending == nullptr || pending->lease != lease.lease) {
            CredentialError superseded = CredentialError::of(CredentialErrorKind::Superseded);
            superseded.replacement = std::make_shared<const Connection>(std::move(replacement));
            return std::unexpected(std::move(superseded));
        }
        it->second = Account{replacement.identity, Ready{replacement.tokens}};
        if (!bump(d.revision)) return fail(CredentialErrorKind::Untrusted);
        if (auto written = persist(d); !written) return std::unexpected(written.error());
        return std::move(replacement);
    }();
    lease.lock.reset();
    return result;
}

std::expected<Disconnected, CredentialError> CredentialStore::clear_account(const std::string& key,
                                                                            std::uint64_t expected_intent,
                                                                            bool remove) const {
    auto held = locked();
    if (!held) return std::unexpected(held.error());
    Document& d = held->document;
    if (d.intent_epoch != expected_intent) return fail(CredentialErrorKind::IntentChanged);
    std::optional<Connection> removed;
    if (auto c = d.connection(key)) removed = std::move(*c);
    if (auto ext = d.external.find(key); ext != d.external.end()) {
        if (remove) {
            d.external.erase(ext);
        } else {
            ext->second.connected = false;
        }
    } else if (auto acc = d.accounts.find(key); acc != d.accounts.end()) {
        if (remove) {
            d.accounts.erase(acc);
        } else {
            acc->second.state = SignedOut{};
        }
    } else {
        return fail(CredentialErrorKind::ReconnectRequired);
    }
    if (d.active == key) d.active.reset();
    if (!bump(d.revision) || !bump(d.intent_epoch)) return fail(CredentialErrorKind::Untrusted);
    if (auto written = persist(d); !written) return std::unexpected(written.error());
    return Disconnected{d.snapshot(), std::move(removed)};
}

std::expected<StoreSnapshot, CredentialError> CredentialStore::advance_intent(std::uint64_t expected_intent) const {
    auto held = locked();
    if (!held) return std::unexpected(held.error());
    Document& d = held->document;
    if (d.intent_epoch != expected_intent) return fail(CredentialErrorKind::IntentChanged);
    if (!bump(d.revision) || !bump(d.intent_epoch)) return fail(CredentialErrorKind::Untrusted);
    if (auto written = persist(d); !written) return std::unexpected(written.error());
    return d.snapshot();
}

std::expected<StoreSnapshot, CredentialError> CredentialStore::select_account(const std::string& key,
                                                                              std::uint64_t expected_intent) const {
    auto held = locked();
    if (!held) return std::unexpected(held.error());
    Document& d = held->document;
    if (d.intent_epoch != expected_intent) return fail(CredentialErrorKind::IntentChanged);
    auto ext = d.external.find(key);
    if (ext == d.external.end() || !ext->second.connected) {
        if (auto c = d.connection(key); !c) return std::unexpected(c.error());
    }
    d.active = key;
    if (!bump(d.revision) || !bump(d.intent_epoch)) return fail(CredentialErrorKind::Untrusted);
    if (auto written = persist(d); !written) return std::unexpected(written.error());
    return d.snapshot();
}

}  // namespace tavik::subscription_runtime
