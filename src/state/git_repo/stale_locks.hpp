#pragma once
// The lock files a writer of the history store leaves behind when it is
// killed mid-write (`refs/heads/<branch>.lock`, `logs/HEAD.lock`,
// `index.lock` …). git refuses every later write while one stays ("failed to
// lock file"), so the store would stop recording saves for good.

#include <filesystem>
#include <vector>

namespace tavik::state::git_detail {

// Deletes every `*.lock` file directly in `git_dir` and anywhere under its
// `refs/` and `logs/` folders, never following a link, and answers the
// files removed. Only for a caller that holds the project's lifecycle lock:
// every writer of the store holds it while it writes, so a lock file seen
// then was left by a process that is gone.
std::vector<std::filesystem::path> remove_stale_git_locks(const std::filesystem::path& git_dir);

}  // namespace tavik::state::git_detail
