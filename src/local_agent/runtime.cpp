#include "local_agent/runtime.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "local_agent/active_providers.hpp"
#include "local_agent/detect.hpp"
#include "local_agent/steering.hpp"
#include "local_agent/subscription.hpp"
#include "mcp_connector/broker.hpp"
#include "mcp_connector/sessions.hpp"
#include "platform/app_handle.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_history.hpp"
#include "server/agent_turns.hpp"
#include "server/client.hpp"
#include "subscription_runtime/native_subscription.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::local_agent {

namespace {

constexpr std::string_view kRunnerLog = "tavik_app_lib::local_agent::runtime";

using InnerResult = std::expected<TurnOutcome, server::ServerError>;

server::ServerError runner_io(std::string text) { return server::ServerError::io(std::move(text)); }

runtime::Task<InnerResult> run_codex_turn(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                          server::agent::AgentChatStreamRequest request) {
    std::shared_ptr<server::TavikServerClient> shared;
    if (app != nullptr) shared = app->managed().get<server::TavikServerClient>();
    auto capturing = subscription_runtime::NativeSubscription::capture(std::move(shared));
    auto native = co_await std::move(capturing);
    if (!native) co_return std::unexpected(runner_io(native.error().message()));
    auto running = subscription::run(std::move(request), *native, app, std::move(state));
    co_return co_await std::move(running);
}

// The turn's own values, dropped at its end in reverse order of opening.
struct ClaudeTurnValues {
    std::optional<steering::Registration> registration;
    std::unique_ptr<OpenTurnEndpoint> endpoint;
};

std::string joining_separator(const std::string& text) { return text.ends_with('\n') ? "\n" : "\n\n"; }

void join_outcome(TurnOutcome& joined, TurnOutcome next) {
    joined.text += next.text;
    if (next.session_id) joined.session_id = std::move(next.session_id);
    joined.error = std::move(next.error);
}

runtime::Task<InnerResult> run_claude_turn(platform::AppHandle* app, const server::TavikServerClient& client,
                                           std::shared_ptr<state::app::AppState> state,
                                           server::agent::AgentChatStreamRequest request, ClaudeDrivers drivers) {
    constexpr LocalProvider provider = LocalProvider::Claude;
    ClaudeRunInput run;
    const std::string model_id = request.model.value_or(std::string());
    if (const auto parsed = parse_model_id(model_id)) {
        if (parsed->model) run.model = std::string(*parsed->model);
    }
    run.effort = request.effort;

    auto resolving = detect::resolve_binary(provider);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(runner_io(std::move(program.error())));
    run.program = std::move(*program);
    const std::string session = *request.session_id;
    const std::string locale = request.locale_or_default();

    auto capturing = client.capture_account_bearer(locale);
    auto account = co_await std::move(capturing);
    if (!account) co_return std::unexpected(std::move(account.error()));
    // A fresh bearer of the same account, the turn and the account checks
    // around it: a turn prepared for one account never runs for another.
    server::agent::AgentChatStreamRequest turn_request = request;
    auto preparing = server::local_runtime::local_runtime_turn_for_account(client, *account, std::move(turn_request));
    auto server_turn = co_await std::move(preparing);
    if (!server_turn) co_return std::unexpected(std::move(server_turn.error()));
    auto checking = client.account_bearer_is_current(*account);
    if (!co_await std::move(checking)) co_return std::unexpected(server::ServerError::auth_session_changed());

    ClaudeTurnValues values;
    const std::optional<std::string> window = server::agent::turn::turn_window(request.assistant_message_id);
    if (window) {
        auto rechecking = client.account_bearer_is_current(*account);
        if (!co_await std::move(rechecking)) co_return std::unexpected(server::ServerError::auth_session_changed());
        values.registration = steering::register_turn(request, *window, *account);
    }

    std::vector<LocalRuntimeTool> server_tools = server_turn->tools;
    auto adding = with_connector_tools(std::move(server_tools), app);
    std::vector<LocalRuntimeTool> tools = co_await std::move(adding);

    auto folder = runtime_dir(provider);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    run.folder = std::move(*folder);

    TurnOpening opening;
    opening.app = app;
    opening.message_id = request.assistant_message_id;
    opening.tools = std::move(tools);
    opening.paging = 12000;
    opening.tool_result_note = server_turn->tool_result_note;
    opening.handlers = server::local_runtime::bridge_handlers(app, request, session);
    opening.state = std::move(state);
    opening.leave_cards_open = 0;
    if (!drivers.open_turn) co_return std::unexpected(runner_io(local_drivers_not_built("the MCP bridge")));
    auto opened = drivers.open_turn(std::move(opening));
    if (!opened) co_return std::unexpected(runner_io(std::move(opened.error())));
    values.endpoint = std::move(*opened);

    // The first look-up may read the file: off the async pool.
    auto looking_up = [session] { return resume_id(LocalProvider::Claude, session); };
    auto looking = runtime::spawn_blocking(std::move(looking_up));
    const std::optional<std::string> stored_resume = co_await std::move(looking);
    std::optional<std::string> seed;
    auto fetching = server::get_session_history(client, session);
    auto history = co_await std::move(fetching);
    if (history) {
        seed = seeded_message(history->turns, server_turn->message);
    } else {
        log::warn(kRunnerLog,
                  "local agent: transcript for a fresh thread unavailable: " + history.error().to_string());
    }
    log::info(kRunnerLog, fmt::format("local agent: {} turn for session {} (resume={})", folder_name(provider), session,
                                      stored_resume.has_value()));

    run.system_prompt = server_turn->system_prompt;
    run.message = stored_resume ? server_turn->message : seed.value_or(server_turn->message);
    run.images = server_turn->images;
    run.mcp_url = values.endpoint->url();
    run.resume = stored_resume;

    std::optional<std::string> driver_error;
    std::optional<TurnOutcome> joined;
    if (!drivers.run) {
        driver_error = local_drivers_not_built("Claude Code");
    } else {
        ClaudeRunInput first = run;
        auto running = drivers.run(app, std::move(first));
        auto outcome = co_await std::move(running);
        if (!outcome) {
            driver_error = std::move(outcome.error());
        } else {
            joined = std::move(*outcome);
        }
    }

    std::uint32_t holds = 0;
    std::size_t calls_at_last_hold = 0;
    while (joined && !driver_error) {
        if (joined->error) break;
        const std::vector<nlohmann::json> calls = values.endpoint->recorded_calls();
        if (server::agent::turn::stream_cancel_requested()) break;
        // Only new tool calls can make the hold hand back more work.
        if (calls.size() <= calls_at_last_hold) break;
        auto holding = server::local_runtime::local_runtime_hold_for_account(client, *account, locale, calls, holds);
        auto held = co_await std::move(holding);
        if (!held) {
            log::warn(kRunnerLog, "local agent: end-of-turn hold unavailable: " + held.error().to_string());
            break;
        }
        if (!*held) break;
        log::info(kRunnerLog, "local agent: turn continues with what the server's hold hands back");
        ++holds;
        calls_at_last_hold = calls.size();
        if (!joined->text.empty()) {
            const std::string separator = joining_separator(joined->text);
            server::agent::emit_chunk(app, nlohmann::json{{"text", separator}, {"type", "text_delta"}}.dump());
            joined->text += separator;
        }
        ClaudeRunInput next = run;
        next.message = std::move(**held);
        next.images.clear();
        next.resume = joined->session_id;
        auto continuing = drivers.run(app, std::move(next));
        auto continued = co_await std::move(continuing);
        if (!continued) {
            driver_error = std::move(continued.error());
            break;
        }
        join_outcome(*joined, std::move(*continued));
    }

    std::vector<nlohmann::json> recorded = values.endpoint->end_turn();
    if (driver_error) co_return std::unexpected(runner_io(std::move(*driver_error)));

    if (joined->session_id) {
        // The store writes its file (with an fsync) under its lock: off the
        // async pool.
        auto remembering = [session, id = *joined->session_id] {
            remember_resume_id(LocalProvider::Claude, session, id);
            return 0;
        };
        auto storing = runtime::spawn_blocking(std::move(remembering));
        (void)co_await std::move(storing);
    }
    std::string to_record = steering::remaining_text().value_or(joined->text);
    if (!utils::trim_unicode_space(to_record).empty() || !recorded.empty()) {
        std::optional<std::string> named;
        if (!joined->error) named = std::string(folder_name(provider));
        auto recording = server::local_runtime::local_runtime_record_for_account(
            client, *account, locale, session, std::move(to_record), std::move(recorded), std::move(named));
        auto written = co_await std::move(recording);
        if (!written) log::warn(kRunnerLog, "local agent: record turn failed: " + written.error().to_string());
    }
    co_return std::move(*joined);
}

}  // namespace

