#include "subscription_runtime/runtime.hpp"

#include <variant>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/codex_oauth.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "subscription_runtime/unix_clock.hpp"

namespace tavik::subscription_runtime {

namespace {

using RuntimeKind = RuntimeError::Kind;

std::unexpected<RuntimeError> fail(RuntimeKind kind) { return std::unexpected(RuntimeError::of(kind)); }

bool durability_unconfirmed(const RuntimeError& error) {
    return error.kind == RuntimeKind::Credential && error.credential.kind == CredentialErrorKind::DurabilityUnconfirmed;
}

// Whether a Codex-use account of this key is already signed in: an imported
// login marked connected, else a stored account that is ready.
bool key_taken(const StoreSnapshot& snapshot, const std::string& key) {
    if (auto external = snapshot.external.find(key); external != snapshot.external.end() && external->second.connected) {
        return true;
    }
    for (const ConnectionSummary& summary : snapshot.accounts) {
        if (summary.key == key) return summary.phase == ConnectionPhase::Ready;
    }
    return false;
}

std::expected<VerifiedTokens, AuthTransportError> unreachable() {
    return std::unexpected(AuthTransportError::Unreachable);
}

}  // namespace

std::string RuntimeError::message() const {
    switch (kind) {
    case RuntimeKind::Credential: return credential.message();
    case RuntimeKind::Transport: return std::string(auth_transport_error_message(transport));
    case RuntimeKind::AccountChanged: return "The selected subscription account changed. Start the action again.";
    case RuntimeKind::AlreadyConnected: return "subscription_account_already_connected";
    case RuntimeKind::WorkerInterrupted: return "The subscription worker was interrupted. Reconnect the account.";
    case RuntimeKind::SessionNotSaved:
        return "The new subscription session could not be saved. Remote revocation: " +
               std::string(revocation_name(revocation)) + ".";
    }
    return "The subscription worker was interrupted. Reconnect the account.";
}

std::expected<SubscriptionRuntime, AuthTransportError> SubscriptionRuntime::create(CredentialStore store) {
    const ProviderEndpoints& endpoints = store.endpoints != nullptr ? *store.endpoints : provider_endpoints();
    auto transport = AuthTransport::create(endpoints);
    if (!transport) return std::unexpected(transport.error());
    return SubscriptionRuntime(std::move(store), std::make_shared<const AuthTransport>(std::move(*transport)));
}

runtime::Task<Revocation> SubscriptionRuntime::revoke(Connection session) const {
    auto call = [transport = transport_, session = std::move(session)] {
        return transport->revoke(session.identity, session.tokens);
    };
    auto revoking = provider(std::move(call), Revocation::Unconfirmed);
    co_return co_await std::move(revoking);
}

runtime::Task<RuntimeResult<StoreSnapshot>> SubscriptionRuntime::snapshot() const {
    auto operation = [](const CredentialStore& store) { return store.snapshot(); };
    auto storing = worker(std::move(operation));
    co_return co_await std::move(storing);
}

runtime::Task<RuntimeResult<StoreSnapshot>> SubscriptionRuntime::advance_intent(std::uint64_t intent_epoch) const {
    auto operation = [intent_epoch](const CredentialStore& store) { return store.advance_intent(intent_epoch); };
    auto storing = worker(std::move(operation));
    co_return co_await std::move(storing);
}

runtime::Task<RuntimeResult<StoreSnapshot>> SubscriptionRuntime::select_account(std::string account_key,
                                                                                std::uint64_t intent_epoch) const {
    auto operation = [key = std::move(account_key), intent_epoch](const CredentialStore& store) {
        return store.select_account(key, intent_epoch);
    };
    auto storing = worker(std::move(operation));
    co_return co_await std::move(storing);
}

runtime::Task<RuntimeResult<Cleared>> SubscriptionRuntime::clear_account(std::string account_key,
                                                                         std::uint64_t intent_epoch,
                                                                         bool remove) const {
    auto reading = snapshot();
    auto before = co_await std::move(reading);
    if (!before) co_return std::unexpected(std::move(before.error()));
    const bool external = before->external.contains(account_key);
    auto operation = [key = std::move(account_key), intent_epoch, remove](const CredentialStore& store) {
        return store.clear_account(key, intent_epoch, remove);
    };
    auto clearing = worker(std::move(operation));
    auto cleared = co_await std::move(clearing);
    if (!cleared) co_return std::unexpected(std::move(cleared.error()));
    if (cleared->removed) {
        auto revoking = revoke(std::move(*cleared->removed));
        Revocation outcome = co_await std::move(revoking);
        co_return Cleared{std::move(cleared->snapshot), outcome};
    }
    co_return Cleared{std::move(cleared->snapshot), external || remove ? Revocation::LocalOnly : Revocation::Unconfirmed};
}

runtime::Task<RuntimeResult<Cleared>> SubscriptionRuntime::disconnect(std::string account_key,
                                                                      std::uint64_t intent_epoch) const {
    auto clearing = clear_account(std::move(account_key), intent_epoch, false);
    co_return co_await std::move(clearing);
}

runtime::Task<RuntimeResult<StoreSnapshot>> SubscriptionRuntime::connect(CodeGrant grant,
                                                                         std::optional<std::string> account_key,
                                                                         std::uint64_t intent_epoch,
                                                                         std::uint64_t now) const {
    auto reading = snapshot();
    auto before = co_await std::move(reading);
    if (!before) co_return std::unexpected(std::move(before.error()));
    // A stale sign-in fails before its code is spent.
    if (before->intent_epoch != intent_epoch) co_return fail(RuntimeKind::AccountChanged);

    std::optional<std::string> expected_subject;
    if (account_key && !(grant.codex && before->external.contains(*account_key))) {
        const ConnectionSummary* stored = nullptr;
        for (const ConnectionSummary& summary : before->accounts) {
            if (summary.key == *account_key) {
                stored = &summary;
                break;
            }
        }
        if (stored == nullptr || stored->identity.client_id != grant.client_id) co_return fail(RuntimeKind::AccountChanged);
        expected_subject = stored->identity.subject;
    }

    auto exchange = [transport = transport_, grant = std::move(grant), expected_subject, now] {
        return grant.codex ? codex_exchange(*transport, grant, expected_subject, now)
                           : transport->exchange(grant, expected_subject, now);
    };
    auto exchanging = provider(std::move(exchange), unreachable());
    auto exchanged = co_await std::move(exchanging);
    if (!exchanged) co_return std::unexpected(RuntimeError::from(exchanged.error()));
    Connection session{std::move(exchanged->identity), std::move(exchanged->tokens)};

    if (session.identity.codex_account) {
        const std::string key = profile_key(session.identity);
        const bool wrong_account = account_key && key != *account_key;
        if (wrong_account || (!account_key && key_taken(*before, key))) {
            auto revoking = revoke(std::move(session));
            co_await std::move(revoking);
            co_return fail(wrong_account ? RuntimeKind::AccountChanged : RuntimeKind::AlreadyConnected);
        }
    }

    auto commit = [session, intent_epoch](const CredentialStore& store) {
        return store.commit_login(session, intent_epoch, true);
    };
    auto committing = worker(std::move(commit));
    auto committed = co_await std::move(committing);
    if (committed) co_return std::move(*committed);
    if (committed.error().kind == RuntimeKind::WorkerInterrupted || durability_unconfirmed(committed.error())) {
        co_return std::unexpected(std::move(committed.error()));
    }
    auto revoking = revoke(std::move(session));
    const Revocation outcome = co_await std::move(revoking);
    co_return std::unexpected(RuntimeError::not_saved(outcome));
}

runtime::Task<RuntimeResult<Connection>> SubscriptionRuntime::connection(RefreshRequest request) const {
    auto begin = [request = std::move(request)](const CredentialStore& store) { return store.begin_refresh(request); };
    auto beginning = worker(std::move(begin));
    auto started = co_await std::move(beginning);
    if (!started) co_return std::unexpected(std::move(started.error()));
    if (auto* current = std::get_if<RefreshCurrent>(&*started)) co_return std::move(current->connection);

    RefreshLease lease = std::get<RefreshLease>(std::move(*started));
    // The new tokens are dated from when the lease was granted, not from
    // the caller's request.
    const std::uint64_t now = unix_now_seconds();
    auto refresh = [transport = transport_, identity = lease.identity, tokens = lease.tokens, now] {
        return identity.codex_account ? codex_refresh(*transport, identity, tokens, now)
                                      : transport->refresh_at(identity, tokens, now);
    };
    auto refreshing = provider(std::move(refresh), unreachable());
    auto refreshed = co_await std::move(refreshing);
    // Dropping the lease on the way out releases the refresh lock unwritten.
    if (!refreshed) co_return std::unexpected(RuntimeError::from(refreshed.error()));
    Connection replacement{std::move(refreshed->identity), std::move(refreshed->tokens)};

    auto finish = [lease = std::move(lease), replacement](const CredentialStore& store) mutable {
        return store.finish_refresh(std::move(lease), std::move(replacement));
    };
    auto finishing = worker(std::move(finish));
    auto finished = co_await std::move(finishing);
    if (finished) co_return std::move(*finished);
    if (finished.error().kind == RuntimeKind::WorkerInterrupted || durability_unconfirmed(finished.error())) {
        co_return std::unexpected(std::move(finished.error()));
    }
    auto revoking = revoke(std::move(replacement));
    const Revocation outcome = co_await std::move(revoking);
    co_return std::unexpected(RuntimeError::not_saved(outcome));
}

}  // namespace tavik::subscription_runtime
