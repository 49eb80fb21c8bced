#include "local_agent/subscription.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "local_agent/mcp.hpp"
#include "local_agent/steering.hpp"
#include "local_agent/steering_delivery.hpp"
#include "platform/app_handle.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "server/client.hpp"
#include "server/subscription_runtime.hpp"
#include "runtime/wake_signal.hpp"
#include "subscription_runtime/conversation.hpp"
#include "subscription_runtime/direct_turn.hpp"
#include "subscription_runtime/native_subscription.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_agent::subscription {

namespace sr = tavik::subscription_runtime;
using nlohmann::json;
using server::subscription_runtime::LocalRuntimeAction;

namespace {

constexpr std::string_view kInvalidBudget = "Invalid server time budget.";
constexpr std::string_view kBudgetReached = "The server's turn time budget was reached.";
constexpr std::string_view kRoundsReached = "The server's tool-round budget was reached.";
constexpr std::string_view kNoAnswer =
    "The subscription model returned no answer. Check the tool records before trying again.";
constexpr std::string_view kUnverifiedText = "The subscription response text could not be verified.";
constexpr std::string_view kWorkerInterrupted = "The native subscription tool worker was interrupted.";

std::string contract(sr::ConversationError error) { return std::string(sr::conversation_error_message(error)); }

void send_delta(platform::AppHandle* app, const std::optional<std::string>& message_id, std::string_view delta) {
    server::agent::emit_chunk_for(app, message_id, json{{"text", std::string(delta)}, {"type", "text_delta"}}.dump());
}

std::string data_address(std::string_view mime, std::string_view data) {
    return "data:" + std::string(mime) + ";base64," + std::string(data);
}

bool trimmed_empty(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The result of one native tool call, handed over from its worker.
struct CallSlot {
    std::mutex mutex;
    std::optional<std::expected<json, std::string>> result;
    runtime::WakeSignal done;
};

enum class CallWait { Answered, Deadline, Cancelled };

// Runs the call on the blocking pool and waits for it in slices, so the
// deadline and the turn's cancel signal end the wait without the worker;
// a worker left behind finishes on its own and its result is dropped.
runtime::Task<std::pair<CallWait, std::expected<json, std::string>>> call_tool(
    std::shared_ptr<mcp::TurnBridge> bridge, sr::FunctionCall call, Clock::time_point deadline,
    sr::CancelReceiver cancel) {
    auto slot = std::make_shared<CallSlot>();
    asio::post(runtime::blocking_pool(), [slot, bridge, call]() mutable {
        std::expected<json, std::string> answer = std::unexpected(std::string(kWorkerInterrupted));
        try {
            answer = bridge->native_call(call.name, call.arguments, call.call_id);
        } catch (...) {
        }
        {
            std::lock_guard lock(slot->mutex);
            slot->result.emplace(std::move(answer));
        }
        slot->done.notify();
    });
    for (;;) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->result) co_return std::pair{CallWait::Answered, std::move(*slot->result)};
        }
        if (cancel.cancelled()) co_return std::pair{CallWait::Cancelled, std::expected<json, std::string>{}};
        const auto now = Clock::now();
        if (now >= deadline) co_return std::pair{CallWait::Deadline, std::expected<json, std::string>{}};
        const auto slice = std::min<Clock::duration>(kCancelPoll, deadline - now);
        auto waiting = slot->done.wait_for(slice);
        co_await std::move(waiting);
    }
}

// The result of a product-server wait, handed over from the task that
// awaits it.
template <typename T>
struct WaitSlot {
    std::mutex mutex;
    std::optional<T> result;
    std::exception_ptr failure;
    runtime::WakeSignal done;
};

template <typename T, typename Start>
runtime::Task<void> fill_slot(std::shared_ptr<WaitSlot<T>> slot, Start start) {
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        auto running = start();
        value.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->result = std::move(value);
        slot->failure = failure;
    }
    slot->done.notify();
}

// Awaits `start()` in slices like a tool call, so the turn's cancel signal
// ends a slow server answer (a hold may take a minute) at once; nothing
// when cancelled. The task started runs on, on the caller's executor (its
// turn's task values with it), owning what `start` holds; its answer is
// then dropped.
template <typename T, typename Start>
runtime::Task<std::optional<T>> unless_cancelled(Start start, sr::CancelReceiver cancel) {
    auto slot = std::make_shared<WaitSlot<T>>();
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, fill_slot<T>(slot, std::move(start)), asio::detached);
    for (;;) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->failure) std::rethrow_exception(slot->failure);
            if (slot->result) co_return std::move(slot->result);
        }
        if (cancel.cancelled()) co_return std::nullopt;
        auto waiting = slot->done.wait_for(kCancelPoll);
        co_await std::move(waiting);
    }
}

