#include "subscription_runtime/direct_turn.hpp"

#include <optional>
#include <utility>

namespace tavik::subscription_runtime {

namespace {

std::unexpected<SubscriptionError> turn_failure(SubscriptionError error) { return std::unexpected(std::move(error)); }

}  // namespace

runtime::Task<SubscriptionResult<void>> PreparedDirectTurn::ensure_current() const {
    auto current = co_await native.ensure_current();
    if (!current) co_return turn_failure(std::move(current.error()));
    if (const auto* codex = std::get_if<CodexCredential>(&account.credential)) {
        // Reads the Codex CLI's file: off the async pool.
        auto check = [credential = *codex, endpoints = native.endpoints()]() -> std::optional<InferenceError> {
            auto fresh = credential.ensure_current(endpoints);
            if (!fresh) return fresh.error();
            return std::nullopt;
        };
        std::optional<std::optional<InferenceError>> checked;
        try {
            auto task = runtime::spawn_blocking(std::move(check));
            checked.emplace(co_await std::move(task));
        } catch (...) {
            checked.reset();
        }
        if (!checked) co_return turn_failure(SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::WorkerInterrupted)));
        if (*checked) co_return turn_failure(SubscriptionError::from(**checked));
    }
    auto snapshot = co_await native.runtime().snapshot();
    if (!snapshot) co_return turn_failure(SubscriptionError::from(snapshot.error()));
    if (snapshot->intent_epoch != intent_epoch || !snapshot->active || *snapshot->active != account.key()) {
        co_return turn_failure(SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::AccountChanged)));
    }
    co_return SubscriptionResult<void>{};
}

runtime::Task<SubscriptionResult<nlohmann::json>> PreparedDirectTurn::action(
    server::subscription_runtime::LocalRuntimeAction kind, nlohmann::json body) const {
    if (kind == server::subscription_runtime::LocalRuntimeAction::Record) {
        auto current = co_await native.ensure_current();
        if (!current) co_return turn_failure(std::move(current.error()));
    } else {
        auto current = co_await ensure_current();
        if (!current) co_return turn_failure(std::move(current.error()));
    }
    auto sending = server::subscription_runtime::subscription_runtime_action(*native.client(), native.bearer(), kind,
                                                                            std::move(body));
    auto reply = co_await std::move(sending);
    if (!reply) co_return turn_failure(SubscriptionError::from(reply.error()));
    co_return std::move(*reply);
}

runtime::Task<SubscriptionResult<CompletedResponse>> PreparedDirectTurn::infer(
    catalog::RoundInput round, CancelReceiver cancel, std::chrono::steady_clock::time_point deadline,
    StreamEventHandler on_event) const {
    auto before = co_await ensure_current();
    if (!before) co_return turn_failure(std::move(before.error()));
    auto request = route.request(account, std::move(round));
    if (!request) co_return turn_failure(SubscriptionError::from(request.error()));
    auto transport = InferenceTransport::for_account(account, native.endpoints());
    if (!transport) co_return turn_failure(SubscriptionError::from(transport.error()));
    auto inferring = transport->infer(account, std::move(*request), std::move(cancel), deadline, std::move(on_event));
    auto completed = co_await std::move(inferring);
    if (!completed) co_return turn_failure(SubscriptionError::from(completed.error()));
    auto after = co_await ensure_current();
    if (!after) co_return turn_failure(std::move(after.error()));
    co_return std::move(*completed);
}

}  // namespace tavik::subscription_runtime
