#include "mcp_connector/adapters.hpp"

#include "mcp_connector/adapter_calls.hpp"
#include "mcp_connector/adapter_providers.hpp"
#include "mcp_connector/adapter_readers.hpp"
#include "mcp_connector/kling_upload.hpp"
#include "mcp_connector/sessions.hpp"

namespace tavik::mcp_connector::adapters {

namespace {

using Json = nlohmann::json;
using Answer = std::expected<ToolReply, std::string>;

bool adapted_connector(ConnectorId connector) {
    return connector == ConnectorId::magnific || connector == ConnectorId::runway || connector == ConnectorId::kling;
}

// The first key of `keys` that `find_key` hits in `value`.
std::optional<std::string> first_key_hit(const Json& value, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (auto hit = find_key(value, key)) return hit;
    }
    return std::nullopt;
}

runtime::Task<Answer> list_models(const AccountScope& scope, ConnectorId connector, bool video) {
    std::vector<Json> rows;
    if (connector == ConnectorId::magnific) {
        auto reading = read(scope, connector, video ? "video_models_list" : "images_models_list", Json::object());
        auto reply = co_await std::move(reading);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        rows = magnific_rows(video, reply->text);
    } else if (connector == ConnectorId::runway) {
        auto reading = read(scope, connector, "whoami", Json::object());
        auto reply = co_await std::move(reading);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        const Json whoami = payload(*reply);
        auto listing = tools(scope, connector);
        auto listed = co_await std::move(listing);
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        const std::string wanted = video ? "runway_generate_video" : "runway_generate_image";
        std::string description;
        for (const auto& tool : *listed) {
            if (tool.name == wanted) {
                description = tool.description;
                break;
            }
        }
        rows = runway_rows(video, whoami, description);
    } else {
        auto reading = read(scope, connector, "who_am_i", Json::object());
        auto reply = co_await std::move(reading);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        rows = kling_rows(video, payload(*reply));
    }
    co_return ok(Json{{"items", std::move(rows)}, {"has_more", false}});
}

runtime::Task<Answer> quote(const AccountScope& scope, ConnectorId connector, bool video, const Json& settings) {
    if (connector != ConnectorId::magnific) {
        co_return refused(std::string(label(connector)) + " does not price a request before it runs");
    }
    std::pair<std::string, Json> request = magnific_request(video, settings);
    Json priced_request = {{"tool", request.first}, {"arguments", std::move(request.second)}};
    auto pricing = raw(scope, connector, "simulate_cost", std::move(priced_request));
    auto reply = co_await std::move(pricing);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const Json found = payload(*reply);
    const bool object = found.is_object();
    if (object && found.contains("credits") && found["credits"].is_number() && !reply->is_error) {
        Json priced = {{"cost", {{"credits", found["credits"].get<double>()}}}};
        const bool exact = found.contains("certainty") && found["certainty"] == "exact";
        if (!exact && found.contains("reason") && found["reason"].is_string()) {
            priced["adjustments"] = {{"estimate",
                                      {{"used", found.contains("certainty") ? found["certainty"] : Json(nullptr)},
                                       {"reason", found["reason"]}}}};
        }
        co_return ok(priced);
    }
    if (object && found.contains("reason") && found["reason"].is_string()) co_return refused(found["reason"].get<std::string>());
    co_return refused(first_line(reply->text));
}

runtime::Task<Answer> submit(const AccountScope& scope, ConnectorId connector, bool video, const Json& settings) {
    std::string tool;
    Json arguments;
    if (connector == ConnectorId::runway) {
        tool = video ? "generate_video" : "generate_image";
        arguments = runway_request(video, settings);
    } else if (connector == ConnectorId::kling) {
        Json request = kling_request(video, settings);
        const bool references = settings.is_object() && settings.contains("medias") && settings["medias"].is_array() &&
                                !settings["medias"].empty();
        if (references) {
            auto reading = read(scope, connector, "who_am_i", Json::object());
            auto catalog = co_await std::move(reading);
            if (!catalog) co_return std::unexpected(std::move(catalog.error()));
            auto routed = kling_inputs::route_request(payload(*catalog), video, settings, std::move(request));
            if (!routed) co_return std::unexpected(std::move(routed.error()));
            tool = std::move(routed->first);
            arguments = std::move(routed->second);
        } else {
            tool = video ? "text_to_video" : "text_to_image";
            arguments = std::move(request);
        }
    } else {
        std::pair<std::string, Json> built = magnific_request(video, settings);
        tool = std::move(built.first);
        arguments = std::move(built.second);
    }
    auto submitting = raw(scope, connector, std::move(tool), std::move(arguments));
    auto reply = co_await std::move(submitting);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->is_error) co_return refused(first_line(reply->text));
    const Json found = payload(*reply);
    std::optional<std::string> job = first_key_hit(
        found, {"generationId", "generation_id", "taskId", "task_id", "creationIdentifier", "identifier", "id"});
    if (!job && found.is_object() && found.contains("identifiers") && found["identifiers"].is_array() &&
        !found["identifiers"].empty() && found["identifiers"][0].is_string()) {
        job = found["identifiers"][0].get<std::string>();
    }
    if (!job) {
        co_return refused(std::string(label(connector)) + " accepted the request but named no job: " +
                          first_line(reply->text));
    }
    co_return ok(Json{{"results", Json::array({{{"id", *job}}})}});
}

