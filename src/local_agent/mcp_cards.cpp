#include "local_agent/mcp_cards.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "local_agent/mcp_args_hint.hpp"
#include "local_agent/mcp_result.hpp"
#include "server/agent_chat_events.hpp"

namespace tavik::local_agent::mcp {

namespace {

struct CardClockSlot {
    std::mutex mutex;
    CardClock clock;
};

CardClockSlot& card_clock_slot() {
    static CardClockSlot slot;
    return slot;
}

std::atomic<CardCallForget> g_card_call_forget{nullptr};

void forget_card_call(std::string_view card_id) {
    if (const CardCallForget forget = g_card_call_forget.load(std::memory_order_acquire)) forget(card_id);
}

std::string compact_card_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Records the answer while the turn still runs; a turn that ended has handed
// its records over already.
CardAnswer record_card_answer(const SharedState& state, const OpenCard& card, CardAnswer answer) {
    nlohmann::json record = call_record(card.id, card.name, card.arguments, answer.text, answer.is_error);
    std::lock_guard lock(state->mutex);
    if (state->route) state->recorded_calls.push_back(std::move(record));
    return answer;
}

CardAnswer card_not_delivered(const SharedState& state, const OpenCard& card) {
    bool replaced = false;
    {
        std::lock_guard lock(state->mutex);
        // A replacement under the same id owns the slot now: leave its card be.
        if (const auto found = state->card_senders.find(card.id); found != state->card_senders.end()) {
            replaced = found->second != card.channel;
            if (!replaced) {
                found->second->close();
                state->card_senders.erase(found);
            }
        }
    }
    // An answer that came in after the last wait but before the sender went
    // was reported taken to the page: hand it on instead of dropping it.
    if (card.channel) {
        while (auto event = card.channel->receive_until(std::chrono::steady_clock::now())) {
            if (event->kind == CardEvent::Kind::Answer) {
                return record_card_answer(state, card, CardAnswer{std::move(event->text), event->is_error});
            }
        }
    }
    // The id's conversion belongs to the replacement when there is one.
    if (!replaced) forget_card_call(card.id);
    return record_card_answer(state, card, CardAnswer{error_object("tool result not delivered"), true});
}

void leave_card_open(const SharedState& state, OpenCard card) {
    std::lock_guard lock(state->mutex);
    state->open_cards.push_back(std::move(card));
}

}  // namespace

void set_card_call_forget(CardCallForget forget) { g_card_call_forget.store(forget, std::memory_order_release); }

void set_card_clock(CardClock clock) {
    auto& slot = card_clock_slot();
    std::lock_guard lock(slot.mutex);
    slot.clock = std::move(clock);
}

std::chrono::steady_clock::time_point card_clock_now() {
    CardClock clock;
    {
        auto& slot = card_clock_slot();
        std::lock_guard lock(slot.mutex);
        clock = slot.clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

OpenCard open_card(const SharedState& state, std::string card_id, std::string name, nlohmann::json arguments,
                   platform::AppHandle* app, const std::optional<std::string>& message_id) {
    {
        std::lock_guard lock(state->mutex);
        auto& open = state->open_cards;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].name != name || open[i].arguments != arguments) continue;
            OpenCard taken = std::move(open[i]);
            if (i + 1 != open.size()) open[i] = std::move(open.back());
            open.pop_back();
            return taken;
        }
    }
    auto channel = std::make_shared<CardChannel>();
    const std::string start = compact_card_json(
        nlohmann::json::object({{"id", card_id}, {"name", name}, {"type", "tool_use_start"}}));
    const std::string shown = compact_card_json(nlohmann::json::object(
        {{"arguments", arguments}, {"id", card_id}, {"name", name}, {"type", "tool_call"}}));
    {
        std::lock_guard lock(state->mutex);
        if (!state->route) {
            // The turn ended on the way here: nobody could answer or close a
            // card now, and its application handle may be gone.
            channel->close();
        } else {
            auto& slot = state->card_senders[card_id];
            if (slot) slot->close();  // an earlier waiter under the same id gives up
            slot = channel;
            server::agent::emit_chunk_for(app, message_id, start);
            server::agent::emit_chunk_for(app, message_id, shown);
        }
    }

