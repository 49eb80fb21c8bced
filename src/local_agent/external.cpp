#include "local_agent/external.hpp"

#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "local_agent/runtime.hpp"
#include "runtime/wake_signal.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "server/local_runtime.hpp"

namespace tavik::local_agent {

namespace {

struct ExternalAnswerSlot {
    std::mutex mutex;
    std::optional<std::optional<std::string>> answer;  // guarded by mutex; set once the channel spoke or closed
    runtime::WakeSignal wake;
};

runtime::Task<void> external_receive(runtime::OneShotReceiver<std::string> receiver,
                                     std::shared_ptr<ExternalAnswerSlot> slot) {
    // A channel that fails counts as closed, so the waiter always ends.
    std::optional<std::string> got;
    try {
        got = co_await receiver.receive();
    } catch (...) {
        got.reset();
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->answer = std::move(got);
    }
    slot->wake.notify();
}

}  // namespace

std::string external::briefing(std::string_view system_prompt, std::string_view context) {
    std::string text = "# How Tavik works with its agent\n\n";
    text.append(system_prompt);
    text += "\n\n# This project now\n\n";
    text.append(context);
    text.push_back('\n');
    return text;
}

runtime::Task<std::string> wait_for_external_answer(runtime::OneShotReceiver<std::string> answer,
                                                    std::function<void()> on_cancel,
                                                    std::chrono::milliseconds slice) {
    auto slot = std::make_shared<ExternalAnswerSlot>();
    auto executor = co_await asio::this_coro::executor;
    auto receiving = external_receive(std::move(answer), slot);
    asio::co_spawn(executor, std::move(receiving), asio::detached);
    for (;;) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->answer) co_return slot->answer->value_or(std::string());
        }
        co_await slot->wake.wait_for(slice);
        {
            std::lock_guard lock(slot->mutex);
            if (slot->answer) co_return slot->answer->value_or(std::string());
        }
        if (server::agent::turn::stream_cancel_requested()) {
            if (on_cancel) on_cancel();
            co_return std::string();
        }
    }
}

runtime::Task<std::expected<void, server::ServerError>> drive(platform::AppHandle*,
                                                              const server::TavikServerClient& client,
                                                              std::shared_ptr<state::app::AppState>,
                                                              std::string, server::agent::AgentChatStreamRequest request,
                                                              const ExternalPort&) {
    using Result = std::expected<void, server::ServerError>;
    if (!request.session_id) {
        co_return std::unexpected(server::ServerError::io("an outside-agent turn needs a chat session"));
    }
    auto preparing = server::local_runtime::local_runtime_turn(client, std::move(request));
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // The turn's loopback MCP bridge is the drivers'; until it is built the
    // turn cannot be handed to the session.
    co_return Result(std::unexpected(server::ServerError::io(local_drivers_not_built("the MCP bridge"))));
}

runtime::Task<std::expected<void, server::ServerError>> run_external_turn(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    std::string cli_session_id, server::agent::AgentChatStreamRequest request, ExternalPort port) {
    using Result = std::expected<void, server::ServerError>;
    auto driving = drive(app, client, std::move(state), cli_session_id, std::move(request), port);
    Result driven = co_await std::move(driving);
    if (driven) {
        server::agent::emit_done(app, true, std::nullopt);
        co_return driven;
    }
    const std::string text = driven.error().to_string();
    if (port.refuse) port.refuse(cli_session_id, text);
    server::agent::emit_done(app, false, text);
    co_return driven;
}

}  // namespace tavik::local_agent
