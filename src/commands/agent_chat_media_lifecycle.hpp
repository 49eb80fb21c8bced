#pragma once
// Chat media files on this machine: whether the page may load one through
// the `stream` scheme, and their deletion, confined to the project's chat
// media folder and the synced chat media folder. Deletion is final.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::agent_chat_media_lifecycle {

// Removes each listed path that is, once canonical, a regular file inside
// one of the canonical `roots`; everything else is skipped, silently.
std::size_t delete_files_inside(const std::vector<std::string>& paths, const std::vector<std::filesystem::path>& roots);

// The canonical deletion roots: the project's chat media folder (only when
// it still lies inside the canonical project folder) and the synced chat
// media folder, each dropped when it cannot be canonicalised.
std::vector<std::filesystem::path> deletion_roots(const std::optional<std::filesystem::path>& project_root,
                                                  const std::optional<std::filesystem::path>& synced);

// Removes <synced>/<session id> with everything in it when the id is
// ASCII letters, digits, "-" and "_" only; never fails.
void delete_session_cache(const std::filesystem::path& synced, const std::string& session_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_chat_media_lifecycle
