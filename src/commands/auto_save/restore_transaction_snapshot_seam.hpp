#pragma once
// The two snapshot services the restore transaction moves entries with: the
// list of entries a restore carries from the old workspace tree into the
// restored one, and the recursive copy used when a rename cannot move an
// entry. They belong to the snapshot module; this is their least form until
// it provides them under the same names.

#include <filesystem>
#include <vector>

#include "error.hpp"

namespace tavik::commands::auto_save {

// Paths relative to `tavik_dir`: "autosave", "lock", ".git", "trash",
// "ai-studio/media", "agent/chat-media" where they exist (a dangling link
// counts), then every committed proxy file of "cache/proxies-v1".
Result<std::vector<std::filesystem::path>> carried_entries(const std::filesystem::path& tavik_dir);

// Copies the tree `src` into `dst` (created as needed) with an explicit
// stack; symbolic links are recreated, never followed.
Result<void> copy_tree(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace tavik::commands::auto_save
