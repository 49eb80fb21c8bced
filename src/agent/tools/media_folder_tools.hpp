#pragma once
// `create_media_folder` and `move_media_to_folder`: the agent organises the
// media bin only as an operation of a change list the user accepted, since
// both change the user's bin and the files on disk. The work is the bin's
// own ("New Bin", "Move to Bin", each one undo step); these runners refuse
// live calls, check their arguments and shape the answer.

#include <optional>
#include <string>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::ops_contract {

struct CreateMediaFolderArgs {
    std::string name;                      // trimmed before use
    std::optional<std::string> parent_id;  // none: the bin's top level
    friend bool operator==(const CreateMediaFolderArgs&, const CreateMediaFolderArgs&) = default;
};

struct MoveMediaToFolderArgs {
    std::vector<std::string> media_ids;
    std::optional<std::string> target_folder_id;  // none: the bin's top level
    friend bool operator==(const MoveMediaToFolderArgs&, const MoveMediaToFolderArgs&) = default;
};

// {"folder_id", "name", "ok", "parent_id"}: the folder as created (its name
// may differ from the one asked for). AgentToolRejected for a live call
// ("{} reorganises the Media Bin; stage it in propose_changes and let the
// user Accept") and for a blank name; the bin's own errors unchanged.
runtime::Task<Result<std::string>> create_media_folder(state::app::AppState& state, CreateMediaFolderArgs args,
                                                       bool staged_apply);

// {"moved": the number of ids given, "ok", "target_folder_id" as given}.
runtime::Task<Result<std::string>> move_media_to_folder(state::app::AppState& state, MoveMediaToFolderArgs args,
                                                        bool staged_apply);

// The runners: the staging check before the arguments are read.
runtime::Task<ToolOutcome> run_create_media_folder(ToolCall call);
runtime::Task<ToolOutcome> run_move_media_to_folder(ToolCall call);

}  // namespace tavik::commands::agent_tools::ops_contract

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::ops_contract::CreateMediaFolderArgs>
    : tavik::json::Record<tavik::commands::agent_tools::ops_contract::CreateMediaFolderArgs,
                          "CreateMediaFolderArgs"> {
    using A = tavik::commands::agent_tools::ops_contract::CreateMediaFolderArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"parent_id">(&A::parent_id).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::ops_contract::MoveMediaToFolderArgs>
    : tavik::json::Record<tavik::commands::agent_tools::ops_contract::MoveMediaToFolderArgs,
                          "MoveMediaToFolderArgs"> {
    using A = tavik::commands::agent_tools::ops_contract::MoveMediaToFolderArgs;
    static constexpr auto fields = std::tuple{
        field<"media_ids">(&A::media_ids),
        field<"target_folder_id">(&A::target_folder_id).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::ops_contract::CreateMediaFolderArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::ops_contract::MoveMediaToFolderArgs);
