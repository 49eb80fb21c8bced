#include "server/agent_chat_events.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "server/agent_turns.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::server::agent {

namespace {

std::atomic<ChunkObserver> g_chat_chunk_observer{nullptr};

// The JSON writer refuses text that is not UTF-8, and an event it refuses is
// lost: a done the page never sees leaves its turn running. Error texts can
// carry a server's raw body, so bad bytes are replaced instead.
std::string chat_event_text(std::string text) {
    const utils::Utf8Prefix prefix = utils::utf8_prefix(text);
    if (!prefix.invalid && prefix.complete == text.size()) return text;
    return utils::lossy_utf8(text);
}

template <typename Payload>
void send_agent_chat_event(platform::AppHandle* app, std::string_view event, const std::optional<std::string>& message_id,
                     const Payload& payload) {
    if (app == nullptr) return;
    auto value = json::to_value(payload);
    if (!value) return;
    if (const auto label = turn::turn_window(message_id)) {
        app->emit_to(*label, event, *value);
    } else {
        app->emit_all(event, *value);
    }
}

}  // namespace

void set_chunk_observer(ChunkObserver observer) { g_chat_chunk_observer.store(observer, std::memory_order_release); }

void emit_chunk(platform::AppHandle* app, std::string payload) {
    emit_chunk_for(app, turn::active_agent_message_id(), std::move(payload));
}

void emit_chunk_for(platform::AppHandle* app, std::optional<std::string> message_id, std::string payload) {
    payload = chat_event_text(std::move(payload));
    if (const ChunkObserver observer = g_chat_chunk_observer.load(std::memory_order_acquire)) observer(message_id, payload);
    const StreamChunkPayload chunk{message_id, std::move(payload)};
    send_agent_chat_event(app, kChatChunkEvent, chunk.assistant_message_id, chunk);
}

void emit_done(platform::AppHandle* app, bool ok, std::optional<std::string> error) {
    if (error) error = chat_event_text(std::move(*error));
    const StreamDonePayload done{ok, std::move(error), turn::active_agent_message_id()};
    send_agent_chat_event(app, kChatDoneEvent, done.assistant_message_id, done);
}

}  // namespace tavik::server::agent

TAVIK_JSON_INSTANTIATE(tavik::server::agent::StreamChunkPayload);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::StreamDonePayload);