std::string local_drivers_not_built(std::string_view what) {
    return std::string(what) + " is not available yet: Local agent drivers is not built";
}

runtime::Task<std::vector<LocalRuntimeTool>> with_connector_tools(std::vector<LocalRuntimeTool> tools,
                                                                  platform::AppHandle*) {
    const std::vector<mcp_connector::ConnectorId> connected = co_await mcp_connector::connected();
    if (connected.empty()) co_return tools;
    std::vector<mcp_connector::ConnectorTool> offered;
    offered.push_back(mcp_connector::broker::definition());
    std::vector<mcp_connector::ConnectorTool> explored = co_await mcp_connector::all_tools();
    for (auto& tool : explored) offered.push_back(std::move(tool));
    for (auto& tool : offered) {
        const bool present = std::ranges::any_of(tools, [&](const LocalRuntimeTool& t) { return t.name == tool.name; });
        if (present) continue;
        tools.push_back(LocalRuntimeTool{std::move(tool.name), std::move(tool.description),
                                         std::move(tool.input_schema), "client"});
    }
    co_return tools;
}

runtime::Task<InnerResult> run_inner_with(platform::AppHandle* app, const server::TavikServerClient& client,
                                          std::shared_ptr<state::app::AppState> state, LocalProvider provider,
                                          server::agent::AgentChatStreamRequest request, ClaudeDrivers drivers) {
    switch (provider) {
        case LocalProvider::Codex: {
            auto running = run_codex_turn(app, std::move(state), std::move(request));
            co_return co_await std::move(running);
        }
        case LocalProvider::Gemini:
            co_return std::unexpected(runner_io(std::string(kGeminiRefusal)));
        case LocalProvider::Claude:
            break;
    }
    auto running = run_claude_turn(app, client, std::move(state), std::move(request), std::move(drivers));
    co_return co_await std::move(running);
}

