#pragma once
// One agent turn that runs on the user's subscription: the app calls the
// provider's model itself while the product server keeps the turn's record
// through its local-runtime routes. The turn stops at its next check once
// the product-server sign-in, the store's intent epoch or its active
// account has moved on; only the final record is still sent after a
// subscription account change, so the server's record of the turn closes.

#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/subscription_runtime.hpp"
#include "subscription_runtime/cancel_flag.hpp"
#include "subscription_runtime/catalog.hpp"
#include "subscription_runtime/inference.hpp"
#include "subscription_runtime/native_subscription.hpp"

namespace tavik::subscription_runtime {

struct PreparedDirectTurn {
    server::subscription_runtime::SubscriptionTurn turn;
    catalog::AuthorizedRoute route;
    NativeSubscription native;
    InferenceAccount account;
    std::uint64_t intent_epoch = 0;

    runtime::Task<SubscriptionResult<void>> ensure_current() const;
    // Sends one local-runtime action; `Record` checks the product-server
    // sign-in only, every other kind the whole turn.
    runtime::Task<SubscriptionResult<nlohmann::json>> action(server::subscription_runtime::LocalRuntimeAction kind,
                                                             nlohmann::json body) const;
    // One provider round; the response is discarded when the turn no longer
    // holds once it is complete.
    runtime::Task<SubscriptionResult<CompletedResponse>> infer(catalog::RoundInput round, CancelReceiver cancel,
                                                               std::chrono::steady_clock::time_point deadline,
                                                               StreamEventHandler on_event) const;
};

}  // namespace tavik::subscription_runtime
