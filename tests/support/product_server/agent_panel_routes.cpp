#include "support/product_server/agent_panel_routes.hpp"

#include <mutex>
#include <string>

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

namespace {

std::string panel_event(const nlohmann::json& value) { return "data: " + value.dump() + "\n\n"; }

nlohmann::json panel_text(std::string_view text) { return {{"type", "text_delta"}, {"text", text}}; }

nlohmann::json panel_call(std::string_view id, std::string_view name, const nlohmann::json& arguments) {
    return {{"type", "tool_call"}, {"id", id}, {"name", name}, {"arguments", arguments.dump()}};
}

HttpReply panel_stream(const std::vector<nlohmann::json>& events) {
    HttpReply reply;
    reply.status = 200;
    reply.content_type = "text/event-stream";
    reply.declare_length = false;
    for (const auto& event : events) reply.body += panel_event(event);
    // One event at a time, so the page sees the turn arrive piece by piece.
    reply.piece_size = 64;
    reply.piece_delay = std::chrono::milliseconds(10);
    return reply;
}

nlohmann::json panel_posted(const ProductServerStandIn::State& state, std::string_view path) {
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& request : state.log) {
        if (request.method != "POST" || request.path != path) continue;
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        bodies.push_back(body.is_discarded() ? nlohmann::json(request.body) : body);
    }
    return bodies;
}

}  // namespace

HttpReply panel_transcript(std::string_view script) {
    const auto space = script.find(' ');
    const std::string_view name = script.substr(0, space);
    const auto arguments =
        nlohmann::json::parse(space == std::string_view::npos ? std::string_view("{}") : script.substr(space + 1),
                              nullptr, false);
    if (arguments.is_discarded()) return error_reply(422, "panel script arguments are not JSON");
    const nlohmann::json done{{"type", "done"}};
    if (name == "review") {
        const nlohmann::json proposal{
            {"title", "Tighten the clip"},
            {"changes", nlohmann::json::array({{{"op", "trim_clip_range"}, {"args", arguments}}})}};
        return panel_stream({panel_text("I staged a trim for you to review."),
                             {{"type", "tool_use_start"}, {"id", "panel-review-1"}, {"name", "propose_changes"}},
                             panel_call("panel-review-1", "propose_changes", proposal), done});
    }
    if (name == "live") {
        return panel_stream({panel_text("Trimming the clip."), panel_call("panel-live-1", "trim_clip_range", arguments),
                             panel_text(" Done."), done});
    }
    return error_reply(404, "no such panel script");
}

void add_agent_panel_routes(ProductServerStandIn::State& state) {
    state.route("GET", "/v0/test/agent-panel/requests", [&state](const HttpRequest&) {
        std::lock_guard lock(state.mutex);
        return json_reply(200, {{"steers", panel_posted(state, "/v0/agent/chat/steer")},
                                {"tool_results", panel_posted(state, "/v0/agent/chat/tool_result")}});
    });
}

}  // namespace tavik::test
