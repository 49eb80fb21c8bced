#pragma once
// Where new projects go: the managed projects folder, unique folder claims
// under a parent, and which locations are throwaway.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project {

// A caller's test on a candidate folder path: yes when it must not be used.
using IsTaken = std::function<bool(const std::filesystem::path&)>;

// The catalogue's test: the candidate is already registered as a project
// location. A catalogue error counts as not taken; the folder creation of
// the claim still refuses an existing folder.
IsTaken registered_in_catalog(state::local_project_repository::SqliteProjectRepository& repository);

// Creates a new folder under `parent` named `name`, or "name 1", "name 2" …
// "name 9999" when that is taken or already exists, and answers its path
// (under `parent` as given). The claim rests on mkdir failing for an
// existing folder, so two processes never claim the same one. `is_taken`
// sees each candidate inside the canonical parent.
Result<std::filesystem::path> claim_project_root_in_parent(const std::filesystem::path& parent,
                                                           std::string_view name, const IsTaken& is_taken);

// The same claim under <videos_folder>/Tavik, which is created when missing.
Result<std::filesystem::path> claim_managed_project_root(const std::filesystem::path& videos_folder,
                                                         std::string_view name, const IsTaken& is_taken);

// When creation `failed` and the claimed `root` is an empty directory,
// removes it (never its content); every error is ignored.
void remove_empty_claim_after_failure(const std::filesystem::path& root, bool failed);

// Yes when `path` lies, component by component, in the temporary folder
// ($TMPDIR as set), /tmp, /private/tmp or the folder of
// TAVIK_PROJECT_HOME_OVERRIDE. The variables are read on every call.
bool is_disposable_location(const std::filesystem::path& path);

namespace managed_videos_dir {

// The folder that holds the managed "Tavik" folder:
// TAVIK_PROJECT_HOME_OVERRIDE as given when set, else the user's videos
// folder, else ~/Videos (created when missing).
Result<std::filesystem::path> resolve();

}  // namespace managed_videos_dir

}  // namespace tavik::commands::project
