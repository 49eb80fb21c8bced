#pragma once
// The project hub's tree: the files and folders of the project a window has
// open, without hidden entries and without the managed `.tavik` folder,
// whose `storage` folder is shown instead as one shelf node at the end, its
// four categories always first. One call lists at most HUB_NODE_BUDGET
// entries and reads no folder deeper than HUB_MAX_DEPTH.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_hub {

inline constexpr std::size_t HUB_NODE_BUDGET = 5000;
inline constexpr unsigned HUB_MAX_DEPTH = 6;

struct HubNode {
    std::string rel_path;  // relative to the project folder, joined with '/'
    std::string name;
    std::string kind;      // "dir" or "file"
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;  // ms since 1970; none before it or unreadable
    std::string abs_path;
    std::vector<HubNode> children;

    friend bool operator==(const HubNode&, const HubNode&) = default;
};

// Lists `folder` and what lies below it, each folder's entries files first,
// then by lower-cased name. Entries taken count down `budget`; a folder
// deeper than HUB_MAX_DEPTH, or reached with the budget spent, is left
// empty. Blocking.
std::vector<HubNode> scan(const std::filesystem::path& folder, const std::string& prefix, unsigned depth,
                          std::size_t& budget);

// The storage shelf of `project_folder`: the categories Prompts,
// Characters, Environments and Props (found folders, else placeholders),
// then the rest of `.tavik/storage`. Blocking.
HubNode shelf_node(const std::filesystem::path& project_folder, std::size_t& budget);

// The whole tree of a project folder: its entries, then the shelf, the
// shelf taking its share of the budget first. Blocking.
std::vector<HubNode> hub_tree(const std::filesystem::path& project_folder);

// IPC: the tree of the calling window's project folder; `[]` without one.
// Fails only when the walk task did not complete.
runtime::Task<std::expected<std::vector<HubNode>, std::string>> project_hub_tree(
    std::shared_ptr<state::ProjectSession> session);

// Binds project_hub_tree.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_hub
