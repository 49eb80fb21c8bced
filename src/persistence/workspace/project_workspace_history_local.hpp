#pragma once
// The history of a personal canvas workspace as the local project repository
// keeps it: pages of revisions, one revision with its document, named
// snapshots, restores (a new head revision holding an older one's content;
// history is never rewritten), and copies of a revision into a new draft.
// Synchronous; every failure is one English message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_repository.hpp"

namespace tavik::commands::project_workspace_history_local {

template <class T = void>
using Checked = std::expected<T, std::string>;

using project_workspaces_repository::Repository;
using types::project_model::ProjectId;

// What a draft is made of: the document of the historical revision with the
// title and linked shots stored in it.
struct DraftSource {
    std::string title;
    nlohmann::json document;
    std::vector<std::string> linked_shot_ids;
};

Checked<nlohmann::json> list_local_history(const Repository& repository, const ProjectId& project_id,
                                           std::string_view project_id_text, std::string_view workspace_id,
                                           std::optional<std::uint64_t> before, std::uint16_t page_size);
Checked<nlohmann::json> get_local_history_detail(const Repository& repository, const ProjectId& project_id,
                                                 std::string_view project_id_text, std::string_view workspace_id,
                                                 std::uint64_t revision);
Checked<nlohmann::json> create_local_named_snapshot(const Repository& repository, std::string name,
                                                    std::string_view project_id_text, std::string_view workspace_id,
                                                    std::string_view user_id, std::string_view snapshot_id,
                                                    const ProjectId& project_id, std::uint64_t revision);
// The new head revision.
Checked<std::uint64_t> restore_local_named_snapshot(const Repository& repository, const ProjectId& project_id,
                                                    std::string_view workspace_id, std::string_view user_id,
                                                    std::string_view snapshot_id, std::string_view commit_id,
                                                    std::uint64_t expected_head_revision);
Checked<DraftSource> historical_local_source(const Repository& repository, const ProjectId& project_id,
                                             std::string_view workspace_id, std::uint64_t revision);

// Stores the source as a new private draft under fresh workspace and page
// ids, titled "<title> — revision <n>"; answers {"workspace_id",
// "project_id", "revision"} of the stored draft.
Checked<nlohmann::json> create_local_draft_from_history(const Repository& repository, std::string_view project_id_text,
                                                        std::string_view source_workspace_id,
                                                        std::string_view owner_user_id, const DraftSource& source,
                                                        const ProjectId& project_id, std::uint64_t revision);

}  // namespace tavik::commands::project_workspace_history_local
