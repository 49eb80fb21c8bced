#pragma once
// The edit commands as the agent learns them: the draft-07 schema of
// EditCommand (built once per process), its variants by name, the
// definitions they refer to, and the twelve steps only the undo stack
// records, which the agent may neither send nor be offered.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::edit_schema {

// The shared schema; never changed (answers work on copies).
const nlohmann::json& command_schema();

// BeginGroup, EndGroup and the ten Restore* steps: exact, case-sensitive.
bool is_undo_only(std::string_view name);

// A variant's name: the single `enum` text of its `type` property, else that
// of the first `allOf` member (depth first) that has one; empty when none.
std::string kind_of(const nlohmann::json& variant);

// The variant of `oneOf` with exactly this name (first in schema order).
const nlohmann::json* variant_schema(std::string_view name);

// "#/definitions/Name" (any number of leading prefixes) -> (Name, schema).
// A reference that does not resolve stops the program: the schema is built
// with the program.
std::pair<std::string, const nlohmann::json*> definition(std::string_view ref);

// Adds to `into` every definition `value` refers to, directly or through
// other definitions.
void collect_definitions(const nlohmann::json& value, std::map<std::string, nlohmann::json>& into);

// The first sentence of the variant's description, trimmed, at most 160
// characters.
std::string about(const nlohmann::json& variant);

// The Time record as the schema spells it inline: an object of `num` and
// `den` only.
bool is_time_schema(const nlohmann::json& node);

}  // namespace tavik::commands::agent_tools::edit_schema
