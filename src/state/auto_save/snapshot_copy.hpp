#pragma once
// The tree copies behind snapshots and restores. A walk copies a folder tree
// depth first from an explicit stack (deep trees cost heap, not call depth):
// in copy mode every file is copied and the listed relative paths are left
// out; in link mode files are hard-linked where the file system allows it,
// else copied. Symbolic links are recreated with their stored target and
// never followed. The first error ends a copy; nothing copied is removed.
//
//   copy_tree(src, dst)                     everything
//   copy_tree_skipping(src, dst, skip)      everything but the listed paths
//   copy_tree_linking(src, dst, {"media"})  the named child folders linked

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::auto_save {

// Copy mode holds the skip list (possibly empty); link mode holds none.
using WalkMode = std::optional<std::vector<std::filesystem::path>>;

runtime::Task<Result<void>> walk_tree(WalkMode mode, std::filesystem::path src, std::filesystem::path dst);
runtime::Task<Result<void>> copy_tree_skipping(std::filesystem::path src, std::filesystem::path dst,
                                               std::vector<std::filesystem::path> skip);
runtime::Task<Result<void>> copy_tree(std::filesystem::path src, std::filesystem::path dst);
runtime::Task<Result<void>> copy_tree_linking(std::filesystem::path src, std::filesystem::path dst,
                                              std::vector<std::string> linked);
Result<void> create_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// The blocking bodies, for callers already on the blocking pool.
Result<void> walk_tree_blocking(const WalkMode& mode, const std::filesystem::path& src,
                                const std::filesystem::path& dst);
Result<void> copy_tree_linking_blocking(const std::filesystem::path& src, const std::filesystem::path& dst,
                                        const std::vector<std::string>& linked);

// An atomic writer's temporary that carries a UUID: "….publish-<uuid>" or
// "….tmp.<pid>.<uuid>". Such a file is half written; a link to it is useless.
bool is_uuid_staging_name(std::string_view name);

}  // namespace tavik::commands::auto_save
