#pragma once
// Shaping tool answers for a local agent: an argument error that also says
// which parameters the tool takes and which ones were sent, and the server's
// chance to refuse a guided call before it runs.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/local_runtime.hpp"

namespace tavik::local_agent::mcp {

namespace args_hint {

// A schema's parameters as one text: its required names (in their order)
// each followed by " (required)", then the other property names in
// ascending order, joined with ", "; none without a `properties` object or
// without names.
std::optional<std::string> parameters(const nlohmann::json& schema);

struct Owner {
    std::vector<std::string> path;
    nlohmann::json schema;
};
// The schema object (at most four levels down `properties`) that declares
// `name`, with the property path to it.
std::optional<Owner> owner(const nlohmann::json& schema, std::string_view name, std::vector<std::string> path,
                           int depth);

// An error result about a missing, unknown or mistyped field gains `takes`
// and `sent`; any other text comes back unchanged.
std::string with_parameters(std::string text, bool is_error, const nlohmann::json& schema,
                            const nlohmann::json& arguments);

}  // namespace args_hint

namespace guide {

// The server's refusal of a guided call (`create_node` with a prompt,
// `scene_build_props`, `propose_generation`), or none. A failed server call
// refuses nothing. Blocks on the server.
std::optional<std::string> refusal(const server::local_runtime::ToolHandler* server_tool, std::string_view name,
                                   const nlohmann::json& arguments);

}  // namespace guide

// The tool's arguments read strictly against its schema before anything
// runs: an object, every required member present, top-level members of the
// declared simple types, no member the schema closes out. The error is the
// executor's form "invalid args for <tool>: …" naming the field.
std::optional<std::string> argument_error(std::string_view tool, const nlohmann::json& schema,
                                          const nlohmann::json& arguments);

}  // namespace tavik::local_agent::mcp