// The loop's own state.
struct Loop {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<const sr::PreparedDirectTurn> turn;
    std::shared_ptr<mcp::TurnBridge> bridge;
    sr::CancelReceiver cancel;
    std::shared_ptr<std::string> text;
    Clock::time_point start;
    std::uint32_t rounds = 0;
    std::uint32_t holds = 0;
    std::size_t hold_mark = 0;
    bool skill = false;
};

const server::local_runtime::TurnBudget& budget_in_force(const server::local_runtime::TurnLimits& limits, bool skill) {
    return skill ? limits.skill : limits.default_budget;
}

enum class StepEnd { NextRound, FoldInputs, Done };

// Looks at the turn's flag every 100 ms until the loop is over; once set,
// marks the turn cancelled and raises the loop's signal.
runtime::Task<void> cancel_watcher(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<std::atomic<bool>> on,
                                   std::shared_ptr<std::atomic<bool>> fired, sr::CancelSender raise) {
    while (on->load()) {
        if (flag->load(std::memory_order_acquire)) {
            fired->store(true);
            raise.raise();
            co_return;
        }
        co_await runtime::sleep_for(kCancelPoll);
    }
}

}  // namespace

server::ServerError io(const sr::SubscriptionError& error) { return server::ServerError::io(error.message()); }
std::string message(const sr::SubscriptionError& error) { return error.message(); }

std::expected<Clock::time_point, std::string> deadline_for(Clock::time_point start,
                                                           const server::local_runtime::TurnBudget& budget,
                                                           Clock::time_point now) {
    const double seconds = budget.seconds;
    using Ticks = Clock::duration;
    constexpr double kMostSeconds =
        static_cast<double>(std::numeric_limits<Ticks::rep>::max()) * Ticks::period::num / Ticks::period::den;
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= kMostSeconds) {
        return std::unexpected(std::string(kInvalidBudget));
    }
    const auto span = std::chrono::duration_cast<Ticks>(std::chrono::duration<double>(seconds));
    if (start.time_since_epoch().count() > std::numeric_limits<Ticks::rep>::max() - span.count()) {
        return std::unexpected(std::string(kInvalidBudget));
    }
    const Clock::time_point deadline = start + span;
    if (now < deadline) return deadline;
    return std::unexpected(std::string(kBudgetReached));
}

std::expected<void, std::string> complete_text(platform::AppHandle* app, std::string& text, std::size_t round_mark,
                                               const std::vector<json>& output) {
    std::string final_text;
    for (const json& item : output) {
        if (!item.is_object()) continue;
        const auto type = item.find("type");
        if (type == item.end() || *type != "message") continue;
        const auto content = item.find("content");
        if (content == item.end() || !content->is_array()) continue;
        for (const json& part : *content) {
            if (!part.is_object()) continue;
            if (const auto piece = part.find("text"); piece != part.end() && piece->is_string()) {
                final_text += piece->get<std::string>();
            } else if (const auto refusal = part.find("refusal"); refusal != part.end() && refusal->is_string()) {
                final_text += refusal->get<std::string>();
            }
        }
    }
    const std::string_view streamed = std::string_view(text).substr(std::min(round_mark, text.size()));
    if (!std::string_view(final_text).starts_with(streamed)) return std::unexpected(std::string(kUnverifiedText));
    if (final_text.size() > streamed.size()) {
        const std::string rest = final_text.substr(streamed.size());
        send_delta(app, server::agent::turn::active_agent_message_id(), rest);
        text += rest;
    }
    return {};
}

std::vector<json> tool_definitions(const std::vector<LocalRuntimeTool>& tools) {
    std::vector<json> definitions;
    definitions.reserve(tools.size());
    for (const auto& tool : tools) {
        definitions.push_back(json{{"description", tool.description},
                                   {"name", tool.name},
                                   {"parameters", tool.input_schema},
                                   {"strict", false},
                                   {"type", "function"}});
    }
    return definitions;
}