runtime::Task<InnerResult> run_inner(platform::AppHandle* app, const server::TavikServerClient& client,
                                     std::shared_ptr<state::app::AppState> state, LocalProvider provider,
                                     server::agent::AgentChatStreamRequest request) {
    auto running = run_inner_with(app, client, std::move(state), provider, std::move(request), claude_drivers());
    co_return co_await std::move(running);
}

runtime::Task<std::expected<void, server::ServerError>> run_local_turn_with(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request, ClaudeDrivers drivers) {
    using Result = std::expected<void, server::ServerError>;
    if (!request.session_id) co_return std::unexpected(server::ServerError::io("local turn needs a session"));
    const ProviderGuard guard(*request.session_id, provider);
    auto inner = run_inner_with(app, client, std::move(state), provider, std::move(request), std::move(drivers));
    auto scoped = TOOL_PROVIDER.scope(std::make_shared<const LocalProvider>(provider), std::move(inner));
    InnerResult outcome = co_await std::move(scoped);
    if (!outcome) {
        server::agent::emit_done(app, false, outcome.error().to_string());
        co_return std::unexpected(std::move(outcome.error()));
    }
    server::agent::emit_done(app, !outcome->error, outcome->error);
    co_return Result();
}

runtime::Task<std::expected<void, server::ServerError>> run_local_turn(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request) {
    auto running = run_local_turn_with(app, client, std::move(state), provider, std::move(request), claude_drivers());
    co_return co_await std::move(running);
}

}  // namespace tavik::local_agent
