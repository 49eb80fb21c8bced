#include "local_agent/external.hpp"

#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "local_agent/runtime.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "runtime/wake_signal.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "server/local_runtime.hpp"

namespace tavik::local_agent {

namespace {

constexpr std::string_view kExternalLog = "tavik_app_lib::local_agent::external";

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

runtime::Task<std::expected<void, server::ServerError>> drive(platform::AppHandle* app,
                                                              const server::TavikServerClient& client,
                                                              std::shared_ptr<state::app::AppState> state,
                                                              std::string cli_session_id,
                                                              server::agent::AgentChatStreamRequest request,
                                                              const ExternalPort& port) {
    using Result = std::expected<void, server::ServerError>;
    if (!request.session_id) {
        co_return std::unexpected(server::ServerError::io("an outside-agent turn needs a chat session"));
    }
    const std::string chat_session = *request.session_id;
    server::agent::AgentChatStreamRequest turn_request = request;
    auto preparing = server::local_runtime::local_runtime_turn(client, std::move(turn_request));
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    const std::string briefing = external::briefing(prepared->system_prompt, prepared->message);
    std::vector<LocalRuntimeTool> server_tools = prepared->tools;
    auto adding = with_connector_tools(std::move(server_tools), app);
    std::vector<LocalRuntimeTool> tools = co_await std::move(adding);

    // The session's agent runs on its own and may leave a card for the user
    // to answer later from the command line (card mode 2); its pages come
    // whole (no paging).
    TurnOpening opening;
    opening.app = app;
    opening.message_id = request.assistant_message_id;
    opening.tools = std::move(tools);
    opening.paging = 0;
    opening.tool_result_note = prepared->tool_result_note;
    opening.handlers = server::local_runtime::bridge_handlers(app, request, chat_session);
    opening.state = std::move(state);
    opening.leave_cards_open = 2;
    auto opened = claude_drivers().open_turn(std::move(opening));
    if (!opened) co_return std::unexpected(server::ServerError::io(std::move(opened.error())));
    std::unique_ptr<OpenTurnEndpoint> endpoint = std::move(*opened);

    const ExternalRoute route{endpoint->url(), briefing};
    std::optional<runtime::OneShotReceiver<std::string>> answer;
    if (port.attach) answer = port.attach(cli_session_id, route, chat_session);
    if (!answer) {
        endpoint.reset();
        co_return std::unexpected(server::ServerError::io("no command-line session is waiting for this turn"));
    }
    log::info(kExternalLog, "external agent: session " + cli_session_id + " drives chat " + chat_session);

    auto stop = [&port, cli_session_id] {
        if (port.stopped) port.stopped(cli_session_id);
    };
    auto waiting = wait_for_external_answer(std::move(*answer), std::move(stop));
    const std::string summary = co_await std::move(waiting);
    std::vector<nlohmann::json> recorded = endpoint->end_turn();
    endpoint.reset();
    if (!utils::trim_unicode_space(summary).empty() || !recorded.empty()) {
        auto recording = server::local_runtime::local_runtime_record(client, chat_session, summary,
                                                                    std::move(recorded), std::nullopt);
        auto written = co_await std::move(recording);
        if (!written) log::warn(kExternalLog, "external agent: record turn failed: " + written.error().to_string());
    }
    co_return Result();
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