std::expected<json, std::string> tool_output(const json& result, bool pictures) {
    const auto content = result.is_object() ? result.find("content") : result.end();
    if (!result.is_object() || content == result.end() || !content->is_array()) {
        return std::unexpected(std::string("Invalid native tool result."));
    }
    json items = json::array();
    for (const json& item : *content) {
        const auto type = item.is_object() ? item.find("type") : item.end();
        const bool typed = item.is_object() && type != item.end() && type->is_string();
        if (typed && *type == "text") {
            const auto text = item.find("text");
            if (text == item.end() || !text->is_string()) return std::unexpected(std::string("Invalid tool text."));
            items.push_back(json{{"text", *text}, {"type", "input_text"}});
        } else if (typed && *type == "image") {
            if (!pictures) return std::unexpected(std::string("The selected subscription model cannot read image results."));
            const auto mime = item.find("mimeType");
            const auto data = item.find("data");
            if (mime == item.end() || !mime->is_string() || data == item.end() || !data->is_string()) {
                return std::unexpected(std::string("Invalid tool image."));
            }
            items.push_back(json{{"image_url", data_address(mime->get<std::string>(), data->get<std::string>())},
                                 {"type", "input_image"}});
        } else {
            return std::unexpected(std::string("The selected subscription connection cannot read this tool result type."));
        }
    }
    return items;
}

runtime::Task<std::optional<std::string>> drain_inputs(platform::AppHandle* app, sr::Conversation& conversation,
                                                       sr::CancelReceiver cancel) {
    for (;;) {
        std::optional<steering::Input> taken = steering::take();
        if (!taken) co_return std::nullopt;
        // Shared with the preparing task, which may outlive a cancelled wait.
        auto input = std::make_shared<steering::Input>(std::move(*taken));
        auto preparing = unless_cancelled<steering_delivery::Prepared>(
            [app, input]() { return steering_delivery::prepare(app, *input); }, cancel);
        std::optional<steering_delivery::Prepared> waited = co_await std::move(preparing);
        if (!waited) {
            steering_delivery::answer_unprepared(*input, steering_delivery::Cancelled{});
            co_return std::string(kTurnCancelled);
        }
        steering_delivery::Prepared prepared = std::move(*waited);
        if (std::holds_alternative<steering_delivery::Cancelled>(prepared)) {
            steering_delivery::answer_unprepared(*input, prepared);
            co_return std::string("Follow-up preparation was cancelled.");
        }
        if (const auto* failed = std::get_if<steering_delivery::Failed>(&prepared)) {
            std::string error = failed->error;
            steering_delivery::answer_unprepared(*input, prepared);
            co_return error;
        }
        const auto& ready = std::get<server::local_runtime::PreparedSteeringInput>(prepared);
        json content = json::array({json{{"text", ready.message}, {"type", "input_text"}}});
        for (const auto& picture : ready.images) {
            content.push_back(json{{"image_url", data_address(picture.mime, picture.data_b64)}, {"type", "input_image"}});
        }
        if (auto appended = conversation.append_user(std::move(content)); !appended) {
            co_return contract(appended.error());
        }
        auto acknowledging = steering_delivery::acknowledge(app, std::move(*input));
        co_await std::move(acknowledging);
    }
}

server::local_runtime::BridgeHandlers handlers(server::agent::AgentChatStreamRequest request,
                                               std::shared_ptr<const sr::PreparedDirectTurn> turn) {
    auto shared = std::make_shared<const std::pair<server::agent::AgentChatStreamRequest,
                                                   std::shared_ptr<const sr::PreparedDirectTurn>>>(std::move(request),
                                                                                                    std::move(turn));
    auto tool = std::make_shared<const server::local_runtime::ToolHandler>(
        [shared](std::string_view name, const json& arguments) -> server::local_runtime::ToolOutcome {
            const auto error_text = [](const std::string& text) { return json{{"error", text}}.dump(); };
            const auto& [chat, prepared] = *shared;
            auto body = server::local_runtime::tool_body(chat, prepared->turn.turn.session_id, name, arguments);
            if (!body) return {error_text(body.error().to_string()), true};
            auto reply = runtime::block_on(prepared->action(LocalRuntimeAction::Tool, std::move(*body)));
            if (!reply) return {error_text(reply.error().message()), true};
            const auto result = reply->is_object() ? reply->find("result") : reply->end();
            if (!reply->is_object() || result == reply->end() || !result->is_string()) {
                return {error_text("Invalid server tool result."), true};
            }
            return {result->get<std::string>(), false};
        });
    auto frames = std::make_shared<const server::local_runtime::FramesHandler>(
        [shared](const std::vector<json>& given) -> std::expected<std::vector<json>, std::string> {
            json body{{"frames", given}};
            auto reply = runtime::block_on(shared->second->action(LocalRuntimeAction::Frames, std::move(body)));
            if (!reply) return std::unexpected(reply.error().message());
            const auto images = reply->is_object() ? reply->find("images") : reply->end();
            if (!reply->is_object() || images == reply->end() || !images->is_array()) {
                return std::unexpected(std::string("Invalid server image result."));
            }
            return images->get<std::vector<json>>();
        });
    return {std::move(tool), std::move(frames)};
}

