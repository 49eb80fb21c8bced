#pragma once
// `open_sequence`: makes a sequence of the open project, named by id, the
// one the editor shows and every timeline tool edits.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::sequence_navigation {

// Unknown keys refused.
struct OpenArgs {
    utils::Uuid sequence_id;
    friend bool operator==(const OpenArgs&, const OpenArgs&) = default;
};

// What any unreadable argument text is answered with; the reader's own
// message is not passed on.
inline constexpr std::string_view kOpenArgsHint =
    "open_sequence requires only a valid sequence_id UUID; get_project_model lists the other sequences with their "
    "ids";

// {"opened":true,"sequence_id"} after `sequence-updated` with the sequence.
runtime::Task<ToolOutcome> execute(ToolCall call);

}  // namespace tavik::commands::agent_tools::sequence_navigation

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::sequence_navigation::OpenArgs>
    : tavik::json::Record<tavik::commands::agent_tools::sequence_navigation::OpenArgs, "OpenArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::sequence_navigation::OpenArgs;
    static constexpr auto fields = std::tuple{field<"sequence_id">(&A::sequence_id)};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::sequence_navigation::OpenArgs);
