#pragma once
// The `edit_command_reference` tool: without names, one line for every edit
// the agent may send to edit_timeline; with up to 12 names, the schema of
// those edits and of every type they refer to, with every time shown as a
// timecode text. Names not found come back with their closest names.

#include <optional>
#include <string>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::edit_reference {

inline constexpr std::size_t kMaxAskedTypes = 12;

struct EditCommandReferenceArgs {
    std::optional<std::vector<std::string>> types;
    friend bool operator==(const EditCommandReferenceArgs&, const EditCommandReferenceArgs&) = default;
};

// The tool's answer (compact JSON, keys sorted), or AgentToolRejected.
Result<std::string> edit_command_reference(const std::vector<std::string>& asked);

// The tool runner: reads the arguments ("invalid args for
// edit_command_reference: …", unknown keys refused) and answers.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::edit_reference

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::edit_reference::EditCommandReferenceArgs>
    : tavik::json::Record<tavik::commands::agent_tools::edit_reference::EditCommandReferenceArgs,
                          "EditCommandReferenceArgs", tavik::json::strict> {
    using A = tavik::commands::agent_tools::edit_reference::EditCommandReferenceArgs;
    static constexpr auto fields = std::tuple{
        field<"types">(&A::types),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::edit_reference::EditCommandReferenceArgs);