namespace {

// The tool-call step of a round.
runtime::Task<std::expected<StepEnd, std::string>> run_calls(Loop& loop, sr::Conversation& conversation,
                                                            std::vector<sr::FunctionCall> calls,
                                                            const server::local_runtime::TurnLimits& limits) {
    const auto& turn = loop.turn->turn.turn;
    const bool pictures = loop.turn->route.model.vision;
    for (auto& call : calls) {
        auto checking = unless_cancelled<sr::SubscriptionResult<void>>(
            [turn = loop.turn]() { return turn->ensure_current(); }, loop.cancel);
        auto waited = co_await std::move(checking);
        if (!waited) co_return std::unexpected(std::string(kTurnCancelled));
        const sr::SubscriptionResult<void>& current = *waited;
        if (!current) co_return std::unexpected(current.error().message());
        auto deadline = deadline_for(loop.start, budget_in_force(limits, loop.skill));
        if (!deadline) co_return std::unexpected(std::move(deadline.error()));
        const std::string call_id = call.call_id;
        const std::string name = call.name;
        auto calling = call_tool(loop.bridge, std::move(call), *deadline, loop.cancel);
        auto answered = co_await std::move(calling);
        if (answered.first == CallWait::Cancelled) co_return std::unexpected(std::string(kTurnCancelled));
        if (answered.first == CallWait::Deadline) co_return std::unexpected(std::string(kBudgetReached));
        if (!answered.second) co_return std::unexpected(std::move(answered.second.error()));
        const json& result = *answered.second;
        const bool failed = result.is_object() && result.contains("isError") && result["isError"] == true;
        auto output = tool_output(result, pictures);
        if (!output) co_return std::unexpected(std::move(output.error()));
        if (auto finished = conversation.finish_call(call_id, std::move(*output)); !finished) {
            co_return std::unexpected(contract(finished.error()));
        }
        if (!failed) {
            if (name == "load_skill" || name == "use_skill") loop.skill = true;
            if (std::find(turn.gate_tools.begin(), turn.gate_tools.end(), name) != turn.gate_tools.end()) {
                co_return StepEnd::Done;
            }
        }
        if (steering::has_pending()) {
            conversation.cancel_pending(kCancelledBeforeExecution);
            co_return StepEnd::FoldInputs;
        }
    }
    co_return StepEnd::NextRound;
}

}  // namespace

