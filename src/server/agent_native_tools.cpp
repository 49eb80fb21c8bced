#include "server/agent_native_tools.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "runtime/wake_signal.hpp"
#include "server/agent_sse.hpp"
#include "server/agent_turns.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::agent {

namespace {

template <typename T>
struct NativeRaceSlot {
    std::mutex mutex;
    std::optional<T> value;         // guarded by mutex
    std::exception_ptr failure;     // guarded by mutex
    runtime::WakeSignal wake;
};

// A failure of the work is handed to the waiter, which would otherwise
// wait for a value that never comes.
template <typename T>
runtime::Task<void> native_race_run(runtime::Task<T> work, std::shared_ptr<NativeRaceSlot<T>> slot) {
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->failure = failure;
    }
    slot->wake.notify();
}

// Runs `work` as a task of its own (on the caller's executor, so it still
// sees the turn) and waits for it or for the turn's cancel, whichever comes
// first; none when the cancel won, and the work is then left to end
// unheard.
template <typename T>
runtime::Task<std::optional<T>> native_unless_cancelled(runtime::Task<T> work) {
    auto slot = std::make_shared<NativeRaceSlot<T>>();
    auto executor = co_await asio::this_coro::executor;
    auto racing = native_race_run<T>(std::move(work), slot);
    asio::co_spawn(executor, std::move(racing), asio::detached);
    for (;;) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->value) co_return std::move(slot->value);
            if (slot->failure) std::rethrow_exception(slot->failure);
        }
        if (turn::stream_cancel_requested()) co_return std::nullopt;
        co_await slot->wake.wait_for(std::chrono::milliseconds(250));
    }
}

runtime::Task<NativeToolRun> native_refusal(std::string name) {
    co_return NativeToolRun{"the tool " + name + " was not offered in this turn", true};
}

// A tool that fails ends its call with an error result, as any other
// failed tool does; the turn goes on.
runtime::Task<NativeToolRun> native_guarded_run(std::string name, runtime::Task<NativeToolRun> work) {
    try {
        NativeToolRun ran = co_await std::move(work);
        co_return ran;
    } catch (const std::exception& error) {
        co_return NativeToolRun{"the tool " + name + " failed: " + error.what(), true};
    } catch (...) {
        co_return NativeToolRun{"the tool " + name + " failed", true};
    }
}

}  // namespace

bool is_native_tool_name(std::string_view name) { return name == "web_search" || name == "web_fetch"; }

std::optional<NativeToolCall> read_native_tool_call(std::string_view event) {
    auto value = json::parse_value(event);
    if (!value || !value->is_object()) return std::nullopt;
    const auto type = value->find("type");
    if (type == value->end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_call") {
        return std::nullopt;
    }
    const auto id = value->find("id");
    const auto name = value->find("name");
    const auto arguments = value->find("arguments");
    if (id == value->end() || !id->is_string() || name == value->end() || !name->is_string() ||
        arguments == value->end()) {
        return std::nullopt;
    }
    if (!is_native_tool_name(name->get_ref<const std::string&>())) return std::nullopt;
    return NativeToolCall{id->get<std::string>(), name->get<std::string>(), std::move(*arguments)};
}

std::string tool_use_complete_event(const NativeToolCall& call, const std::string& result, bool is_error) {
    // A fetched page need not be UTF-8; the page still gets the result,
    // with the bad bytes replaced.
    std::string repaired;
    std::string tail;
    sse::append_utf8_lossy(repaired, tail, result, true);
    auto parsed = json::parse_value(repaired);
    nlohmann::json event = nlohmann::json::object();
    event["arguments"] = call.arguments;
    event["id"] = call.id;
    event["is_error"] = is_error;
    event["name"] = call.name;
    event["result"] = parsed ? std::move(*parsed) : nlohmann::json(repaired);
    event["type"] = "tool_use_complete";
    if (auto text = json::to_text(event)) return std::move(*text);
    // The card must still close: an error completion with a fixed message.
    nlohmann::json failed = nlohmann::json::object();
    failed["arguments"] = nlohmann::json::object();
    std::string id_repaired;
    std::string id_tail;
    sse::append_utf8_lossy(id_repaired, id_tail, call.id, true);
    std::string name_repaired;
    std::string name_tail;
    sse::append_utf8_lossy(name_repaired, name_tail, call.name, true);
    failed["id"] = id_repaired;
    failed["is_error"] = true;
    failed["name"] = name_repaired;
    failed["result"] = "the tool result could not be shown";
    failed["type"] = "tool_use_complete";
    auto text = json::to_text(failed);
    return text ? std::move(*text) : std::string();
}

runtime::Task<std::expected<bool, ServerError>> handle_native_tool_call(const NativeToolContext& context,
                                                                        std::string event,
                                                                        std::set<std::string>& handled) {
    using Handled = std::expected<bool, ServerError>;
    if (!context.session_id) co_return Handled(false);
    auto call = read_native_tool_call(event);
    if (!call) co_return Handled(false);
    if (!handled.insert(call->id).second) co_return Handled(true);

    const bool offered = std::find(context.offered.begin(), context.offered.end(), call->name) != context.offered.end();
    auto arguments = json::to_text(call->arguments);
    std::string argument_text = arguments ? std::move(*arguments) : std::string("{}");
    // A cancel that came while earlier events were handled starts no tool.
    if (turn::stream_cancel_requested()) co_return Handled(true);
    runtime::Task<NativeToolRun> running = native_guarded_run(
        call->name,
        offered && context.run ? context.run(call->name, std::move(argument_text)) : native_refusal(call->name));
    std::optional<NativeToolRun> ran = co_await native_unless_cancelled(std::move(running));
    if (!ran || turn::stream_cancel_requested()) co_return Handled(true);

    if (context.submit) {
        auto submitting = context.submit(*context.session_id, call->id, ran->result, ran->is_error);
        std::optional<std::expected<void, ServerError>> submitted =
            co_await native_unless_cancelled(std::move(submitting));
        if (!submitted) co_return Handled(true);
        if (!*submitted) co_return std::unexpected(std::move(submitted->error()));
    }
    if (turn::stream_cancel_requested()) co_return Handled(true);
    if (context.chunk) context.chunk(tool_use_complete_event(*call, ran->result, ran->is_error));
    co_return Handled(true);
}

}  // namespace tavik::server::agent
