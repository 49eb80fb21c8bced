#pragma once
// libgit2 plumbing shared by the history store's sources: owning handles,
// error conversion, the versioned set and the commit record. Includes
// <git2.h>; only the store's own sources include it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <git2.h>

#include "base/error.hpp"
#include "state/git_repo/types.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::git_detail {

template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* handle) const {
        Free(handle);
    }
};

using RepositoryPtr = std::unique_ptr<git_repository, Freer<&git_repository_free>>;
using IndexPtr = std::unique_ptr<git_index, Freer<&git_index_free>>;
using TreePtr = std::unique_ptr<git_tree, Freer<&git_tree_free>>;
using CommitPtr = std::unique_ptr<git_commit, Freer<&git_commit_free>>;
using ReferencePtr = std::unique_ptr<git_reference, Freer<&git_reference_free>>;
using ObjectPtr = std::unique_ptr<git_object, Freer<&git_object_free>>;
using BlobPtr = std::unique_ptr<git_blob, Freer<&git_blob_free>>;
using SignaturePtr = std::unique_ptr<git_signature, Freer<&git_signature_free>>;
using ReflogPtr = std::unique_ptr<git_reflog, Freer<&git_reflog_free>>;
using RevwalkPtr = std::unique_ptr<git_revwalk, Freer<&git_revwalk_free>>;
using DiffPtr = std::unique_ptr<git_diff, Freer<&git_diff_free>>;
using TreeEntryPtr = std::unique_ptr<git_tree_entry, Freer<&git_tree_entry_free>>;
using ConfigPtr = std::unique_ptr<git_config, Freer<&git_config_free>>;
using BranchIteratorPtr = std::unique_ptr<git_branch_iterator, Freer<&git_branch_iterator_free>>;

// A git_strarray filled by libgit2, disposed with it.
struct StrArray {
    git_strarray value{nullptr, 0};
    StrArray() = default;
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;
    ~StrArray() { git_strarray_dispose(&value); }
};

// Versioning with libgit2's last error message alone.
TavikError git_to_versioning();
inline std::unexpected<TavikError> git_failure() { return std::unexpected(git_to_versioning()); }
// Versioning with the operating system error's display text.
TavikError io_to_versioning(const std::error_code& error);
inline TavikError versioning(std::string message) { return error_kind::Versioning{std::move(message)}; }

// The 14 pathspecs of the versioned set, in order.
const std::vector<std::string>& versioned_pathspecs();
// A borrowed git_strarray over `versioned_pathspecs()`.
git_strarray versioned_strarray();

// Clears the index and adds every versioned file on disk.
Result<void> stage_versioned_files(git_index* index);
// Forced checkout limited to the versioned set.
void configure_versioned_checkout(git_checkout_options& options);

// The fixed identity of every commit, stamped now.
Result<SignaturePtr> pinned_signature();

std::string oid_hex(const git_oid& id);
Result<git_oid> parse_oid(std::string_view hex);

// The commit HEAD resolves to.
Result<CommitPtr> head_commit(git_repository* repo);
// The tip commit of a local branch.
Result<CommitPtr> branch_tip(git_repository* repo, std::string_view branch);

// Paths that differ between the trees, in the diff's order.
Result<std::vector<std::string>> diff_changed_files(git_repository* repo, const git_tree* old_tree,
                                                    const git_tree* new_tree);
Result<CommitRecord> build_record(git_repository* repo, const git_commit* commit,
                                  const git_tree* parent_tree);

// The new file's path of a delta, else the old one's, as lossy UTF-8.
std::optional<std::string> diff_delta_path(const git_diff_delta* delta);

// The bytes of `relative_path` in `commit_id`, or none.
std::optional<std::string> blob_at_path(git_repository* repo, const git_oid& commit_id,
                                        std::string_view relative_path);

// The workspace root the lock is taken on: the parent of a ".tavik" folder,
// or the folder itself.
Result<std::filesystem::path> workspace_root_of(const std::filesystem::path& managed_folder);

// Writes the ignore file, or adds its media line to the user's own.
Result<void> ensure_gitignore(const std::filesystem::path& managed_folder);

// Whether the bytes (a branch or reference name) are valid UTF-8.
inline bool is_utf8(std::string_view text) { return utils::lossy_utf8(text) == text; }

}  // namespace tavik::state::git_detail
