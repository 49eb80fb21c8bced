#include "dreamina_mcp/dreamina_tools.hpp"

#include <charconv>

#include "dreamina_mcp/dreamina_account.hpp"
#include "dreamina_mcp/dreamina_canvas.hpp"
#include "dreamina_mcp/dreamina_catalog.hpp"
#include "dreamina_mcp/dreamina_cli.hpp"
#include "dreamina_mcp/dreamina_jobs.hpp"
#include "dreamina_mcp/dreamina_references.hpp"
#include "dreamina_mcp/dreamina_reply.hpp"
#include "utils/uuid.hpp"

namespace tavik::dreamina {
using catalog::GenerationKind;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Outcome = std::expected<json, std::string>;

std::string plain_decimal(double value) {
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

runtime::Task<Outcome> models_explore(json arguments) {
    const json type = arguments.is_object() && arguments.contains("type") ? arguments["type"] : json();
    if (auto version = co_await global_version(); !version) co_return std::unexpected(version.error());
    std::optional<GenerationKind> kind;
    if (type.is_string()) {
        if (type == "image") {
            kind = GenerationKind::image;
        } else if (type == "video") {
            kind = GenerationKind::video;
        } else {
            co_return std::unexpected(std::string("Dreamina model type must be image or video"));
        }
    }
    auto rows = co_await catalog::live_models(kind);
    if (!rows) co_return std::unexpected(rows.error());
    co_return json{{"has_more", false}, {"items", std::move(*rows)}};
}

runtime::Task<std::expected<DraftNode, std::string>> save_draft(GenerationKind kind, std::string client_context,
                                                                json params) {
    auto canvas = co_await ensure_canvas();
    if (!canvas) co_return std::unexpected(canvas.error());
    auto prepared = co_await references::prepare(*canvas, params);
    if (!prepared) co_return std::unexpected(prepared.error());
    std::optional<std::string> reused;
    {
        auto state = dreamina::runtime();
        const auto found = state->draft_nodes.find(client_context);
        if (found != state->draft_nodes.end() && found->second.kind == kind) reused = found->second.node_id;
    }
    auto flags = co_await listed_flags(kind, *prepared);
    if (!flags) co_return std::unexpected(flags.error());
    const DraftSpec spec{reused ? "edit" : "create", *canvas, reused, std::move(*flags), kind};
    auto arguments = draft_args(spec, *prepared);
    if (!arguments) co_return std::unexpected(arguments.error());
    auto reply = co_await run_cli(std::move(*arguments), 45s);
    if (!reply) co_return std::unexpected(reply.error());
    std::optional<std::string> node_id = reused;
    if (reply->is_object() && reply->contains("node") && (*reply)["node"].is_object()) {
        const json id = (*reply)["node"].value("nodeId", json());
        if (id.is_string()) node_id = id.get<std::string>();
    }
    if (!node_id) co_return std::unexpected(std::string("Dreamina saved the draft but returned no node ID"));
    DraftNode node{*canvas, *node_id, kind};
    dreamina::runtime()->draft_nodes[client_context] = node;
    co_return node;
}

runtime::Task<Outcome> quote(GenerationKind kind, json params) {
    auto client_context = required_param(params, "client_context");
    if (!client_context) co_return std::unexpected(client_context.error());
    auto node = co_await save_draft(kind, *client_context, params);
    if (!node) co_return std::unexpected(node.error());
    std::vector<std::string> words{"node", "quote", "--project-id=" + node->project_id, "--node-id=" + node->node_id};
    auto reply = co_await run_cli(std::move(words), 45s);
    if (!reply) co_return std::unexpected(reply.error());
    const json credits = reply->is_object() ? reply->value("totalMaxCredits", json()) : json();
    const bool integral = credits.is_number_integer() &&
                          (credits.is_number_unsigned() ? credits.get<std::uint64_t>() <= INT64_MAX : true);
    if (!integral) co_return std::unexpected(std::string("Dreamina returned no credit quote"));
    auto signature = request_signature(params);
    if (!signature) co_return std::unexpected(signature.error());
    const std::string approval_id = utils::Uuid::v4().to_string();
    const std::int64_t cost = credits.get<std::int64_t>();
    dreamina::runtime()->approvals[approval_id] = Approval{node->project_id, node->node_id, kind, *signature, cost};
    co_return json{{"adjustments", json::object()}, {"approval_id", approval_id}, {"cost", {{"credits", cost}}}};
}

runtime::Task<Outcome> submit(GenerationKind kind, json params) {
    auto approval_id = required_param(params, "approval_id");
    if (!approval_id) co_return std::unexpected(approval_id.error());
    std::optional<Approval> approval;
    {
        // Used once: a failed submit needs a fresh quote, never a replay.
        auto state = dreamina::runtime();
        if (auto found = state->approvals.find(*approval_id); found != state->approvals.end()) {
            approval = std::move(found->second);
            state->approvals.erase(found);
        }
    }
    if (!approval) co_return std::unexpected(std::string("The Dreamina quote expired. Wait for a fresh quote, then run again."));
    auto signature = request_signature(params);
    if (!signature) co_return std::unexpected(signature.error());
    if (approval->kind != kind || *signature != approval->signature) {
        co_return std::unexpected(
            std::string("The Dreamina settings changed after the quote. Wait for a fresh quote, then run again."));
    }
    auto prepared = co_await references::prepare(approval->project_id, params);
    if (!prepared) co_return std::unexpected(prepared.error());
    auto flags = co_await listed_flags(kind, *prepared);
    if (!flags) co_return std::unexpected(flags.error());
    auto arguments = draft_args(DraftSpec{"edit", approval->project_id, approval->node_id, std::move(*flags), kind}, *prepared);
    if (!arguments) co_return std::unexpected(arguments.error());
    if (auto saved = co_await run_cli(std::move(*arguments), 45s); !saved) co_return std::unexpected(saved.error());

    const std::string project = "--project-id=" + approval->project_id;
    const std::string node = "--node-id=" + approval->node_id;
    std::vector<std::string> words{"node", "confirm", project, node, "--credit-ceiling=" + std::to_string(approval->credits)};
    auto confirmed = co_await run_cli(std::move(words), 45s);
    if (!confirmed) co_return std::unexpected(confirmed.error());
    auto token = string_field(*confirmed, "creditConfirmationToken");
    if (!token) co_return std::unexpected(token.error());
    const std::string submit_id = utils::Uuid::v4().to_string();
    std::vector<std::string> run_words{"node", "run", project, node, "--submit-id=" + submit_id, "--credit-token=" + *token};
    auto ran = co_await run_cli(std::move(run_words), 120s);
    if (!ran) co_return std::unexpected(ran.error());
    std::string status = "running";
    if (ran->is_object() && ran->contains("items") && (*ran)["items"].is_array() && !(*ran)["items"].empty()) {
        const json& first = (*ran)["items"][0];
        if (first.is_object() && first.contains("state") && first["state"].is_string()) status = first["state"].get<std::string>();
    }
    co_return json{{"generation", {{"results", {{"rawUrl", nullptr}}}, {"status", status}}},
                   {"poll_after_seconds", 2},
                   {"results", json::array({json{{"id", submit_id}}})}};
}

runtime::Task<Outcome> generate(GenerationKind kind, json arguments) {
    json params = arguments.is_object() && arguments.contains("params") ? arguments["params"] : std::move(arguments);
    const bool get_cost = params.is_object() && params.value("get_cost", json()) == true;
    if (get_cost) co_return co_await quote(kind, std::move(params));
    co_return co_await submit(kind, std::move(params));
}

}  // namespace

void push_value(std::vector<std::string>& list, std::string_view name, const json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
        if (text.empty()) return;
    } else if (value.is_number_unsigned()) {
        text = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        text = std::to_string(value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        text = plain_decimal(value.get<double>());
    } else if (value.is_boolean()) {
        text = value.get<bool>() ? "true" : "false";
    } else {
        return;
    }
    list.push_back("--" + std::string(name) + "=" + text);
}

std::expected<std::vector<std::string>, std::string> draft_args(const DraftSpec& spec, const json& params) {
    auto model = split_model(spec.kind, params);
    if (!model) return std::unexpected(model.error());
    auto prompt = required_param(params, "prompt");
    if (!prompt) return std::unexpected(prompt.error());
    auto mode = references::generation_mode(spec.kind, params);
    if (!mode) return std::unexpected(mode.error());
    const bool image = spec.kind == GenerationKind::image;
    std::vector<std::string> list{"node",
                                  spec.action,
                                  image ? "image" : "video",
                                  "--project-id=" + spec.canvas_id,
                                  "--update-id=" + utils::Uuid::v4().to_string(),
                                  "--mode=" + *mode,
                                  "--model=" + *model,
                                  "--prompt=" + *prompt,
                                  "--count=1"};
    if (spec.action == "create") list.push_back(image ? "--title=Generate Image" : "--title=Generate Video");
    if (spec.node_id) list.push_back("--node-id=" + *spec.node_id);
    if (params.contains("aspect_ratio")) push_value(list, "ratio", params["aspect_ratio"]);
    for (const auto& flag : spec.flags) {
        if (params.contains(flag)) push_value(list, flag, params[flag]);
    }
    if (params.contains("medias") && params["medias"].is_array()) {
        for (const auto& media : params["medias"]) {
            auto value = required_param(media, "value");
            if (!value) return std::unexpected(value.error());
            list.push_back("--ref=" + *value);
        }
    }
    return list;
}

std::expected<std::string, std::string> request_signature(const json& params) {
    if (!params.is_object()) return std::unexpected(std::string("Dreamina generation params must be an object"));
    json rest = params;
    for (const char* member : {"prompt", "get_cost", "client_context", "approval_id"}) rest.erase(member);
    // nlohmann keeps object members sorted, so the compact text is canonical.
    return rest.dump(-1, ' ', false, json::error_handler_t::replace);
}

runtime::Task<std::expected<json, std::string>> call_tool(std::string name, json arguments) {
    if (name == "account_status") co_return co_await account_status();
    if (name == "login_start") co_return co_await login_start();
    if (name == "login_poll") co_return co_await login_poll();
    if (name == "logout") co_return co_await logout();
    if (name == "models_explore") co_return co_await models_explore(std::move(arguments));
    if (name == "generate_image") co_return co_await generate(GenerationKind::image, std::move(arguments));
    if (name == "generate_video") co_return co_await generate(GenerationKind::video, std::move(arguments));
    if (name == "job_status" || name == "get_result") co_return co_await job_status(std::move(arguments));
    co_return std::unexpected("Unknown Dreamina tool: " + name);
}

}  // namespace tavik::dreamina
