#include "support/product_server/finished_task_routes.hpp"

#include <nlohmann/json.hpp>

#include "support/product_server/stand_in.hpp"
#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

std::string_view finished_task_png() {
    static const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
        "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87"
        "\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        70);
    return png;
}

void add_finished_generation_task(ProductServerStandIn& server, const std::string& task_id) {
    const std::string result_path = "/e2e/results/" + task_id + ".png";
    const nlohmann::json done{{"task_id", task_id}, {"type", "image"}, {"status", "completed"},
                              {"result_url", server.url(result_path)}};
    server.add_route("GET", "/v0/tasks/" + task_id + "/stream", [&server, task_id, done](const HttpRequest& request) {
        if (!server.account_of(request)) return error_reply(401, "not authenticated");
        HttpReply reply;
        reply.content_type = "text/event-stream";
        reply.declare_length = false;
        const nlohmann::json running{{"task_id", task_id}, {"status", "running"}, {"progress", 0.5}};
        reply.body = "event: progress\ndata: " + running.dump() + "\n\ndata: " + done.dump() + "\n\n";
        return reply;
    });
    server.add_route("GET", "/v0/tasks/" + task_id, [&server, done](const HttpRequest& request) {
        if (!server.account_of(request)) return error_reply(401, "not authenticated");
        return json_reply(200, done);
    });
    server.add_route("GET", result_path, [](const HttpRequest&) {
        HttpReply reply;
        reply.body = std::string(finished_task_png());
        reply.content_type = "image/png";
        return reply;
    });
}

}  // namespace tavik::test
