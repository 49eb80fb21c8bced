#include "agent/tools/tools_imagegen.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "base/error.hpp"
#include "local_agent/local_provider.hpp"

namespace tavik::commands::agent_tools::tools_imagegen {

std::string proposal_json(std::string_view prompt, const std::optional<std::string>& size,
                          const std::optional<local_agent::LocalProvider>& current) {
    nlohmann::json card = nlohmann::json::object();
    if (current == local_agent::LocalProvider::Claude) {
        card["acknowledged"] = false;
        card["error"] = TavikError{error_kind::AgentToolRejected{std::string(kClaudeRendersNoStills)}}.to_string();
        return card.dump();
    }
    if (current == local_agent::LocalProvider::Gemini) {
        card["acknowledged"] = false;
        card["error"] = std::string(kGeminiRefusal);
        return card.dump();
    }
    nlohmann::json sizes = nlohmann::json::array();
    std::string chosen = "auto";
    for (std::string_view offered : executor::kImageSizes) {
        sizes.push_back(std::string(offered));
        if (size && *size == offered) chosen = std::string(offered);
    }
    card["acknowledged"] = true;
    card["awaiting"] = "user_accept";
    card["message"] = std::string(kCardMessage);
    card["model"] = std::string(kStillRowId);
    card["prompt"] = std::string(prompt);
    card["size"] = std::move(chosen);
    card["sizes"] = std::move(sizes);
    return card.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<ToolOutcome> run_generate_image(ToolCall call) {
    auto args = executor::read_tool_args<executor::GenerateImageArgs>("generate_image", call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    if (auto refusal = executor::generate_image_refusal(*args)) {
        co_return ToolOutcome{tool_result::error_json(*refusal), true};
    }
    co_return ToolOutcome{proposal_json(args->prompt, args->size, call.ctx.provider), false};
}

}  // namespace tavik::commands::agent_tools::tools_imagegen