runtime::Task<Answer> status(const AccountScope& scope, ConnectorId connector, std::string job) {
    std::string tool;
    Json arguments;
    if (connector == ConnectorId::runway) {
        tool = "get_task";
        arguments = {{"id", job}, {"rationale", kRunRationale}};
    } else if (connector == ConnectorId::kling) {
        tool = "query_tasks";
        arguments = {{"generationId", job}};
    } else {
        tool = "creation_status";
        arguments = {{"creationIdentifier", job}};
    }
    auto asking = raw(scope, connector, std::move(tool), std::move(arguments));
    auto reply = co_await std::move(asking);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->is_error) co_return refused(first_line(reply->text));
    const Json found = payload(*reply);
    const std::string& text = reply->text;
    std::optional<std::string> word = first_key_hit(found, {"status", "taskStatus", "state"});
    if (!word) word = first_key_hit(text_json(text), {"status", "taskStatus", "state"});
    if (!word) word = task_sentence_status(text);
    const std::string provider_word = word.value_or("");
    const std::string normalized = normalized_status(provider_word);
    Json url = nullptr;
    Json error = nullptr;
    if (normalized == "succeeded") {
        std::optional<std::string> hit;
        for (const std::string_view key : {"originalUrl", "downloadUrl", "url", "uri"}) {
            hit = find_key(found, key);
            if (hit) break;
        }
        if (hit && hit->starts_with("https://")) {
            url = *hit;
        } else if (auto https = first_https(text)) {
            url = *https;
        }
    } else if (normalized == "failed") {
        auto failure = first_key_hit(found, {"error", "failure", "failReason", "message"});
        error = failure ? *failure : provider_word;
    }
    co_return ok(Json{{"generation", {{"status", normalized}, {"results", {{"rawUrl", url}}}, {"error", error}}},
                      {"poll_after_seconds", 5}});
}

}  // namespace

bool handles(ConnectorId connector, std::string_view tool) {
    if (!adapted_connector(connector)) return false;
    if (tool == "models_explore" || tool == "generate_image" || tool == "generate_video" || tool == "job_status") {
        return true;
    }
    return connector == ConnectorId::kling && tool == "media_import_url";
}

ToolReply ok(const nlohmann::json& value) { return ToolReply{value.dump(), value, false}; }

ToolReply refused(std::string message) {
    Json structured = {{"error", message}};
    return ToolReply{std::move(message), std::move(structured), true};
}

runtime::Task<std::expected<ToolReply, std::string>> call(const AccountScope& scope, ConnectorId connector,
                                                          std::string tool, nlohmann::json arguments) {
    if (tool == "models_explore") {
        const bool video = arguments.is_object() && arguments.contains("type") && arguments["type"].is_string() &&
                           arguments["type"].get_ref<const std::string&>().find("video") != std::string::npos;
        auto listing = list_models(scope, connector, video);
        co_return co_await std::move(listing);
    }
    if (tool == "generate_image" || tool == "generate_video") {
        const bool video = tool.find("video") != std::string::npos;
        const Json settings = arguments.is_object() && arguments.contains("params") ? arguments["params"] : arguments;
        const bool price_only = settings.is_object() && settings.contains("get_cost") && settings["get_cost"] == true;
        if (price_only) {
            auto pricing = quote(scope, connector, video, settings);
            co_return co_await std::move(pricing);
        }
        auto submitting = submit(scope, connector, video, settings);
        co_return co_await std::move(submitting);
    }
    if (tool == "media_import_url") {
        auto importing = kling_upload::import(scope, std::move(arguments));
        co_return co_await std::move(importing);
    }
    if (!arguments.is_object() || !arguments.contains("jobId") || !arguments["jobId"].is_string()) {
        co_return std::unexpected(std::string("job_status needs jobId"));
    }
    std::string job = arguments["jobId"].get<std::string>();
    auto asking = status(scope, connector, std::move(job));
    co_return co_await std::move(asking);
}

}  // namespace tavik::mcp_connector::adapters
