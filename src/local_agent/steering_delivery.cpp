#include "local_agent/steering_delivery.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_agent/cancellation.hpp"
#include "local_agent/mcp.hpp"
#include "runtime/wake_signal.hpp"
#include "server/agent_chat_events.hpp"
#include "server/client.hpp"
#include "server/tool_result.hpp"

namespace tavik::local_agent::steering_delivery {

namespace {

// A server call started once and waited for in slices; a stopped turn
// leaves it to finish on its own, its answer unread.
template <typename T>
struct DeliveryCallSlot {
    std::mutex mutex;
    std::optional<T> value;
    runtime::WakeSignal done;
};

template <typename T>
runtime::Task<void> delivery_run_call(std::shared_ptr<DeliveryCallSlot<T>> slot,
                                      std::shared_ptr<server::TavikServerClient> client, runtime::Task<T> call) {
    // A throw would leave the slot empty and its waiter polling until the
    // user stops the turn, so it becomes an error answer like any other.
    std::optional<T> got;
    try {
        got.emplace(co_await std::move(call));
    } catch (const std::exception& error) {
        got.emplace(std::unexpected(server::ServerError::network(std::string("steering: ") + error.what())));
    } catch (...) {
        got.emplace(std::unexpected(server::ServerError::network("steering: the server call failed")));
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(*got);
    }
    slot->done.notify();
    client.reset();
}

template <typename T>
runtime::Task<std::optional<T>> delivery_slice(std::shared_ptr<DeliveryCallSlot<T>> slot,
                                               std::chrono::steady_clock::duration limit) {
    auto waiting = slot->done.wait_for(limit);
    const bool woken = co_await std::move(waiting);
    (void)woken;
    std::lock_guard lock(slot->mutex);
    co_return std::move(slot->value);
}

template <typename T>
runtime::Task<std::optional<T>> delivery_until_cancelled(std::shared_ptr<server::TavikServerClient> client,
                                                         runtime::Task<T> call) {
    auto slot = std::make_shared<DeliveryCallSlot<T>>();
    runtime::spawn(delivery_run_call<T>(slot, std::move(client), std::move(call)));
    auto waiting = cancellation::until_cancelled<T>(
        [slot](std::chrono::steady_clock::duration limit) { return delivery_slice<T>(slot, limit); });
    std::optional<T> got = co_await std::move(waiting);
    co_return got;
}

std::shared_ptr<server::TavikServerClient> delivery_client(platform::AppHandle* app) {
    return app != nullptr ? app->managed().get<server::TavikServerClient>() : nullptr;
}

// Puts calls taken for a record that never reached the server back ahead of
// the turn's later ones, so the turn's own record keeps them.
void delivery_restore_calls(std::vector<nlohmann::json> calls) {
    if (calls.empty()) return;
    mcp::McpBridge* bridge = mcp::McpBridge::bound();
    const std::optional<std::string> message_id = server::agent::turn::active_agent_message_id();
    if (bridge == nullptr || !message_id) return;
    const std::vector<mcp::SharedState> turns = bridge->turns_of(*message_id);
    if (turns.empty()) return;
    std::lock_guard lock(turns.front()->mutex);
    auto& recorded = turns.front()->recorded_calls;
    recorded.insert(recorded.begin(), std::make_move_iterator(calls.begin()), std::make_move_iterator(calls.end()));
}

}  // namespace

runtime::Task<Prepared> prepare(platform::AppHandle* app, steering::Input& input) {
    std::shared_ptr<server::TavikServerClient> client = delivery_client(app);
    if (!client) co_return Failed{"steering: no product server client"};
    if (server::agent::turn::stream_cancel_requested()) co_return Cancelled{};
    using Answer = std::expected<server::local_runtime::PreparedSteeringInput, server::ServerError>;
    runtime::Task<Answer> call =
        server::tool_result::prepare_steering_input(*client, input.request, input.account, input.input_id);
    auto waiting = delivery_until_cancelled<Answer>(client, std::move(call));
    std::optional<Answer> answer = co_await std::move(waiting);
    if (!answer) co_return Cancelled{};
    if (!*answer) co_return Failed{answer->error().to_string()};
    co_return std::move(**answer);
}

void answer_unprepared(const steering::Input& input, const Prepared& outcome) {
    if (std::holds_alternative<Cancelled>(outcome)) {
        input.reply.send(server::agent::SteeringReply{false, std::nullopt});
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        input.reply.send(std::unexpected(failed->error));
    }
}

runtime::Task<void> acknowledge(platform::AppHandle* app, steering::Input input) {
    const nlohmann::json chunk{{"id", input.input_id}, {"text", input.message}, {"type", "user_input"}};
    server::agent::emit_chunk(app, chunk.dump());

    // What the turn said and did before the follow-up leaves the turn only
    // for a record that is sent; otherwise the turn's own record keeps it.
    std::optional<std::string> warning;
    std::shared_ptr<server::TavikServerClient> client = delivery_client(app);
    if (!client) {
        warning = "steering: no product server client";
    } else if (server::agent::turn::stream_cancel_requested()) {
        warning = kRecordInterrupted;
    } else {
        const bool was_split = steering::remaining_text().has_value();
        std::string before_content = steering::split_text();
        std::vector<nlohmann::json> before_tools;
        if (mcp::McpBridge* bridge = mcp::McpBridge::bound()) before_tools = bridge->take_recorded_calls();
        using Answer = std::expected<server::agent::SteeringReply, server::ServerError>;
        runtime::Task<Answer> call = server::tool_result::record_steering_input(
            *client, input.request, input.account, input.input_id, before_content, before_tools);
        auto waiting = delivery_until_cancelled<Answer>(client, std::move(call));
        std::optional<Answer> recorded = co_await std::move(waiting);
        if (!recorded) {
            // Sent, then abandoned by the stop: the record may still land.
            warning = kRecordInterrupted;
        } else if (!*recorded) {
            warning = recorded->error().to_string();
            steering::restore_split(std::move(before_content), was_split);
            delivery_restore_calls(std::move(before_tools));
        }
    }
    input.reply.send(server::agent::SteeringReply{true, std::move(warning)});
    if (input.immediate_signal) input.immediate_signal->send(true);
}

}  // namespace tavik::local_agent::steering_delivery
