#pragma once
// The two events every chat turn reports through, whichever agent runs it:
// "agent-chat-chunk", one per piece of the turn's output, and
// "agent-chat-done", once at its end. The turn (and so the message id and
// the window) comes from the current turn context; outside a turn the
// events go to every page without a message id.

#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server::agent {

inline constexpr std::string_view kChatChunkEvent = "agent-chat-chunk";
inline constexpr std::string_view kChatDoneEvent = "agent-chat-done";

struct StreamChunkPayload {
    std::optional<std::string> assistant_message_id;  // left out when none
    std::string payload;                              // the event's data, as a JSON string

    friend bool operator==(const StreamChunkPayload&, const StreamChunkPayload&) = default;
};

struct StreamDonePayload {
    bool ok = true;
    std::optional<std::string> error;                 // left out when none
    std::optional<std::string> assistant_message_id;  // left out when none

    friend bool operator==(const StreamDonePayload&, const StreamDonePayload&) = default;
};

// Where a chunk's text is offered to a running local turn's steering inbox
// before it goes out; none set: nothing observes.
using ChunkObserver = void (*)(const std::optional<std::string>& message_id, std::string_view payload);
void set_chunk_observer(ChunkObserver observer);

// None of the emitters fail: an emit the shell refuses is dropped. A payload
// or error text that is not UTF-8 goes out with each bad sequence replaced
// by U+FFFD.
void emit_chunk(platform::AppHandle* app, std::string payload);
void emit_chunk_for(platform::AppHandle* app, std::optional<std::string> message_id, std::string payload);
void emit_done(platform::AppHandle* app, bool ok, std::optional<std::string> error);

}  // namespace tavik::server::agent

namespace tavik::json {

template <>
struct Codec<server::agent::StreamChunkPayload> : Record<server::agent::StreamChunkPayload, "StreamChunkPayload"> {
    using T = server::agent::StreamChunkPayload;
    static constexpr auto fields = std::tuple{
        field<"assistant_message_id">(&T::assistant_message_id).skip_if_absent(), field<"payload">(&T::payload)};
};

template <>
struct Codec<server::agent::StreamDonePayload> : Record<server::agent::StreamDonePayload, "StreamDonePayload"> {
    using T = server::agent::StreamDonePayload;
    static constexpr auto fields =
        std::tuple{field<"ok">(&T::ok), field<"error">(&T::error).skip_if_absent(),
                   field<"assistant_message_id">(&T::assistant_message_id).skip_if_absent()};
};

}  // namespace tavik::json

// Compiled once, in agent_chat_events.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::StreamChunkPayload);
TAVIK_JSON_EXTERN(tavik::server::agent::StreamDonePayload);
