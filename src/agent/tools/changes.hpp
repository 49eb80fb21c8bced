#pragma once
// A change list the user accepted: the agent staged tool calls that it may
// not make alone (destructive or bulk edits, project files, SQLite), the
// page showed them, and `agent_apply_changes` hands the whole list back.
// Each entry runs through the tool executor as an approved call and gets a
// receipt; timeline and media-bin edits are checked against the project
// afterwards; a list with a failing entry is rolled back whole unless it
// allows partial success. A single file or SQLite operation takes a
// shorter path: no undo group, no check, no rollback.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::changes {

inline constexpr std::size_t kMaxChangeOps = 500;

// One staged operation: an agent tool's name and its arguments.
struct ChangeOp {
    std::string op;
    nlohmann::json args;  // null when not sent
};

struct ApplyChangesRequest {
    std::string title;
    std::vector<ChangeOp> changes;
    bool allow_partial = false;
};

struct ChangeReceipt {
    std::uint64_t index = 0;
    std::string op;
    bool ok = false;
    std::optional<bool> verified;
    std::string detail;
    std::optional<std::string> error;
};

struct ApplyChangesResult {
    bool ok = false;
    std::string title;
    std::uint64_t applied = 0;
    std::uint64_t verified = 0;
    std::uint64_t unverified = 0;
    std::uint64_t failed = 0;
    bool rolled_back = false;
    std::string undo_label;
    std::optional<bool> undo_available;  // left out when not known
    std::string revision_before;
    std::string revision_after;
    bool project_changed = false;
    bool media_changed = false;
    std::vector<ChangeReceipt> receipts;
};

// Folder name → folder id of the folders a list created, for later rows.
using FolderMemory = std::map<std::string, std::string, std::less<>>;

// The request from the IPC argument (an object, or [title, changes] /
// [title, changes, allow_partial]); the JSON reader's message on failure.
Result<ApplyChangesRequest> read_request(const nlohmann::json& value);

// The answer as the page receives it; `undo_available` only when known.
nlohmann::json result_json(const ApplyChangesResult& result);

// AgentToolRejected with the first rule the list breaks; nothing runs then.
Result<void> validate(const ApplyChangesRequest& request);

// Sets `target_folder_id` from a folder created earlier in the list when
// the args name the folder by `target_folder_name` only.
void resolve_folder_name(nlohmann::json& args, const FolderMemory& memory);
// After `create_media_folder`: its result's {name, folder_id} remembered.
void remember_created_folder(std::string_view op, std::string_view result_text, FolderMemory& memory);

// Awaited before each operation of a batch runs (its index), with no lock
// held: where a test lets another edit land between two operations.
using BetweenOperations = std::function<runtime::Task<void>(std::size_t index)>;

// The body of `agent_apply_changes` on the window's state.
runtime::Task<Result<ApplyChangesResult>> apply_changes(platform::AppHandle& app,
                                                        std::shared_ptr<state::app::AppState> state,
                                                        ApplyChangesRequest request,
                                                        BetweenOperations between = {});

// `read_request`, `apply_changes`, `result_json`.
runtime::Task<Result<nlohmann::json>> apply_changes_value(platform::AppHandle& app,
                                                          std::shared_ptr<state::app::AppState> state,
                                                          nlohmann::json request);

}  // namespace tavik::commands::agent_tools::changes
