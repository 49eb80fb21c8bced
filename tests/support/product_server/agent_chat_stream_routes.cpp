#include "support/product_server/agent_chat_stream_routes.hpp"

#include <string>
#include <vector>

#include "support/product_server/agent_panel_routes.hpp"
#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

std::string chat_delta(std::string_view text, std::string_view line_end = "\n") {
    std::string event = "data: " + nlohmann::json{{"type", "text_delta"}, {"text", text}}.dump();
    event += line_end;
    event += line_end;
    return event;
}

std::string chat_event(const nlohmann::json& value, std::string_view line_end = "\n") {
    return "data: " + value.dump() + std::string(line_end) + std::string(line_end);
}

HttpReply event_stream(std::string body) {
    HttpReply reply;
    reply.status = 200;
    reply.content_type = "text/event-stream";
    reply.declare_length = false;
    reply.body = std::move(body);
    return reply;
}

// Each event its own piece, `delay` apart (events of equal length).
HttpReply paced(const std::vector<std::string>& events, std::chrono::milliseconds delay) {
    std::string body;
    for (const auto& event : events) body += event;
    HttpReply reply = event_stream(std::move(body));
    reply.piece_size = events.empty() ? 1 : events.front().size();
    reply.piece_delay = delay;
    return reply;
}

}  // namespace

HttpReply chat_stream_transcript(std::string_view name) {
    const nlohmann::json done{{"type", "done"}};
    if (name == "lf" || name == "crlf") {
        const std::string_view end = name == "lf" ? "\n" : "\r\n";
        return paced({chat_delta("one", end), chat_delta("two", end), chat_delta("thr", end), chat_event(done, end)},
                     std::chrono::milliseconds(20));
    }
    if (name == "split") {
        HttpReply reply =
            event_stream(chat_delta("\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8E\xAC") + chat_delta("\xF0\x9F\x98\x80") +
                         chat_event(done));
        reply.piece_size = 5;
        reply.piece_delay = std::chrono::milliseconds(5);
        return reply;
    }
    if (name == "comments") {
        return event_stream(": keep-alive\n\n" + chat_delta("a") + ": ping\n\nevent: heartbeat\n\n" + chat_delta("b") +
                            chat_event(done));
    }
    if (name == "error_after_done") {
        return event_stream(chat_delta("a") + chat_event(done) +
                            chat_event(nlohmann::json{{"type", "error"}, {"detail", "late"}}));
    }
    if (name == "no_done") return event_stream(chat_delta("a"));
    if (name == "silent") {
        HttpReply reply = event_stream(chat_event(done));
        reply.piece_delay = std::chrono::minutes(2);
        return reply;
    }
    if (name == "big") return event_stream("data: \"" + std::string(std::size_t{20} << 20, 'x') + "\"\n\n");
    if (name == "slow") {
        std::vector<std::string> events;
        for (int i = 0; i < 600; ++i) events.push_back(chat_delta("tick"));
        events.push_back(chat_event(done));
        return paced(events, std::chrono::milliseconds(100));
    }
    return error_reply(404, "no such transcript");
}

void add_agent_chat_stream_routes(ProductServerStandIn::State& state) {
    state.route("POST", "/v0/agent/chat/stream", [&state](const HttpRequest& request) {
        if (!state.account_of(request)) return error_reply(401, "not authenticated");
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return error_reply(422, "JSON object body required");
        const std::string message = body.value("message", "");
        constexpr std::string_view kPrefix = "transcript:";
        if (message.starts_with(kPrefix)) return chat_stream_transcript(std::string_view(message).substr(kPrefix.size()));
        constexpr std::string_view kPanelPrefix = "panel:";
        if (message.starts_with(kPanelPrefix)) return panel_transcript(std::string_view(message).substr(kPanelPrefix.size()));
        return event_stream(chat_delta(message) + chat_event(nlohmann::json{{"type", "done"}}));
    });
    add_agent_panel_routes(state);
}

}  // namespace tavik::test