runtime::Task<std::optional<std::string>> drive(platform::AppHandle* app,
                                                std::shared_ptr<const sr::PreparedDirectTurn> turn,
                                                std::shared_ptr<mcp::TurnBridge> bridge, sr::CancelReceiver cancel,
                                                std::shared_ptr<std::string> text) {
    Loop loop{app, turn, std::move(bridge), std::move(cancel), std::move(text), Clock::now()};
    const auto& server_turn = turn->turn.turn;
    if (!server_turn.limits) co_return std::string("The server's subscription request could not be verified.");
    const server::local_runtime::TurnLimits limits = *server_turn.limits;
    loop.skill = limits.skill_now;
    auto created = sr::Conversation::create(turn->turn.input, std::string(kToolNamespace),
                                            tool_definitions(server_turn.tools));
    if (!created) co_return contract(created.error());
    sr::Conversation conversation = std::move(*created);
    std::string& buffer = *loop.text;
    // The turn's message, taken here: the stream's handler runs on a worker
    // that has no turn of its own.
    const std::optional<std::string> message_id = server::agent::turn::active_agent_message_id();

    for (;;) {
        const auto& budget = budget_in_force(limits, loop.skill);
        if (loop.rounds >= budget.rounds) co_return std::string(kRoundsReached);
        auto deadline = deadline_for(loop.start, budget);
        if (!deadline) co_return std::move(deadline.error());
        ++loop.rounds;
        const std::size_t round_mark = buffer.size();
        if (!conversation.pending().empty()) co_return contract(sr::ConversationError::OutOfOrder);
        sr::catalog::RoundInput round{server_turn.system_prompt, conversation.input(), conversation.tools()};

        // Each delta reaches the buffer and the page as soon as it is
        // parsed; the handler runs on the request's worker while this
        // task waits, so it is the only writer meanwhile.
        std::string* into = &buffer;
        sr::StreamEventHandler on_event = [app, into, message_id](const sr::StreamEvent& event) {
            if (const auto* delta = std::get_if<sr::TextDelta>(&event)) {
                into->append(delta->text);
                send_delta(app, message_id, delta->text);
            }
        };
        auto inferring = turn->infer(std::move(round), loop.cancel, *deadline, std::move(on_event));
        auto completed = co_await std::move(inferring);
        if (!completed) co_return message(completed.error());
        if (auto checked = complete_text(app, buffer, round_mark, completed->output); !checked) {
            co_return std::move(checked.error());
        }
        auto accepted = conversation.accept(std::move(*completed));
        if (!accepted) co_return contract(accepted.error());
        std::vector<sr::FunctionCall> calls = std::move(*accepted);

        bool fold = false;
        if (steering::has_pending()) {
            for (const auto& call : calls) {
                if (auto finished = conversation.finish_call(call.call_id, json(std::string(kCancelledBeforeExecution)));
                    !finished) {
                    co_return contract(finished.error());
                }
            }
            fold = true;
        } else if (!calls.empty()) {
            auto stepping = run_calls(loop, conversation, std::move(calls), limits);
            auto step = co_await std::move(stepping);
            if (!step) co_return std::move(step.error());
            if (*step == StepEnd::Done) co_return std::nullopt;
            fold = *step == StepEnd::FoldInputs;
        } else {
            if (trimmed_empty(std::string_view(buffer).substr(round_mark))) co_return std::string(kNoAnswer);
            const std::vector<json> recorded = loop.bridge->recorded_calls();
            if (recorded.size() <= loop.hold_mark) co_return std::nullopt;
            auto holding = unless_cancelled<sr::SubscriptionResult<json>>(
                [turn, body = server::local_runtime::hold_body(loop.holds, recorded)]() mutable {
                    return turn->action(LocalRuntimeAction::Hold, std::move(body));
                },
                loop.cancel);
            auto waited = co_await std::move(holding);
            if (!waited) co_return std::string(kTurnCancelled);
            const sr::SubscriptionResult<json>& held = *waited;
            if (!held) co_return message(held.error());
            const auto next = held->is_object() ? held->find("message") : held->end();
            if (!held->is_object() || next == held->end() || !next->is_string()) co_return std::nullopt;
            ++loop.holds;
            loop.hold_mark = recorded.size();
            if (auto appended = conversation.append_user(*next); !appended) co_return contract(appended.error());
            continue;
        }
        if (fold) {
            auto draining = drain_inputs(app, conversation, loop.cancel);
            auto drained = co_await std::move(draining);
            if (drained) co_return std::move(*drained);
            loop.hold_mark = 0;
        }
    }
}

