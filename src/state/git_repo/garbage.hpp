#pragma once
// The history store's upkeep: which objects are still reachable, and the AI
// studio files put back from history when a store is opened.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

struct git_repository;

namespace tavik::state::git_detail {

// Object ids as 40 lower-case hex digits.
using ObjectIdSet = std::unordered_set<std::string>;

// Every object reached from HEAD, the references, their reflogs, the special
// heads and the index; each tree is walked once.
Result<ObjectIdSet> reachable_objects(git_repository* repo);

// Writes back the AI studio graph when it is missing, and every missing
// media file that a known version of the graph names. Answers how many
// files were written.
Result<std::size_t> restore_graph_artifacts_from_reflog(git_repository* repo,
                                                        const std::filesystem::path& store_folder);

// Adds the media paths (relative, under "ai-studio/media/") that the graph
// names in "filePath" and "thumbnailPath" members.
void collect_project_artifact_paths(const nlohmann::json& value, const std::filesystem::path& store_folder,
                                    std::set<std::filesystem::path>& paths);

// Creates `store_folder/relative_path` with `bytes`, never through a
// symbolic link, a "." or ".." component, and never over an existing entry.
// The file appears whole or not at all. False when refused.
Result<bool> write_new_project_file(const std::filesystem::path& store_folder,
                                    const std::filesystem::path& relative_path, std::string_view bytes);

}  // namespace tavik::state::git_detail
