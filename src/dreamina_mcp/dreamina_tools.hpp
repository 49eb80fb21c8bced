#pragma once
// The nine tools of the Dreamina server, dispatched by name, and the two
// generation tools. Generation takes two calls, as the approval card
// drives it: a quote saves the request as a draft node on the account's
// canvas and asks Dreamina its cost; once the user approved, a submit
// checks that nothing but the prompt changed since the quote, confirms the
// cost ceiling and starts the run.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"

namespace tavik::dreamina {

runtime::Task<std::expected<nlohmann::json, std::string>> call_tool(std::string name, nlohmann::json arguments);

struct DraftSpec {
    std::string action;  // "create" or "edit"
    std::string canvas_id;
    std::optional<std::string> node_id;
    std::vector<std::string> flags;
    catalog::GenerationKind kind = catalog::GenerationKind::image;
};

std::expected<std::vector<std::string>, std::string> draft_args(const DraftSpec& spec, const nlohmann::json& params);

// "--<name>=<value>" for a non-empty string, a number or a boolean;
// nothing for anything else.
void push_value(std::vector<std::string>& list, std::string_view name, const nlohmann::json& value);

// Every setting of the request but the prompt and the approval members,
// as sorted compact JSON: a change of it invalidates a quote.
std::expected<std::string, std::string> request_signature(const nlohmann::json& params);

}  // namespace tavik::dreamina