runtime::Task<std::expected<TurnOutcome, server::ServerError>> run_prepared(
    server::agent::AgentChatStreamRequest request, std::shared_ptr<const sr::PreparedDirectTurn> turn,
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state) {
    std::optional<steering::Registration> registration;
    if (const auto window = server::agent::turn::turn_window(request.assistant_message_id)) {
        registration = steering::register_turn(request, *window, turn->native.bearer());
    }
    std::optional<steering::ActiveDriver> active = steering::activate();

    auto instance = mcp::McpBridge::instance();
    if (!instance) co_return std::unexpected(server::ServerError::io(std::move(instance.error())));
    server::local_runtime::BridgeHandlers pair = handlers(request, turn);
    mcp::TurnOptions options;
    options.app = app;
    options.tools = turn->turn.turn.tools;
    options.tool_result_note = turn->turn.turn.tool_result_note;
    options.server_tool = pair.tool;
    options.post_frames = pair.frames;
    options.app_state = std::move(state);
    options.message_id = request.assistant_message_id;
    auto bridge = std::make_shared<mcp::TurnBridge>((*instance)->begin_turn(std::move(options)));

    auto text = std::make_shared<std::string>();
    auto [sender, receiver] = sr::cancel_channel();

    // The cancel watcher: a branch of this task that looks at the turn's
    // flag every 100 ms and raises the loop's signal; the loop gives up at
    // its next look (an inference read, a tool wait slice).
    const std::shared_ptr<const server::agent::turn::AgentTurnContext> context =
        server::agent::turn::current_turn_context();
    auto watching = std::make_shared<std::atomic<bool>>(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (context && context->cancel) {
        asio::co_spawn(runtime::async_pool(), cancel_watcher(context->cancel, watching, cancelled, sender), asio::detached);
    }
    auto driving = drive(app, turn, bridge, receiver, text);
    std::optional<std::string> failure = co_await std::move(driving);
    watching->store(false);
    if (cancelled->load()) failure = std::string(kTurnCancelled);

    std::vector<json> calls = bridge->end_turn();
    std::string content = steering::remaining_text().value_or(*text);
    if (!trimmed_empty(content) || !calls.empty()) {
        std::optional<std::string> provider;
        if (!failure) provider = "codex";
        json body = server::local_runtime::record_body(std::move(content), std::move(provider),
                                                       turn->turn.turn.session_id, std::move(calls));
        auto recording = turn->action(LocalRuntimeAction::Record, std::move(body));
        auto recorded = co_await std::move(recording);
        if (!recorded) co_return std::unexpected(io(recorded.error()));
    }
    bridge.reset();
    active.reset();
    registration.reset();
    co_return TurnOutcome{*text, std::nullopt, std::move(failure)};
}

runtime::Task<std::expected<TurnOutcome, server::ServerError>> run(server::agent::AgentChatStreamRequest request,
                                                                   const sr::NativeSubscription& native,
                                                                   platform::AppHandle* app,
                                                                   std::shared_ptr<state::app::AppState> state) {
    auto listing = native.accounts();
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(io(accounts.error()));
    if (!accounts->active) co_return std::unexpected(server::ServerError::io("Reconnect the selected ChatGPT account."));
    auto authorizing = native.authorized_catalog(*accounts->active);
    auto authorized = co_await std::move(authorizing);
    if (!authorized) co_return std::unexpected(io(authorized.error()));
    if (!request.model) {
        co_return std::unexpected(server::ServerError::io(
            std::string(sr::catalog::catalog_error_message(sr::catalog::CatalogError::ModelUnavailable))));
    }
    auto route = authorized->catalog.resolve(*request.model, request.effort);
    if (!route) co_return std::unexpected(io(sr::SubscriptionError::from(route.error())));
    server::agent::AgentChatStreamRequest copy = request;
    copy.model = route->model.id;
    const std::string account_key = authorized->account.key();
    server::subscription_runtime::SubscriptionTurnInput input{copy, account_key, std::nullopt};
    if (authorized->catalog.lease) input.subscription_catalog_lease = *authorized->catalog.lease;
    if (!native.client()) co_return std::unexpected(server::ServerError::auth_session_changed());
    auto opening = server::subscription_runtime::subscription_turn(*native.client(), native.bearer(), input);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));

    // The server must have opened the turn on the very route resolved here,
    // with budgets: anything else is not the turn that was asked for.
    auto answered_route = tavik::json::from_text<sr::catalog::ServerModel>(opened->route.value.dump());
    if (!answered_route || !(*answered_route == route->model) || !opened->turn.limits) {
        co_return std::unexpected(server::ServerError::io(
            sr::InferenceError::of(sr::InferenceError::Kind::RequestUnverified).message()));
    }
    auto turn = std::make_shared<const sr::PreparedDirectTurn>(
        sr::PreparedDirectTurn{std::move(*opened), std::move(*route), native, authorized->account, authorized->intent_epoch});
    auto checking = native.ensure_current();
    auto current = co_await std::move(checking);
    if (!current) co_return std::unexpected(io(current.error()));
    auto rechecking = turn->ensure_current();
    auto still = co_await std::move(rechecking);
    if (!still) co_return std::unexpected(io(still.error()));

    auto running = run_prepared(std::move(copy), std::move(turn), app, std::move(state));
    auto outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::local_agent::subscription
