#pragma once
// The one road from the rest of the subscription back end to the credential
// store and the provider's token endpoints. It keeps no state between calls:
// every operation re-reads the store, so two runtimes over one folder (or
// two processes) see the same accounts.
//
// The store blocks (flock, fsync) and so does the provider transport, so
// neither ever runs on an asynchronous worker: each store operation is one
// task on the blocking pool (`worker`), and each provider exchange another.
// A blocking task that ends by an exception, rather than by returning, is
// told apart as WorkerInterrupted, and whatever it carried is dropped.
//
// Where a new session has been obtained but could not be stored, its
// refresh token is revoked once and the caller learns only whether the
// provider confirmed that (SessionNotSaved); a store that published the
// document but could not confirm it reached the disk keeps the session, so
// nothing is revoked then.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"
#include "subscription_runtime/auth_transport.hpp"
#include "subscription_runtime/credential_store.hpp"

namespace tavik::subscription_runtime {

struct CodeGrant;

struct RuntimeError {
    enum class Kind : std::uint8_t {
        Credential,
        Transport,
        AccountChanged,
        AlreadyConnected,
        WorkerInterrupted,
        SessionNotSaved,
    };
    Kind kind = Kind::WorkerInterrupted;
    CredentialError credential;                                   // Credential
    AuthTransportError transport = AuthTransportError::Unreachable;  // Transport
    Revocation revocation = Revocation::Unconfirmed;              // SessionNotSaved

    static RuntimeError of(Kind kind) { return RuntimeError{kind, {}, {}, {}}; }
    static RuntimeError from(CredentialError error) { return RuntimeError{Kind::Credential, std::move(error), {}, {}}; }
    static RuntimeError from(AuthTransportError error) { return RuntimeError{Kind::Transport, {}, error, {}}; }
    static RuntimeError not_saved(Revocation outcome) { return RuntimeError{Kind::SessionNotSaved, {}, {}, outcome}; }

    std::string message() const;
};

template <typename T>
using RuntimeResult = std::expected<T, RuntimeError>;

struct Cleared {
    StoreSnapshot snapshot;
    Revocation revocation = Revocation::Unconfirmed;
};

class SubscriptionRuntime {
public:
    // The transport reads the endpoints the store checks identities against.
    static std::expected<SubscriptionRuntime, AuthTransportError> create(CredentialStore store);

    const CredentialStore& store() const { return store_; }
    const AuthTransport& transport() const { return *transport_; }

    // Runs one store operation (a callable taking the store and answering
    // std::expected<T, CredentialError>) on the blocking pool.
    template <typename Operation>
    auto worker(Operation operation) const
        -> runtime::Task<RuntimeResult<typename std::invoke_result_t<Operation, const CredentialStore&>::value_type>>;

    runtime::Task<RuntimeResult<StoreSnapshot>> snapshot() const;
    runtime::Task<RuntimeResult<StoreSnapshot>> advance_intent(std::uint64_t intent_epoch) const;
    runtime::Task<RuntimeResult<StoreSnapshot>> select_account(std::string account_key,
                                                               std::uint64_t intent_epoch) const;
    runtime::Task<RuntimeResult<Cleared>> clear_account(std::string account_key, std::uint64_t intent_epoch,
                                                        bool remove) const;
    runtime::Task<RuntimeResult<Cleared>> disconnect(std::string account_key, std::uint64_t intent_epoch) const;
    // `account_key`: the account being signed in again, if any.
    runtime::Task<RuntimeResult<StoreSnapshot>> connect(CodeGrant grant, std::optional<std::string> account_key,
                                                        std::uint64_t intent_epoch, std::uint64_t now) const;
    runtime::Task<RuntimeResult<Connection>> connection(RefreshRequest request) const;

private:
    SubscriptionRuntime(CredentialStore store, std::shared_ptr<const AuthTransport> transport)
        : store_(std::move(store)), transport_(std::move(transport)) {}

    // Runs a blocking provider call on the blocking pool; a call that ends
    // by an exception answers `failed`, as a provider that was not reached.
    template <typename Call>
    static auto provider(Call call, std::invoke_result_t<Call> failed) -> runtime::Task<std::invoke_result_t<Call>>;
    // One revocation of the session's refresh token, off the async pool.
    runtime::Task<Revocation> revoke(Connection session) const;

    CredentialStore store_;
    std::shared_ptr<const AuthTransport> transport_;
};

template <typename Operation>
auto SubscriptionRuntime::worker(Operation operation) const
    -> runtime::Task<RuntimeResult<typename std::invoke_result_t<Operation, const CredentialStore&>::value_type>> {
    using Value = typename std::invoke_result_t<Operation, const CredentialStore&>::value_type;
    // Built as a named local before the await (see runtime::spawn_blocking).
    auto work = [store = store_, operation = std::move(operation)]() mutable { return operation(store); };
    std::optional<std::expected<Value, CredentialError>> answer;
    try {
        auto task = runtime::spawn_blocking(std::move(work));
        answer.emplace(co_await std::move(task));
    } catch (...) {
        answer.reset();
    }
    if (!answer) co_return std::unexpected(RuntimeError::of(RuntimeError::Kind::WorkerInterrupted));
    if (!*answer) co_return std::unexpected(RuntimeError::from(std::move(answer->error())));
    co_return std::move(**answer);
}

template <typename Call>
auto SubscriptionRuntime::provider(Call call, std::invoke_result_t<Call> failed)
    -> runtime::Task<std::invoke_result_t<Call>> {
    std::optional<std::invoke_result_t<Call>> answer;
    try {
        auto task = runtime::spawn_blocking(std::move(call));
        answer.emplace(co_await std::move(task));
    } catch (...) {
        answer.reset();
    }
    if (!answer) co_return std::move(failed);
    co_return std::move(*answer);
}

}  // namespace tavik::subscription_runtime