    OpenCard card;
    card.id = std::move(card_id);
    card.name = std::move(name);
    card.arguments = std::move(arguments);
    card.channel = std::move(channel);
    card.opened = card_clock_now();
    return card;
}

std::optional<CardAnswer> wait_card(const SharedState& state, OpenCard card, bool may_leave_open) {
    const auto age = card_clock_now() - card.opened;
    const auto remaining = age >= kCardLife ? std::chrono::steady_clock::duration::zero() : kCardLife - age;
    const auto deadline = std::chrono::steady_clock::now() + remaining;

    if (may_leave_open && card.engaged) {
        // Only what arrived meanwhile: the user has not answered yet.
        while (auto event = card.channel->receive_until(std::chrono::steady_clock::now())) {
            if (event->kind == CardEvent::Kind::Answer) {
                return record_card_answer(state, card, CardAnswer{std::move(event->text), event->is_error});
            }
        }
        // Past its life the card can no longer be answered: say so rather
        // than promise an answer that cannot come.
        if (remaining == std::chrono::steady_clock::duration::zero() || card.channel->closed()) {
            return card_not_delivered(state, card);
        }
        leave_card_open(state, std::move(card));
        return std::nullopt;
    }

    while (auto event = card.channel->receive_until(deadline)) {
        if (event->kind == CardEvent::Kind::Answer) {
            return record_card_answer(state, card, CardAnswer{std::move(event->text), event->is_error});
        }
        card.engaged = true;
        if (may_leave_open) {
            leave_card_open(state, std::move(card));
            return std::nullopt;
        }
    }
    // The life passed, or the turn ended and closed the channel.
    return card_not_delivered(state, card);
}

namespace cards {

std::string still_waiting(std::uint8_t /*mode*/, std::string_view card_id, std::string_view name) {
    std::string message(name);
    message += " needs approval before it runs. Answer the card, then call ";
    message += name;
    message += " again with the same arguments for its result.";
    nlohmann::json text = nlohmann::json::object(
        {{"card", std::string(card_id)}, {"message", std::move(message)}, {"status", "waiting_for_approval"}});
    return compact_card_json(text);
}

}  // namespace cards

nlohmann::json card_road(const TurnToolCall& call, nlohmann::json arguments) {
    const TurnRoute& route = call.route;
    OpenCard card = open_card(call.state, call.card_id, call.tool.name, std::move(arguments), route.app,
                              route.message_id);
    const std::string card_id = card.id;
    // Taken up under the card it repeats: its answer comes (and is converted)
    // under that card's id, never under this call's.
    if (card_id != call.card_id) forget_card_call(call.card_id);
    auto answer = wait_card(call.state, std::move(card), route.leave_cards_open != 0);
    if (!answer) {
        return tool_result(cards::still_waiting(route.leave_cards_open, card_id, call.tool.name), false);
    }
    std::string text =
        args_hint::with_parameters(std::move(answer->text), answer->is_error, call.tool.input_schema, call.arguments);
    return result::tool_result(std::move(text), answer->is_error, route.post_frames.get());
}

bool deliver_card_result(std::string_view card_id, const std::string& text, bool is_error) {
    McpBridge* bridge = McpBridge::bound();
    return bridge != nullptr && bridge->send_in(card_id, CardEvent{CardEvent::Kind::Answer, text, is_error});
}

bool waits_for_user(std::string_view card_id) {
    McpBridge* bridge = McpBridge::bound();
    return bridge != nullptr && bridge->send_in(card_id, CardEvent{CardEvent::Kind::WaitingForUser, {}, false});
}

std::vector<std::string> pending_card_ids(std::string_view message_id) {
    McpBridge* bridge = McpBridge::bound();
    if (bridge == nullptr) return {};
    return bridge->pending_for_turn(message_id);
}

}  // namespace tavik::local_agent::mcp
